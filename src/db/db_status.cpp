/*
 * Makes the outcome of a call on the book and the Chinese reason that goes with it.
 * DbStatus::failure keeps the parts it is given and hands them to describeDbError, so the reason
 * follows from kind, place, detail and system error alone. describeDbError asks in a fixed order:
 * wording that fits the kind and place, then the system's own reason for file failures, then a
 * fixed sentence for those, and last a general one quoting the detail. There is no shared state,
 * but the order of these steps decides which text wins.
 */
#include "db/db_status.h"

#include "base/failure_reason.h"

namespace qh {

// Kind stays None and place stays File, whichever book the call was made on: a success does not
// tell where the book is kept.
DbStatus DbStatus::success(qint64 changes) {
    DbStatus st;
    st.ok = true;
    st.changes = changes;
    return st;
}

DbStatus DbStatus::failure(DbErrorKind kind, const QString& detail, BookPlace place,
                           int systemErrno) {
    DbStatus st;
    st.kind = kind;
    st.place = place;
    st.detail = detail;
    st.systemErrno = systemErrno;
    // Worked out once, here. Code that changes kind, place or detail afterwards keeps the old
    // reason unless it calls describeDbError again.
    st.reason = describeDbError(kind, place, detail, systemErrno);
    return st;
}

bool isConnectionRefusal(DbErrorKind kind) {
    switch (kind) {
    case DbErrorKind::LostConnection:
    case DbErrorKind::PasswordWanted:
    case DbErrorKind::PasswordRefused:
    case DbErrorKind::ServerUnconfirmed:
    case DbErrorKind::ServerChanged:
    case DbErrorKind::NotEncrypted:
    case DbErrorKind::NoChannelBinding:
        return true;
    // LostCommit belongs here: its commit was already sent, so the book may have changed and the
    // caller cannot act as if nothing had been asked of it.
    default:
        return false;
    }
}

QString unknownOutcomeText() {
    return QStringLiteral("无法确认是否已保存：请在服务器恢复后查看");
}

QString describeDbError(DbErrorKind kind, BookPlace place, const QString& detail, int systemErrno) {
    const bool server = place == BookPlace::Server;
    switch (kind) {
    // The detail is passed on as it is, so the reason is empty when the detail is.
    case DbErrorKind::None:
        return detail;
    case DbErrorKind::Busy:
    case DbErrorKind::Locked:
        return server ? QStringLiteral("共享账本正被其他电脑占用，请稍后再试")
                      : QStringLiteral("数据库正被其他程序使用");
    case DbErrorKind::Full:
        if (server)
            return QStringLiteral("服务器的磁盘空间不足");
        // On a file the kind goes on to the switches below: with ENOSPC as systemErrno the user
        // reads the system's text for it, with 0 the fixed sentence about the full disk.
        break;
    case DbErrorKind::Corrupt:
        if (server)
            return detail.isEmpty()
                       ? QStringLiteral("共享账本已损坏，请让管理员检查服务器上的数据库")
                       : QStringLiteral("共享账本已损坏（%1），请让管理员检查服务器上的数据库")
                             .arg(detail);
        // For a file the detail is left out of the sentence; it remains readable in
        // DbStatus::detail.
        return QStringLiteral("数据库文件已损坏");
    case DbErrorKind::NoAccess:
        if (server)
            return QStringLiteral("没有访问共享账本的权限");
        break;
    case DbErrorKind::OutOfMemory:
        return server ? QStringLiteral("服务器内存不足") : QStringLiteral("内存不足");
    case DbErrorKind::IsFolder:
        return QStringLiteral("目标是一个文件夹");
    case DbErrorKind::TooBig:
        return QStringLiteral("数据太大");
    case DbErrorKind::Constraint:
        return QStringLiteral("数据不符合数据库的约束");
    case DbErrorKind::Interrupted:
        return QStringLiteral("操作被中断");
    case DbErrorKind::Aborted:
        return server ? QStringLiteral("这次修改在服务器上已被中止") : QStringLiteral("操作被中断");
    case DbErrorKind::SchemaChanged:
        return QStringLiteral("数据库的结构已被改变");
    case DbErrorKind::NotOpen:
        return QStringLiteral("数据库没有打开");
    case DbErrorKind::NoTable:
        return server ? QStringLiteral("共享账本里没有客户数据表")
                      : QStringLiteral("数据库里没有客户数据表");
    case DbErrorKind::NotABook:
        return server ? QStringLiteral("服务器上的这个数据库还不是共享账本（请先用 server-init "
                                       "建立）")
                      : QStringLiteral("数据库里没有客户数据表");
    // The detail must hold the taken names, as the sentence is built around them and has no
    // variant for an empty one.
    case DbErrorKind::NameTaken:
        return QStringLiteral(
                   "这个数据库里已经有名为 %1 的表或索引，没有改动它；请换一个空的数据库")
            .arg(detail);
    case DbErrorKind::UnstorableText:
        return server ? QStringLiteral("文字中有空字符（U+0000），共享账本不能保存")
                      : QStringLiteral("文字中有空字符（U+0000），不能保存");
    case DbErrorKind::ChangedElsewhere:
        return QStringLiteral("客户数据在列表载入之后被其他程序改变过，为免改错客户，这次没有"
                              "改动任何记录；列表会重新载入，请在新的列表中重新选择");
    // The place is not asked: this kind speaks of the server even if the caller left place at
    // File. An empty detail is replaced by words for a broken connection, so the colon has
    // something after it.
    case DbErrorKind::LostConnection:
        return QStringLiteral("无法连接共享账本服务器：%1")
            .arg(detail.isEmpty() ? QStringLiteral("连接已断开") : detail);
    case DbErrorKind::LostCommit:
        // Neither "saved" nor "not saved": either would have the seller do the wrong thing.
        return detail.isEmpty() ? unknownOutcomeText()
                                : unknownOutcomeText() + QStringLiteral("（%1）").arg(detail);
    case DbErrorKind::PasswordWanted:
        return QStringLiteral("共享账本服务器要求输入密码。");
    case DbErrorKind::PasswordRefused:
        return QStringLiteral("共享账本服务器没有接受这个密码。");
    // The detail has to be the fingerprint alone, since the sentence labels it as SHA-256. The
    // same holds for ServerChanged, where it is the fingerprint shown now, not the one confirmed
    // earlier.
    case DbErrorKind::ServerUnconfirmed:
        return QStringLiteral("这台服务器的证书还没有确认过（SHA-256 指纹 %1），没有发送密码。"
                              "请在“连接共享账本…”中与服务器管理员给的指纹核对后确认")
            .arg(detail);
    case DbErrorKind::ServerChanged:
        return QStringLiteral("服务器的证书与上次确认的不同（现在的 SHA-256 指纹 %1），可能有别的"
                              "电脑冒充服务器，没有发送密码。服务器确实换了证书时，请在“连接共享"
                              "账本…”中重新核对并确认")
            .arg(detail);
    case DbErrorKind::CertificateRefused:
        return QStringLiteral("服务器的证书没有通过核对（%1），可能有别的电脑冒充服务器，没有发送"
                              "密码")
            .arg(detail);
    case DbErrorKind::NotEncrypted:
        return QStringLiteral("服务器没有使用加密连接（SSL），为免密码在网络上被截取，没有连接；"
                              "请让管理员在服务器上打开 ssl");
    case DbErrorKind::NoChannelBinding:
        return QStringLiteral("服务器没有用 SCRAM 方式核对密码（pg_hba.conf 中应写 "
                              "scram-sha-256），无法确认它就是共享账本的服务器，没有发送密码");
    case DbErrorKind::DuplicateBatch:
        return QStringLiteral("这个文件的内容已经导入过共享账本（%1），没有再导入一次").arg(detail);
    // Named one by one instead of under a default, so that a compiler warning about unhandled
    // enumerators can point here when a kind is added.
    case DbErrorKind::ReadOnly:
    case DbErrorKind::CantOpen:
    case DbErrorKind::IoError:
    case DbErrorKind::Other:
        break;
    }
    // A file's failures: the system's own reason where it has one.
    switch (kind) {
    case DbErrorKind::CantOpen:
    case DbErrorKind::IoError:
    case DbErrorKind::Full:
    case DbErrorKind::ReadOnly:
    case DbErrorKind::NoAccess:
        // Zero means that no system error is known; the kind then gets its fixed sentence from the
        // next switch.
        if (systemErrno != 0)
            return describeSystemError(systemErrno);
        break;
    default:
        break;
    }
    // The place is not looked at here. Full and NoAccess arrive for a file only, as the first
    // switch has already answered them for a server.
    switch (kind) {
    case DbErrorKind::Full:
        return QStringLiteral("磁盘空间不足");
    case DbErrorKind::ReadOnly:
        return QStringLiteral("数据库是只读的，没有写入权限");
    case DbErrorKind::NoAccess:
        return QStringLiteral("没有访问权限");
    case DbErrorKind::CantOpen:
        return QStringLiteral("无法打开数据库文件");
    case DbErrorKind::IoError:
        return QStringLiteral("读写磁盘时出错");
    default:
        break;
    }
    // Of the named kinds only Other comes this far. With the detail "x" on a file it reads
    // 数据库出错（x）, and without a detail the brackets are dropped too.
    if (server)
        return detail.isEmpty() ? QStringLiteral("共享账本服务器出错")
                                : QStringLiteral("共享账本服务器出错（%1）").arg(detail);
    return detail.isEmpty() ? QStringLiteral("数据库出错")
                            : QStringLiteral("数据库出错（%1）").arg(detail);
}

} // namespace qh
