// The 回收站 on both books: what each change keeps, how it comes back (to the byte, NULLs as
// NULLs), what is refused and why, how long it is kept, and that it outlives a restore.

#include "base/app_paths.h"
#include "bulk/bin_restore.h"
#include "bulk/bulk_records.h"
#include "db/customer_database.h"
#include "db/recycle_bin.h"
#include "db/schema.h"
#include "entry/customer_save.h"
#include "export/backup.h"
#include "export/restore.h"
#include "import/customer_append.h"

#include "pg_cluster.h"
#include "record_values.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace qh {
namespace {

using test::everyValue;

enum class StorageEngine { Sqlite, Postgres };

constexpr qint64 kDay = 24LL * 60 * 60 * 1000;

qint64 count(CustomerDatabase& db, const QString& sql, const SqlValues& values = {}) {
    ResultSet rs = db.query(sql, values);
    EXPECT_FALSE(rs.failed()) << rs.reason().toStdString();
    return rs.atEnd() ? -1 : rs.integer64At(0);
}

EntryRow customer(const QString& name, const QString& remark = {}, const QString& amount = {}) {
    EntryRow row;
    row[field::kTradeDate] = QStringLiteral("2024-03-01");
    row[field::kName] = name;
    row[field::kRemark] = remark;
    row[field::kAmount] = amount;
    return row;
}

// A book of either engine with its bin open, and a clock the test sets.
class BinTest : public ::testing::TestWithParam<StorageEngine> {
public:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        if (GetParam() == StorageEngine::Sqlite) {
            paths = AppPaths::fromProgramFolder(tmp.path());
            ensureDatabaseFile(paths);
            ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        } else {
            test::PgCluster* cluster = test::PgCluster::shared();
            if (!cluster)
                GTEST_SKIP() << "no PostgreSQL cluster: "
                             << test::PgCluster::whyNot().toStdString();
            conninfo = cluster->freshBook();
            ASSERT_TRUE(db.openServer(conninfo).ok);
        }
        db.setClock([this] { return clock; });
        const DbStatus bin = db.openBin();
        ASSERT_TRUE(bin.ok) << bin.reason.toStdString();
        ASSERT_TRUE(db.traits().keepsBin);
        fill();
        original = everyValue(db);
    }

    // Records that show any value that could come back changed: NULLs only another program
    // writes, a number that is no short decimal, texts with quotes, line breaks and a character
    // outside the BMP, an empty text beside a NULL.
    void fill() {
        ASSERT_FALSE(saveEntryRows(db, EntryMode::Add,
                                   {customer("张三", "加急", "12.5"), customer("李四", "", "7"),
                                    customer("王五", "O'Brien \"引号\"\n第二行 😀", "abc")})
                         .failure);
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm, x1) VALUES "
                                              "(?, ?, ?)"),
                               {QStringLiteral("2024-01-15"), QStringLiteral("赵六"), 0.1 + 0.2}));
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES (?)"),
                               {QStringLiteral("钱七")}));
        ids.clear();
        ResultSet rs = db.query(QStringLiteral("SELECT id FROM khlist_tolu ORDER BY id"));
        for (; !rs.atEnd(); rs.next())
            ids.push_back(rs.integer64At(0));
        ASSERT_EQ(ids.size(), 5u);
        // The records' own save is no part of a test.
        if (db.hasBin()) {
            ASSERT_TRUE(emptyBin(db).ok);
        }
    }

    // Another program's (or computer's) connection to the same book, without a bin of its own.
    std::unique_ptr<CustomerDatabase> other() {
        auto o = std::make_unique<CustomerDatabase>();
        const DbStatus st = GetParam() == StorageEngine::Sqlite ? o->open(paths.databaseFile, false)
                                                                : o->openServer(conninfo);
        EXPECT_TRUE(st.ok) << st.reason.toStdString();
        return o;
    }

    std::vector<BinItem> itemsOf(qint64 entry) {
        DbStatus st;
        const std::vector<BinItem> items = binItemsOfEntry(db, entry, &st);
        EXPECT_TRUE(st.ok) << st.reason.toStdString();
        return items;
    }

    QTemporaryDir tmp;
    AppPaths paths;
    QString conninfo;
    CustomerDatabase db;
    qint64 clock = 1'700'000'000'000;
    std::vector<qint64> ids;
    QStringList original;
};

