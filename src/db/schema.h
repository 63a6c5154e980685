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

// Writes the template when the database file is missing; an existing file is never touched, and
// for paths that name a server book there is no file to write. True when it was missing here and
// written now (a failure to write shows when the file is opened).
bool ensureDatabaseFile(const AppPaths& paths);

// The statements that make the book on a PostgreSQL server: the same table with the server's
// types (texts compared byte by byte, as SQLite compares them), its index, and the table of the
// write count (pg_book.h), and the 回收站's tables.
QStringList serverBookSql();
// The tables of the book's 回收站 on the server (recycle_bin.h), also made for a book made before
// it by an account that may.
QStringList serverBinSql();
// What the sellers' group role (qinghe_sellers) may do with the book: use its customers, raise the
// writers' count, keep imports and use the 回收站, nothing that could break the book for the
// others.
QStringList serverGrantSql();

// Makes the book in a database of a server (server-init), with the sellers' rights (and their
// group role, when the role connecting may make one); refused, touching nothing, when the
// database already holds a table of one of those names or the group role is missing and cannot
// be made. *certificate: the fingerprint of the certificate the server showed (empty over a Unix
// socket), also when it was refused.
DbStatus createServerBook(const QString& conninfo, const QString& password = {},
                          QByteArray* certificate = nullptr);

// Opens the database of the paths; the file must be there (ensureDatabaseFile). With a server
// in the paths the book there is opened instead (password: see openServer). On failure the
// caller tells the user and ends the program.
DbStatus openCustomerDatabase(CustomerDatabase& db, const AppPaths& paths,
                              const QString& password = {});
void closeCustomerDatabase(CustomerDatabase& db);

// What the book of the paths is, before it is opened (CustomerDatabase::traits once it is).
BookTraits bookTraits(const AppPaths& paths);

// Opens the book of the paths for a command-line job: empty when it is open, else why it cannot
// be used, as one line for the terminal (a file that is not the customer database would otherwise
// load as an empty list and export as an empty file reported as success). A file must exist: it
// is never created here. mustRead false: a file's book that opens but cannot be read is taken
// as it is (a restore mends it); a server's must be readable all the same (the account's rights).
QString openBookForJob(CustomerDatabase& db, const AppPaths& paths, bool mustRead = true);

} // namespace qh
