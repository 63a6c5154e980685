/*
 * Checks the sales statistics against SQLite's own sums and against hand-worked figures. The
 * fixture's tests write records into khlist_tolu, load them through ListLoader into a
 * CustomerListModel, and pass the model's snapshot to SalesStats::compute; the resulting tables
 * are then compared, by position, with GROUP BY queries over the same database table. The rows
 * must be committed and load() called before the snapshot is taken, since db, model, host and
 * loader are shared by one test's steps. The remaining tests need no database: they fill a model
 * directly, or call the date, normal-form, money, axis and scope functions on tables of cases.
 */
#include "base/number_text.h"
#include "db/customer_database.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "stats/list_scope.h"
#include "stats/sales_stats.h"
#include "stats/stats_text.h"

#include "database_fixture.h"
#include "qt_printers.h"
#include "quiet_host.h"
#include "stats_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace qh {
namespace {

using test::QuietHost;

// Members stand in the order of the INSERT's columns in SetUp, and oddRecords fills them by
// position, so a new member must be added in all three places. Each one is a SqlValue because the
// same column may hold text, a number or NULL.
struct Record {
    SqlValue ttime, kf, xm, dh, cpname, x1, x2, zt;
};

// Decodes as UTF-8 because the literals hold Chinese text; the QString then converts to a
// SqlValue.
SqlValue text(const char* s) {
    return QString::fromUtf8(s);
}

// The values a real book ends up with besides the ordinary ones: dates that are empty, NULL, the
// placeholder 100-01-01 or no day at all; weeks across two year ends; empty and NULL names;
// NULL, negative, sub-cent and large amounts; two customers of one name; an exact tie.
std::vector<Record> oddRecords() {
    // Stored as NULL, which is not the same as text(""): the queries use COALESCE to bring the two
    // together.
    const SqlValue none = nullptr;
    return {
        {text("2024-12-29"), text("小美"), text("张伟"), text("13800000001"), text("羽绒服"), 5.0,
         199.9, text("已签收")},
        {text("2024-12-30"), text("小美"), text("张伟"), text("13800000002"), text("羽绒服"), 0.0,
         -50.5, text("退货")},
        {text("2024-12-31"), text("李客服"), text("张伟"), text("13800000001"), text("围巾"), none,
         100.126, text("已签收")},
        {text("2025-01-01"), text("李客服"), text("王芳"), text("13900000000"), text("围巾"), 0.004,
         0.006, text("已签收")},
        {text("2025-01-05"), text("阿强"), text("王芳"), text("13900000000"), text("手套"), 1.25,
         none, text("")},
        {text("2025-01-06"), text(""), text(""), text("13700000000"), text(""), 2.0, 12345678.91,
         none},
        {text("2020-12-28"), none, none, none, text("手套"), none, 10.0, text("已签收")},
        {text("2020-12-31"), text("阿强"), text(""), text(""), text("手套"), 0.0, -0.004,
         text("退货")},
        {text("2021-01-01"), text("阿强"), text("赵六"), text(""), text("帽子"), 0.0, 20.0,
         text("退货")},
        {text("2021-01-03"), text("阿强"), text("赵六"), text(""), text("帽子"), 0.0, 30.0,
         text("退货")},
        {text("2021-01-04"), text("阿强"), text("赵六"), text(""), text("帽子"), 0.0, 40.0,
         text("退货")},
        {text(""), text("小美"), text("钱七"), text("1"), text("帽子"), 1.0, 11.11, text("已签收")},
        {none, text("小美"), text("钱七"), text("1"), text("帽子"), 1.0, 22.22, text("已签收")},
        {text("100-01-01"), text("小美"), text("钱七"), text("1"), text("帽子"), 1.0, 33.33,
         text("已签收")},
        {text("0100-01-01"), text("小美"), text("钱七"), text("1"), text("帽子"), 1.0, 1.0,
         text("已签收")},
        {text("2024-02-30"), text("小美"), text("钱七"), text("1"), text("帽子"), 1.0, 44.44,
         text("已签收")},
        {text("2024-3-7"), text("小美"), text("钱七"), text("1"), text("帽子"), 1.0, 55.55,
         text("已签收")},
        {text("2024-02-29"), text("小美"), text("钱七"), text("1"), text("帽子"), 1.0, 66.66,
         text("已签收")},
        // Two products with the very same figures: the tie goes by their texts.
        {text("2024-06-01"), text("小美"), text("孙八"), text("2"), text("乙款"), 0.0, 500000.0,
         text("已签收")},
        {text("2024-06-01"), text("小美"), text("孙八"), text("2"), text("甲款"), 0.0, 500000.0,
         text("已签收")},
    };
}

// Ordinary trade from a fixed seed: 20 agents, 30 products, 300 customers over two years and a
// quarter, amounts to the cent, some of them negative.
std::vector<Record> ordinaryRecords(int count) {
    // The C++ standard fixes the numbers std::mt19937 gives for a seed, but not those of the
    // library's distributions. Taking the remainder directly therefore gives the same records on
    // every platform.
    std::mt19937 random(19);
    // Each call uses up one random number, so adding, removing or reordering calls changes every
    // record after that point.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::vector<Record> out;
    const QDate first(2023, 1, 1);
    for (int i = 0; i < count; ++i) {
        // One time in four the agent is drawn from all 20, otherwise from the first three, so a
        // few agents hold most of the records.
        const int agent = pick(4) == 0 ? pick(20) : pick(3);
        const int customer = pick(300);
        Record r;
        // Offsets 0 to 819 from 2023-01-01 reach 2025-03-30 at the latest.
        r.ttime = first.addDays(pick(820)).toString(QStringLiteral("yyyy-MM-dd"));
        r.kf = QStringLiteral("客服%1").arg(agent, 2, 10, QLatin1Char('0'));
        // 300 customers share 120 names, so one name has two or three phones: customers 5, 125 and
        // 245 are all 客户5, with phones ending in 005, 125 and 245. Grouping by name alone would
        // merge them.
        r.xm = QStringLiteral("客户%1").arg(customer % 120);
        r.dh = QStringLiteral("139%1").arg(customer, 8, 10, QLatin1Char('0'));
        r.cpname = QStringLiteral("产品%1").arg(pick(30));
        r.x1 = double(pick(5000)) / 100.0;
        // Draws whole cents before dividing, so amounts run from -100.00 to 2999.99.
        r.x2 = double(pick(310000) - 10000) / 100.0;
        r.zt = QStringLiteral("状态%1").arg(pick(5));
        out.push_back(r);
    }
    return out;
}

// One group as the oracle computes it.
struct Expected {
    QString label;
    qint64 records = 0;
    double deductions = 0;
    double amounts = 0;
};

// SQLite's own GROUP BY over the table: what the list's rows must add up to.
std::vector<Expected> oracle(CustomerDatabase& db, const QString& sql) {
    std::vector<Expected> out;
    ResultSet rs = db.query(sql);
    // EXPECT and not ASSERT: a fatal assertion can only stand in a function that returns void.
    EXPECT_FALSE(rs.failed()) << rs.reason().toStdString() << "\n" << sql.toStdString();
    for (; !rs.atEnd(); rs.next())
        out.push_back(
            {rs.readText("label"), rs.readInteger("c"), rs.readDouble("dx"), rs.readDouble("ax")});
    return out;
}

// Both overloads turn money into text at cent precision, so a sum of doubles from SQLite and an
// exact StatsMoney can be compared without the tiny drift of floating-point addition.
QString cents(double v) {
    return formatTotalText(v);
}

QString cents(const StatsMoney& m) {
    return formatPlainCents(m.cents());
}

// Compares group by group at the same index, so a wrong order fails as surely as a wrong sum. The
// grand total of expected amounts must not be zero, as shares are taken of it. A fatal failure
// leaves only this function; the calling test goes on.
void expectSameGroups(const StatsTable& table, const std::vector<Expected>& expected,
                      const Expected& whole, const std::string& what) {
    SCOPED_TRACE(what);
    // Fatal, because the loop below indexes table.groups by the size of expected.
    ASSERT_EQ(table.groups.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const StatsGroup& g = table.groups[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.label.toStdString());
        EXPECT_EQ(table.label(g), e.label);
        EXPECT_EQ(g.figures.records, e.records);
        EXPECT_EQ(cents(g.figures.deductions), cents(e.deductions));
        EXPECT_EQ(cents(g.figures.amounts), cents(e.amounts));
        const std::optional<double> share = amountSharePercent(g.figures, table.total);
        ASSERT_TRUE(share);
        EXPECT_NEAR(*share, e.amounts / whole.amounts * 100.0, 1e-9);
        if (e.records > 0) {
            // The average is rounded to a whole cent, so it may lie up to half a cent from the
            // unrounded quotient; the extra 1e-6 allows for the division in doubles.
            EXPECT_NEAR(double(averageAmountCents(g.figures).value_or(0)),
                        e.amounts / double(e.records) * 100, 0.5 + 1e-6);
        }
    }
}

class SalesStatsOracle : public test::DatabaseFixture {
protected:
    // Runs the base fixture's SetUp first, since the inserts use its db, then writes 20 odd and
    // 1500 ordinary records in one transaction. A fatal failure here makes GoogleTest skip the
    // test body.
    void SetUp() override {
        DatabaseFixture::SetUp();
        ASSERT_TRUE(db.beginTransaction().ok);
        std::vector<Record> all = oddRecords();
        const std::vector<Record> more = ordinaryRecords(1500);
        all.insert(all.end(), more.begin(), more.end());
        for (const Record& r : all) {
            ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, kf, xm, dh, "
                                                  "cpname, x1, x2, zt) VALUES (?,?,?,?,?,?,?,?)"),
                                   {r.ttime, r.kf, r.xm, r.dh, r.cpname, r.x1, r.x2, r.zt})
                            .ok);
        }
        ASSERT_TRUE(db.commitTransaction().ok);
        // 1520 here; it is not updated by a test that inserts more rows of its own.
        records = int(all.size());
    }

    // The list as the window shows it, loaded by the program's own loader.
    void load(const SearchCriteria& bar) {
        host.bar = bar;
        loader.searchMode = bar.searchMode;
        loader.loadCustomerList();
        ASSERT_TRUE(loader.lastSummary().ok) << loader.lastSummary().reason.toStdString();
    }

    // An aggregate without GROUP BY gives exactly one row, even over an empty table, so front()
    // has an element as long as the query succeeds. The result is copied out before the temporary
    // vector is destroyed.
    Expected whole() {
        return oracle(db, QStringLiteral("SELECT '' AS label, COUNT(*) AS c, TOTAL(x1) AS dx, "
                                         "TOTAL(x2) AS ax FROM khlist_tolu"))
            .front();
    }

    CustomerListModel model;
    QuietHost host;
    // Declared after model and host because members are built in order of declaration and
    // destroyed in reverse: the loader is made from both and goes before them.
    ListLoader loader{db, model, host};
    int records = 0;
};