// The four changes, each made as the program makes it; the entry it leaves in the bin.
struct Change {
    const char* what;
    BinAction action;
    int records;
    std::function<qint64(BinTest&)> make;
};

std::vector<Change> changes() {
    return {
        {"delete", BinAction::Delete, 3,
         [](BinTest& t) {
             const RecordWrites w = writeEachRecord(
                 t.db, QString::fromLatin1(kDeleteCustomerSql), {}, {t.ids[0], t.ids[3], t.ids[4]},
                 std::nullopt, BinKeeping{BinAction::Delete, false});
             EXPECT_EQ(w.writtenCount, 3);
             return w.binEntry;
         }},
        // Appended: a NULL remark becomes a text, which the undo must make NULL again.
        {"batch remark", BinAction::Remark, 4,
         [](BinTest& t) {
             const RecordWrites w =
                 remarkCustomerRecords(t.db, RemarkMode::Append, QStringLiteral("已退款"),
                                       {t.ids[0], t.ids[1], t.ids[3], t.ids[4]});
             EXPECT_EQ(w.writtenCount, 4);
             return w.binEntry;
         }},
        // The fields the seller changed only, the others as stored.
        {"Edit save of two fields", BinAction::Edit, 1,
         [](BinTest& t) {
             EntryRow filled = customer("王五", "O'Brien \"引号\"\n第二行 😀", "abc");
             filled[field::kId] = QString::number(t.ids[2]);
             // As the list shows the stored record (what the Edit window is filled with).
             filled[field::kAmount] = QStringLiteral("0");
             filled[field::kDeduction] = QStringLiteral("0");
             EntryRow edited = filled;
             edited[field::kName] = QStringLiteral("王五改");
             edited[field::kPhone] = QStringLiteral("13800000000");
             const SaveOutcome out =
                 saveEntryRows(t.db, EntryMode::Edit, {edited}, std::vector<EntryRow>{filled});
             EXPECT_FALSE(out.failure);
             EXPECT_EQ(out.savedRows.size(), 1u);
             return out.binEntry;
         }},
        // Every field written from its text: NULLs become empty texts and 0.30000000000000004
        // becomes what its text reads as.
        {"Edit save", BinAction::Edit, 2,
         [](BinTest& t) {
             EntryRow a = customer("张三改", "改了");
             a[field::kId] = QString::number(t.ids[0]);
             EntryRow b = customer("赵六改");
             b[field::kId] = QString::number(t.ids[3]);
             b[field::kDeduction] = QStringLiteral("0.3");
             const SaveOutcome out = saveEntryRows(t.db, EntryMode::Edit, {a, b});
             EXPECT_FALSE(out.failure);
             EXPECT_EQ(out.savedRows.size(), 2u);
             return out.binEntry;
         }},
        {"import", BinAction::Import, 2,
         [](BinTest& t) {
             CustomerAppender appender(t.db);
             EXPECT_TRUE(appender.begin().ok);
             EXPECT_TRUE(appender.append(customer("新客户甲", "导入的")).ok);
             EXPECT_TRUE(appender.append(customer("新客户乙")).ok);
             EXPECT_TRUE(appender.commit().ok);
             return appender.binEntry();
         }},
        {"saved from an imported grid", BinAction::Import, 3,
         [](BinTest& t) {
             const SaveOutcome out = saveEntryRows(
                 t.db, EntryMode::Add,
                 std::vector<EntryRow>{customer("甲"), customer("乙"), customer("丙")}, {},
                 std::nullopt, BinAction::Import);
             EXPECT_FALSE(out.failure);
             return out.binEntry;
         }},
    };
}

