#include "base/input_file.h"

#include "base/failure_reason.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qh {

namespace {

// Empty for a regular file; else what it is instead.
QString kindReason(mode_t mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("这是一个文件夹，不是文件");
    if (S_ISFIFO(mode))
        return QStringLiteral("这是一个命名管道（FIFO），不是普通文件，读取它会一直等下去");
    if (S_ISSOCK(mode))
        return QStringLiteral("这是一个套接字，不是普通文件");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("这是一个设备，不是普通文件");
    return QStringLiteral("这不是一个普通文件");
}

QString openReason(int err) {
    switch (err) {
    case ENOENT:
        return QStringLiteral("文件不存在");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有读取这个文件的权限");
    default:
        return describeSystemError(err);
    }
}

} // namespace

int openRegularFileDescriptor(const QString& path, QString* reason) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Looked at first without opening it: opening a device can already do something.
    if (::stat(name.constData(), &st) != 0) {
        *reason = openReason(errno);
        return -1;
    }
    if (QString kind = kindReason(st.st_mode); !kind.isEmpty()) {
        *reason = kind;
        return -1;
    }
    // Opened without waiting, and looked at again: the name may have been given another file
    // in between.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = openReason(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString kind = kindReason(st.st_mode);
        ::close(fd);
        *reason = kind.isEmpty() ? QStringLiteral("这不是一个普通文件") : kind;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool openRegularFile(QFile& file, const QString& path, QString* reason) {
    const int fd = openRegularFileDescriptor(path, reason);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *reason = QStringLiteral("无法打开文件");
        return false;
    }
    return true;
}

} // namespace qh