// The trade date as SQLite itself reads it (a day that is no day reads as another one), then
// every period's first day and its label computed with SQLite's date functions; weeks by the
// Thursday that decides their year.
QString timeOracleSql(StatsPeriod period) {
    // 'weekday 4' moves forward to the next Thursday, or stays if the day is one. Going back three
    // days first lands on the Thursday of the same Monday-to-Sunday week: Monday 2024-12-30
    // becomes Friday 12-27, then Thursday 2025-01-02; Sunday 2025-01-05 becomes 2025-01-02 and
    // stays.
    const QString thursday = QStringLiteral("date(d, '-3 days', 'weekday 4')");
    QString key, label;
    switch (period) {
    case StatsPeriod::Day:
        key = QStringLiteral("d");
        label = QStringLiteral("d");
        break;
    case StatsPeriod::Week:
        // The same way to Monday: Sunday 2025-01-05 less six days is Monday 2024-12-30 and stays;
        // Monday 2024-12-30 goes back to Tuesday 12-24 and forward to itself again.
        key = QStringLiteral("date(d, '-6 days', 'weekday 1')");
        // The week number is the Thursday's day of the year, counted in sevens. 2020-12-31 is day
        // 366, and 365 / 7 + 1 is 53 in whole numbers; 2025-01-02 is day 2, which gives week 1.
        label = QStringLiteral("printf('%d年第%d周', strftime('%Y', %1), "
                               "(CAST(strftime('%j', %1) AS INTEGER) - 1) / 7 + 1)")
                    .arg(thursday);
        break;
    case StatsPeriod::Month:
        key = QStringLiteral("date(d, 'start of month')");
        // %d turns the text '03' from strftime into 3, so the label has no leading zero.
        label = QStringLiteral("printf('%d年%d月', strftime('%Y', d), strftime('%m', d))");
        break;
    case StatsPeriod::Quarter:
        // Goes back as many months as the month is into its quarter: for May, (5 - 1) % 3 is 1, so
        // the key is 1 April, and the label's (5 + 2) / 3 is 2.
        key = QStringLiteral("date(d, 'start of month', '-' || "
                             "((CAST(strftime('%m', d) AS INTEGER) - 1) % 3) || ' months')");
        label = QStringLiteral("printf('%d年第%d季度', strftime('%Y', d), "
                               "(CAST(strftime('%m', d) AS INTEGER) + 2) / 3)");
        break;
    case StatsPeriod::Year:
        key = QStringLiteral("date(d, 'start of year')");
        label = QStringLiteral("printf('%d年', strftime('%Y', d))");
        break;
    }
    // A date counts only if SQLite gives it back unchanged: 2024-02-30 comes back as 2024-03-01
    // and is dropped. The length test drops forms such as 2024-3-7, and the placeholder year 100
    // is excluded by name. With no ELSE the rest become NULL, form one group labelled 日期不明, and
    // sort last through "k IS NULL".
    return QStringLiteral(
               "WITH r AS (SELECT CASE WHEN length(ttime) = 10 AND date(ttime, '+0 days') = ttime "
               "AND ttime <> '0100-01-01' THEN ttime END AS d, x1, x2 FROM khlist_tolu) "
               "SELECT %1 AS k, CASE WHEN d IS NULL THEN '日期不明' ELSE %2 END AS label, "
               "COUNT(*) AS c, TOTAL(x1) AS dx, TOTAL(x2) AS ax FROM r "
               "GROUP BY k ORDER BY k IS NULL, k")
        .arg(key, label);
}