// Each change is undone through the bin window's restore and through 撤销 alike: the book holds
// every value it held before, of the same kind, and the bin no longer holds the change.
TEST_P(BinTest, EveryChangeComesBackToTheByte) {
    for (const RestoreMode mode : {RestoreMode::EachRecord, RestoreMode::WholeChange}) {
        for (const Change& c : changes()) {
            SCOPED_TRACE(testing::Message()
                         << c.what
                         << (mode == RestoreMode::EachRecord ? " from the bin" : " undone"));
            const qint64 entry = c.make(*this);
            ASSERT_NE(entry, 0);
            ASSERT_NE(everyValue(db), original);
            const std::vector<BinItem> items = itemsOf(entry);
            EXPECT_EQ(int(items.size()), c.records);
            const BinListing listed = listBin(db, {}, 100);
            ASSERT_TRUE(listed.status.ok) << listed.status.reason.toStdString();
            ASSERT_EQ(listed.found, c.records);
            EXPECT_EQ(listed.records.front().action, c.action);
            const RestoreOutcome out = restoreFromBin(
                db, items, mode,
                mode == RestoreMode::EachRecord ? BinAction::Restore : BinAction::Undo);
            ASSERT_FALSE(out.failure) << out.failure->reason.toStdString();
            EXPECT_EQ(out.restored, c.records);
            EXPECT_EQ(out.refused(), 0);
            EXPECT_EQ(out.renumbered, 0);
            EXPECT_EQ(everyValue(db), original);
            EXPECT_TRUE(itemsOf(entry).empty());
            // What the restore itself replaced or removed is kept in turn (an import's records,
            // an edit's later values); nothing for a record it put back. That goes too.
            if (out.entry != 0) {
                const std::vector<BinItem> kept = itemsOf(out.entry);
                EXPECT_EQ(int(kept.size()), c.action == BinAction::Delete ? 0 : c.records);
                ASSERT_FALSE(
                    restoreFromBin(db, kept, RestoreMode::EachRecord, BinAction::Restore).failure);
                EXPECT_NE(everyValue(db), original);
                // Back to the start for the next change.
                ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu")).ok);
                fill();
                original = everyValue(db);
            } else {
                EXPECT_EQ(c.action, BinAction::Delete);
            }
            EXPECT_EQ(listBin(db, {}, 100).found, 0);
        }
    }
}

// A change the bin cannot keep is not made: a record taken out of the book never goes without
// its copy.
TEST_P(BinTest, AChangeWhoseBinCannotBeWrittenIsNotMade) {
    std::unique_ptr<CustomerDatabase> writer = other();
    // A bin that refuses the records (a rule another program added to it): the bin write fails.
    const QString records = QLatin1String(db.binTables()->records);
    ASSERT_TRUE(
        db.execute(QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (xm)")
                       .arg(GetParam() == StorageEngine::Sqlite ? QStringLiteral("bin.no_twice")
                                                                : QStringLiteral("no_twice"),
                            GetParam() == StorageEngine::Sqlite ? QStringLiteral("bin_record")
                                                                : records))
            .ok);
    ASSERT_TRUE(
        db.execute(
              QStringLiteral("INSERT INTO %1 (entry, side, fields, id, xm) VALUES (0, 0, 0, 0, ?)")
                  .arg(records),
              {QStringLiteral("张三")})
            .ok);
    const RecordWrites w =
        writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, {ids[0], ids[1]},
                        std::nullopt, BinKeeping{BinAction::Delete, false});
    EXPECT_FALSE(w.committed);
    EXPECT_EQ(w.writtenCount, 0);
    EXPECT_EQ(everyValue(*writer), original);
}

