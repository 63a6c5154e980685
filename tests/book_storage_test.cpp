#include "base/app_paths.h"
#include "bulk/bulk_records.h"
#include "db/customer_database.h"
#include "db/customer_rows.h"
#include "db/pg_book.h"
#include "db/schema.h"
#include "entry/customer_save.h"
#include "export/backup.h"
#include "export/restore.h"
#include "import/customer_append.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

#include "pg_cluster.h"
#include "protocol_trace.h"
#include "quiet_host.h"
#include "wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace qh {
namespace {

using test::QuietHost;

// The engines a test runs on.
enum class StorageEngine { Sqlite, Postgres };

// One book on either engine: a SQLite file in a temporary folder, or a fresh database of the
// tests' own cluster with the program's tables made by server-init's function.
class Book {
public:
    // False (and the test is to be skipped with whyNot) when the engine cannot run here.
    bool open(StorageEngine engine) {
        if (engine == StorageEngine::Sqlite) {
            paths = AppPaths::fromProgramFolder(tmp.path());
            ensureDatabaseFile(paths);
            const DbStatus st = db.open(paths.databaseFile, false);
            EXPECT_TRUE(st.ok) << st.reason.toStdString();
            return true;
        }
        test::PgCluster* cluster = test::PgCluster::shared();
        if (!cluster)
            return false;
        conninfo = cluster->freshBook();
        const DbStatus st = db.openServer(conninfo);
        EXPECT_TRUE(st.ok) << st.reason.toStdString();
        return true;
    }

    // What the program's list shows for a search: every cell of every row, in the list's order.
    QStringList list(const SearchCriteria& criteria, int sortColumn = 0, bool ascending = false) {
        CustomerListModel model;
        QuietHost host;
        host.bar = criteria;
        ListLoader loader(db, model, host);
        loader.searchMode = criteria.searchMode;
        loader.sortColumn = sortColumn;
        loader.sortAscending = ascending;
        loader.loadCustomerList();
        test::waitForIdle(loader);
        const LoadSummary sum = loader.lastSummary();
        EXPECT_TRUE(sum.ok) << sum.reason.toStdString();
        QStringList rows;
        for (int r = 0; r < model.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 14; ++c)
                cells << (c == 1 ? QString() : model.cellText(r, c)); // 1: the running number
            rows << cells.join(u'|');
        }
        return rows;
    }

    QStringList names() { return namesOf(db); }
    static QStringList namesOf(CustomerDatabase& db) {
        QStringList out;
        for (ResultSet rs = db.query(QStringLiteral("SELECT xm FROM khlist_tolu ORDER BY id"));
             !rs.atEnd(); rs.next())
            out << (rs.isNullAt(0) ? QStringLiteral("<null>") : rs.textAt(0));
        return out;
    }

    QTemporaryDir tmp;
    AppPaths paths;
    QString conninfo;
    CustomerDatabase db;
};

EntryRow customer(const QString& date, const QString& name, const QString& agent = {},
                  const QString& amount = {}, const QString& remark = {}) {
    EntryRow row;
    row[field::kTradeDate] = date;
    row[field::kName] = name;
    row[field::kAgent] = agent;
    row[field::kAmount] = amount;
    row[field::kRemark] = remark;
    return row;
}

// Records that tell the two engines' readings apart wherever they could differ: letter case in
// and outside ASCII, LIKE's wildcards and a backslash in the data, NULLs, equal dates (the id
// decides), a text that is no date, a record with an id that is not above 0, Han names for the
// pinyin match.
void fillTrickyBook(CustomerDatabase& db) {
    const std::vector<EntryRow> rows = {
        customer("2024-03-01", "张三", "Alice", "12.5", "VIP客户"),
        customer("2024-03-01", "李四", "alice", "7", "vip"),
        customer("2024-02-10", "王五", "ÄRGER", "0.1", "50%折扣"),
        customer("2024-02-10", "赵六", "ärger", "1e3", "a_b"),
        customer("not a date", "zs公司", "Bob", "-3", "back\\slash"),
        customer("2023-12-31", "钱七", "bob", "abc", "axb"),
        customer("2024-01-15", "孙八", "", "", ""),
        customer("2024-01-15", "重庆客户", "张三丰", "99999999.99", "备注"),
    };
    const SaveOutcome saved = saveEntryRows(db, EntryMode::Add, rows);
    ASSERT_FALSE(saved.failure) << saved.failure->reason.toStdString();
    ASSERT_EQ(saved.savedRows.size(), rows.size());
    // NULLs only another program writes, and a record the list never shows.
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm) VALUES (?, ?)"),
                           {QStringLiteral("2024-01-15"), QStringLiteral("周九")}));
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (id, ttime, xm, kf) VALUES "
                                          "(?, ?, ?, ?)"),
                           {qint64(0), QStringLiteral("2024-05-01"), QStringLiteral("零号"),
                            QStringLiteral("Alice")}));
}

SearchCriteria search(const QString& field, const QString& text, const QString& mode = "包含",
                      const QString& join = "忽略", QDate from = {}, QDate to = {}) {
    SearchCriteria c;
    c.searchMode = SearchMode::Search;
    c.fieldChoice = field;
    c.searchText = text;
    c.matchMode = mode;
    c.dateJoin = join;
    c.dateFrom = from.isValid() ? from : QDate(2000, 1, 1);
    c.dateTo = to.isValid() ? to : QDate(2030, 1, 1);
    return c;
}

