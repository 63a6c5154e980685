#pragma once

#include "db/customer_database.h"

#include <QByteArray>
#include <QString>

namespace qh {

struct AppPaths;

// The schema the program's database holds, statement by statement, written out from the
// customer fields: the table khlist_tolu and its index over every column.
const QString& createTableSql();
const QString& createIndexSql();

// The empty database the program writes on a first run: 4 pages of 4096 bytes.
QByteArray databaseTemplate();

// Writes the template when the database file is missing; an existing file is never touched.
void ensureDatabaseFile(const AppPaths& paths);

// Opens the database of the paths; the file must be there (ensureDatabaseFile). On failure the
// caller tells the user and ends the program.
DbStatus openCustomerDatabase(CustomerDatabase& db, const AppPaths& paths);
void closeCustomerDatabase(CustomerDatabase& db);

} // namespace qh
