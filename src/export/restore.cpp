/*
 * Replaces the open database's content by that of a backup file the user picks. restoreBackup runs
 * a chain of steps: check the file and ask, copy the current data, restore. Each step gives its
 * slow work to aside together with a follow-up that shows the outcome and starts the next step.
 * Findings pass along in one shared Run, and each way out goes through end, which records the
 * outcome and calls ended. The restore starts only after the safety copy succeeded.
 */
#include "export/restore.h"

#include "base/app_paths.h"
#include "base/background.h"
#include "base/dialog_seam.h"
#include "db/customer_database.h"
#include "export/backup.h"

#include <QDir>
#include <QFileInfo>

namespace qh {

namespace {

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Canonical paths resolve symbolic links and dots, so two spellings of one file compare equal. A
// missing file has an empty canonical path, and the first test keeps two missing files from
// passing as the same one.
bool samePath(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

WriteResult restoreIntoOpenDatabase(CustomerDatabase& db, const QString& backupPath) {
    return db.restoreFrom(backupPath);
}

QString safetyCopyName(const AppPaths& paths, const QDateTime& now) {
    const QDir folder(paths.backupFolder);
    const QString base = proposedBackupName(now);
    QString name = folder.absoluteFilePath(backupFileName(base));
    // The number is added to the base before backupFileName is applied, so numbered names get the
    // same ending as the plain one. If the plain name and "_2" exist, the loop stops at "_3".
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = folder.absoluteFilePath(backupFileName(base + QStringLiteral("_%1").arg(n)));
    return name;
}

// When the plain copy fails as well, the backup's own failure is returned, since it carries the
// reason shown to the user.
WriteResult copyBeforeRestore(CustomerDatabase& db, const QString& target) {
    const WriteResult copied = backupOpenDatabase(db, target);
    if (copied)
        return copied;
    // The backup gives up on a damaged book; a file's can still be kept as the file it is.
    if (db.copyAsIs(target))
        return {true, {}};
    return copied;
}

bool restoreBackup(CustomerDatabase& db, const AppPaths& paths, DialogSeam& dialogs,
                   const QDateTime& now, const RunAside& runAside,
                   const std::function<void()>& restored,
                   const std::function<void(bool replaced)>& ended) {
    // Without a runAside the steps run in turn, so the whole chain is over before this function
    // returns.
    const RunAside aside = runAside ? runAside : RunAside(runInTurn);
    // What the steps find, for the steps after them; the command's last step lets go of it.
    struct Run {
        QString file;
        BackupCheck check;
        // Stays -1 when the count cannot be read; the question then leaves the number out.
        qint64 current = -1;
        QString safety;
        WriteResult saved;
        WriteResult result;
        bool replaced = false;
    };
    // Shared because the steps may outlive this call: each lambda holds its own reference, and
    // nothing in them may refer to this function's locals.
    auto run = std::make_shared<Run>();
    auto end = [run, ended](bool replaced) {
        run->replaced = replaced;
        if (ended)
            ended(replaced);
    };
    // Shows the reason first and ends the command after it, so ended runs once the message was
    // answered. dialogs is held by reference and must live until then.
    auto refuse = [&dialogs, end](const QString& text) {
        dialogs.messageBox(
            {text, QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error});
        end(false);
    };

    FileDialogRequest request;
    request.title = QStringLiteral("恢复备份");
    request.filter = QStringLiteral("备份文件 (*.tolu);;客户数据库文件 (*.qhdb);;所有文件 (*)");
    // The backups, the daily automatic ones among them, newest first.
    QDir().mkpath(paths.backupFolder);
    request.folder = paths.backupFolder;
    request.newestFirst = true;
    const std::optional<QString> chosen = dialogs.openFileName(request);
    if (!chosen || chosen->isEmpty()) {
        end(false);
        return false;
    }
    run->file = QFileInfo(*chosen).absoluteFilePath();
    // Tested before any step starts, so the open database is never read as its own backup.
    if (samePath(run->file, db.path())) {
        refuse(
            QStringLiteral("“%1”就是正在使用的数据库文件，不能用它来恢复。").arg(shown(run->file)));
        return false;
    }

    // Each step asks the next of the one after it once its work is done: the checks and copies of
    // a large database take seconds, and a server book's count is a trip to the server.
    auto restoreStep = [&db, &dialogs, run, aside, refuse, restored, end] {
        // The first function does only the database work and leaves its result in run; messages
        // belong in the second, which runs after it. The steps are defined last to first because
        // each captures the next one by value.
        aside(
            [&db, run] { run->result = restoreIntoOpenDatabase(db, run->file); },
            [&dialogs, run, refuse, restored, end] {
                if (!run->result) {
                    // Both texts go in with one arg call, so a "%2" inside the reason is not taken
                    // for the place of the path.
                    refuse(QStringLiteral("恢复备份失败，当前的数据没有改变。\n原因：%1\n"
                                          "（恢复前的数据另外备份在：%2）")
                               .arg(run->result.reason, shown(run->safety)));
                    return;
                }
                if (restored)
                    restored();
                dialogs.messageBox(
                    {QStringLiteral("数据恢复成功！现有 %1 条客户记录。\n恢复前的数据已备份为：%2")
                         .arg(run->check.records)
                         .arg(shown(run->safety)),
                     QStringLiteral("恭喜"), MessageButtons::Ok, MessageIcon::None});
                end(true);
            });
    };
    auto saveStep = [&db, paths, now, run, aside, refuse, restoreStep] {
        QDir().mkpath(paths.backupFolder);
        run->safety = safetyCopyName(paths, now);
        aside([&db, run] { run->saved = copyBeforeRestore(db, run->safety); },
              [run, refuse, restoreStep] {
                  // Without a copy there would be no way back, so the command stops here with the
                  // database untouched.
                  if (!run->saved) {
                      refuse(QStringLiteral(
                                 "恢复之前没能把当前的数据备份下来，所以没有恢复：%1\n原因：%2\n"
                                 "当前的数据没有任何改变。")
                                 .arg(shown(run->safety), run->saved.reason));
                      return;
                  }
                  restoreStep();
              });
    };
    aside(
        [&db, run] {
            run->check = checkBackupFile(run->file);
            if (!run->check.ok)
                return;
            // A failed count does not stop the restore: the current database may be damaged, which
            // can be the reason for restoring it.
            ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
            if (!rs.failed() && !rs.atEnd())
                run->current = rs.integer64At(0);
        },
        [&dialogs, run, refuse, end, saveStep] {
            if (!run->check.ok) {
                refuse(QStringLiteral("不能用这个文件恢复：%1\n原因：%2\n当前的数据没有任何改变。")
                           .arg(shown(run->file), run->check.reason));
                return;
            }
            const QString currentRecords =
                run->current >= 0 ? QStringLiteral("（%1 条记录）").arg(run->current) : QString();
            const MessageAnswer answer = dialogs.messageBox(
                {QStringLiteral(
                     "确定要恢复这个备份吗？\n\n备份文件：%1\n备份时间：%2\n备份中的客户记录：%3 "
                     "条\n\n当前的全部数据%4将被备份中的数据替换。替换之前，当前的数据会先"
                     "备份到“数据库备份”文件夹。")
                     .arg(shown(run->file),
                          run->check.written.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                     .arg(run->check.records)
                     .arg(currentRecords),
                 QStringLiteral("青禾提醒您："), MessageButtons::OkCancel, MessageIcon::Question});
            if (answer != MessageAnswer::Ok) {
                // Cancelling leaves the database as it is, and no safety copy has been made yet.
                end(false);
                return;
            }
            saveStep();
        });
    // Still false when aside has left the steps to run later; ended then brings the outcome.
    return run->replaced;
}

} // namespace qh
