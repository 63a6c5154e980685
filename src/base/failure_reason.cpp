#include "base/failure_reason.h"

#include <QXmlStreamReader>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace qh {

QString describeDbError(int code, const QString& detail) {
    if (code == SQLITE_IOERR_NOMEM)
        return QStringLiteral("内存不足");
    if (code == SQLITE_CANTOPEN_ISDIR)
        return QStringLiteral("目标是一个文件夹");
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return detail;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("数据库正被其他程序使用");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("数据库文件已损坏");
    case SQLITE_FULL:
        return QStringLiteral("磁盘空间不足");
    case SQLITE_READONLY:
        return QStringLiteral("数据库是只读的，没有写入权限");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("没有访问权限");
    case SQLITE_NOMEM:
        return QStringLiteral("内存不足");
    case SQLITE_CANTOPEN:
        return QStringLiteral("无法打开数据库文件");
    case SQLITE_IOERR:
        return QStringLiteral("读写磁盘时出错");
    case SQLITE_TOOBIG:
        return QStringLiteral("数据太大");
    case SQLITE_CONSTRAINT:
        return QStringLiteral("数据不符合数据库的约束");
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT:
        return QStringLiteral("操作被中断");
    case SQLITE_PROTOCOL:
        return QStringLiteral("数据库正被其他程序使用");
    case SQLITE_SCHEMA:
        return QStringLiteral("数据库的结构已被改变");
    case SQLITE_MISUSE:
        return QStringLiteral("数据库没有打开");
    case SQLITE_ERROR:
        // An empty or foreign SQLite file in the database's place opens and prepares nothing.
        if (detail.startsWith(QLatin1String("no such table")))
            return QStringLiteral("数据库里没有客户数据表");
        break;
    default:
        break;
    }
    return detail.isEmpty() ? QStringLiteral("数据库出错")
                            : QStringLiteral("数据库出错（%1）").arg(detail);
}

QString describeDbFileError(int code, int systemErrno, const QString& detail) {
    switch (code & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_PERM:
        if (systemErrno != 0)
            return describeSystemError(systemErrno);
        break;
    default:
        break;
    }
    return describeDbError(code, detail);
}

bool isBusyError(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PROTOCOL;
}

QString describeSystemError(int err, const QString& detail) {
    switch (err) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return QStringLiteral("磁盘空间不足");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入权限");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case EISDIR:
        return QStringLiteral("目标是一个文件夹");
    case ENOENT:
        return QStringLiteral("文件夹不存在");
    case ENOTDIR:
        return QStringLiteral("路径中有一段不是文件夹");
    case ENAMETOOLONG:
        return QStringLiteral("文件名太长");
    case EIO:
        return QStringLiteral("读写磁盘时出错");
    case ENOMEM:
        return QStringLiteral("内存不足");
    case EFBIG:
        return QStringLiteral("文件太大");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("文件正被其他程序使用");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件太多");
    default:
        break;
    }
    const QString os = !detail.isEmpty() ? detail
                       : err != 0        ? QString::fromLocal8Bit(std::strerror(err))
                                         : QString();
    return os.isEmpty() ? QStringLiteral("未知错误") : QStringLiteral("系统错误（%1）").arg(os);
}

QString describeIntegrityProblems(qsizetype problems) {
    return QStringLiteral("数据库文件的完整性检查没有通过，发现 %1 处问题").arg(problems);
}

QString describeXmlError(int xmlStreamError, qint64 line) {
    QString what;
    switch (xmlStreamError) {
    case QXmlStreamReader::PrematureEndOfDocumentError:
        what = QStringLiteral("XML 内容不完整");
        break;
    case QXmlStreamReader::UnexpectedElementError:
        what = QStringLiteral("XML 中有不该出现的元素");
        break;
    case QXmlStreamReader::NotWellFormedError:
        // Also what the reader says of an entity that expands past its limit (a file built to
        // exhaust memory) and of bytes that are not the declared encoding.
        what = QStringLiteral("XML 格式不正确");
        break;
    default:
        what = QStringLiteral("XML 无法解析");
        break;
    }
    return line > 0 ? QStringLiteral("%1（第 %2 行）").arg(what).arg(line) : what;
}

} // namespace qh