// Both engines give the list the same rows in the same order, and the rows the SQLite book has
// always given (the count beside each case).
TEST(BookStorage, SearchesGiveTheSameRowsOnBothEngines) {
    Book file, server;
    ASSERT_TRUE(file.open(StorageEngine::Sqlite));
    if (!server.open(StorageEngine::Postgres))
        GTEST_SKIP() << "no PostgreSQL cluster: " << test::PgCluster::whyNot().toStdString();
    fillTrickyBook(file.db);
    fillTrickyBook(server.db);

    struct Case {
        const char* what;
        SearchCriteria criteria;
        int sortColumn;
        bool ascending;
        int rows; // what the SQLite book lists
    };
    const QDate feb1(2024, 2, 1), feb28(2024, 2, 28);
    const std::vector<Case> cases = {
        {"everything, default order", SearchCriteria{}, 0, false, 9},
        {"ASCII case folds", search("客服", "ALICE"), 0, false, 2},
        {"other letters' case does not", search("客服", "ärger"), 0, false, 1},
        {"% is LIKE's wildcard", search("备注", "50%"), 0, false, 1},
        {"_ is LIKE's one character", search("备注", "a_b"), 0, false, 2},
        {"a backslash is itself", search("备注", "\\"), 0, false, 1},
        {"不包含 leaves NULLs out", search("客服", "b", "不包含"), 0, false, 6},
        {"pinyin initials", search("客户姓名", "zs"), 0, false, 2},
        {"pinyin in any case", search("客户姓名", "ZhangSan"), 0, false, 1},
        {"pinyin negated", search("客户姓名", "zs", "不包含"), 0, false, 7},
        {"pinyin or dates", search("客户姓名", "zs", "包含", "或者", feb1, feb28), 0, false, 4},
        {"pinyin not, or dates", search("客户姓名", "zs", "不包含", "或者", feb1, feb28), 0, false,
         7},
        {"pinyin and dates", search("客服", "zs", "包含", "并且", feb1, feb28), 0, false, 0},
        {"text and dates", search("客服", "r", "包含", "并且", feb1, feb28), 0, false, 2},
        {"dates only", search("无", "", "包含", "忽略", feb1, feb28), 0, false, 2},
        {"number equal", search("金额", "12.50"), 0, false, 1},
        {"number not equal leaves NULLs out", search("金额", "7", "不包含"), 0, false, 7},
        {"sorted by agent ascending", SearchCriteria{}, listColumnOf(field::kAgent), true, 9},
        {"sorted by amount descending", SearchCriteria{}, listColumnOf(field::kAmount), false, 9},
        {"sorted by date ascending", SearchCriteria{}, listColumnOf(field::kTradeDate), true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList expected = file.list(c.criteria, c.sortColumn, c.ascending);
        EXPECT_EQ(expected.size(), c.rows);
        EXPECT_EQ(server.list(c.criteria, c.sortColumn, c.ascending).join(u'\n').toStdString(),
                  expected.join(u'\n').toStdString());
    }
}

// A statement's own order (as the benchmarks and any later reader run it) puts NULLs where SQLite
// puts them, in both directions.
TEST(BookStorage, StatementOrderPutsNullsWhereSqliteDoes) {
    Book file, server;
    ASSERT_TRUE(file.open(StorageEngine::Sqlite));
    if (!server.open(StorageEngine::Postgres))
        GTEST_SKIP() << "no PostgreSQL cluster: " << test::PgCluster::whyNot().toStdString();
    fillTrickyBook(file.db);
    fillTrickyBook(server.db);
    for (const int f : {field::kAgent, field::kAmount, field::kTradeDate}) {
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(testing::Message() << "field " << f << (ascending ? " asc" : " desc"));
            SearchCriteria c;
            c.sortColumn = listColumnOf(f);
            c.sortAscending = ascending;
            // Ties of the sorted field are in no set order on either engine: compared as the
            // sorted field's runs.
            auto keys = [&](Book& book) {
                const SearchStatement st =
                    buildSearchStatement(c, SortPlace::Statement, book.db.dialect());
                QStringList out;
                ResultSet rs = book.db.query(st.sql, st.values);
                for (; !rs.atEnd(); rs.next())
                    out << (rs.isNullAt(f)                      ? QStringLiteral("<null>")
                            : fieldKind(f) == FieldKind::Number ? QString::number(rs.doubleAt(f))
                                                                : rs.textAt(f));
                EXPECT_FALSE(rs.failed()) << rs.reason().toStdString();
                return out;
            };
            const QStringList fileKeys = keys(file), serverKeys = keys(server);
            EXPECT_EQ(fileKeys.size(), 9);
            EXPECT_EQ(serverKeys.join(u'|').toStdString(), fileKeys.join(u'|').toStdString());
        }
    }
}

// ---------------------------------------------------------------- each engine alike

class EngineTest : public ::testing::TestWithParam<StorageEngine> {
protected:
    void SetUp() override {
        if (!book.open(GetParam()))
            GTEST_SKIP() << "no PostgreSQL cluster: " << test::PgCluster::whyNot().toStdString();
    }
    CustomerDatabase& db() { return book.db; }

    // A second connection to the same book: another computer (or a job beside the window).
    std::unique_ptr<CustomerDatabase> other() {
        auto o = std::make_unique<CustomerDatabase>();
        const DbStatus st = GetParam() == StorageEngine::Sqlite
                                ? o->open(book.paths.databaseFile, false)
                                : o->openServer(book.conninfo);
        EXPECT_TRUE(st.ok) << st.reason.toStdString();
        return o;
    }

    Book book;
};

TEST_P(EngineTest, ValuesComeBackAsTheyWereSaved) {
    const QString longText(400, u'长');
    const std::vector<EntryRow> rows = {
        customer("2024-3-5", "张三", "客服甲", "0.1", longText),
        customer("三月五号", "李四", "", "1234567.891", "O'Brien \"quoted\" ?"),
        customer("", "王五", "", "不是数字", ""),
    };
    ASSERT_FALSE(saveEntryRows(db(), EntryMode::Add, rows).failure);
    ResultSet rs =
        db().query(QStringLiteral("SELECT ttime, kf, x2, bs FROM khlist_tolu ORDER BY id"));
    ASSERT_FALSE(rs.failed()) << rs.reason().toStdString();
    EXPECT_EQ(rs.textAt(0), QStringLiteral("2024-03-05"));
    EXPECT_EQ(rs.textAt(1), QStringLiteral("客服甲"));
    EXPECT_EQ(rs.doubleAt(2), 0.1);
    EXPECT_EQ(rs.textAt(3), longText);
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.textAt(0), QStringLiteral("100-01-01")); // no date: stored as today
    EXPECT_EQ(rs.doubleAt(2), 1234567.891);
    EXPECT_EQ(rs.textAt(3), QStringLiteral("O'Brien \"quoted\" ?"));
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.doubleAt(2), 0.0);
    EXPECT_FALSE(rs.next());
}

// The list reads the rows unordered and orders them itself: the result is the book's own ORDER BY
// of its default order, on either engine, for dates that tie, texts that share their first 16
// bytes, an empty one and NULLs (which only another program writes).
TEST_P(EngineTest, TheListsOwnOrderIsTheBooksOrder) {
    const char* dates[] = {"2024-01-05",
                           "2024-01-05",
                           "2024-1-5",
                           "999-01-01",
                           "",
                           "张三",
                           " 2024-01-05",
                           "2024-01-05 10:00:00",
                           "2024-01-05 10:00:00",
                           "2024-01-05 10:00:00x",
                           "2024-01-05 09:59:59",
                           "2024-01-05"};
    for (const char* date : dates)
        ASSERT_TRUE(
            db().execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm) VALUES (?, ?)"),
                         {QString::fromUtf8(date), QStringLiteral("客户")}));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            db().execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm) VALUES (NULL, ?)"),
                         {QStringLiteral("无日期")}));
    const SearchStatement ordered =
        buildSearchStatement(SearchCriteria{}, SortPlace::Statement, db().dialect());
    QStringList expected;
    ResultSet rs = db().query(ordered.sql, ordered.values);
    for (; !rs.atEnd(); rs.next())
        expected << rs.textAt(field::kId);
    ASSERT_FALSE(rs.failed()) << rs.reason().toStdString();
    ASSERT_EQ(expected.size(), int(std::size(dates)) + 3);
    QStringList listed;
    for (const QString& line : book.list(SearchCriteria{}))
        listed << line.section(u'|', 0, 0);
    EXPECT_EQ(listed.join(u' ').toStdString(), expected.join(u' ').toStdString());
}

