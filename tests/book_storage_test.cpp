#include "base/app_paths.h"
#include "bulk/bulk_records.h"
#include "db/customer_database.h"
#include "db/customer_rows.h"
#include "db/schema.h"
#include "entry/customer_save.h"
#include "import/customer_append.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

#include "pg_cluster.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qh {
namespace {

// The list without a window.
class QuietHost : public ListLoadHost {
public:
    SearchCriteria bar;
    SearchCriteria readSearchBar() override { return bar; }
    void setBusyControlsEnabled(bool) override {}
    void setStatusText(int, const QString&) override {}
};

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
        loader.waitForIdle();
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

    QStringList names() {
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
                    buildSearchStatement(c, SortPlace::Statement, book.db.engine());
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

TEST_P(EngineTest, EditSavesOnlyChangedFieldsAndTellsOfGoneRecords) {
    ASSERT_FALSE(saveEntryRows(db(), EntryMode::Add,
                               {customer("2024-01-01", "张三", "甲", "5", "原备注"),
                                customer("2024-01-02", "李四", "乙", "6", "")})
                     .failure);
    QStringList ids;
    for (ResultSet rs = db().query(QStringLiteral("SELECT id FROM khlist_tolu ORDER BY id"));
         !rs.atEnd(); rs.next())
        ids << rs.textAt(0);
    ASSERT_EQ(ids.size(), 2);
    EntryRow first = customer("2024-01-01", "张三", "甲", "5", "原备注");
    first[field::kId] = ids[0];
    EntryRow second = customer("2024-01-02", "李四", "乙", "6", "");
    second[field::kId] = ids[1];
    const std::vector<EntryRow> filled = {first, second};
    // Another computer changes the remark of the first and deletes the second meanwhile.
    auto elsewhere = other();
    ASSERT_TRUE(elsewhere->execute(QStringLiteral("UPDATE khlist_tolu SET bs = ? WHERE id = ?"),
                                   {QStringLiteral("别人的备注"), ids[0].toLongLong()}));
    ASSERT_TRUE(elsewhere->execute(QStringLiteral("DELETE FROM khlist_tolu WHERE id = ?"),
                                   {ids[1].toLongLong()}));
    std::vector<EntryRow> edited = filled;
    edited[0][field::kName] = QStringLiteral("张三改");
    edited[1][field::kName] = QStringLiteral("李四改");
    const SaveOutcome out = saveEntryRows(db(), EntryMode::Edit, edited, filled);
    ASSERT_FALSE(out.failure) << out.failure->reason.toStdString();
    EXPECT_EQ(out.savedRows, std::vector<int>{0});
    EXPECT_EQ(out.goneRows, std::vector<int>{1});
    ResultSet rs = db().query(QStringLiteral("SELECT xm, bs FROM khlist_tolu"));
    EXPECT_EQ(rs.textAt(0), QStringLiteral("张三改"));
    EXPECT_EQ(rs.textAt(1), QStringLiteral("别人的备注")); // the unchanged field kept
    EXPECT_FALSE(rs.next());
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

// A change made from a list is refused once another connection has written since the list was
// read, and never for the connection's own writes.
TEST_P(EngineTest, ListOlderThanTheBookIsRefused) {
    ASSERT_FALSE(saveEntryRows(db(), EntryMode::Add, {customer("2024-01-01", "甲")}).failure);
    ResultSet listed = db().query(QStringLiteral("SELECT id FROM khlist_tolu"));
    const std::optional<qint64> shown = listed.dataVersion();
    const qint64 id = listed.integer64At(0);
    listed.close();
    ASSERT_TRUE(shown.has_value());
    // The connection's own writes move nothing.
    const RecordWrites own = writeEachRecord(db(), QString::fromLatin1(kUpdateRemarkSql),
                                             {QStringLiteral("一")}, {id}, shown);
    EXPECT_TRUE(own.committed) << own.failure.reason.toStdString();
    EXPECT_EQ(db().dataVersion(), shown);
    // Another's write does.
    auto elsewhere = other();
    ASSERT_FALSE(saveEntryRows(*elsewhere, EntryMode::Add, {customer("2024-01-02", "乙")}).failure);
    const RecordWrites refused = writeEachRecord(db(), QString::fromLatin1(kUpdateRemarkSql),
                                                 {QStringLiteral("二")}, {id}, shown);
    EXPECT_FALSE(refused.committed);
    EXPECT_EQ(refused.failure.code, kDataChangedElsewhere);
    EXPECT_EQ(book.names(), (QStringList{"甲", "乙"}));
    ResultSet rs = db().query(QStringLiteral("SELECT bs FROM khlist_tolu WHERE id = ?"), {id});
    EXPECT_EQ(rs.textAt(0), QStringLiteral("一"));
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
    EXPECT_EQ(clash.code & 0xff, 19 /* SQLITE_CONSTRAINT */);
    EXPECT_EQ(clash.reason, QStringLiteral("数据不符合数据库的约束"));
    db().rollbackTransaction();
    EXPECT_TRUE(book.names().isEmpty());
    EXPECT_FALSE(saveEntryRows(db(), EntryMode::Add, {customer("2024-01-01", "丙")}).failure);
    EXPECT_EQ(book.names(), QStringList{"丙"});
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
    EXPECT_EQ(db.engine(), StorageEngine::Postgres);
}

TEST(ServerBook, UnreachableServerIsToldInChinese) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    CustomerDatabase db;
    const DbStatus st =
        db.openServer(cluster->conninfo(QStringLiteral("postgres"))
                          .replace(QStringLiteral("port=5432"), QStringLiteral("port=5999")));
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.code, kServerUnreachable);
    EXPECT_TRUE(st.reason.startsWith(QStringLiteral("无法连接共享账本服务器：")))
        << st.reason.toStdString();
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
}

} // namespace
} // namespace qh
