#pragma once

#include "base/result.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace qh {

struct AppPaths;
class CustomerDatabase;

// The daily automatic backup: once a day, at the first start of the day or after the day's first
// change, the book is written into the backup folder as 自动备份-YYYYMMDD.tolu (a backup like any
// other: the restore takes it), and the newest `kept` of them stay.

// "自动备份-20240307.tolu".
QString autoBackupName(const QDate& day);
// The automatic backups in the folder, newest day first (by the date in the name).
QStringList autoBackupsNewestFirst(const QString& folder);
// True when the day has no automatic backup yet and some are to be kept.
bool autoBackupDue(const AppPaths& paths, const QDate& day, int kept);

struct AutoBackupResult {
    // Nothing was due (the day has one already, or none are kept).
    bool made = false;
    WriteResult written = WriteResult::success();
    QString file;
    // The older automatic backups taken away, beyond the ones kept.
    QStringList removed;
};

// Writes the day's automatic backup when it is due (beside its name first, renamed once whole,
// as every backup), then keeps the newest `kept`. Backups the seller made are never touched.
// Runs on any thread: the book's connection is held only for a step of the copy at a time.
AutoBackupResult writeAutoBackup(CustomerDatabase& db, const AppPaths& paths, const QDate& day,
                                 int kept);

} // namespace qh
