#include "cli/job_support.h"

#include "base/app_paths.h"
#include "db/customer_database.h"
#include "db/schema.h"

#include <QDir>
#include <QFileInfo>

namespace qh {

QString shownPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

namespace {

// Why the database cannot be used, or the empty text.
QString openCustomerFile(CustomerDatabase& db, const AppPaths& paths) {
    if (!paths.serverUrl.isEmpty()) {
        // The password comes from libpq's own sources (~/.pgpass, PGPASSWORD).
        const DbStatus opened = openCustomerDatabase(db, paths);
        if (!opened)
            return QStringLiteral("无法打开共享账本：%1").arg(opened.reason);
        // Whether the book may be read; a count would read all of it on a server.
        ResultSet probe = db.query(QStringLiteral("SELECT 1 FROM khlist_tolu LIMIT 1"));
        if (probe.failed())
            return QStringLiteral("无法读取共享账本：%1").arg(probe.reason());
        return {};
    }
    if (!QFileInfo(paths.databaseFile).isFile())
        return QStringLiteral("数据库文件不存在：%1").arg(shownPath(paths.databaseFile));
    const DbStatus opened = db.open(paths.databaseFile, false);
    if (!opened)
        return QStringLiteral("无法打开数据库 %1：%2")
            .arg(shownPath(paths.databaseFile), opened.reason);
    ResultSet probe = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    if (probe.failed())
        return QStringLiteral("无法读取数据库 %1：%2")
            .arg(shownPath(paths.databaseFile), probe.reason());
    return {};
}

} // namespace

bool openDatabaseOrSay(CustomerDatabase& db, const AppPaths& paths, QTextStream& err) {
    const QString problem = openCustomerFile(db, paths);
    if (problem.isEmpty())
        return true;
    err << problem << Qt::endl;
    return false;
}

} // namespace qh
