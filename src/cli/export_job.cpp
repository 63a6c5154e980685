#include "cli/jobs.h"

#include "base/app_paths.h"
#include "base/settings.h"
#include "cli/job_support.h"
#include "db/customer_database.h"
#include "export/table_export.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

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

} // namespace

int runExportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err) {
    CustomerDatabase db;
    if (!openDatabaseOrSay(db, paths, err))
        return kCommandNoDatabase;
    CustomerListModel list;
    HeadlessLoadHost host;
    QString readError;
    {
        ListLoader loader(db, list, host);
        loader.searchMode = SearchMode::All;
        loader.sortColumn = 0;
        loader.loadCustomerList();
        readError = loader.lastSummary().reason;
    }
    db.close();
    // A list cut short by a damaged file must not replace an older export as if it were whole.
    if (!readError.isEmpty()) {
        err << QStringLiteral("导出失败，%1读不出来：%2：%3")
                   .arg(paths.serverUrl.isEmpty() ? QStringLiteral("数据库")
                                                  : QStringLiteral("共享账本"),
                        shownBook(paths), readError)
            << Qt::endl;
        return kCommandNoDatabase;
    }

    const QString target = QFileInfo(file).absoluteFilePath();
    // "长数字按文本保存" as the export dialog last left it.
    CsvTextOptions csv;
    csv.longNumbersAsText = Settings(paths.settingsFile).longNumbersAsText();
    const WriteResult result = writeTableFile(list, target, {}, csv);
    if (!result) {
        err << QStringLiteral("导出失败，文件没有写成：%1：%2")
                   .arg(shownPath(target), result.reason)
            << Qt::endl;
        return kCommandWriteFailed;
    }
    out << QStringLiteral("已导出 %1 条记录到 %2").arg(list.rowCount()).arg(shownPath(target))
        << Qt::endl;
    return kCommandOk;
}

} // namespace qh
