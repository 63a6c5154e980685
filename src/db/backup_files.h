#pragma once

#include "base/result.h"
#include "db/customer_database.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace qh {

// The program's backup files: complete customer databases of the program's own kind (.tolu),
// whatever book they were written from.

// What a file offered for a restore holds, found out without changing anything; when it cannot
// be restored, the reason why.
struct BackupCheck : Result {
    qint64 records = 0;
    QDateTime written; // when the file was last written
};

// Opens the file read-only and checks that it is a sound database (its integrity check passes)
// that holds the customer table with all the program's columns.
BackupCheck checkBackupFile(const QString& path);

// A copy of a database file that is not open (the file must exist), written beside target and
// renamed over it once whole.
WriteResult backupBookFile(const QString& source, const QString& target, int pagesPerStep);

// The database as the program makes it, written into path, holding the customer rows of the
// backup and nothing else of it: its schema, settings, triggers and other tables stay behind.
// Empty when done; else why not.
QString buildFromBackup(const QString& path, const QString& backupPath);

// The rows of a query of every customer field in field order (SELECT id, ttime, … bs), run once
// the target may be written, into a new backup file: the program's empty database, each value of
// the type the file's own table gives it; beside target and renamed over it once whole.
// whatIsRead names the book in a reason ("读取共享账本时出错：…").
WriteResult writeRowsAsBackup(const std::function<ResultSet()>& query, const QString& target,
                              const QString& whatIsRead);

} // namespace qh
