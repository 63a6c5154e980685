#include "base/safe_file.h"

#include "base/failure_reason.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace qh {

namespace {

WriteResult systemFailure(int err) {
    return {false, describeSystemError(err)};
}

// The temporary names siblingTemporaryName hands out: ".NAME.PID-RANDOM.part", and the journal
// SQLite keeps beside one while a backup is copied into it.
const QRegularExpression& temporaryNamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+\\.([0-9]+)-[0-9a-f]{8}\\.part(-journal)?$"));
    return pattern;
}

// The program that wrote a temporary file of that name is gone: its process id is no running
// process. (A process id taken again by another program keeps the file until it is old.)
bool writerIsGone(const QString& pidText) {
    bool ok = false;
    const qint64 pid = pidText.toLongLong(&ok);
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() ||
        pid == QCoreApplication::applicationPid())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

constexpr qint64 kStaleAfterSeconds = 3600;

constexpr qsizetype kWriteChunk = 4 * 1024 * 1024;

} // namespace

SystemFile::~SystemFile() {
    close();
}

bool SystemFile::create(const QString& path) {
    close();
    m_errno = 0;
    m_fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        const int err = errno;
        // "No such file" for a file being created means a missing folder, except in a folder
        // that exists but takes no new files (/proc, /sys): that is the cause to name.
        if (err == ENOENT && QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
            m_errno = err;
            setErrorString(QStringLiteral("这个文件夹里不能新建文件"));
            return false;
        }
        fail(err);
        return false;
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void SystemFile::fail(int err) {
    m_errno = err;
    setErrorString(describeSystemError(err));
}

qint64 SystemFile::writeData(const char* data, qint64 size) {
    if (m_fd < 0)
        return -1;
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return -1;
        }
        done += n;
    }
    return done;
}

bool SystemFile::writeAt(qint64 offset, const char* data, qint64 size) {
    if (m_fd < 0)
        return false;
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, data + done, size_t(size - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        done += n;
    }
    return true;
}

bool SystemFile::syncAndClose() {
    if (m_fd < 0)
        return false;
    bool ok = true;
    // A disk that runs full or fails may only say so here, or even only when the file is closed.
    if (::fsync(m_fd) != 0) {
        fail(errno);
        ok = false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && ok) {
        fail(errno);
        ok = false;
    }
    QIODevice::close();
    return ok;
}

void SystemFile::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (isOpen())
        QIODevice::close();
}

namespace {

// ".NAME.PID-RANDOM.part", free beside the target.
QString siblingTemporaryName(const QString& target) {
    const QFileInfo info(target);
    for (;;) {
        const QString candidate = info.absoluteDir().filePath(
            QStringLiteral(".%1.%2-%3.part")
                .arg(info.fileName())
                .arg(QCoreApplication::applicationPid())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

WriteResult syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return systemFailure(errno);
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0)
        return systemFailure(err);
    return WriteResult::success();
}

// Renames a finished temporary file over the target, which keeps its permissions; on failure the
// temporary file is removed and the target is untouched.
WriteResult moveIntoPlace(const QString& temporary, const QString& target) {
    if (QFileInfo::exists(target))
        QFile::setPermissions(temporary, QFile::permissions(target));
    // rename replaces an existing target in one step.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) !=
        0) {
        const int err = errno;
        QFile::remove(temporary);
        return systemFailure(err);
    }
    return WriteResult::success();
}

} // namespace

WriteResult checkTarget(const QString& target) {
    if (QFileInfo(target).isDir())
        return systemFailure(EISDIR);
    return WriteResult::success();
}

TemporarySibling::TemporarySibling(const QString& target)
    : m_target(target), m_path(siblingTemporaryName(target)) {}

TemporarySibling::~TemporarySibling() {
    discard();
}

WriteResult TemporarySibling::create() {
    SystemFile file;
    if (!file.create(m_path))
        return WriteResult::failure(file.reason(), file.systemError());
    return WriteResult::success();
}

WriteResult TemporarySibling::commit(Synced synced) {
    if (m_done)
        return WriteResult::failure(QStringLiteral("文件已经写完"));
    WriteResult result = synced == Synced::Yes ? WriteResult::success() : syncFile(m_path);
    if (result)
        result = moveIntoPlace(m_path, m_target);
    if (!result)
        discard(); // moveIntoPlace removed it already when the rename failed
    m_done = true;
    return result;
}

void TemporarySibling::discard() {
    if (m_done)
        return;
    m_done = true;
    QFile::remove(m_path);
    QFile::remove(m_path + QStringLiteral("-journal"));
}

WriteResult saveWhole(const QString& fileName,
                      const std::function<WriteResult(QIODevice&)>& write) {
    if (WriteResult refused = checkTarget(fileName); !refused)
        return refused;
    TemporarySibling temporary(fileName);
    SystemFile file;
    if (!file.create(temporary.path()))
        return WriteResult::failure(file.reason(), file.systemError());
    WriteResult result = write(file);
    // A writer that does not check every write of its own (Qt's PDF writer does not) still loses
    // its file when one failed: the reason is the system's.
    if (result && file.systemError() != 0)
        result = WriteResult::failure(file.reason(), file.systemError());
    if (result && !file.syncAndClose())
        result = WriteResult::failure(file.reason(), file.systemError());
    if (!result) {
        file.close();
        return result;
    }
    return temporary.commit(TemporarySibling::Synced::Yes);
}

WriteResult writeBytes(QIODevice& device, const QByteArray& bytes, const ProgressHook& progress) {
    // In pieces when someone watches, so a long text shows how far it has come.
    const qsizetype piece = progress ? kWriteChunk : std::max<qsizetype>(1, bytes.size());
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const qsizetype size = std::min(piece, bytes.size() - at);
        if (device.write(bytes.constData() + at, size) != size) {
            const QString reason = device.errorString();
            return {false, reason.isEmpty() ? QStringLiteral("写入失败") : reason};
        }
        if (progress)
            progress(double(at + size) / double(bytes.size()));
    }
    return {true, {}};
}

WriteResult writeWholeFile(const QString& fileName, const QByteArray& bytes,
                           const ProgressHook& progress) {
    return saveWhole(fileName, [&](QIODevice& file) { return writeBytes(file, bytes, progress); });
}

void removeStaleTemporaries(const QString& target) {
    const QDir folder = QFileInfo(target).absoluteDir();
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList entries =
        folder.entryInfoList({QStringLiteral(".*.part"), QStringLiteral(".*.part-journal")},
                             QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch name = temporaryNamePattern().match(entry.fileName());
        if (!name.hasMatch())
            continue;
        if (entry.lastModified().secsTo(now) > kStaleAfterSeconds || writerIsGone(name.captured(1)))
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace qh