// A group's text, "（空）" for an empty one; ties by more records, then by the texts' bytes.
QString groupOracleSql(const char* column) {
    return QStringLiteral("SELECT COALESCE(%1, '') AS k, CASE WHEN COALESCE(%1, '') = '' THEN "
                          "'（空）' ELSE %1 END AS label, COUNT(*) AS c, TOTAL(x1) AS dx, "
                          "TOTAL(x2) AS ax FROM khlist_tolu GROUP BY k ORDER BY ax DESC, c DESC, k")
        .arg(QLatin1String(column));
}

TEST_F(SalesStatsOracle, EveryViewAddsUpAsSqliteGroupsTheTable) {
    load({});
    // load() cannot stop this test by itself; this does, if the list does not hold every record.
    ASSERT_EQ(model.rowCount(), records);
    // compute gives an empty optional when it is called off, so the result is tested before it is
    // used.
    const std::optional<SalesStats> stats = SalesStats::compute(model.snapshot());
    ASSERT_TRUE(stats);
    const Expected all = whole();

    // The totals are the status bar's, to the cent.
    const LoadSummary bar = loader.lastSummary();
    EXPECT_EQ(stats->total().records, bar.rows);
    EXPECT_EQ(cents(stats->total().deductions), cents(bar.deductionSum));
    EXPECT_EQ(cents(stats->total().amounts), cents(bar.amountSum));
    EXPECT_EQ(stats->total().records, all.records);
    EXPECT_EQ(cents(stats->total().amounts), cents(all.amounts));

    for (int p = 0; p < kStatsPeriodCount; ++p) {
        const StatsPeriod period = StatsPeriod(p);
        const StatsTable t = stats->table(StatsView::Time, period);
        // SQLite knows only the periods that have records; the table has every one between.
        StatsTable withRecords = t;
        std::vector<StatsGroup> nonEmpty;
        // Does two things in one pass: collects the groups that have records, and checks that each
        // period follows directly on the one before. The book has no trade between 2021-01-04 and
        // 2023, so that stretch must appear as empty periods.
        for (size_t i = 0; i < t.groups.size(); ++i) {
            const StatsGroup& g = t.groups[i];
            if (g.figures.records > 0)
                nonEmpty.push_back(g);
            // The last group, 日期不明, is not of kind Value and has no place in the calendar, so it
            // is left out of the check.
            if (i + 1 < t.groups.size() && t.groups[i + 1].kind == StatsGroup::Kind::Value) {
                EXPECT_EQ(t.groups[i + 1].firstDay, statsNextPeriod(period, g.firstDay));
            }
        }
        withRecords.groups = StatsGroups(std::move(nonEmpty));
        expectSameGroups(withRecords, oracle(db, timeOracleSql(period)), all,
                         "按时间 " + statsPeriodName(period).toStdString());
    }

    struct Column {
        StatsView view;
        const char* column;
    };
    // These three views group by a single column and share one query; the customer view needs two
    // columns and has its own below.
    for (const Column& c : {Column{StatsView::Agent, "kf"}, Column{StatsView::Product, "cpname"},
                            Column{StatsView::Status, "zt"}}) {
        const std::vector<Expected> groups = oracle(db, groupOracleSql(c.column));
        expectSameGroups(stats->table(c.view), groups, all, statsViewName(c.view).toStdString());
    }

    // A customer is a name with a phone.
    const std::vector<Expected> customers = oracle(
        db, QStringLiteral(
                "SELECT COALESCE(xm, '') AS n, COALESCE(dh, '') AS p, "
                "CASE WHEN COALESCE(xm, '') = '' THEN '（空）' ELSE xm END || "
                "CASE WHEN COALESCE(dh, '') = '' THEN '' ELSE '（' || dh || '）' END AS label, "
                "COUNT(*) AS c, TOTAL(x1) AS dx, TOTAL(x2) AS ax FROM khlist_tolu "
                "GROUP BY n, p ORDER BY ax DESC, c DESC, n, p"));
    expectSameGroups(stats->table(StatsView::Customer), customers, all, "按客户");
}

