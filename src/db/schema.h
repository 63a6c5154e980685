#pragma once

#include "db/customer_database.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// The statements that make the book on a PostgreSQL server: the same table with the server's
// types (texts compared byte by byte, as SQLite compares them), its index, and the table of the
// write count (pg_book.h).
QStringList serverBookSql();

// Makes the book in a database of a server (server-init); refused, touching nothing, when the
// database already holds a table of one of those names.
DbStatus createServerBook(const QString& conninfo, const QString& password = {});

// Opens the database of the paths; the file must be there (ensureDatabaseFile). With a server
// in the paths the book there is opened instead (password: see openServer). On failure the
// caller tells the user and ends the program.
DbStatus openCustomerDatabase(CustomerDatabase& db, const AppPaths& paths,
                              const QString& password = {});
void closeCustomerDatabase(CustomerDatabase& db);

} // namespace qh
