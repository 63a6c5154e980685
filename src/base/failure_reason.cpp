/*
 * Turns errno values, integrity check counts and XML reader errors into Chinese sentences for the
 * user. Each function works from its arguments alone and keeps no state. Causes without a wording
 * of their own end in a general sentence, so the result is never empty.
 */
#include "base/failure_reason.h"

#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>

namespace qh {

QString describeSystemError(int err, const QString& detail) {
    switch (err) {
    case ENOSPC:
#ifdef EDQUOT
    // Compiled only where the platform defines it; a used-up quota reads like a full disk.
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
    // Reached only by codes without a wording above. The caller's detail wins over strerror; with
    // err 0 and no detail the text stays empty and becomes "未知错误".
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