// More customers than are put in order at once: the first ones at once, the rest when they are
// looked at, in one order with them. Ties of amount and records among names whose first bytes are
// alike go by the whole name, then the phone; amounts past 64 bits of millionths by their value.
TEST_F(SalesStatsOracle, ThousandsOfCustomersComeInOneOrder) {
    ASSERT_TRUE(db.beginTransaction().ok);
    auto add = [&](const QString& name, const QString& phone, double amount) {
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm, dh, x2) "
                                              "VALUES ('2024-05-01', ?, ?, ?)"),
                               {name, phone, amount})
                        .ok);
    };
    std::mt19937 random(7);
    for (int i = 0; i < 2600; ++i) {
        // Nine bytes alike, then a number: the first eight bytes tell nothing apart.
        const QString name =
            i % 13 == 0 ? QStringLiteral("王") : QStringLiteral("客户甲%1").arg(random() % 700);
        const QString phone = QStringLiteral("1%1").arg(random() % 40);
        // Halves only, so that SQLite's floating sums are exact too.
        add(name, phone, double(int(random() % 12) - 2) * 0.5);
    }
    // 30,000,000,000,000 yuan once beat 20,000,000,000,000 in five records.
    add(QStringLiteral("巨额甲"), QString(), 3e13);
    for (int i = 0; i < 5; ++i)
        add(QStringLiteral("巨额乙"), QString(), 4e12);
    ASSERT_TRUE(db.commitTransaction().ok);

    load({});
    const std::optional<SalesStats> stats = SalesStats::compute(model.snapshot());
    ASSERT_TRUE(stats);
    const StatsTable customers = stats->table(StatsView::Customer);
    const std::vector<Expected> expected = oracle(
        db, QStringLiteral(
                "SELECT COALESCE(xm, '') AS n, COALESCE(dh, '') AS p, "
                "CASE WHEN COALESCE(xm, '') = '' THEN '（空）' ELSE xm END || "
                "CASE WHEN COALESCE(dh, '') = '' THEN '' ELSE '（' || dh || '）' END AS label, "
                "COUNT(*) AS c, TOTAL(x1) AS dx, TOTAL(x2) AS ax FROM khlist_tolu "
                "GROUP BY n, p ORDER BY ax DESC, c DESC, n, p"));
    // Guards the test itself: with too few customers, ordering the rest later would not come into
    // play.
    ASSERT_GT(expected.size(), 2000u);
    EXPECT_EQ(customers.label(customers.groups[0]), QStringLiteral("巨额甲"));
    EXPECT_EQ(customers.label(customers.groups[1]), QStringLiteral("巨额乙"));

    // What a chart folds, from the top ones alone, and from past them.
    for (const size_t from : {size_t(0), size_t(50), size_t(1500), expected.size()}) {
        qint64 records = 0;
        StatsMoney amounts; // a double would lose cents beside 5e13
        for (size_t i = from; i < expected.size(); ++i) {
            records += expected[i].records;
            // Each group's sum is taken over as exact money before adding, so the remainder is
            // compared cent for cent.
            amounts.add(StatsMoney::fromValue(expected[i].amounts));
        }
        const StatsFigures rest = customers.groups.figuresFrom(from);
        EXPECT_EQ(rest.records, records) << from;
        EXPECT_EQ(rest.amounts.cents(), amounts.cents()) << from;
    }
    expectSameGroups(customers, expected, whole(), "按客户");
    // Once every customer is in order, the first ones are where they were.
    EXPECT_EQ(customers.label(customers.groups[1]), QStringLiteral("巨额乙"));
    // Puts all groups in order in one go; a table taken afterwards must match the one that was
    // ordered bit by bit.
    stats->completeOrder();
    expectSameGroups(stats->table(StatsView::Customer), expected, whole(), "按客户，排好之后");
}

