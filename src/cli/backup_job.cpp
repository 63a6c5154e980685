/*
 * Copies the open book to a backup file and says on the terminal where it went, or why it failed.
 */
#include "cli/jobs.h"

#include "base/app_paths.h"
#include "cli/job_support.h"
#include "db/customer_database.h"
#include "export/backup.h"

#include <QFileInfo>

namespace qh {

int runBackupCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err) {
    // Also beside a window on the same book: the copy is one consistent state of it.
    CustomerDatabase db;
    if (!openDatabaseOrSay(db, paths, err))
        return kCommandNoDatabase;
    // The name is made absolute after backupFileName has settled it, so both messages show the
    // full path of the file actually written, even for a relative argument.
    const QString target = QFileInfo(backupFileName(file)).absoluteFilePath();
    if (const WriteResult result = backupOpenDatabase(db, target); !result) {
        err << QStringLiteral("备份失败，没有写成备份文件：%1：%2")
                   .arg(shownPath(target), result.reason)
            << Qt::endl;
        return kCommandWriteFailed;
    }
    out << (db.traits().shared ? QStringLiteral("已备份共享账本到 %1")
                               : QStringLiteral("已备份数据库到 %1"))
               .arg(shownPath(target))
        << Qt::endl;
    return kCommandOk;
}

} // namespace qh
