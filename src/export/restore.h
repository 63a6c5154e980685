#pragma once

#include "base/background.h"
#include "base/result.h"
#include "db/backup_files.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace qh {

struct AppPaths;
class CustomerDatabase;
class DialogSeam;

// Replaces the whole content of the open book by the backup's customer rows in one write
// transaction of the book, so a failure midway (a full disk, an I/O error, a row the book
// refuses) leaves it as it was. No file is copied over an open database.
WriteResult restoreIntoOpenDatabase(CustomerDatabase& db, const QString& backupPath);

// The name the database is saved under before a restore: what the backup command proposes, in
// the backup folder; with "_2", "_3" … when that name is taken (two restores within a second
// must not overwrite the first one's copy).
QString safetyCopyName(const AppPaths& paths, const QDateTime& now);

// The copy made before a restore, so a restore can be undone in turn. A file's book the backup
// cannot read (a damaged one, often the reason for restoring) is kept as the file it is.
WriteResult copyBeforeRestore(CustomerDatabase& db, const QString& target);

// The restore command: asks for a backup file (in the backup folder), checks it, asks whether to
// replace the current data (naming the backup's record count and date), saves the current
// database into the backup folder, then restores; its long steps (the check, the copy, the
// restore) with runAside, beside the caller (see RunAside). Every failure says why; the current
// data is unchanged then. Once the database was replaced, restored runs, before the success
// message, so the list behind it can show the restored records already; ended gets whether it
// was replaced, once the command is over. db and dialogs must be there until then. The result:
// the database was replaced by the time this returns (with steps run in turn, the default: all
// of it has happened then).
bool restoreBackup(CustomerDatabase& db, const AppPaths& paths, DialogSeam& dialogs,
                   const QDateTime& now, const RunAside& runAside = {},
                   const std::function<void()>& restored = {},
                   const std::function<void(bool replaced)>& ended = {});

} // namespace qh
