#include "export/file_replace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <filesystem>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace qh {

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

bool syncFile(const QString& path) {
#ifdef Q_OS_UNIX
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return ::fsync(file.handle()) == 0;
#else
    Q_UNUSED(path);
    return true;
#endif
}

WriteResult moveIntoPlace(const QString& temporary, const QString& target) {
    if (QFileInfo::exists(target))
        QFile::setPermissions(temporary, QFile::permissions(target));
    // Unlike QFile::rename, this replaces an existing target in one step on every platform.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(temporary).toStdString()),
                            std::filesystem::path(QFile::encodeName(target).toStdString()), error);
    if (error) {
        QFile::remove(temporary);
        return {false, QString::fromLocal8Bit(error.message())};
    }
    return {true, {}};
}

WriteResult saveWhole(const QString& fileName,
                      const std::function<WriteResult(QIODevice&)>& write) {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return {false, file.errorString()};
    WriteResult result = write(file);
    // A small file sits wholly in the device's buffer: only this flush reveals a full disk, and
    // commit() would otherwise rename an empty file into place.
    if (result && !file.flush())
        result = {false, file.errorString()};
    if (!result) {
        file.cancelWriting();
        return result;
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}};
}

} // namespace qh
