#pragma once

#include <QString>

namespace qh {

// A window holds a lock file in its data folder while it is open (one window per folder). The
// command-line jobs do not take it; those that must not run beside a window look at it.

// The lock file of a data folder.
QString dataFolderLockPath(const QString& dataFolder);

// True while a running program holds the folder's lock. A lock file left behind by a program
// that is gone does not count.
bool isDataFolderHeld(const QString& dataFolder);

} // namespace qh
