#pragma once

#include "export/xls_writer.h"

#include <QIODevice>
#include <QString>

#include <functional>

namespace qh {

// Writes a whole file through a temporary one renamed into place only when every byte was
// written: a failed write leaves an older file of that name as it was.
WriteResult saveWhole(const QString& fileName, const std::function<WriteResult(QIODevice&)>& write);

// For writers that need a file name of their own (libxlsxwriter, SQLite) rather than a device:
// a free name beside the target, so the final rename stays on one file system.
QString siblingTemporaryName(const QString& target);

// Forces a finished file's bytes to disk.
bool syncFile(const QString& path);

// Renames a finished temporary file over the target (taking over an older target's permissions);
// on failure the temporary file is removed and the target is untouched.
WriteResult moveIntoPlace(const QString& temporary, const QString& target);

} // namespace qh
