#pragma once

#include "base/result.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace qh {

struct AppPaths;
class CustomerDatabase;
class DialogSeam;

// What a file offered for a restore holds, found out without changing anything; when it cannot
// be restored, the reason why.
struct BackupCheck : Result {
    qint64 records = 0;
    QDateTime written; // when the file was last written
};

// Opens the file read-only and checks that it is a sound SQLite database (integrity_check) that
// holds the customer table with all the program's columns.
BackupCheck checkBackupFile(const QString& path);

// Replaces the whole content of the open database by the backup's, with SQLite's online backup
// into the open connection: one write transaction there, so a failure midway (a full disk, an
// I/O error) leaves the database as it was. No file is copied over the open database.
WriteResult restoreIntoOpenDatabase(CustomerDatabase& db, const QString& backupPath);

// The name the database is saved under before a restore: what the backup command proposes, in
// the backup folder; with "_2", "_3" … when that name is taken (two restores within a second
// must not overwrite the first one's copy).
QString safetyCopyName(const AppPaths& paths, const QDateTime& now);

// The copy made before a restore, so a restore can be undone in turn. A database the online
// backup cannot read (a damaged one, often the reason for restoring) is kept as the file it is.
WriteResult copyBeforeRestore(CustomerDatabase& db, const QString& target);

// Runs a long step of a command, e.g. on a helper thread while the window's events go on.
using RunAside = std::function<void(const std::function<void()>&)>;

// The restore command: asks for a backup file (in the backup folder), checks it, asks whether to
// replace the current data (naming the backup's record count and date), saves the current
// database into the backup folder, then restores. Every failure says why; the current data is
// unchanged then. True when the database was replaced; restored runs then, before the success
// message, so the list behind it can show the restored records already.
bool restoreBackup(CustomerDatabase& db, const AppPaths& paths, DialogSeam& dialogs,
                   const QDateTime& now, const RunAside& runAside = {},
                   const std::function<void()>& restored = {});

} // namespace qh
