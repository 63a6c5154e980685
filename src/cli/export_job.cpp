#include "cli/jobs.h"

#include "base/app_paths.h"
#include "base/settings.h"
#include "cli/job_support.h"
#include "db/customer_database.h"
#include "export/table_export.h"
#include "list/list_rows.h"

#include <QFileInfo>

namespace qh {

int runExportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err) {
    CustomerDatabase db;
    // Every record as the list shows them at start, read from the book as the file is written:
    // never all of them in memory at once.
    db.readOnceThrough();
    if (!openDatabaseOrSay(db, paths, err))
        return kCommandNoDatabase;
    BookListRows rows(db, SearchCriteria{});
    auto cannotRead = [&](const QString& reason) {
        // A list cut short by a damaged file must not replace an older export as if it were
        // whole.
        err << QStringLiteral("导出失败，%1读不出来：%2：%3")
                   .arg(paths.serverUrl.isEmpty() ? QStringLiteral("数据库")
                                                  : QStringLiteral("共享账本"),
                        shownBook(paths), reason)
            << Qt::endl;
        return kCommandNoDatabase;
    };
    if (!rows.open())
        return cannotRead(rows.failure());

    const QString target = QFileInfo(file).absoluteFilePath();
    // "长数字按文本保存" as the export dialog last left it.
    CsvTextOptions csv;
    csv.longNumbersAsText = Settings(paths.settingsFile).longNumbersAsText();
    const WriteResult result = writeTableFile(rows, target, {}, csv);
    if (!result) {
        if (!rows.failure().isEmpty())
            return cannotRead(rows.failure());
        err << QStringLiteral("导出失败，文件没有写成：%1：%2")
                   .arg(shownPath(target), result.reason)
            << Qt::endl;
        return kCommandWriteFailed;
    }
    out << QStringLiteral("已导出 %1 条记录到 %2").arg(rows.rowsRead()).arg(shownPath(target))
        << Qt::endl;
    return kCommandOk;
}

} // namespace qh
