/*
 * Names and writes backups of the book, and runs the backup command with its dialogs.
 * backupDatabase first settles a target on the calling thread, looping until a name is accepted or
 * the user cancels, then hands runAside two steps: the copy, and the report of its outcome. The
 * copying itself is left to the database layer, for an open book and for a closed file alike.
 */
#include "export/backup.h"

#include "base/app_paths.h"
#include "base/background.h"
#include "base/dialog_seam.h"
#include "db/backup_files.h"
#include "db/customer_database.h"

#include <QDir>
#include <QFileInfo>

namespace qh {

QString proposedBackupName(const QDateTime& now) {
    const QDate d = now.date();
    const QTime t = now.time();
    // 7 March 2024, 09:05:03 gives the ending "_20240307_090503"; zero padding makes these names
    // sort by time.
    return QStringLiteral("青禾客户管理系统_%1%2%3_%4%5%6")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

QString backupFileName(const QString& chosen) {
    const QString extension = QStringLiteral(".tolu");
    return chosen.endsWith(extension, Qt::CaseSensitive) ? chosen : chosen + extension;
}

WriteResult backupOpenDatabase(CustomerDatabase& db, const QString& target, int pagesPerStep) {
    return db.writeBackup(target, pagesPerStep);
}

WriteResult backupDatabaseFile(const QString& source, const QString& target, int pagesPerStep) {
    return backupBookFile(source, target, pagesPerStep);
}

void backupDatabase(CustomerDatabase& db, const AppPaths& paths, DialogSeam& dialogs,
                    const QDateTime& now, const RunAside& runAside,
                    const std::function<void()>& ended) {
    QDir().mkpath(paths.backupFolder);
    const QDir folder(paths.backupFolder);
    FileDialogRequest request;
    request.title = QStringLiteral("备份为");
    // The backups already there are .tolu files: show them, so the user sees what is there.
    request.filter = QStringLiteral("客户数据库文件 (*.qhdb *.tolu)");
    request.folder = paths.backupFolder;
    request.name = proposedBackupName(now);
    QString target;
    for (;;) {
        const std::optional<QString> chosen = dialogs.saveFileName(request);
        // Cancelling ends the command too, so ended has to run here as well; a caller waiting for
        // it would otherwise never hear back.
        if (!chosen || chosen->isEmpty()) {
            if (ended)
                ended();
            return;
        }
        // A bare name lands in the backup folder, while an absolute path from the dialog stays as
        // it is.
        target = folder.absoluteFilePath(backupFileName(*chosen));
        // The dialog asked about the name as typed; the one with ".tolu" added is asked here.
        if (backupFileName(*chosen) == *chosen || !QFileInfo::exists(target))
            break;
        // Reached only when the suffix was added and that file exists: typing "a" where "a.tolu"
        // is present asks, typing "a.tolu" does not.
        const MessageAnswer answer = dialogs.messageBox(
            {QStringLiteral("%1 已存在。您想要替换它吗？").arg(QFileInfo(target).fileName()),
             QStringLiteral("青禾提醒您："), MessageButtons::YesNo, MessageIcon::Question});
        if (answer == MessageAnswer::Yes)
            break;
        // Back to the dialog with the name as typed, to choose another.
        const QFileInfo typed(folder.absoluteFilePath(*chosen));
        // The folder follows the typed path, so a user who had moved to another folder is not sent
        // back to the backup folder.
        request.folder = typed.absolutePath();
        request.name = typed.fileName();
    }

    // Shared by both steps, because this function may return before they run: the copy fills it in
    // and the report reads it. An empty runAside falls back to runInTurn.
    auto result = std::make_shared<WriteResult>();
    (runAside ? runAside : RunAside(runInTurn))(
        [result, &db, target] { *result = backupOpenDatabase(db, target); },
        [result, &dialogs, target, ended] {
            if (*result) {
                // Where it went, so the seller can find it to copy it to another disk.
                dialogs.messageBox({QStringLiteral("数据库备份成功！！！\n备份文件：%1")
                                        .arg(QDir::toNativeSeparators(target)),
                                    QStringLiteral("恭喜"), MessageButtons::Ok, MessageIcon::None});
            } else {
                dialogs.messageBox({QStringLiteral("数据库备份失败，没有写成备份文件：%1\n原因：%2")
                                        .arg(QDir::toNativeSeparators(target), result->reason),
                                    QStringLiteral("青禾提醒您："), MessageButtons::Ok,
                                    MessageIcon::Error});
            }
            // Comes after the message box of either outcome, so ended follows a failed copy as
            // well as a good one.
            if (ended)
                ended();
        });
}

} // namespace qh
