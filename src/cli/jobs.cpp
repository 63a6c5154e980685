#include "cli/jobs.h"

#include "base/app_paths.h"
#include "db/customer_database.h"
#include "export/backup.h"
#include "export/restore.h"
#include "export/table_export.h"
#include "import/customer_append.h"
#include "import/customer_file.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "db/schema.h"

#include <QDateTime>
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
            .arg(shown(paths.databaseFile), opened.reason);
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
        readError = loader.lastSummary().reason;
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
        err << QStringLiteral("导出失败，文件没有写成：%1：%2").arg(shown(target), result.reason)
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
        err << QStringLiteral("备份失败，没有写成备份文件：%1：%2").arg(shown(target), result.reason)
            << Qt::endl;
        return kCommandWriteFailed;
    }
    out << QStringLiteral("已备份数据库到 %1").arg(shown(target)) << Qt::endl;
    return kCommandOk;
}

// ---------------------------------------------------------------- import and restore

int runImportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err) {
    // Importing is how a new installation gets its customers: the empty database is made first.
    const bool created = !QFileInfo::exists(paths.databaseFile);
    if (created)
        ensureDatabaseFile(paths);
    CustomerDatabase db;
    if (!openOrSay(db, paths, err))
        return kCommandNoDatabase;
    const QString source = QFileInfo(file).absoluteFilePath();
    auto refuse = [&](const QString& reason, int code) {
        err << QStringLiteral("导入失败，没有导入任何客户：%1：%2").arg(shown(source), reason)
            << Qt::endl;
        return code;
    };
    CustomerFileReader reader;
    if (!reader.open(source))
        return refuse(reader.error(), kCommandBadInput);

    CustomerAppender appender(db);
    if (const DbStatus begun = appender.begin(); !begun)
        return refuse(begun.reason, kCommandWriteFailed);
    qint64 skipped = 0;
    EntryRow row;
    // The file is parsed on a thread of its own while its rows are stored here.
    auto prefetch = std::make_unique<CustomerFilePrefetch>(reader);
    while (prefetch->next(row)) {
        if (row[field::kName].isEmpty()) {
            ++skipped;
            continue;
        }
        if (const DbStatus st = appender.append(row); !st) {
            appender.rollback();
            return refuse(st.reason, kCommandWriteFailed);
        }
    }
    prefetch.reset();
    // A file that breaks off half way adds none of its rows either.
    if (reader.failed()) {
        appender.rollback();
        return refuse(reader.error(), kCommandBadInput);
    }
    const qint64 added = appender.appended();
    if (const DbStatus committed = appender.commit(); !committed)
        return refuse(committed.reason, kCommandWriteFailed);
    out << QStringLiteral("已导入 %1 个客户，跳过 %2 行（没有客户姓名）：%3")
               .arg(added)
               .arg(skipped)
               .arg(shown(source))
        << Qt::endl;
    if (created)
        out << QStringLiteral("新建了数据库 %1").arg(shown(paths.databaseFile)) << Qt::endl;
    if (reader.cutCells() > 0)
        out << QStringLiteral("注意：有 %1 个单元格的文字太长（一个单元格最多 %2 个字符，一行最多 "
                              "%3 个），超出的部分没有导入")
                   .arg(reader.cutCells())
                   .arg(sheet_limits::kMaxCellChars)
                   .arg(sheet_limits::kMaxRowChars)
            << Qt::endl;
    return kCommandOk;
}

int runRestoreCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                      QTextStream& err) {
    const QString source = QFileInfo(file).absoluteFilePath();
    auto refuse = [&](const QString& reason, int code) {
        err << QStringLiteral("恢复失败，当前的数据没有改变：%1：%2").arg(shown(source), reason)
            << Qt::endl;
        return code;
    };
    const BackupCheck check = checkBackupFile(source);
    if (!check.ok)
        return refuse(check.reason, kCommandBadInput);
    const QFileInfo current(paths.databaseFile);
    if (current.exists() && current.canonicalFilePath() == QFileInfo(source).canonicalFilePath())
        return refuse(QStringLiteral("这就是正在使用的数据库文件"), kCommandBadInput);

    // Restoring onto a new installation: the empty database is made to receive the backup.
    const bool created = !current.exists();
    if (created)
        ensureDatabaseFile(paths);
    CustomerDatabase db;
    if (const DbStatus opened = db.open(paths.databaseFile, false); !opened) {
        err << QStringLiteral("无法打开数据库 %1：%2")
                   .arg(shown(paths.databaseFile), opened.reason)
            << Qt::endl;
        return kCommandNoDatabase;
    }
    QString safety;
    if (!created) {
        QDir().mkpath(paths.backupFolder);
        safety = safetyCopyName(paths, QDateTime::currentDateTime());
        const WriteResult saved = copyBeforeRestore(db, safety);
        if (!saved)
            return refuse(QStringLiteral("恢复之前没能备份当前的数据（%1）：%2")
                              .arg(shown(safety), saved.reason),
                          kCommandWriteFailed);
    }
    const WriteResult restored = restoreIntoOpenDatabase(db, source);
    if (!restored)
        return refuse(restored.reason, kCommandWriteFailed);
    out << QStringLiteral("已从 %1 恢复 %2 条记录").arg(shown(source)).arg(check.records);
    if (!safety.isEmpty())
        out << QStringLiteral("；恢复前的数据已备份到 %1").arg(shown(safety));
    out << Qt::endl;
    return kCommandOk;
}

} // namespace qh
