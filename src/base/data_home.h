#pragma once

#include <QString>

#include <functional>

namespace qh {

// Whether new files can be made in folder, as the user running the program.
using FolderWritable = std::function<bool(const QString& folder)>;
bool canWriteIn(const QString& folder);

// ~/青禾客户管理系统: the home of an installed program, and the one scripts/run passes, so that a
// packaged program and one run from the source tree share one database.
QString userHomeFolder();

// The home folder (below which data/ lives) when the command line names none. An installed
// program sits among the system's files: /usr/bin takes no files from a user, and root, for whom
// it would, should not leave customer data there either, so it uses userHomeFolder(). A program
// run from where it was built or unpacked keeps its data beside itself, unless that folder takes
// no files. Installed means the installed layout, <prefix>/bin beside
// <prefix>/share/applications/qinghe-crm.desktop, which holds below a DESTDIR too.
QString defaultHomeFolder(const QString& programFolder,
                          const FolderWritable& writable = canWriteIn);

} // namespace qh
