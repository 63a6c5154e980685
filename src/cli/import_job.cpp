#include "cli/jobs.h"

#include "base/app_paths.h"
#include "cli/job_support.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "import/customer_append.h"
#include "import/customer_file.h"
#include "import/duplicate_check.h"

#include <QDateTime>
#include <QFileInfo>

#include <memory>

namespace qh {

namespace {

// A file up to this size is read once: its rows are kept between the check for duplicates and
// the storing. A larger one is read a second time instead of being held.
constexpr size_t kKeptRows = 200000;
constexpr qsizetype kKeptChars = qsizetype(32) << 20;

bool openWithChosenFields(CustomerFileReader& reader, const QString& path,
                          const QString& settingsFile) {
    if (!reader.open(path))
        return false;
    // The seller's choice in the window for files of this header.
    if (const std::optional<ColumnFields> kept = rememberedFields(settingsFile, reader.header()))
        reader.setFields(*kept);
    return true;
}

} // namespace

int runImportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err) {
    return runImportCommandKeeping(paths, file, false, out, err);
}

int runImportCommandKeeping(const AppPaths& paths, const QString& file, bool keepDuplicates,
                            QTextStream& out, QTextStream& err) {
    // Importing is how a new installation gets its customers: the empty database is made first.
    const bool created = paths.serverUrl.isEmpty() && !QFileInfo::exists(paths.databaseFile);
    if (created)
        ensureDatabaseFile(paths);
    CustomerDatabase db;
    if (!openDatabaseOrSay(db, paths, err))
        return kCommandNoDatabase;
    const QString source = QFileInfo(file).absoluteFilePath();
    auto refuse = [&](const QString& reason, int code) {
        err << QStringLiteral("导入失败，没有导入任何客户：%1：%2").arg(shownPath(source), reason)
            << Qt::endl;
        return code;
    };
    const QFileInfo before(source);
    const qint64 sizeBefore = before.size();
    const QDateTime modifiedBefore = before.lastModified();

    // First the rows' keys (and the rows, while they are few enough to keep), then one look
    // through the book for those it has.
    auto reader = std::make_unique<CustomerFileReader>();
    if (!openWithChosenFields(*reader, source, paths.settingsFile))
        return refuse(reader->error(), kCommandBadInput);
    DuplicateFinder finder;
    std::vector<EntryRow> kept;
    bool keptAll = true;
    qsizetype keptChars = 0;
    {
        EntryRow row;
        // The file is parsed on a thread of its own meanwhile.
        CustomerFilePrefetch prefetch(*reader);
        while (prefetch.next(row)) {
            finder.add(row);
            if (!keptAll)
                continue;
            for (const QString& f : row)
                keptChars += f.size();
            if (kept.size() >= kKeptRows || keptChars > kKeptChars) {
                keptAll = false;
                kept = {};
                continue;
            }
            kept.push_back(std::move(row));
        }
    }
    if (reader->failed())
        return refuse(reader->error(), kCommandBadInput);
    if (const DbStatus found = finder.findInBook(db); !found)
        return refuse(QStringLiteral("查找重复的客户时数据库出错：%1").arg(found.reason),
                      kCommandNoDatabase);

    CustomerAppender appender(db);
    if (const DbStatus begun = appender.begin(); !begun)
        return refuse(begun.reason, kCommandWriteFailed);
    qint64 skipped = 0, duplicatesSkipped = 0, duplicatesKept = 0;
    size_t at = 0;
    auto store = [&](const EntryRow& row) -> DbStatus {
        const Duplicate d = finder.at(at++);
        if (row[field::kName].isEmpty()) {
            ++skipped;
            return DbStatus::success();
        }
        if (d != Duplicate::No) {
            if (!keepDuplicates) {
                ++duplicatesSkipped;
                return DbStatus::success();
            }
            ++duplicatesKept;
        }
        return appender.append(row);
    };
    if (keptAll) {
        for (const EntryRow& row : kept) {
            if (const DbStatus st = store(row); !st)
                return refuse(st.reason, kCommandWriteFailed);
        }
        kept = {};
    } else {
        const ColumnFields fields = reader->fields();
        reader = std::make_unique<CustomerFileReader>();
        if (!reader->open(source))
            return refuse(reader->error(), kCommandBadInput);
        reader->setFields(fields);
        EntryRow row;
        auto prefetch = std::make_unique<CustomerFilePrefetch>(*reader);
        while (prefetch->next(row)) {
            if (const DbStatus st = store(row); !st)
                return refuse(st.reason, kCommandWriteFailed);
        }
        prefetch.reset();
        // A file that breaks off half way adds none of its rows either.
        if (reader->failed())
            return refuse(reader->error(), kCommandBadInput);
    }
    // Read twice, the file must have stayed what was checked.
    const QFileInfo after(source);
    if (at != finder.size() || after.size() != sizeBefore || after.lastModified() != modifiedBefore)
        return refuse(QStringLiteral("文件在导入过程中被改动了，请在文件保存完后再导入"),
                      kCommandBadInput);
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
    if (const QString same = duplicatesText(finder.counts()); !same.isEmpty()) {
        if (duplicatesSkipped > 0)
            out << QStringLiteral("注意：%1，这 %2 行没有导入；要照样导入，请加 --keep-duplicates")
                       .arg(same)
                       .arg(duplicatesSkipped)
                << Qt::endl;
        else
            out << QStringLiteral("注意：%1，这 %2 行照样导入了（--keep-duplicates）")
                       .arg(same)
                       .arg(duplicatesKept)
                << Qt::endl;
    }
    if (const QString unreadable = unreadableCellsText(reader->unreadable()); !unreadable.isEmpty())
        out << QStringLiteral("注意：") << unreadable << Qt::endl;
    for (const QString& note : reader->notes())
        out << QStringLiteral("注意：") << note << Qt::endl;
    if (reader->cutCells() > 0)
        out << QStringLiteral("注意：有 %1 个单元格的文字太长（一个单元格最多 %2 个字符，一行最多 "
                              "%3 个），超出的部分没有导入")
                   .arg(reader->cutCells())
                   .arg(sheet_limits::kMaxCellChars)
                   .arg(sheet_limits::kMaxRowChars)
            << Qt::endl;
    return kCommandOk;
}

} // namespace qh
