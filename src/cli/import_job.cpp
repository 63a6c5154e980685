#include "cli/jobs.h"

#include "base/app_paths.h"
#include "base/settings.h"
#include "cli/job_support.h"
#include "db/customer_database.h"
#include "db/customer_rows.h"
#include "db/schema.h"
#include "import/customer_append.h"
#include "import/customer_file.h"
#include "import/duplicate_check.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <memory>

namespace qh {

namespace {

// What the book knows the import by: the SHA-256 of the file's bytes. Empty when it cannot be
// read (the reader says why).
QString importKey(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// How long an import whose commit went unanswered waits for the server to tell how it ended.
constexpr int kOutcomeWaitMs = 20000;
constexpr int kOutcomeAskEveryMs = 2000;

// Says the outcome is unknown, then asks the server again until it tells or the time is up:
// success when the import was saved, the failure when not, still a lost commit when unknown.
DbStatus awaitOutcome(CustomerDatabase& db, const DbStatus& unknown, const QString& source,
                      QTextStream& err) {
    err << QStringLiteral("%1：%2（%3）")
               .arg(unknownOutcomeText(), shownPath(source), unknown.detail)
        << Qt::endl;
    const std::function<DbStatus()> lookUp = db.outcomeLookup(unknown);
    if (!lookUp)
        return unknown;
    err << QStringLiteral("正在等服务器答复是否已保存（最多 %1 秒）……").arg(kOutcomeWaitMs / 1000)
        << Qt::endl;
    QElapsedTimer waited;
    waited.start();
    DbStatus outcome = unknown;
    while (outcome.kind == DbErrorKind::LostCommit && waited.elapsed() < kOutcomeWaitMs) {
        QThread::msleep(kOutcomeAskEveryMs);
        outcome = lookUp();
    }
    if (outcome.kind == DbErrorKind::LostCommit)
        err << QStringLiteral("服务器仍没有答复，无法确认是否已保存：请在服务器恢复后查看。再运行"
                              "一次同样的导入时，已经保存的会被认出来，不会再导入一次。")
            << Qt::endl;
    else if (outcome)
        err << QStringLiteral("服务器答复：已经保存。") << Qt::endl;
    return outcome;
}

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
    ImportCommandOptions options;
    options.keepDuplicates = keepDuplicates;
    return runImportCommandWith(paths, file, options, out, err);
}

int runImportCommandWith(const AppPaths& paths, const QString& file,
                         const ImportCommandOptions& options, QTextStream& out, QTextStream& err) {
    const bool keepDuplicates = options.keepDuplicates;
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
    const QFileInfo before(source);
    const qint64 sizeBefore = before.size();
    const QDateTime modifiedBefore = before.lastModified();
    auto reader = std::make_unique<CustomerFileReader>();
    if (!openWithChosenFields(*reader, source, paths.settingsFile))
        return refuse(reader->error(), kCommandBadInput);
    qint64 bookRecords = 0;
    {
        ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
        bookRecords = rs.atEnd() ? 0 : rs.integer64At(0);
    }

    CustomerAppender appender(db);
    // The same file imported again after its first try did commit (unknown to the one who tried)
    // adds nothing: the book keeps its imports by the bytes of their files, asked once the
    // transaction holds the writers' turn (two tries cannot both pass). Rows the duplicate check
    // leaves out are no import; any other row of such a file refuses the import.
    ImportBatch batch{importKey(source), QFileInfo(source).fileName(), 0, {}};
    std::optional<ImportBatch> earlier;
    auto begin = [&]() -> DbStatus {
        if (const DbStatus begun = appender.begin(); !begun)
            return begun;
        if (batch.key.isEmpty())
            return DbStatus::success();
        DbStatus asked;
        earlier = db.importedBatch(batch.key, &asked);
        if (!asked)
            appender.rollback();
        return asked;
    };
    auto beginFailed = [&](const DbStatus& begun) {
        return refuse(begun.reason, kCommandWriteFailed);
    };
    auto earlierText = [&] {
        return QStringLiteral("%1 导入了 %2 个客户")
            .arg(earlier->savedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
            .arg(earlier->rows);
    };
    qint64 skipped = 0, duplicatesSkipped = 0, duplicatesKept = 0;
    // values: what customerValues made of the row beforehand (on the reading thread), if so.
    auto store = [&](const EntryRow& row, Duplicate d,
                     const SqlValues* values = nullptr) -> DbStatus {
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
        return values ? appender.appendValues(*values) : appender.append(row);
    };
    DuplicateCounts duplicates;
    if (bookRecords <= options.bookKeysRecords) {
        // A book of this size has its keys read first: each row is then told as it comes, and
        // the rows are stored while the file is parsed, as if there were no check.
        DuplicateFilter filter;
        if (const DbStatus read = filter.readBook(db); !read)
            return refuse(QStringLiteral("查找重复的客户时数据库出错：%1").arg(read.reason),
                          kCommandNoDatabase);
        if (const DbStatus begun = begin(); !begun)
            return beginFailed(begun);
        // The file is read, each row checked and turned into the values it is stored as, on a
        // thread of its own (in the file's order) while the rows are stored here.
        auto prefetch = std::make_unique<CustomerFilePrefetch>(
            *reader, [&filter](CustomerFilePrefetch::Row& r) {
                r.mark = int(filter.check(r.row));
                if (!r.row[field::kName].isEmpty())
                    customerValues(r.row, r.values);
            });
        CustomerFilePrefetch::Row row;
        while (prefetch->next(row)) {
            if (const DbStatus st = store(row.row, Duplicate(row.mark), &row.values); !st)
                return refuse(st.reason, kCommandWriteFailed);
        }
        prefetch.reset();
        // A file that breaks off half way adds none of its rows either.
        if (reader->failed())
            return refuse(reader->error(), kCommandBadInput);
        duplicates = filter.counts();
    } else {
        // A larger one is read once for the file's keys, after the file: first the rows' keys
        // (and the rows, while they are few enough to keep), then one look through the book.
        DuplicateFinder finder;
        std::vector<EntryRow> kept;
        bool keptAll = true;
        qsizetype keptChars = 0;
        {
            EntryRow row;
            CustomerFilePrefetch prefetch(*reader);
            while (prefetch.next(row)) {
                finder.add(row);
                if (!keptAll)
                    continue;
                for (const QString& f : row)
                    keptChars += f.size();
                if (kept.size() >= options.keptRows || keptChars > options.keptChars) {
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
        if (const DbStatus begun = begin(); !begun)
            return beginFailed(begun);
        size_t at = 0;
        if (keptAll) {
            for (const EntryRow& row : kept) {
                if (const DbStatus st = store(row, finder.at(at++)); !st)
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
                if (const DbStatus st = store(row, finder.at(at++)); !st)
                    return refuse(st.reason, kCommandWriteFailed);
            }
            prefetch.reset();
            if (reader->failed())
                return refuse(reader->error(), kCommandBadInput);
        }
        // Read twice, the file must have stayed what was checked.
        const QFileInfo after(source);
        if (at != finder.size() || after.size() != sizeBefore ||
            after.lastModified() != modifiedBefore)
            return refuse(QStringLiteral("文件在导入过程中被改动了，请在文件保存完后再导入"),
                          kCommandBadInput);
        duplicates = finder.counts();
    }
    const qint64 added = appender.appended();
    if (earlier && added > 0) {
        appender.rollback();
        return refuse(
            DbStatus::failure(DbErrorKind::DuplicateBatch, earlierText(), BookPlace::Server).reason,
            kCommandBadInput);
    }
    if (!batch.key.isEmpty() && added > 0) {
        batch.rows = added;
        if (const DbStatus kept = db.keepImportBatch(batch); !kept) {
            appender.rollback();
            return refuse(kept.reason, kept.kind == DbErrorKind::DuplicateBatch
                                           ? kCommandBadInput
                                           : kCommandWriteFailed);
        }
    }
    if (DbStatus committed = appender.commit(); !committed) {
        if (committed.kind != DbErrorKind::LostCommit)
            return refuse(committed.reason, kCommandWriteFailed);
        // Saved or not, the server will tell once it is back: asked again for a while.
        committed = awaitOutcome(db, committed, source, err);
        if (committed.kind == DbErrorKind::LostCommit)
            return kCommandUnknownOutcome;
        if (!committed)
            return refuse(committed.reason, kCommandWriteFailed);
    }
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
    if (earlier)
        out << QStringLiteral("注意：这个文件的内容已经导入过共享账本（%1）").arg(earlierText())
            << Qt::endl;
    if (const QString same = duplicatesText(duplicates); !same.isEmpty()) {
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