// Another program changed a record after the change: undoing the whole change is refused and
// leaves everything as it is; the bin window gives back the others and keeps that one, with its
// reason.
TEST_P(BinTest, ARecordChangedSinceIsNeverOverwritten) {
    // The window's remark: what it leaves is kept of the remark only.
    const RecordWrites remark = remarkCustomerRecords(db, RemarkMode::Replace, QStringLiteral("新"),
                                                      {ids[0], ids[1], ids[2]});
    ASSERT_EQ(remark.writtenCount, 3);
    std::unique_ptr<CustomerDatabase> elsewhere = other();
    ASSERT_TRUE(elsewhere
                    ->execute(QStringLiteral("UPDATE khlist_tolu SET dh = ? WHERE id = ?"),
                              {QStringLiteral("13800000000"), ids[1]})
                    .ok);
    ASSERT_TRUE(
        elsewhere->execute(QStringLiteral("DELETE FROM khlist_tolu WHERE id = ?"), {ids[2]}).ok);
    const QStringList afterOthers = everyValue(db);

    const RestoreOutcome undo =
        restoreFromBin(db, itemsOf(remark.binEntry), RestoreMode::WholeChange, BinAction::Undo);
    EXPECT_FALSE(undo.failure);
    EXPECT_EQ(undo.restored, 0);
    EXPECT_EQ(undo.changed, 1);
    EXPECT_EQ(undo.deleted, 1);
    EXPECT_EQ(everyValue(db), afterOthers);
    EXPECT_TRUE(undoRefusedText(BinAction::Remark, 3, undo).contains(QStringLiteral("又被修改过")));

    const RestoreOutcome each =
        restoreFromBin(db, itemsOf(remark.binEntry), RestoreMode::EachRecord, BinAction::Restore);
    ASSERT_FALSE(each.failure);
    EXPECT_EQ(each.restored, 1);
    EXPECT_EQ(each.changed, 1);
    EXPECT_EQ(each.deleted, 1);
    ResultSet rs = db.query(QStringLiteral("SELECT bs, dh FROM khlist_tolu WHERE id IN (?, ?) "
                                           "ORDER BY id"),
                            {ids[0], ids[1]});
    EXPECT_EQ(rs.textAt(0), QStringLiteral("加急"));
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.textAt(0), QStringLiteral("新"));
    EXPECT_EQ(rs.textAt(1), QStringLiteral("13800000000"));
    rs.close();
    // The two left stay in the bin for the seller to see.
    EXPECT_EQ(itemsOf(remark.binEntry).size(), 2u);
    EXPECT_TRUE(restoredText(each).contains(QStringLiteral("仍在回收站中")));
}

// A deleted record whose id another record took meanwhile: 撤销 refuses, the bin window brings
// it back under a new id. One that is back already (a backup restored since) is not doubled.
TEST_P(BinTest, ATakenIdIsRefusedByUndoAndRenumberedFromTheBin) {
    const RecordWrites del =
        writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, {ids[3], ids[4]},
                        std::nullopt, BinKeeping{BinAction::Delete, false});
    ASSERT_EQ(del.writtenCount, 2);
    std::unique_ptr<CustomerDatabase> elsewhere = other();
    ASSERT_TRUE(elsewhere
                    ->execute(QStringLiteral("INSERT INTO khlist_tolu (id, xm) VALUES (?, ?)"),
                              {ids[4], QStringLiteral("别人的新客户")})
                    .ok);
    const RestoreOutcome undo =
        restoreFromBin(db, itemsOf(del.binEntry), RestoreMode::WholeChange, BinAction::Undo);
    EXPECT_EQ(undo.taken, 1);
    EXPECT_EQ(undo.restored, 0);
    EXPECT_EQ(count(db, QStringLiteral("SELECT count(*) FROM khlist_tolu")), 4);

    const RestoreOutcome each =
        restoreFromBin(db, itemsOf(del.binEntry), RestoreMode::EachRecord, BinAction::Restore);
    ASSERT_FALSE(each.failure);
    EXPECT_EQ(each.restored, 2);
    EXPECT_EQ(each.renumbered, 1);
    EXPECT_EQ(count(db, QStringLiteral("SELECT count(*) FROM khlist_tolu WHERE xm = ?"),
                    {QStringLiteral("钱七")}),
              1);
    EXPECT_EQ(count(db, QStringLiteral("SELECT count(*) FROM khlist_tolu WHERE id = ? AND xm = ?"),
                    {ids[3], QStringLiteral("赵六")}),
              1);
    EXPECT_EQ(count(db, QStringLiteral("SELECT count(*) FROM khlist_tolu")), 6);
}

