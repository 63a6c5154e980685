#pragma once

#include <QString>
#include <QTextStream>

namespace qh {

struct AppPaths;

// The export and backup jobs without a window, for schedulers. Each writes one line to out on
// success and returns 0; on failure one line to err and a non-zero code. The database file must
// exist: it is never created here.

// Writes every record in the list's default order, with the list's columns, texts and header,
// in the format the file's name chooses (as the export command does).
int runExportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err);

// A consistent copy of the database (".tolu" appended as the backup command does).
int runBackupCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err);

// Exit codes of the two jobs.
enum CommandExit : int {
    kCommandOk = 0,
    kCommandNoDatabase = 3, // missing, unreadable or not a customer database
    kCommandWriteFailed = 4,
};

} // namespace qh
