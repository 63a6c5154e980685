#pragma once

#include <QString>
#include <QTextStream>

namespace qh {

struct AppPaths;
class CustomerDatabase;

// What the jobs share: how they name files on the terminal and how they open the database.

QString shownPath(const QString& path);
// The book the job works on, as the terminal names it: the database file's path, or "共享账本
// host/database" for a server's.
QString shownBook(const AppPaths& paths);

// Opens the book for a job, or says on err why it cannot be used: a file that is not the
// customer database would otherwise load as an empty list and export as an empty file reported
// as success. The database file must exist: it is never created here. mustRead: see
// openBookForJob (a restore takes a book that opens but cannot be read).
bool openDatabaseOrSay(CustomerDatabase& db, const AppPaths& paths, QTextStream& err,
                       bool mustRead = true);

} // namespace qh