// A record changed twice, both changes given back at once: the newest first, so it ends with the
// values it had before the first; the bin listing finds records by any of their texts.
TEST_P(BinTest, TwoChangesOfOneRecordGoBackInTurn) {
    for (const char* text : {"第一次", "第二次"}) {
        clock += 1000;
        ASSERT_EQ(writeEachRecord(db, remarkSql(RemarkMode::Replace),
                                  remarkValues(RemarkMode::Replace, QString::fromUtf8(text)),
                                  {ids[0]}, std::nullopt, BinKeeping{BinAction::Remark, true})
                      .writtenCount,
                  1);
    }
    const BinListing listed = listBin(db, QStringLiteral("张三"), 100);
    ASSERT_EQ(listed.records.size(), 2u);
    EXPECT_GT(listed.records[0].entry, listed.records[1].entry);
    EXPECT_GT(listed.records[0].at, listed.records[1].at);
    // The newest holds 第一次 as what it replaced.
    EXPECT_EQ(std::get<QString>(listed.records[0].values[field::kRemark]),
              QStringLiteral("第一次"));
    EXPECT_TRUE(listed.records[0].before && listed.records[0].after);
    EXPECT_EQ(listBin(db, QStringLiteral("没有这个人"), 100).found, 0);
    std::vector<BinItem> both;
    for (const BinRecord& r : listed.records)
        both.push_back({r.entry, r.id});
    const RestoreOutcome out =
        restoreFromBin(db, both, RestoreMode::EachRecord, BinAction::Restore);
    ASSERT_FALSE(out.failure);
    EXPECT_EQ(out.restored, 2);
    EXPECT_EQ(everyValue(db), original);
}

// What is older than the keeping time is no longer listed, and goes with the next change or on
// request; emptying takes everything.
TEST_P(BinTest, KeptThirtyDaysThenGone) {
    const qint64 start = clock;
    ASSERT_NE(writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, {ids[0]},
                              std::nullopt, BinKeeping{BinAction::Delete, false})
                  .binEntry,
              0);
    const QString records =
        QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(db.binTables()->records));
    clock = start + 29 * kDay;
    EXPECT_EQ(listBin(db, {}, 100).found, 1);
    clock = start + 30 * kDay + 1;
    EXPECT_EQ(listBin(db, {}, 100).found, 0);
    EXPECT_EQ(count(db, records), 1);
    ASSERT_NE(writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, {ids[1]},
                              std::nullopt, BinKeeping{BinAction::Delete, false})
                  .binEntry,
              0);
    EXPECT_EQ(count(db, records), 1); // the old one went, the new one is there
    EXPECT_EQ(listBin(db, {}, 100).found, 1);
    // The keeping time is a setting.
    db.setBinKeepDays(60);
    clock = start + 59 * kDay;
    EXPECT_EQ(listBin(db, {}, 100).found, 1);
    db.setBinKeepDays(1);
    ASSERT_TRUE(expireBin(db).ok);
    EXPECT_EQ(count(db, records), 0);
    ASSERT_NE(writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, {ids[2]},
                              std::nullopt, BinKeeping{BinAction::Delete, false})
                  .binEntry,
              0);
    ASSERT_TRUE(emptyBin(db).ok);
    EXPECT_EQ(count(db, records), 0);
    EXPECT_EQ(listBin(db, {}, 100).found, 0);
}

