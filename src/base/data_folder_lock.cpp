#include "base/data_folder_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace qh {

QString dataFolderLockPath(const QString& dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral(".qinghe-crm.lock"));
}

bool isDataFolderHeld(const QString& dataFolder) {
    const QString path = dataFolderLockPath(dataFolder);
    if (!QFileInfo::exists(path))
        return false;
    QLockFile lock(path);
    // As the window takes it: stale only when the program holding it is gone, never by age.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    return lock.error() == QLockFile::LockFailedError;
}

} // namespace qh