TEST_F(SalesStatsOracle, OddValuesHaveTheirPlaces) {
    load({});
    const std::optional<SalesStats> stats = SalesStats::compute(model.snapshot());
    ASSERT_TRUE(stats);

    // Empty, NULL, 100-01-01 (either way written), a day that does not exist and a date in
    // another form: seven records without a date, last in time.
    const StatsTable months = stats->table(StatsView::Time, StatsPeriod::Month);
    ASSERT_FALSE(months.groups.empty());
    const StatsGroup& unknown = months.groups.back();
    EXPECT_EQ(unknown.kind, StatsGroup::Kind::NoDate);
    EXPECT_EQ(months.label(unknown), QStringLiteral("日期不明"));
    EXPECT_EQ(unknown.figures.records, 6);
    // 11.11 + 22.22 + 33.33 + 1.00 + 44.44 + 55.55.
    EXPECT_EQ(cents(unknown.figures.amounts), QStringLiteral("167.65"));

    // A week runs Monday to Sunday across the year's end, in the year of its Thursday.
    const StatsTable weeks = stats->table(StatsView::Time, StatsPeriod::Week);
    // Returns a pointer into weeks.groups, to be used only while weeks is alive, or nullptr if no
    // week has that label; the callers assert on it first.
    auto week = [&](const QString& label) -> const StatsGroup* {
        for (const StatsGroup& g : weeks.groups) {
            if (weeks.label(g) == label)
                return &g;
        }
        return nullptr;
    };
    const StatsGroup* first2025 = week(QStringLiteral("2025年第1周"));
    ASSERT_TRUE(first2025);
    EXPECT_EQ(first2025->firstDay, QDate(2024, 12, 30));
    EXPECT_EQ(weeks.detail(*first2025), QStringLiteral("2024-12-30 至 2025-01-05"));
    EXPECT_EQ(weeks.dayRange(*first2025), QStringLiteral("2024-12-30 至 2025-01-05"));
    // The week of Monday 2020-12-28 has its Thursday on 2020-12-31, so its days in January 2021
    // still belong to week 53 of 2020.
    const StatsGroup* last2020 = week(QStringLiteral("2020年第53周"));
    ASSERT_TRUE(last2020);
    EXPECT_EQ(last2020->firstDay, QDate(2020, 12, 28));

    // Every product is its own group; the exact tie goes by the products' texts.
    const StatsTable products = stats->table(StatsView::Product);
    // 30 ordinary products and seven from the odd records: six named ones and the empty name.
    EXPECT_EQ(products.groups.size(), 37u);
    for (const StatsGroup& g : products.groups)
        EXPECT_NE(g.kind, StatsGroup::Kind::Other);
    // Both products have one record of 500,000.00, so only the text decides. In UTF-8 乙 begins
    // with byte E4 and 甲 with E7, so 乙款 comes first.
    const auto tie =
        std::find_if(products.groups.begin(), products.groups.end(), [&](const StatsGroup& g) {
            return products.label(g) == QStringLiteral("乙款");
        });
    ASSERT_NE(tie, products.groups.end());
    // Checked before tie + 1 is read, in case 乙款 is the last group.
    ASSERT_NE(tie + 1, products.groups.end());
    EXPECT_EQ(products.label(*(tie + 1)), QStringLiteral("甲款"));
    // An empty agent and a NULL one are the same "（空）".
    const StatsTable agents = stats->table(StatsView::Agent);
    int empty = 0;
    // Adds up records, not groups: one record has an empty agent and one has NULL.
    for (const StatsGroup& g : agents.groups)
        empty += g.kind == StatsGroup::Kind::Empty ? int(g.figures.records) : 0;
    EXPECT_EQ(empty, 2);
}

TEST_F(SalesStatsOracle, ASearchResultIsCountedAsTheListHoldsIt) {
    SearchCriteria bar;
    bar.searchMode = SearchMode::Search;
    bar.fieldChoice = QStringLiteral("客户姓名");
    bar.searchText = QStringLiteral("张");
    bar.dateJoin = QStringLiteral("并且");
    bar.dateFrom = QDate(2024, 1, 1);
    bar.dateTo = QDate(2024, 12, 31);
    load(bar);
    // Only the three 张伟 records at the end of December 2024 match; the ordinary names all begin
    // with 客户.
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(describeListScope(loader.listCriteria(), model.rowCount()),
              QStringLiteral("搜索结果：客户姓名 包含 张，2024-01-01 至 2024-12-31，共 3 个记录"));

    // What the list takes out afterwards does not change a count already begun.
    const CustomerListSnapshot rows = model.snapshot();
    model.removeRowAt(0);
    const std::optional<SalesStats> stats = SalesStats::compute(rows);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->total().records, 3);
    // 199.90 - 50.50 + 100.126 is 249.526, rounded once at the end.
    EXPECT_EQ(cents(stats->total().amounts), QStringLiteral("249.53"));
    // Two 张伟 with different phones stay two; 张伟 with the same phone is one.
    const StatsTable customers = stats->table(StatsView::Customer);
    ASSERT_EQ(customers.groups.size(), 2u);
    // Larger amount first: 199.90 + 100.126 under the first phone, -50.50 under the second.
    EXPECT_EQ(customers.label(customers.groups[0]), QStringLiteral("张伟（13800000001）"));
    EXPECT_EQ(customers.groups[0].figures.records, 2);
    EXPECT_EQ(customers.label(customers.groups[1]), QStringLiteral("张伟（13800000002）"));

    // A count that is called off gives nothing.
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(SalesStats::compute(model.snapshot(), &cancel));
}