// A backup holds the customer records only: restoring one made before the bin's entries leaves
// the bin as it was, and what it holds comes back against the restored book by the same rules.
TEST_P(BinTest, TheBinOutlivesARestoreOfAnOlderBackup) {
    const QString backup = tmp.filePath(QStringLiteral("早上.tolu"));
    ASSERT_TRUE(backupOpenDatabase(db, backup));
    const RecordWrites del =
        writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, {ids[0], ids[1]},
                        std::nullopt, BinKeeping{BinAction::Delete, false});
    ASSERT_EQ(del.writtenCount, 2);
    const RecordWrites remark = writeEachRecord(
        db, remarkSql(RemarkMode::Replace), remarkValues(RemarkMode::Replace, QStringLiteral("新")),
        {ids[2]}, std::nullopt, BinKeeping{BinAction::Remark, true});
    ASSERT_EQ(remark.writtenCount, 1);
    const WriteResult restored = restoreIntoOpenDatabase(db, backup);
    ASSERT_TRUE(restored) << restored.reason.toStdString();
    EXPECT_EQ(everyValue(db), original);
    EXPECT_EQ(listBin(db, {}, 100).found, 3);
    // The deleted two are back already (the backup had them): not doubled. The remark's record
    // no longer holds the remark: left as the backup has it.
    std::vector<BinItem> all = itemsOf(del.binEntry);
    for (const BinItem& i : itemsOf(remark.binEntry))
        all.push_back(i);
    const RestoreOutcome out = restoreFromBin(db, all, RestoreMode::EachRecord, BinAction::Restore);
    ASSERT_FALSE(out.failure);
    EXPECT_EQ(out.restored, 2);
    EXPECT_EQ(out.renumbered, 0);
    EXPECT_EQ(out.changed, 1);
    EXPECT_EQ(everyValue(db), original);
}

INSTANTIATE_TEST_SUITE_P(Engines, BinTest,
                         ::testing::Values(StorageEngine::Sqlite, StorageEngine::Postgres),
                         [](const auto& info) {
                             return info.param == StorageEngine::Sqlite ? "Sqlite" : "Postgres";
                         });

// ---------------------------------------------------------------- the file's bin

// The bin is a file of its own beside the book: the book keeps the template's schema, and opens
// in any other program as before.
TEST(FileBin, TheBookKeepsItsSchemaAndTheBinItsOwnFile) {
    QTemporaryDir tmp;
    const AppPaths paths = AppPaths::fromProgramFolder(tmp.path());
    ensureDatabaseFile(paths);
    QStringList schemaBefore;
    {
        CustomerDatabase plain;
        ASSERT_TRUE(plain.open(paths.databaseFile, false).ok);
        for (ResultSet rs =
                 plain.query(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"));
             !rs.atEnd(); rs.next())
            schemaBefore << rs.textAt(0);
    }
    CustomerDatabase db;
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    ASSERT_TRUE(db.openBin().ok);
    EXPECT_TRUE(QFileInfo::exists(binFileOf(paths.databaseFile)));
    EXPECT_EQ(QFileInfo(binFileOf(paths.databaseFile)).fileName(), QStringLiteral("khb.qhbin"));
    ASSERT_FALSE(saveEntryRows(db, EntryMode::Add, {customer("张三")}).failure);
    ASSERT_NE(writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, {1}, std::nullopt,
                              BinKeeping{BinAction::Delete, false})
                  .binEntry,
              0);
    db.close();
    CustomerDatabase plain;
    ASSERT_TRUE(plain.open(paths.databaseFile, false).ok);
    QStringList schemaAfter;
    for (ResultSet rs = plain.query(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"));
         !rs.atEnd(); rs.next())
        schemaAfter << rs.textAt(0);
    EXPECT_EQ(schemaAfter, schemaBefore);
    ResultSet mode = plain.query(QStringLiteral("PRAGMA journal_mode"));
    EXPECT_EQ(mode.textAt(0), QStringLiteral("delete"));
}

// A damaged bin file is put aside and a new one made; a book in WAL mode keeps no bin (its
// commits could not hold the bin's), and its deletes say so.
TEST(FileBin, ADamagedBinIsPutAsideAndAWalBookKeepsNone) {
    QTemporaryDir tmp;
    const AppPaths paths = AppPaths::fromProgramFolder(tmp.path());
    ensureDatabaseFile(paths);
    {
        QFile junk(binFileOf(paths.databaseFile));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(8192, 'x'));
    }
    {
        CustomerDatabase db;
        ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        const DbStatus st = db.openBin();
        ASSERT_TRUE(st.ok) << st.reason.toStdString();
        EXPECT_EQ(QDir(tmp.path() + QStringLiteral("/data"))
                      .entryList({QStringLiteral("khb.qhbin.damaged-*")})
                      .size(),
                  1);
        ASSERT_TRUE(db.execute(QStringLiteral("PRAGMA main.journal_mode=WAL")).ok);
    }
    CustomerDatabase db;
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    const DbStatus st = db.openBin();
    EXPECT_FALSE(st.ok);
    EXPECT_FALSE(db.hasBin());
    EXPECT_FALSE(db.traits().keepsBin);
    EXPECT_TRUE(db.binProblem().contains(QStringLiteral("WAL"))) << db.binProblem().toStdString();
    ASSERT_FALSE(saveEntryRows(db, EntryMode::Add, {customer("张三")}).failure);
    const RecordWrites w = writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, {1},
                                           std::nullopt, BinKeeping{BinAction::Delete, false});
    EXPECT_TRUE(w.committed);
    EXPECT_EQ(w.binEntry, 0);
}