// An Edit grid's save never overwrites what another computer changed after the grid was
// filled, nor counts a record deleted meanwhile: on the file any commit of another connection
// refuses the whole save (its ids may name other records now); on a server each record is
// compared with what its row was filled with, and only the records changed elsewhere stay.
TEST_P(EngineTest, EditSaveLosesNoOtherComputersChange) {
    ASSERT_FALSE(saveEntryRows(db(), EntryMode::Add,
                               {customer("2024-01-01", "张三", "甲", "5", "原备注"),
                                customer("2024-01-02", "李四", "乙", "6", ""),
                                customer("2024-01-03", "王五", "丙", "0.1", "")})
                     .failure);
    // The grid is filled from the list, as the Edit command fills it.
    Book& b = book;
    const QStringList listed = b.list(SearchCriteria{});
    ResultSet first = db().query(QStringLiteral("SELECT id FROM khlist_tolu"));
    const std::optional<qint64> version = first.dataVersion();
    first.close();
    std::vector<EntryRow> filled;
    for (const QString& line : listed) {
        const QStringList cells = line.split(u'|');
        EntryRow r;
        r[field::kId] = cells[0];
        for (int f = field::kId + 1; f < field::kCount; ++f)
            r[size_t(f)] = cells[listColumnOf(f)];
        filled.push_back(r);
    }
    ASSERT_EQ(filled.size(), 3u); // newest first: 王五, 李四, 张三
    auto idOf = [&](int row) { return filled[size_t(row)][field::kId].toLongLong(); };
    // Another computer changes 张三's remark and deletes 李四 meanwhile.
    auto elsewhere = other();
    ASSERT_TRUE(writeEachRecord(*elsewhere, QString::fromLatin1(kUpdateRemarkSql),
                                {QStringLiteral("别人的备注")}, {idOf(2)})
                    .committed);
    ASSERT_TRUE(writeEachRecord(*elsewhere, QString::fromLatin1(kDeleteCustomerSql), {}, {idOf(1)})
                    .committed);
    std::vector<EntryRow> edited = filled;
    for (EntryRow& r : edited)
        r[field::kName] += QStringLiteral("改");
    const SaveOutcome out = saveEntryRows(db(), EntryMode::Edit, std::span<const EntryRow>(edited),
                                          std::span<const EntryRow>(filled), version);
    if (GetParam() == StorageEngine::Sqlite) {
        ASSERT_TRUE(out.failure.has_value());
        EXPECT_EQ(out.failure->kind, DbErrorKind::ChangedElsewhere);
        EXPECT_TRUE(out.savedRows.empty());
        EXPECT_EQ(book.names(), (QStringList{"张三", "王五"}));
    } else {
        ASSERT_FALSE(out.failure) << out.failure->reason.toStdString();
        EXPECT_EQ(out.savedRows, std::vector<int>{0});
        EXPECT_EQ(out.goneRows, std::vector<int>{1});
        EXPECT_EQ(out.changedRows, std::vector<int>{2});
        EXPECT_EQ(book.names(), (QStringList{"张三", "王五改"}));
    }
    ResultSet rs = db().query(QStringLiteral("SELECT bs FROM khlist_tolu WHERE id = ?"), {idOf(2)});
    EXPECT_EQ(rs.textAt(0), QStringLiteral("别人的备注"));
}

// Filled from the list, an Edit save writes only the changed fields: every other field keeps
// what is stored, a NULL another program left included.
TEST_P(EngineTest, EditWritesOnlyTheChangedFields) {
    ASSERT_TRUE(db().execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm, x2) VALUES "
                                            "(?, ?, ?)"),
                             {QStringLiteral("2024-01-01"), QStringLiteral("张三"), 0.1 + 0.2}));
    const QStringList cells = book.list(SearchCriteria{}).value(0).split(u'|');
    ASSERT_EQ(cells.size(), 14);
    EntryRow filled;
    filled[field::kId] = cells[0];
    for (int f = field::kId + 1; f < field::kCount; ++f)
        filled[size_t(f)] = cells[listColumnOf(f)];
    EntryRow edited = filled;
    edited[field::kPhone] = QStringLiteral("13800000000");
    const SaveOutcome out = saveEntryRows(db(), EntryMode::Edit, std::vector<EntryRow>{edited},
                                          std::vector<EntryRow>{filled});
    ASSERT_FALSE(out.failure);
    EXPECT_EQ(out.savedRows, std::vector<int>{0});
    ResultSet now = db().query(QStringLiteral("SELECT dh, bh, x2 FROM khlist_tolu"));
    EXPECT_EQ(now.textAt(0), QStringLiteral("13800000000"));
    EXPECT_TRUE(now.isNullAt(1));
    EXPECT_EQ(now.doubleAt(2), 0.1 + 0.2); // every digit kept, not the list's rounding
}

// A change of many records at once (an Edit save): each record gets the fields of its mask, in
// the order of the updates (the same id twice: the later wins), texts exactly as given (quotes,
// backslashes, braces, commas, empty), a NULL where one is given; a mask of no field only looks;
// an id that names no record is told as gone.
TEST_P(EngineTest, UpdatesOfManyRecordsAreMadeAsGivenInTheirOrder) {
    ASSERT_TRUE(db().execute(QStringLiteral("INSERT INTO khlist_tolu (id, xm, kf, x2) VALUES "
                                            "(1, '甲', '旧', 1), (2, '乙', NULL, 2), "
                                            "(3, '丙', 'x', 3)")));
    constexpr quint32 kAgent = 1u << field::kAgent, kAmount = 1u << field::kAmount,
                      kRemark = 1u << field::kRemark, kCode = 1u << field::kCode;
    const QString tricky = QStringLiteral("a\"b\\c,{d} 丁");
    const std::vector<RecordUpdate> updates = {
        {1, kAgent | kAmount, {QStringLiteral("新"), 10.5}},
        {9999, kAgent, {QStringLiteral("无此人")}},
        {2, 0, {}},
        {9998, 0, {}},
        {3, kCode | kRemark, {QString(), tricky}},
        {1, kAgent, {QStringLiteral("再改")}},
        {3, kAgent, {nullptr}},
    };
    ASSERT_TRUE(db().beginTransaction());
    std::vector<RecordWritten> written;
    const DbStatus st = db().updateRecords(updates, &written);
    ASSERT_TRUE(st.ok) << st.reason.toStdString();
    ASSERT_TRUE(db().commitTransaction());
    const std::vector<RecordWritten> expected = {
        RecordWritten::Written, RecordWritten::Gone,    RecordWritten::Written, RecordWritten::Gone,
        RecordWritten::Written, RecordWritten::Written, RecordWritten::Written};
    EXPECT_EQ(written, expected);
    QStringList rows;
    for (ResultSet rs =
             db().query(QStringLiteral("SELECT id, kf, bh, x2, bs FROM khlist_tolu ORDER BY id"));
         !rs.atEnd(); rs.next()) {
        QStringList cells;
        for (int c = 0; c < 5; ++c)
            cells << (rs.isNullAt(c) ? QStringLiteral("<null>")
                      : c == 3       ? QString::number(rs.doubleAt(c))
                                     : rs.textAt(c));
        rows << cells.join(u'|');
    }
    EXPECT_EQ(rows, (QStringList{QStringLiteral("1|再改|<null>|10.5|<null>"),
                                 QStringLiteral("2|<null>|<null>|2|<null>"),
                                 QStringLiteral("3|<null>||3|") + tricky}))
        << rows.join(u'\n').toStdString();
}

