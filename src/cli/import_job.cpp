#include "cli/jobs.h"

#include "base/app_paths.h"
#include "cli/job_support.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "import/customer_append.h"
#include "import/customer_file.h"

#include <QCryptographicHash>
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

} // namespace

int runImportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err) {
    // Importing is how a new installation gets its customers: the empty database is made first.
    const bool created = ensureDatabaseFile(paths);
    CustomerDatabase db;
    if (!openDatabaseOrSay(db, paths, err))
        return kCommandNoDatabase;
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
    // The same file imported again after its first try did commit (unknown to the one who tried)
    // is refused; the book keeps its imports by the bytes of their files.
    ImportBatch batch{importKey(source), QFileInfo(source).fileName(), 0, {}};
    if (!batch.key.isEmpty()) {
        DbStatus asked;
        if (const std::optional<ImportBatch> earlier = db.importedBatch(batch.key, &asked)) {
            appender.rollback();
            return refuse(DbStatus::failure(DbErrorKind::DuplicateBatch,
                                            QStringLiteral("%1 导入了 %2 个客户")
                                                .arg(earlier->savedAt.toString(
                                                    QStringLiteral("yyyy-MM-dd HH:mm")))
                                                .arg(earlier->rows),
                                            BookPlace::Server)
                              .reason,
                          kCommandBadInput);
        }
        if (!asked) {
            appender.rollback();
            return refuse(asked.reason, kCommandWriteFailed);
        }
    }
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
    if (!batch.key.isEmpty()) {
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
