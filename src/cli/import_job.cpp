#include "cli/jobs.h"

#include "base/app_paths.h"
#include "base/settings.h"
#include "cli/job_support.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "import/customer_append.h"
#include "import/customer_file.h"

#include <QFileInfo>

#include <memory>

namespace qh {

int runImportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err) {
    // Importing is how a new installation gets its customers: the empty database is made first.
    const bool created = ensureDatabaseFile(paths);
    CustomerDatabase db;
    if (!openDatabaseOrSay(db, paths, err))
        return kCommandNoDatabase;
    // The import's records go into the 回收站 as added, so the window can take them back.
    db.setBinKeepDays(Settings(paths).binKeepDays());
    const DbStatus bin = db.openBin();
    const QString source = QFileInfo(file).absoluteFilePath();
    auto refuse = [&](const QString& reason, int code) {
        err << QStringLiteral("导入失败，没有导入任何客户：%1：%2").arg(shownPath(source), reason)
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
               .arg(shownPath(source))
        << Qt::endl;
    if (created)
        out << QStringLiteral("新建了数据库 %1").arg(shownPath(paths.databaseFile)) << Qt::endl;
    if (!bin)
        out << QStringLiteral("注意：回收站不可用（%1），这次导入的客户不能从回收站撤回")
                   .arg(bin.reason)
            << Qt::endl;
    if (const QString unreadable = unreadableCellsText(reader.unreadable()); !unreadable.isEmpty())
        out << QStringLiteral("注意：") << unreadable << Qt::endl;
    for (const QString& note : reader.notes())
        out << QStringLiteral("注意：") << note << Qt::endl;
    if (reader.cutCells() > 0)
        out << QStringLiteral("注意：有 %1 个单元格的文字太长（一个单元格最多 %2 个字符，一行最多 "
                              "%3 个），超出的部分没有导入")
                   .arg(reader.cutCells())
                   .arg(sheet_limits::kMaxCellChars)
                   .arg(sheet_limits::kMaxRowChars)
            << Qt::endl;
    return kCommandOk;
}

} // namespace qh