TEST_P(EngineTest, DeleteAndRemarkByIdInOneTransaction) {
    ASSERT_FALSE(saveEntryRows(db(), EntryMode::Add,
                               {customer("2024-01-01", "甲"), customer("2024-01-02", "乙"),
                                customer("2024-01-03", "丙")})
                     .failure);
    std::vector<qint64> ids;
    for (ResultSet rs = db().query(QStringLiteral("SELECT id FROM khlist_tolu ORDER BY id"));
         !rs.atEnd(); rs.next())
        ids.push_back(rs.integer64At(0));
    ASSERT_EQ(ids.size(), 3u);
    const RecordWrites remarked = writeEachRecord(db(), QString::fromLatin1(kUpdateRemarkSql),
                                                  {QStringLiteral("已回访")}, {ids[0], ids[2]});
    EXPECT_TRUE(remarked.committed);
    EXPECT_EQ(remarked.writtenCount, 2);
    const RecordWrites deleted =
        writeEachRecord(db(), QString::fromLatin1(kDeleteCustomerSql), {}, {ids[1]});
    EXPECT_EQ(deleted.writtenCount, 1);
    QStringList rows;
    for (ResultSet rs = db().query(QStringLiteral("SELECT xm, bs FROM khlist_tolu ORDER BY id"));
         !rs.atEnd(); rs.next())
        rows << rs.textAt(0) + u':' + rs.textAt(1);
    EXPECT_EQ(rows, (QStringList{"甲:已回访", "丙:已回访"}));
}

// A change made from a list is refused once the ids it holds may name other records: on the file
// after any other connection's commit, on a server after a restore (its ids are never given
// again otherwise). Never for the connection's own writes.
TEST_P(EngineTest, ListOlderThanTheBookIsRefused) {
    ASSERT_FALSE(saveEntryRows(db(), EntryMode::Add, {customer("2024-01-01", "甲")}).failure);
    ResultSet listed = db().query(QStringLiteral("SELECT id FROM khlist_tolu"));
    const std::optional<qint64> shown = listed.dataVersion();
    const qint64 id = listed.integer64At(0);
    listed.close();
    ASSERT_TRUE(shown.has_value());
    const RecordWrites own = writeEachRecord(db(), QString::fromLatin1(kUpdateRemarkSql),
                                             {QStringLiteral("一")}, {id}, shown);
    EXPECT_TRUE(own.committed) << own.failure.reason.toStdString();
    EXPECT_EQ(db().dataVersion(), shown);
    auto elsewhere = other();
    ASSERT_FALSE(saveEntryRows(*elsewhere, EntryMode::Add, {customer("2024-01-02", "乙")}).failure);
    if (GetParam() == StorageEngine::Postgres) {
        // Other sellers' saves leave the list's ids meaning what they meant.
        const RecordWrites beside = writeEachRecord(db(), QString::fromLatin1(kUpdateRemarkSql),
                                                    {QStringLiteral("二")}, {id}, shown);
        EXPECT_TRUE(beside.committed) << beside.failure.reason.toStdString();
        EXPECT_EQ(beside.writtenCount, 1);
        // A restore makes the ids name other records.
        const QString backup = book.tmp.filePath(QStringLiteral("备份.tolu"));
        ASSERT_TRUE(backupOpenDatabase(*elsewhere, backup));
        ASSERT_TRUE(restoreIntoOpenDatabase(*elsewhere, backup));
    }
    const RecordWrites refused = writeEachRecord(db(), QString::fromLatin1(kUpdateRemarkSql),
                                                 {QStringLiteral("三")}, {id}, shown);
    EXPECT_FALSE(refused.committed);
    EXPECT_EQ(refused.failure.kind, DbErrorKind::ChangedElsewhere);
    EXPECT_EQ(book.names(), (QStringList{"甲", "乙"}));
    ResultSet rs = db().query(QStringLiteral("SELECT bs FROM khlist_tolu WHERE id = ?"), {id});
    EXPECT_NE(rs.textAt(0), QStringLiteral("三"));
}

// A delete or remark of a record another computer deleted meanwhile is told apart, never counted.
TEST_P(EngineTest, RecordsDeletedElsewhereAreNotCounted) {
    ASSERT_FALSE(saveEntryRows(db(), EntryMode::Add,
                               {customer("2024-01-01", "甲"), customer("2024-01-02", "乙")})
                     .failure);
    std::vector<qint64> ids;
    for (ResultSet rs = db().query(QStringLiteral("SELECT id FROM khlist_tolu ORDER BY id"));
         !rs.atEnd(); rs.next())
        ids.push_back(rs.integer64At(0));
    ASSERT_TRUE(other()->execute(QStringLiteral("DELETE FROM khlist_tolu WHERE id = ?"), {ids[0]}));
    for (const char* sql : {kUpdateRemarkSql, kDeleteCustomerSql}) {
        SCOPED_TRACE(sql);
        const SqlValues values =
            sql == kUpdateRemarkSql ? SqlValues{QStringLiteral("备注")} : SqlValues{};
        const RecordWrites w = writeEachRecord(db(), QString::fromLatin1(sql), values, ids);
        EXPECT_TRUE(w.committed);
        EXPECT_EQ(w.writtenCount, sql == kUpdateRemarkSql ? 1 : 1);
        EXPECT_EQ(w.goneCount, 1);
        EXPECT_EQ(w.failedCount, 0);
        EXPECT_EQ(w.written, (std::vector<char>{0, 1}));
        EXPECT_EQ(w.gone, (std::vector<char>{1, 0}));
        if (sql == kDeleteCustomerSql)
            break;
    }
    EXPECT_TRUE(book.names().isEmpty());
}

