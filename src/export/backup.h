#pragma once

#include "base/background.h"
#include "base/result.h"

#include <QDateTime>
#include <QString>

namespace qh {

struct AppPaths;
class CustomerDatabase;
class DialogSeam;

// "青禾客户管理系统_" + date + "_" + time: the year unpadded, everything else two digits.
QString proposedBackupName(const QDateTime& now);

// The name a backup is written under: ".tolu" appended unless the name already ends in it
// exactly (".TOLU" and ".qhdb" get it appended too).
QString backupFileName(const QString& chosen);

// Pages copied per step. Between steps the connection is free, so saves and deletes of other
// threads go on while a large database is copied. Once another program's commit has restarted
// the copy, the rest is copied in one step, so a busy writer cannot keep it from finishing.
constexpr int kBackupPagesPerStep = 1024;

// Copies the open book into a temporary file beside the target, renamed over the target only
// once the copy is complete: the result is a consistent database file even while other threads
// (or, for a shared book, other computers) write, and a failed copy leaves an older backup as it
// was. A file's book is copied page by page (pagesPerStep), a server's from one snapshot.
WriteResult backupOpenDatabase(CustomerDatabase& db, const QString& target,
                               int pagesPerStep = kBackupPagesPerStep);

// The same for a database file that is not open (the command line). The file must exist.
WriteResult backupDatabaseFile(const QString& source, const QString& target,
                               int pagesPerStep = kBackupPagesPerStep);

// The backup command: proposes a time-stamped name in the backup folder (created for it), asks
// (and asks again before replacing a backup the dialog did not ask about, because ".tolu" was
// added after it), copies (with runAside: beside the caller, see RunAside) and says whether the
// backup exists; ended runs once the command is over, whichever way. db and dialogs must be there
// until then.
void backupDatabase(CustomerDatabase& db, const AppPaths& paths, DialogSeam& dialogs,
                    const QDateTime& now, const RunAside& runAside = {},
                    const std::function<void()>& ended = {});

} // namespace qh
