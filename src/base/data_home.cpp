#include "base/data_home.h"

#include <QDir>
#include <QFileInfo>

namespace qh {

namespace {

bool isInstalled(const QString& programFolder) {
    const QDir bin(QDir::cleanPath(QDir(programFolder).absolutePath()));
    if (bin.dirName() != QStringLiteral("bin"))
        return false;
    return QFileInfo::exists(QDir::cleanPath(
        bin.absoluteFilePath(QStringLiteral("../share/applications/qinghe-crm.desktop"))));
}

} // namespace

bool canWriteIn(const QString& folder) {
    // access(W_OK) underneath: the real user's rights, and false on a read-only file system even
    // for root.
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

QString userHomeFolder() {
    return QDir(QDir::homePath()).filePath(QStringLiteral("青禾客户管理系统"));
}

QString defaultHomeFolder(const QString& programFolder, const FolderWritable& writable) {
    if (isInstalled(programFolder) || !writable(programFolder))
        return userHomeFolder();
    return programFolder;
}

} // namespace qh