TEST_P(EngineTest, ImportAppendIsAllOrNothing) {
    {
        CustomerAppender appender(db());
        ASSERT_TRUE(appender.begin());
        for (const char* name : {"甲", "乙", "丙"})
            ASSERT_TRUE(appender.append(customer("2024-01-01", QString::fromUtf8(name))));
        appender.rollback();
    }
    EXPECT_TRUE(book.names().isEmpty());
    CustomerAppender appender(db());
    ASSERT_TRUE(appender.begin());
    for (const char* name : {"甲", "乙", "丙"})
        ASSERT_TRUE(appender.append(customer("2024-01-01", QString::fromUtf8(name))));
    EXPECT_EQ(appender.appended(), 3);
    ASSERT_TRUE(appender.commit());
    EXPECT_EQ(book.names(), (QStringList{"甲", "乙", "丙"}));
}

// A failed statement in a save leaves nothing of the save behind on either engine, and the
// connection takes the next save.
TEST_P(EngineTest, FailedStatementUndoesTheWholeSave) {
    ASSERT_TRUE(db().beginTransaction());
    ASSERT_TRUE(db().execute(QStringLiteral("INSERT INTO khlist_tolu (id, xm) VALUES (?, ?)"),
                             {qint64(7), QStringLiteral("甲")}));
    const DbStatus clash =
        db().execute(QStringLiteral("INSERT INTO khlist_tolu (id, xm) VALUES (?, ?)"),
                     {qint64(7), QStringLiteral("乙")});
    EXPECT_FALSE(clash.ok);
    EXPECT_EQ(clash.kind, DbErrorKind::Constraint);
    EXPECT_EQ(clash.reason, QStringLiteral("数据不符合数据库的约束"));
    db().rollbackTransaction();
    EXPECT_TRUE(book.names().isEmpty());
    EXPECT_FALSE(saveEntryRows(db(), EntryMode::Add, {customer("2024-01-01", "丙")}).failure);
    EXPECT_EQ(book.names(), QStringList{"丙"});
}

// Every record and value of the book. (ids included: a restore keeps them.)
QStringList everything(CustomerDatabase& db) {
    QStringList rows;
    ResultSet rs = db.query(
        QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id").arg(customerColumnList()));
    for (; !rs.atEnd(); rs.next()) {
        QStringList cells;
        for (int f = 0; f < field::kCount; ++f)
            cells << (rs.isNullAt(f)                      ? QStringLiteral("<null>")
                      : fieldKind(f) == FieldKind::Number ? QString::number(rs.doubleAt(f), 'g', 17)
                                                          : rs.textAt(f));
        rows << cells.join(u'|');
    }
    EXPECT_FALSE(rs.failed()) << rs.reason().toStdString();
    return rows;
}

// A backup is the same SQLite file on both engines, and a restore puts back exactly what it
// holds, in one go; a record saved afterwards is numbered after the restored ones.
TEST_P(EngineTest, BackupAndRestorePutBackEveryValue) {
    fillTrickyBook(db());
    ASSERT_TRUE(db().execute(QStringLiteral("UPDATE khlist_tolu SET x1 = ? WHERE xm = ?"),
                             {0.1 + 0.2, QStringLiteral("张三")}));
    const QStringList before = everything(db());
    ASSERT_EQ(before.size(), 10);
    const QString backup = book.tmp.filePath(QStringLiteral("月底.tolu"));
    ASSERT_TRUE(backupOpenDatabase(db(), backup));
    const BackupCheck check = checkBackupFile(backup);
    ASSERT_TRUE(check.ok) << check.reason.toStdString();
    EXPECT_EQ(check.records, 10);
    {
        // The file opens anywhere as the program's own database.
        CustomerDatabase file;
        ASSERT_TRUE(file.open(backup, false));
        EXPECT_EQ(everything(file), before);
    }
    ASSERT_TRUE(db().execute(QStringLiteral("DELETE FROM khlist_tolu WHERE xm <> ?"),
                             {QStringLiteral("张三")}));
    ASSERT_FALSE(saveEntryRows(db(), EntryMode::Add, {customer("2025-01-01", "新来的")}).failure);
    const QString safety = book.tmp.filePath(QStringLiteral("恢复前.tolu"));
    ASSERT_TRUE(copyBeforeRestore(db(), safety));
    EXPECT_EQ(checkBackupFile(safety).records, 2);
    const WriteResult restored = restoreIntoOpenDatabase(db(), backup);
    ASSERT_TRUE(restored) << restored.reason.toStdString();
    EXPECT_EQ(everything(db()), before);
    ASSERT_FALSE(saveEntryRows(db(), EntryMode::Add, {customer("2025-01-02", "之后")}).failure);
    qint64 maxBefore = 0;
    for (const QString& row : before)
        maxBefore = std::max(maxBefore, row.section(u'|', 0, 0).toLongLong());
    ResultSet rs = db().query(QStringLiteral("SELECT max(id) FROM khlist_tolu"));
    EXPECT_EQ(rs.integer64At(0), maxBefore + 1);
}

// An import kept by its key in the same transaction as its rows: the same import again is known
// and refused; the file's book, whose commits are never in doubt, keeps none and refuses none.
TEST_P(EngineTest, AnImportsBatchIsKeptWithItsRowsAndKnownAgain) {
    const bool keeps = GetParam() == StorageEngine::Postgres;
    const ImportBatch batch{QStringLiteral("ab12"), QStringLiteral("客户.csv"), 2, {}};
    DbStatus asked;
    ASSERT_TRUE(db().beginTransaction());
    EXPECT_FALSE(db().importedBatch(batch.key, &asked).has_value());
    EXPECT_TRUE(asked.ok) << asked.reason.toStdString();
    ASSERT_TRUE(db().keepImportBatch(batch));
    // Rolled back with the rows: a try that did not commit leaves no trace.
    ASSERT_TRUE(db().rollbackTransaction());
    ASSERT_TRUE(db().beginTransaction());
    EXPECT_FALSE(db().importedBatch(batch.key, &asked).has_value());
    ASSERT_TRUE(db().keepImportBatch(batch));
    ASSERT_TRUE(db().commitTransaction());

    ASSERT_TRUE(db().beginTransaction());
    const std::optional<ImportBatch> earlier = db().importedBatch(batch.key, &asked);
    EXPECT_EQ(earlier.has_value(), keeps);
    if (earlier) {
        EXPECT_EQ(earlier->source, batch.source);
        EXPECT_EQ(earlier->rows, 2);
        EXPECT_LT(std::abs(earlier->savedAt.secsTo(QDateTime::currentDateTime())), 60);
    }
    const DbStatus twice = db().keepImportBatch(batch);
    EXPECT_EQ(twice.ok, !keeps);
    if (keeps) {
        EXPECT_EQ(twice.kind, DbErrorKind::DuplicateBatch) << twice.reason.toStdString();
    }
    db().rollbackTransaction();
    // The file's table is as the program makes it: no column or table was added for it.
    if (!keeps) {
        ResultSet tables = db().query(QStringLiteral("SELECT group_concat(name) FROM "
                                                     "sqlite_master WHERE type = 'table'"));
        EXPECT_EQ(tables.textAt(0), QStringLiteral("khlist_tolu"));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest,
                         ::testing::Values(StorageEngine::Sqlite, StorageEngine::Postgres),
                         [](const auto& info) {
                             return info.param == StorageEngine::Sqlite ? "Sqlite" : "Postgres";
                         });

// ---------------------------------------------------------------- the server's own

TEST(ServerBook, InitMakesTheBookOnceAndRefusesATakenName) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString empty = cluster->freshDatabase();
    CustomerDatabase db;
    const DbStatus notYet = db.openServer(empty);
    EXPECT_FALSE(notYet.ok);
    EXPECT_TRUE(notYet.reason.contains(QStringLiteral("server-init")))
        << notYet.reason.toStdString();
    ASSERT_TRUE(createServerBook(empty));
    const DbStatus again = createServerBook(empty);
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.reason.contains(QStringLiteral("khlist_tolu"))) << again.reason.toStdString();
    // Another program's table of that name is left as it was.
    const QString foreign = cluster->freshDatabase();
    ASSERT_TRUE(test::PgCluster::runSql(foreign, "CREATE TABLE khlist_tolu (x int); "
                                                 "INSERT INTO khlist_tolu VALUES (42)"));
    EXPECT_FALSE(createServerBook(foreign).ok);
    ASSERT_TRUE(db.openServer(empty));
    EXPECT_TRUE(db.traits().shared);
}

