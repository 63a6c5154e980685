#pragma once

#include <QFile>
#include <QString>

namespace qh {

// Files that come from outside (a spreadsheet to import, a backup to restore) are read only when
// they are regular files: a named pipe waits for a writer for ever, and a device or a socket
// need never end. Anything else is refused before a byte is read, with its reason in Chinese.

// Opens path for reading: its descriptor, or -1 with the reason in *reason. The caller owns it.
int openRegularFileDescriptor(const QString& path, QString* reason);

// The same into a QFile, which then owns the descriptor.
bool openRegularFile(QFile& file, const QString& path, QString* reason);

} // namespace qh
