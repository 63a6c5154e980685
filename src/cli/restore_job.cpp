#include "cli/jobs.h"

#include "base/app_paths.h"
#include "base/data_folder_lock.h"
#include "cli/job_support.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "export/backup.h"
#include "export/restore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace qh {

int runRestoreCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                      QTextStream& err) {
    const QString source = QFileInfo(file).absoluteFilePath();
    auto refuse = [&](const QString& reason, int code) {
        err << QStringLiteral("恢复失败，当前的数据没有改变：%1：%2").arg(shownPath(source), reason)
            << Qt::endl;
        return code;
    };
    const BookTraits book = bookTraits(paths);
    // The windows open on a shared book (on any computer) are told by it and reload, so an open
    // window is no reason to refuse there; a window on this folder's own file is.
    if (!book.shared && isDataFolderHeld(paths.dataFolder))
        return refuse(
            QStringLiteral("青禾客户管理系统的窗口正开着这个数据文件夹（%1）。请在那个窗口"
                           "里用“恢复备份…”恢复，或者先关闭那个窗口再运行这个命令")
                .arg(shownPath(paths.dataFolder)),
            kCommandWindowOpen);
    const BackupCheck check = checkBackupFile(source);
    if (!check.ok)
        return refuse(check.reason, kCommandBadInput);
    if (!book.file.isEmpty()) {
        const QFileInfo current(book.file);
        if (current.exists() &&
            current.canonicalFilePath() == QFileInfo(source).canonicalFilePath())
            return refuse(QStringLiteral("这就是正在使用的数据库文件"), kCommandBadInput);
    }

    // Restoring onto a new installation: the empty database is made to receive the backup.
    const bool created = ensureDatabaseFile(paths);
    CustomerDatabase db;
    // A book that opens but cannot be read is what a restore mends.
    if (!openDatabaseOrSay(db, paths, err, false))
        return kCommandNoDatabase;
    QString safety;
    if (!created) {
        QDir().mkpath(paths.backupFolder);
        safety = safetyCopyName(paths, QDateTime::currentDateTime());
        const WriteResult saved = copyBeforeRestore(db, safety);
        if (!saved)
            return refuse(QStringLiteral("恢复之前没能备份当前的数据（%1）：%2")
                              .arg(shownPath(safety), saved.reason),
                          kCommandWriteFailed);
    }
    const WriteResult restored = restoreIntoOpenDatabase(db, source);
    if (!restored)
        return refuse(restored.reason, kCommandWriteFailed);
    out << QStringLiteral("已从 %1 恢复 %2 条记录").arg(shownPath(source)).arg(check.records);
    if (book.shared)
        out << QStringLiteral("到共享账本");
    if (!safety.isEmpty())
        out << QStringLiteral("；恢复前的数据已备份到 %1").arg(shownPath(safety));
    out << Qt::endl;
    return kCommandOk;
}

} // namespace qh