TEST(ServerBook, UnreachableServerIsToldInChinese) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    CustomerDatabase db;
    const DbStatus st =
        db.openServer(cluster->conninfo(QStringLiteral("postgres"))
                          .replace(QStringLiteral("port=5432"), QStringLiteral("port=5999")));
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.kind, DbErrorKind::LostConnection);
    EXPECT_TRUE(st.reason.startsWith(QStringLiteral("无法连接共享账本服务器：")))
        << st.reason.toStdString();
}

// What the watcher tells the book when it finds the server cut off: a read that waits on the
// server ends at once as a lost connection instead of waiting for an answer that may never come;
// meanwhile a server that is back is used (the watcher may not know yet), and one that is not
// there is told without a long wait.
TEST(ServerBook, AReadWaitingOnACutOffServerEndsAtOnce) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(info));
    auto* book = dynamic_cast<PgBook*>(db.book());
    ASSERT_TRUE(book);
    std::atomic<bool> ended{false};
    DbStatus failure;
    std::thread reader([&] {
        ResultSet rs = db.query(QStringLiteral("SELECT pg_sleep(60), 1"));
        failure = rs.status();
        ended = true;
    });
    // The read is on the server, waiting for its answer.
    ASSERT_TRUE(test::waitUntil([&] {
        CustomerDatabase look;
        if (!look.openServer(info))
            return false;
        ResultSet rs = look.query(QStringLiteral(
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(60)%'"));
        return !rs.failed() && rs.integerAt(0) == 1;
    }));
    book->setReachable(false);
    EXPECT_TRUE(test::waitUntil([&] { return ended.load(); }, 20000)) << "the read waited on";
    reader.join();
    EXPECT_EQ(failure.kind, DbErrorKind::LostConnection) << failure.reason.toStdString();

    // Back before the watcher knows: the book is read as always.
    ResultSet back = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    EXPECT_FALSE(back.failed()) << back.reason().toStdString();
    // Not there: said at once, in the words of a cut.
    ASSERT_TRUE(cluster->stop());
    ResultSet gone = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    EXPECT_EQ(gone.status().kind, DbErrorKind::LostConnection);
    EXPECT_EQ(gone.reason(), QStringLiteral("无法连接共享账本服务器：连接中断，正在重新连接"));
    ASSERT_TRUE(cluster->startAgain());
    book->setReachable(true);
    EXPECT_FALSE(db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu")).failed());
}

// Reading connections kept from before a restart of the server are all dead: the read after
// the restart works at once, whichever of them it would have taken.
TEST(ServerBook, AReadAfterARestartWorksWhateverConnectionsWereKept) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(info));
    const QString sql = QStringLiteral("SELECT count(*) FROM khlist_tolu");
    {
        // Two lists open at once: two reading connections, both kept afterwards.
        ResultSet a = db.query(sql);
        ResultSet b = db.query(sql);
        ASSERT_FALSE(a.failed() || b.failed());
    }
    ASSERT_TRUE(cluster->stop(QStringLiteral("immediate")));
    ASSERT_TRUE(cluster->startAgain());
    ResultSet after = db.query(sql);
    EXPECT_FALSE(after.failed()) << after.reason().toStdString();
    EXPECT_EQ(after.integerAt(0), 0);
}

// The rows of a large list come in on a thread of their own: read whole they are every row once in
// order; a list left after a few rows (a newer search began) lets the rest go (its connection is
// given up, so nothing waits for the rest to come), and the book reads on at once.
TEST(ServerBook, ListsReadWholeOrLeftMidwayLeaveTheBookReadable) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(info));
    std::vector<EntryRow> rows;
    constexpr int kRows = 20000;
    for (int i = 0; i < kRows; ++i)
        rows.push_back(customer("2024-01-01", QStringLiteral("客户%1").arg(i)));
    ASSERT_FALSE(saveEntryRows(db, EntryMode::Add, rows).failure);
    const QString sql = QStringLiteral("SELECT id, xm FROM khlist_tolu ORDER BY id");
    for (int round = 0; round < 5; ++round) {
        ResultSet whole = db.query(sql);
        qint64 count = 0, lastId = 0;
        for (; !whole.atEnd(); whole.next(), ++count) {
            ASSERT_GT(whole.integer64At(0), lastId);
            lastId = whole.integer64At(0);
        }
        ASSERT_FALSE(whole.failed()) << whole.reason().toStdString();
        EXPECT_EQ(count, kRows);
        for (const int readFirst : {0, 1, 300, 5000}) {
            ResultSet left = db.query(sql);
            for (int i = 0; i < readFirst && !left.atEnd(); ++i)
                left.next();
            ASSERT_FALSE(left.failed());
        }
        ResultSet after = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
        ASSERT_FALSE(after.failed()) << after.reason().toStdString();
        EXPECT_EQ(after.integerAt(0), kRows);
    }
}

