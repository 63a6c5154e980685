#include "export/command_line.h"

#include "db/app_paths.h"
#include "db/customer_database.h"
#include "export/backup.h"
#include "export/table_export.h"
#include "search/customer_list_model.h"
#include "search/list_loader.h"

#include <QDir>
#include <QFileInfo>

namespace qh {

namespace {

// The list without a window: the default search bar, nothing to enable or show.
class HeadlessLoadHost : public ListLoadHost {
public:
    SearchCriteria readSearchBar() override { return {}; }
    void setBusyControlsEnabled(bool) override {}
    void setStatusText(int, const QString&) override {}
};

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Why the database cannot be used, or the empty text. A file that is not the customer database
// would otherwise load as an empty list and export as an empty file reported as success.
QString openCustomerFile(CustomerDatabase& db, const AppPaths& paths) {
    if (!QFileInfo(paths.databaseFile).isFile())
        return QStringLiteral("数据库文件不存在：%1").arg(shown(paths.databaseFile));
    const DbStatus opened = db.open(paths.databaseFile, false);
    if (!opened)
        return QStringLiteral("无法打开数据库 %1：%2")
            .arg(shown(paths.databaseFile), opened.reason());
    ResultSet probe = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    if (probe.failed())
        return QStringLiteral("无法读取数据库 %1：%2")
            .arg(shown(paths.databaseFile), probe.reason());
    return {};
}

// Opens the database for a job, or says on err why it cannot be used.
bool openOrSay(CustomerDatabase& db, const AppPaths& paths, QTextStream& err) {
    const QString problem = openCustomerFile(db, paths);
    if (problem.isEmpty())
        return true;
    err << problem << Qt::endl;
    return false;
}

} // namespace

int runExportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err) {
    CustomerDatabase db;
    if (!openOrSay(db, paths, err))
        return kCommandNoDatabase;
    CustomerListModel list;
    HeadlessLoadHost host;
    QString readError;
    {
        ListLoader loader(db, list, host);
        loader.searchMode = SearchMode::All;
        loader.sortColumn = 0;
        loader.loadCustomerList();
        readError = loader.lastSummary().error;
    }
    db.close();
    // A list cut short by a damaged file must not replace an older export as if it were whole.
    if (!readError.isEmpty()) {
        err << QStringLiteral("导出失败，数据库读不出来：%1：%2")
                   .arg(shown(paths.databaseFile), readError)
            << Qt::endl;
        return kCommandNoDatabase;
    }

    const QString target = QFileInfo(file).absoluteFilePath();
    const WriteResult result = writeTableFile(list, target);
    if (!result) {
        err << QStringLiteral("导出失败，文件没有写成：%1：%2").arg(shown(target), result.error)
            << Qt::endl;
        return kCommandWriteFailed;
    }
    out << QStringLiteral("已导出 %1 条记录到 %2").arg(list.rowCount()).arg(shown(target))
        << Qt::endl;
    return kCommandOk;
}

int runBackupCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err) {
    {
        CustomerDatabase db;
        if (!openOrSay(db, paths, err))
            return kCommandNoDatabase;
    }
    const QString target = QFileInfo(backupFileName(file)).absoluteFilePath();
    const WriteResult result = backupDatabaseFile(paths.databaseFile, target);
    if (!result) {
        err << QStringLiteral("备份失败，没有写成备份文件：%1：%2").arg(shown(target), result.error)
            << Qt::endl;
        return kCommandWriteFailed;
    }
    out << QStringLiteral("已备份数据库到 %1").arg(shown(target)) << Qt::endl;
    return kCommandOk;
}

} // namespace qh