TEST(SalesStats, AnEmptyListHasOnlyItsZeroTotals) {
    const CustomerListModel empty;
    const std::optional<SalesStats> stats = SalesStats::compute(empty.snapshot());
    ASSERT_TRUE(stats);
    for (int v = 0; v < kStatsViewCount; ++v) {
        const StatsTable t = stats->table(StatsView(v));
        EXPECT_TRUE(t.groups.empty());
        EXPECT_EQ(t.total.records, 0);
        // With a total of zero and no records there is nothing to divide by, so share and average
        // are absent rather than 0.
        EXPECT_FALSE(amountSharePercent(t.total, t.total));
        EXPECT_FALSE(averageAmountCents(t.total));
    }
}

// The time view fills the empty periods of the book's own span only: a far-off date (a
// spreadsheet's day 0, a mistyped year) is listed in its place in time, with no empty periods
// towards it, however far it is.
TEST(SalesStats, FarOffTradeDatesAreListedButNotFilledTowards) {
    struct Case {
        const char* what;
        std::vector<const char*> dates;
        QDate first, last; // the span filled
    };
    std::vector<const char*> strewn; // every nine years, a record: no gap is long
    // Owns the texts that strewn points into, so it must live as long as the cases are in use. The
    // pointers are taken in a second loop, once the vector has stopped growing.
    std::vector<QByteArray> strewnTexts;
    for (int year = 1010; year <= 9983; year += 9)
        strewnTexts.push_back(QByteArray::number(year) + "-06-01");
    for (const QByteArray& t : strewnTexts)
        strewn.push_back(t.constData());
    // Together the cases bound the gap that parts the book: dates nine years apart still hang
    // together, while eleven years split them. Of the parts, the one with more records is filled,
    // and the later one if they are equal. For the strewn dates, 9884 to 9983 is 99 years and
    // holds twelve dates; a thirteenth would need 108.
    const Case cases[] = {
        {"the book", {"2024-01-10", "2024-03-05", "2024-03-20"}, {2024, 1, 10}, {2024, 3, 20}},
        {"day 0 and the year 9999",
         {"1899-12-30", "2024-01-10", "2024-03-05", "2024-03-20", "9999-12-31", "100-01-01"},
         {2024, 1, 10},
         {2024, 3, 20}},
        {"a pause of eight years",
         {"2016-05-01", "2024-01-10", "2024-03-20"},
         {2016, 5, 1},
         {2024, 3, 20}},
        {"eleven years before",
         {"2013-01-01", "2024-01-10", "2024-03-20"},
         {2024, 1, 10},
         {2024, 3, 20}},
        {"the part with more records",
         {"2000-01-01", "2000-02-01", "2001-01-01", "2024-01-10", "2024-03-20"},
         {2000, 1, 1},
         {2001, 1, 1}},
        {"the later of two alike",
         {"2000-01-01", "2000-02-01", "2024-01-10", "2024-03-20"},
         {2024, 1, 10},
         {2024, 3, 20}},
        // A century at most: the latest that holds the most of them (twelve).
        {"strewn over nine thousand years", strewn, {9884, 6, 1}, {9983, 6, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<test::StatsRow> rows;
        for (const char* d : c.dates)
            rows.push_back({.date = d, .amount = "1"});
        CustomerListModel list;
        test::fillList(list, rows);
        const std::optional<SalesStats> stats = SalesStats::compute(list.snapshot());
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->firstDay(), c.first);
        EXPECT_EQ(stats->lastDay(), c.last);
        for (int p = 0; p < kStatsPeriodCount; ++p) {
            const StatsPeriod period = StatsPeriod(p);
            const StatsTable t = stats->table(StatsView::Time, period);
            SCOPED_TRACE(statsPeriodName(period).toStdString());
            // The span's periods, then each far-off period with records once, and 日期不明.
            qint64 records = 0;
            int within = 0;
            // An invalid QDate sorts before every valid one, so the first group passes the check.
            QDate previous;
            for (const StatsGroup& g : t.groups) {
                records += g.figures.records;
                if (g.kind == StatsGroup::Kind::NoDate)
                    continue;
                EXPECT_GT(g.firstDay, previous);
                previous = g.firstDay;
                // Compares starts of periods, not the dates themselves: the year 2024 starts on
                // 01-01, before a first trade on 01-10, and still belongs to the span.
                const bool inside = g.firstDay >= statsPeriodStart(period, c.first) &&
                                    g.firstDay <= statsPeriodStart(period, c.last);
                // Kind Value is kept for periods of the filled span; a far-off period must have
                // another kind, and must have records to be listed at all.
                EXPECT_EQ(g.kind == StatsGroup::Kind::Value, inside) << t.label(g).toStdString();
                if (inside)
                    ++within;
                else
                    EXPECT_GT(g.figures.records, 0) << t.label(g).toStdString();
            }
            // Every record is in exactly one group, those without a date included.
            EXPECT_EQ(records, qint64(c.dates.size()));
            // Counts the span's periods independently. For the first case by month that is
            // January, February and March 2024, though February has no trade.
            int periods = 0;
            for (QDate d = statsPeriodStart(period, c.first); d <= c.last;
                 d = statsNextPeriod(period, d))
                ++periods;
            EXPECT_EQ(within, periods);
        }
    }
}

TEST(SalesStats, TradeDatesAreDaysInTheStoredForm) {
    struct Case {
        const char* cell;
        QDate date;
    };
    // An empty QDate means the cell must be refused: days that do not exist, other separators or
    // lengths, a leading space, a time after the date, digits that are not ASCII, and both
    // spellings of the placeholder.
    const Case cases[] = {
        {"2024-03-07", QDate(2024, 3, 7)},
        {"2024-02-29", QDate(2024, 2, 29)},
        {"", {}},
        {"100-01-01", {}},
        {"0100-01-01", {}},
        {"2023-02-29", {}},
        {"2024-13-01", {}},
        {"2024-3-7", {}},
        {"2024/03/07", {}},
        {"2024-03-07 10:00:00", {}},
        {" 2024-03-07", {}},
        {"２０２４-03-07", {}},
    };
    for (const Case& c : cases) {
        const std::optional<QDate> got = statsTradeDate(QByteArrayView(c.cell));
        EXPECT_EQ(got.value_or(QDate()), c.date) << c.cell;
    }
}

TEST(StatsText, FiguresReadAsTheStatusBarsWithSeparators) {
    struct Case {
        double value;
        const char* money;
    };
    // -0.001 must lose its minus sign when it rounds to zero, and separators start at 1,000, not
    // at 999.
    const Case cases[] = {
        {0, "0.00"},
        {100.126, "100.13"},
        {-1234.5, "-1,234.50"},
        {999, "999.00"},
        {1000, "1,000.00"},
        {1234567.891, "1,234,567.89"},
        {-0.001, "0.00"},
        {12345678.91, "12,345,678.91"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatStatsMoney(c.value), QString::fromUtf8(c.money)) << c.value;
    EXPECT_EQ(formatStatsCount(1000000), QStringLiteral("1,000,000"));
    EXPECT_EQ(formatStatsCount(-12), QStringLiteral("-12"));
    EXPECT_EQ(formatStatsShare(12.3456), QStringLiteral("12.35%"));
    // A share that is not zero but would round to 0.00% is shown as a bound, so that it differs
    // from a true zero; a share that does not exist is a dash.
    EXPECT_EQ(formatStatsShare(0.001), QStringLiteral("<0.01%"));
    EXPECT_EQ(formatStatsShare(-0.001), QStringLiteral(">-0.01%"));
    EXPECT_EQ(formatStatsShare(0.0), QStringLiteral("0.00%"));
    EXPECT_EQ(formatStatsShare(std::nullopt), QStringLiteral("—"));
    EXPECT_EQ(formatAxisNumber(1500000, 0), QStringLiteral("1,500,000"));
    EXPECT_EQ(formatAxisNumber(-2.5, 1), QStringLiteral("-2.5"));
}

TEST(StatsText, AxisTicksAreRoundAndTakeInEveryValue) {
    // Includes ranges that do not touch zero, such as 13 to 17 and -5000 to -20, and one with no
    // width at all, which must still give a usable step.
    const std::pair<double, double> ranges[] = {
        {0, 95}, {-30, 95}, {0, 0}, {0, 0.37}, {-5000, -20}, {0, 1.2e7}, {13, 17}, {0, 1e-3},
    };
    for (const auto& [low, high] : ranges) {
        double first = 0, last = 0, step = 0;
        niceAxisRange(low, high, 5, &first, &last, &step);
        SCOPED_TRACE(std::to_string(low) + " .. " + std::to_string(high));
        EXPECT_LE(first, std::min(low, 0.0));
        EXPECT_GE(last, std::max(high, 0.0));
        // Five steps are asked for, but any whole number from 1 to 10 is accepted, as a round step
        // rarely fits exactly.
        const double steps = (last - first) / step;
        EXPECT_NEAR(steps, std::round(steps), 1e-6);
        EXPECT_GE(std::round(steps), 1);
        EXPECT_LE(std::round(steps), 10);
        // The lower end is a whole multiple of the step, so one of the ticks falls on zero.
        EXPECT_NEAR(first / step, std::round(first / step), 1e-6);
        // Scales the step to between 1 and 10: 20 gives 2 and 0.25 gives 2.5. Only 1, 2, 2.5 and 5
        // count as round.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                    std::abs(mantissa - 2.5) < 1e-9 || std::abs(mantissa - 5) < 1e-9)
            << mantissa;
    }
}

TEST(StatsText, AnAxisFollowsTheData) {
    struct Case {
        double low, high;
        double lowest, highest; // the ends must lie within these
    };
    // The ends are not required to be whole steps here. -0.33 beside 5,000,000 may take the axis
    // down to -1 at most, whereas -300,000 is large enough to allow an end at -1,000,000.
    const Case cases[] = {
        // A status of -0.33 beside millions: a small margin below 0, not a step of millions.
        {-0.33, 5e6, -1, 6e6},
        {-5e6, 0.33, -6e6, 1},
        {-0.33, 0.5, -0.5, 0.61},
        {-3e5, 5e6, -1e6, 6e6},
    };
    for (const Case& c : cases) {
        double first = 0, last = 0, step = 0;
        niceAxisRange(c.low, c.high, 5, &first, &last, &step);
        SCOPED_TRACE(std::to_string(c.low) + " .. " + std::to_string(c.high));
        EXPECT_LE(first, c.low);
        EXPECT_GE(last, c.high);
        EXPECT_GE(first, c.lowest);
        EXPECT_LE(last, c.highest);
    }
}

TEST(StatsText, ASmallShareIsWrittenOneWay) {
    // Below 0.005 on either side of zero, two decimals would show 0.00; 0.006 rounds to 0.01 and
    // is written normally.
    for (const double tiny : {0.001, 0.004999, -0.001, -0.004999})
        EXPECT_TRUE(isTinyShare(tiny)) << tiny;
    EXPECT_EQ(formatStatsShare(-0.004999), QStringLiteral(">-0.01%"));
    EXPECT_EQ(formatStatsShare(0.006), QStringLiteral("0.01%"));
    EXPECT_FALSE(isTinyShare(0));
    EXPECT_FALSE(isTinyShare(0.006));
}

TEST(SalesStats, SumsAreExactCentsRoundedHalfAwayFromZero) {
    // 14 records of 1,405.25 (100.375 each), added as doubles, come to a hair under it
    // (1405.2499999999995): their average was rounded to 100.37.
    CustomerListModel list;
    // 13 times 100.37 plus 100.44 is 1,405.25. Divided by 14 that is 10037.5 cents, and the half
    // goes up to 10038.
    std::vector<test::StatsRow> rows(14, {.agent = "甲", .amount = "100.37"});
    rows[0].amount = "100.44";
    rows.push_back({.agent = "乙", .amount = "-0.015"});
    // 0.004 and 0.001 each round to nothing, but their sum of 0.005 is half a cent and becomes 1:
    // rounding must come after adding.
    rows.push_back({.agent = "丙", .amount = "0.004"});
    rows.push_back({.agent = "丙", .amount = "0.001"});
    test::fillList(list, rows);
    const std::optional<SalesStats> stats = SalesStats::compute(list.snapshot());
    ASSERT_TRUE(stats);
    const StatsTable agents = stats->table(StatsView::Agent);
    ASSERT_EQ(agents.groups.size(), 3u);
    EXPECT_EQ(agents.groups[0].figures.amounts.cents(), 140525);
    EXPECT_EQ(averageAmountCents(agents.groups[0].figures), 10038);
    EXPECT_EQ(agents.groups[1].figures.amounts.cents(), 1);  // 0.005
    // -1.5 cents goes to -2, away from zero, and the negative sum puts this agent last.
    EXPECT_EQ(agents.groups[2].figures.amounts.cents(), -2); // -0.015
    EXPECT_EQ(averageAmountCents(agents.groups[2].figures), -2);
    // Amounts written with an exponent are read as numbers, and text that is no number counts as
    // zero.
    EXPECT_EQ(StatsMoney::fromText("1e+15").cents(), 100000000000000000);
    EXPECT_EQ(StatsMoney::fromText("1.5e-05").cents(), 0);
    EXPECT_EQ(StatsMoney::fromText("abc").cents(), 0);
}

TEST(SalesStats, CustomersAreGroupedByTheirNormalForm) {
    struct Case {
        const char* text;
        const char* normal; // nullptr: the text is its own normal form
    };
    const Case cases[] = {
        {"张伟", nullptr},
        {"ABC商贸", nullptr},
        {"ＡＢＣ商贸", "ABC商贸"},
        {"王小明 ", "王小明"},
        {" 王小明", "王小明"},
        {"１３８００", "13800"},
        {"13800000004 ", "13800000004"},
        {"　李雷　", "李雷"},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        QByteArray out;
        // Returns whether the normal form differs from the text, and out is read only in that
        // case. The cases cover full-width letters and digits turned into ASCII, and spaces
        // trimmed at both ends, the ideographic space among them.
        const bool moves = customerNormalForm(QByteArrayView(c.text), &out);
        EXPECT_EQ(moves, c.normal != nullptr) << c.text;
        if (c.normal) {
            EXPECT_EQ(out, QByteArray(c.normal)) << c.text;
        }
    }
}

TEST(ListScope, SaysWhatTheListIsInTheSearchBarsWords) {
    struct Case {
        SearchMode mode;
        const char* field;
        const char* text;
        const char* join;
        const char* expected;
    };
    // The join decides how the dates appear: 并且 adds them after a comma, 或者 adds them with 或, and
    // 忽略 leaves them out. In mode All the field, text and dates are all passed over, and an empty
    // search text is shown as “” so that the sentence does not break off.
    const Case cases[] = {
        {SearchMode::All, "客户姓名", "张", "并且", "所有记录，共 7 个记录"},
        {SearchMode::Search, "客户姓名", "张", "并且",
         "搜索结果：客户姓名 包含 张，2024-01-01 至 2024-12-31，共 7 个记录"},
        {SearchMode::Search, "客户姓名", "张", "忽略", "搜索结果：客户姓名 包含 张，共 7 个记录"},
        {SearchMode::Search, "产品名称", "围巾", "或者",
         "搜索结果：产品名称 包含 围巾，或 2024-01-01 至 2024-12-31，共 7 个记录"},
        // With no field the date range is the search, whatever the join.
        {SearchMode::Search, "无", "张", "忽略", "搜索结果：2024-01-01 至 2024-12-31，共 7 个记录"},
        {SearchMode::Search, "联系电话", "", "忽略", "搜索结果：联系电话 包含 “”，共 7 个记录"},
    };
    for (const Case& c : cases) {
        SearchCriteria criteria;
        criteria.searchMode = c.mode;
        criteria.fieldChoice = QString::fromUtf8(c.field);
        criteria.searchText = QString::fromUtf8(c.text);
        criteria.dateJoin = QString::fromUtf8(c.join);
        criteria.dateFrom = QDate(2024, 1, 1);
        criteria.dateTo = QDate(2024, 12, 31);
        EXPECT_EQ(describeListScope(criteria, 7), QString::fromUtf8(c.expected));
    }
    // Sets no dates and no join, and the text then names no range. It is the only case that sets
    // matchMode; the table above relies on its default reading as 包含.
    SearchCriteria notContaining;
    notContaining.searchMode = SearchMode::Search;
    notContaining.fieldChoice = QStringLiteral("签收状态");
    notContaining.matchMode = QStringLiteral("不包含");
    notContaining.searchText = QStringLiteral("退货");
    EXPECT_EQ(describeListScope(notContaining, 0),
              QStringLiteral("搜索结果：签收状态 不包含 退货，共 0 个记录"));
}

} // namespace
} // namespace qh