// The server cannot hold U+0000 in a text: such a row is refused with its reason, never cut short.
TEST(ServerBook, TextWithNulIsRefusedNotCut) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(cluster->freshBook()));
    EntryRow row = customer("2024-01-01", QStringLiteral("甲") + QChar(0) + QStringLiteral("乙"));
    const SaveOutcome out = saveEntryRows(db, EntryMode::Add, {row});
    EXPECT_EQ(out.failedRows, 1);
    EXPECT_TRUE(out.savedRows.empty());
    const DbStatus st =
        db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES (?)"), {row[field::kName]});
    EXPECT_FALSE(st.ok);
    EXPECT_TRUE(st.reason.contains(QStringLiteral("空字符"))) << st.reason.toStdString();
    ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    EXPECT_EQ(rs.integerAt(0), 0);
    rs.close();
    // In an Edit save the row fails alone; the others of the batch are saved.
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (id, xm) VALUES (1, '甲'), "
                                          "(2, '乙')")));
    EntryRow first = customer("2024-01-01", QStringLiteral("甲改"));
    first[field::kId] = QStringLiteral("1");
    EntryRow second = customer("2024-01-01", row[field::kName]);
    second[field::kId] = QStringLiteral("2");
    const SaveOutcome edited = saveEntryRows(db, EntryMode::Edit, {first, second});
    ASSERT_FALSE(edited.failure) << edited.failure->reason.toStdString();
    EXPECT_EQ(edited.failedRows, 1);
    EXPECT_EQ(edited.savedRows, std::vector<int>{0});
    EXPECT_EQ(Book::namesOf(db), (QStringList{"甲改", "乙"}));
}

// Four computers saving at once: every row stored once, no one waits for ever.
TEST(ServerBook, FourWritersAtOnceStoreEveryRowOnce) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    constexpr int kWriters = 4, kRows = 1000, kPerSave = 50;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            CustomerDatabase db;
            if (!db.openServer(info)) {
                ++failures;
                return;
            }
            for (int from = 0; from < kRows; from += kPerSave) {
                std::vector<EntryRow> rows;
                for (int i = from; i < from + kPerSave; ++i)
                    rows.push_back(
                        customer("2024-01-01", QStringLiteral("写者%1-%2").arg(w).arg(i)));
                const SaveOutcome out = saveEntryRows(db, EntryMode::Add, rows);
                if (out.failure || int(out.savedRows.size()) != kPerSave)
                    ++failures;
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(info));
    std::set<QString> names;
    int rows = 0;
    for (ResultSet rs = db.query(QStringLiteral("SELECT xm FROM khlist_tolu")); !rs.atEnd();
         rs.next(), ++rows)
        names.insert(rs.textAt(0));
    EXPECT_EQ(rows, kWriters * kRows);
    EXPECT_EQ(int(names.size()), kWriters * kRows);
}

// The server stopped as a crash stops it, in the middle of a save: nothing of the save is
// stored, the save says why, and the same connection saves again once the server is back.
TEST(ServerBook, ServerStoppedInTheMiddleOfASaveLeavesNothingHalfWritten) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    // Each row takes the server a millisecond here (a trigger of the test's), so the save is
    // surely under way when the server stops, however fast the machine.
    ASSERT_TRUE(test::PgCluster::runSql(
        info, "CREATE FUNCTION slow_row() RETURNS trigger LANGUAGE plpgsql AS "
              "$$ BEGIN PERFORM pg_sleep(0.001); RETURN NEW; END $$; "
              "CREATE TRIGGER slow BEFORE INSERT ON khlist_tolu FOR EACH ROW "
              "EXECUTE FUNCTION slow_row()"));
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(info));
    std::vector<EntryRow> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(customer("2024-01-01", QStringLiteral("客户%1").arg(i)));
    std::atomic<bool> started{false};
    SaveOutcome out;
    std::thread saving([&] {
        started = true;
        out = saveEntryRows(db, EntryMode::Add, rows);
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(cluster->stop(QStringLiteral("immediate")));
    saving.join();
    ASSERT_TRUE(out.failure.has_value()) << "the save ended before the server was stopped";
    EXPECT_EQ(out.failure->kind, DbErrorKind::LostConnection);
    EXPECT_TRUE(out.failure->reason.startsWith(QStringLiteral("无法连接共享账本服务器：")))
        << out.failure->reason.toStdString();
    EXPECT_TRUE(out.savedRows.empty());
    // While it is down: a load fails with the reason, a save too.
    EXPECT_EQ(saveEntryRows(db, EntryMode::Add, {customer("2024-01-02", "停机时")}).failure->kind,
              DbErrorKind::LostConnection);
    ASSERT_TRUE(cluster->startAgain());
    ResultSet count = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    ASSERT_FALSE(count.failed()) << count.reason().toStdString();
    EXPECT_EQ(count.integerAt(0), 0);
    count.close();
    const SaveOutcome again = saveEntryRows(db, EntryMode::Add, {customer("2024-01-02", "恢复后")});
    EXPECT_FALSE(again.failure);
    EXPECT_EQ(again.savedRows, std::vector<int>{0});
    EXPECT_EQ(Book::namesOf(db), QStringList{"恢复后"});
}

// A COMMIT whose answer was lost with the connection: the server is asked how the transaction
// ended, so that rows it stored are not reported unsaved (and saved twice by the seller), nor rows
// it did not store reported saved; when it cannot be asked, neither is claimed.
TEST(ServerBook, ACommitWhoseAnswerWasLostIsLookedUpOnTheServer) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    DbStatus lost;
    lost.kind = DbErrorKind::LostConnection;
    lost.reason = QStringLiteral("无法连接共享账本服务器：连接已断开");
    for (const bool committed : {true, false}) {
        PgBook book(info, {});
        ASSERT_TRUE(book.beginWrite(nullptr).ok);
        DbStatus st;
        PQclear(
            book.run(insertCustomerSql(), customerValues(customer("2024-01-01", "提交时")), &st));
        ASSERT_TRUE(st.ok) << st.reason.toStdString();
        // What the server did before the answer was lost.
        PQclear(PQexec(book.mainConnection(&st), committed ? "COMMIT" : "ROLLBACK"));
        const DbStatus told = book.outcomeOfLostCommit(lost);
        EXPECT_EQ(told.ok, committed) << told.reason.toStdString();
        if (!committed) {
            EXPECT_EQ(told.reason, lost.reason);
        }
    }
    PgBook book(info, {});
    ASSERT_TRUE(book.beginWrite(nullptr).ok);
    ASSERT_TRUE(cluster->stop(QStringLiteral("immediate")));
    const DbStatus told = book.outcomeOfLostCommit(lost);
    ASSERT_TRUE(cluster->startAgain());
    EXPECT_FALSE(told.ok);
    EXPECT_EQ(told.kind, DbErrorKind::LostCommit);
    EXPECT_TRUE(told.reason.contains(QStringLiteral("无法确认"))) << told.reason.toStdString();
}