// ---------------------------------------------------------------- the server's bin

// A book made before the bin gets its tables (and the sellers their rights on them) from an
// account that may make them; a seller's account that may not use them keeps no bin, and its
// changes go on without it.
TEST(ServerBin, AnOlderBookGetsItsBinAndASellerWithoutRightsKeepsNone) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    ASSERT_TRUE(test::PgCluster::runSql(info, "DROP TABLE khlist_tolu_bin; "
                                              "DROP TABLE khlist_tolu_bin_entry"));
    {
        CustomerDatabase owner;
        ASSERT_TRUE(owner.openServer(info).ok);
        const DbStatus st = owner.openBin();
        ASSERT_TRUE(st.ok) << st.reason.toStdString();
    }
    ASSERT_TRUE(cluster->addPasswordRole(QStringLiteral("xiaomei"), QStringLiteral("mima"), info));
    auto deleteOne = [](CustomerDatabase& seller) {
        EXPECT_FALSE(saveEntryRows(seller, EntryMode::Add, {customer("张三")}).failure);
        ResultSet rs = seller.query(QStringLiteral("SELECT max(id) FROM khlist_tolu"));
        const qint64 id = rs.integer64At(0);
        rs.close();
        const RecordWrites w = deleteCustomerRecords(seller, {id});
        EXPECT_TRUE(w.committed) << w.failure.reason.toStdString();
        return w.binEntry;
    };
    {
        CustomerDatabase seller;
        ASSERT_TRUE(
            seller.openServer(info + QStringLiteral(" user=xiaomei"), QStringLiteral("mima")).ok);
        EXPECT_TRUE(seller.openBin().ok) << seller.binProblem().toStdString();
        EXPECT_NE(deleteOne(seller), 0);
    }
    ASSERT_TRUE(test::PgCluster::runSql(
        info, "REVOKE ALL ON khlist_tolu_bin, khlist_tolu_bin_entry FROM qinghe_sellers"));
    CustomerDatabase seller;
    ASSERT_TRUE(
        seller.openServer(info + QStringLiteral(" user=xiaomei"), QStringLiteral("mima")).ok);
    EXPECT_FALSE(seller.openBin().ok);
    EXPECT_TRUE(seller.binProblem().contains(QStringLiteral("权限")))
        << seller.binProblem().toStdString();
    EXPECT_EQ(deleteOne(seller), 0);
}

} // namespace
} // namespace qh