// A book damaged on the server is refused as damaged, never told as a connection that broke:
// at open, and where a book opened before meets the damage.
TEST(ServerBook, ADamagedBookIsToldAsDamaged) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    struct Case {
        const char* what;
        const char* damage;
        const char16_t* reasonHolds;
        bool metLater; // also by a list and a save of a book opened before
    };
    const Case cases[] = {
        {"no version row", "DELETE FROM khlist_tolu_version", u"现在有 0 行", true},
        {"two version rows", "INSERT INTO khlist_tolu_version VALUES (0, 0)", u"现在有 2 行", true},
        {"an amount kept as text",
         "ALTER TABLE khlist_tolu ALTER x2 TYPE text; INSERT INTO khlist_tolu (xm, x2) "
         "VALUES ('甲', 'notnum')",
         u"列 x2 的类型是 text，应是 double precision", false},
        {"a column missing", "ALTER TABLE khlist_tolu DROP COLUMN bs", u"缺少列 bs", false},
        {"a date kept as a number", "ALTER TABLE khlist_tolu ALTER ttime TYPE integer USING 0",
         u"列 ttime 的类型是 integer，应是 text", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString info = cluster->freshBook();
        CustomerDatabase before;
        ASSERT_TRUE(before.openServer(info));
        ASSERT_TRUE(test::PgCluster::runSql(info, c.damage));
        CustomerDatabase db;
        const DbStatus opened = db.openServer(info);
        EXPECT_EQ(opened.kind, DbErrorKind::Corrupt) << opened.reason.toStdString();
        EXPECT_TRUE(opened.reason.startsWith(QStringLiteral("共享账本已损坏")))
            << opened.reason.toStdString();
        EXPECT_TRUE(opened.reason.contains(QString::fromUtf16(c.reasonHolds)))
            << opened.reason.toStdString();
        if (!c.metLater)
            continue;
        ResultSet list = before.query(QStringLiteral("SELECT xm FROM khlist_tolu"));
        EXPECT_EQ(list.status().kind, DbErrorKind::Corrupt) << list.reason().toStdString();
        const SaveOutcome saved =
            saveEntryRows(before, EntryMode::Add, {customer("2024-01-01", "乙")});
        ASSERT_TRUE(saved.failure);
        EXPECT_EQ(saved.failure->kind, DbErrorKind::Corrupt) << saved.failure->reason.toStdString();
    }
}

// A bulk remark or delete costs the same few round trips for ten records as for ten thousand:
// the ids go as one set (at +0.8 ms a trip, one per record made 240,000 rows take minutes).
TEST(ServerBook, BulkChangesCostRoundTripsPerBatchNotPerRecord) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(cluster->freshBook()));
    std::vector<EntryRow> rows;
    for (int i = 0; i < 10000; ++i)
        rows.push_back(customer("2024-01-01", QStringLiteral("客户%1").arg(i)));
    ASSERT_FALSE(saveEntryRows(db, EntryMode::Add, rows).failure);
    std::vector<qint64> ids;
    for (ResultSet rs = db.query(QStringLiteral("SELECT id FROM khlist_tolu ORDER BY id DESC"));
         !rs.atEnd(); rs.next())
        ids.push_back(rs.integer64At(0));
    std::vector<int> trips;
    for (const size_t n : {size_t(10), ids.size()}) {
        const std::vector<qint64> some(ids.begin(), ids.begin() + qsizetype(n));
        RecordWrites w;
        trips.push_back(test::roundTripsOf(db, [&] {
            w = writeEachRecord(db, remarkSql(RemarkMode::Append),
                                remarkValues(RemarkMode::Append, QStringLiteral("加急")), some);
        }));
        EXPECT_TRUE(w.committed);
        EXPECT_EQ(w.writtenCount, int(n));
    }
    // The begin with the writers' turn, the one statement, the commit.
    EXPECT_EQ(trips, (std::vector<int>{3, 3}));
    RecordWrites deleted;
    EXPECT_EQ(test::roundTripsOf(db,
                                 [&] {
                                     deleted = writeEachRecord(
                                         db, QString::fromLatin1(kDeleteCustomerSql), {}, ids);
                                 }),
              3);
    EXPECT_EQ(deleted.writtenCount, int(ids.size()));
    EXPECT_TRUE(Book::namesOf(db).isEmpty());
}

// A backup taken while another computer saves holds the book as one commit left it: all of a
// save or none of it.
TEST(ServerBook, BackupIsOneSnapshotWhileOthersSave) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(info));
    constexpr int kBatch = 100;
    std::vector<EntryRow> batch;
    for (int i = 0; i < kBatch; ++i)
        batch.push_back(customer("2024-01-01", QStringLiteral("客户%1").arg(i)));
    for (int i = 0; i < 100; ++i)
        ASSERT_FALSE(saveEntryRows(db, EntryMode::Add, batch).failure);
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread writer([&] {
        CustomerDatabase other;
        if (!other.openServer(info))
            return;
        while (!stop) {
            saveEntryRows(other, EntryMode::Add, batch);
            ++saves;
        }
    });
    QTemporaryDir tmp;
    std::set<qint64> counts;
    for (int i = 0; i < 3; ++i) {
        const QString file = tmp.filePath(QStringLiteral("b%1.tolu").arg(i));
        ASSERT_TRUE(backupOpenDatabase(db, file));
        counts.insert(checkBackupFile(file).records);
    }
    stop = true;
    writer.join();
    EXPECT_GT(saves.load(), 0);
    for (const qint64 n : counts)
        EXPECT_EQ(n % kBatch, 0) << n;
    EXPECT_GE(*counts.begin(), 100 * kBatch);
}

// A backup the server cannot take (a text where the server keeps numbers) restores nothing:
// the book is as it was, and the reason names the record.
TEST(ServerBook, RestoreThatFailsHalfWayChangesNothing) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(cluster->freshBook()));
    ASSERT_FALSE(saveEntryRows(db, EntryMode::Add, {customer("2024-01-01", "原有")}).failure);
    QTemporaryDir tmp;
    const AppPaths paths = AppPaths::fromProgramFolder(tmp.path());
    ensureDatabaseFile(paths);
    {
        CustomerDatabase file;
        ASSERT_TRUE(file.open(paths.databaseFile, false));
        ASSERT_TRUE(file.execute(QStringLiteral("INSERT INTO khlist_tolu (id, xm, x1) VALUES "
                                                "(1, '甲', 1), (2, '乙', 'not a number')")));
    }
    const WriteResult restored = restoreIntoOpenDatabase(db, paths.databaseFile);
    EXPECT_FALSE(restored.ok);
    EXPECT_TRUE(restored.reason.contains(QStringLiteral("2 号记录")))
        << restored.reason.toStdString();
    EXPECT_EQ(Book::namesOf(db), QStringList{"原有"});
}

} // namespace
} // namespace qh
