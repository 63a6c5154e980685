#include "base/app_paths.h"
#include "db/customer_database.h"
#include "list/pinyin_function.h"
#include "list/search_statement.h"

#include "base/number_text.h"
#include "db/schema.h"
#include "qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace qh {
namespace {

// Twelve records chosen for the edge cases: equal trade dates (ties by id), a record without a
// date, NULL columns, quotes, %, an empty (not NULL) remark, ASCII letters, amounts that repeat.
struct FixtureRow {
    qint64 id;
    std::optional<const char*> ttime, kf, xm, dz, zt, bs;
    std::optional<double> x1, x2;
};

const FixtureRow kRows[] = {
    // id, ttime, kf, xm, dz, zt, bs, x1, x2
    {1, "2018-03-05", "小王", "张三", "北京市朝阳区", "已签收", "老客户", 12.5, 100},
    {2, "2018-12-31", "小李", "李四", "上海市浦东新区", "未签收", {}, 0, 250.5},
    {3, "2019-01-01", "小王", "张伟", "O'Brien街", "已签收", "100%纯棉", 12.5, 80},
    {4, "2017-12-31", "小张", "王五", "广州市", "退货", {}, 3, 999.99},
    {5, "2018-06-15", {}, "张", {}, {}, {}, {}, {}},
    {6, "2018-06-15", "小李", "赵六", "深圳市", "已签收", "加急", 7.25, 60},
    {7, {}, {}, "孙七", {}, {}, {}, {}, 1.5},
    {8, "2020-02-29", "小王", "O'Neil", "杭州市", "未签收", "含'引号", 1, 10},
    {9, "2016-01-01", "小李", "50%折扣", "成都市", "已签收", "打5折", 0.5, 5},
    {10, "2018-01-01", "小张", "小张三", "武汉市", "已签收", "", 12.5, 70},
    {11, "2021-07-07", "小王", "abc", "南京市", "已签收", "ABC", 2, 20},
    {12, "2018-06-15", "小李", "钱八", "西安市", "未签收", {}, 12.50, 30},
};

const std::array<const char*, 13> kBaseTitles = {
    "序号",     "交易日期", "客服", "编号", "客户姓名", "联系电话", "通讯地址",
    "产品名称", "扣减",     "金额", "单号", "状态",     "备注"};

class SearchStatementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp = new QTemporaryDir;
        const AppPaths paths = AppPaths::fromProgramFolder(tmp->path());
        ensureDatabaseFile(paths);
        db = new CustomerDatabase;
        ASSERT_TRUE(db->open(paths.databaseFile, false).ok);
        auto text = [](const std::optional<const char*>& v) -> SqlValue {
            return v ? SqlValue(QString::fromUtf8(*v)) : SqlValue(nullptr);
        };
        auto number = [](const std::optional<double>& v) -> SqlValue {
            return v ? SqlValue(*v) : SqlValue(nullptr);
        };
        ASSERT_TRUE(db->beginTransaction());
        for (const FixtureRow& r : kRows) {
            ASSERT_TRUE(db->execute(
                QStringLiteral(
                    "INSERT INTO khlist_tolu (id, ttime, kf, bh, xm, dh, dz, cpname, x1, "
                    "x2, kddh, zt, bs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {r.id, text(r.ttime), text(r.kf), QStringLiteral("B%1").arg(r.id), text(r.xm),
                 QStringLiteral("1380000%1").arg(r.id, 4, 10, QLatin1Char('0')), text(r.dz),
                 QStringLiteral("面膜"), number(r.x1), number(r.x2), nullptr, text(r.zt),
                 text(r.bs)}));
        }
        ASSERT_TRUE(db->commitTransaction());
    }
    static void TearDownTestSuite() {
        delete db;
        delete tmp;
    }

    // The ids the statement yields, in order; nothing when it is not to run.
    static std::vector<qint64> run(const SearchStatement& st) {
        std::vector<qint64> ids;
        if (st.matchesNothing)
            return ids;
        if (st.usesPinyin)
            ensurePinyinFunction(*db);
        ResultSet rs = db->query(st.sql, st.values);
        EXPECT_FALSE(rs.failed()) << rs.errorText().toStdString();
        for (; !rs.atEnd(); rs.next())
            ids.push_back(rs.integer64At(rs.columnIndex("id")));
        return ids;
    }

    static QTemporaryDir* tmp;
    static CustomerDatabase* db;
};

QTemporaryDir* SearchStatementTest::tmp = nullptr;
CustomerDatabase* SearchStatementTest::db = nullptr;

SearchCriteria search(const char* field, const char* mode, const char* text,
                      const char* join = "忽略", QDate from = QDate(2018, 1, 1),
                      QDate to = QDate(2018, 12, 31)) {
    SearchCriteria c;
    c.searchMode = SearchMode::Search;
    c.fieldChoice = QString::fromUtf8(field);
    c.matchMode = QString::fromUtf8(mode);
    c.searchText = QString::fromUtf8(text);
    c.dateJoin = QString::fromUtf8(join);
    c.dateFrom = from;
    c.dateTo = to;
    return c;
}

SearchCriteria showAll() {
    return SearchCriteria{};
}

SearchCriteria sorted(SearchCriteria c, int column, bool ascending) {
    c.sortColumn = column;
    c.sortAscending = ascending;
    return c;
}

SearchCriteria plainly(SearchCriteria c) {
    c.matchPinyin = false;
    return c;
}

SearchCriteria withMode(SearchCriteria c, SearchMode mode) {
    c.searchMode = mode;
    return c;
}

struct Case {
    const char* what;
    SearchCriteria criteria;
    std::vector<qint64> ids;
    bool matchesNothing = false;
};

TEST_F(SearchStatementTest, RowsOrderAndScopeForEachSearch) {
    const std::vector<qint64> all = {11, 8, 3, 2, 12, 6, 5, 1, 10, 4, 9, 7};
    const Case cases[] = {
        {"start-up: newest date first, ties by newest id, undated last", showAll(), all},
        {"show-all drops a field that would match nothing",
         withMode(search("扣减", "包含", "12,5"), SearchMode::All), all},
        {"show-all drops field and date conditions",
         withMode(search("客户姓名", "包含", "张", "并且"), SearchMode::All), all},
        {"无 with 忽略 still applies the date range",
         search("无", "包含", "", "忽略"),
         {2, 12, 6, 5, 1, 10}},
        {"无 with 或者 joins the date range by AND",
         search("无", "包含", "张", "或者"),
         {2, 12, 6, 5, 1, 10}},
        {"name contains 张", search("客户姓名", "包含", "张"), {3, 5, 1, 10}},
        {"name contains 张 and traded in 2018",
         search("客户姓名", "包含", "张", "并且"),
         {5, 1, 10}},
        {"name contains 张 or traded in 2018",
         search("客户姓名", "包含", "张", "或者"),
         {3, 2, 12, 6, 5, 1, 10}},
        {"name does not contain 张",
         search("客户姓名", "不包含", "张"),
         {11, 8, 2, 12, 6, 4, 9, 7}},
        {"remark does not contain: NULL remarks are in neither result",
         search("备注", "不包含", "引号"),
         {11, 3, 6, 1, 10, 9}},
        {"remark contains", search("备注", "包含", "引号"), {8}},
        {"agent does not contain: NULL agents left out",
         search("客服", "不包含", "小王"),
         {2, 12, 6, 10, 4, 9}},
        {"status contains", search("签收状态", "包含", "未"), {8, 2, 12}},
        {"deduction equals 12.5", search("扣减", "包含", "12.5"), {3, 12, 1, 10}},
        {"deduction with sign and exponent", search("扣减", "包含", "+1.25e1"), {3, 12, 1, 10}},
        {"deduction differs from 12.5: NULLs left out",
         search("扣减", "不包含", "12.5"),
         {11, 8, 2, 6, 4, 9}},
        {"amount equals 100", search("金额", "包含", "100"), {1}},
        {"number field with a comma", search("扣减", "包含", "12,5"), {}, true},
        {"number field empty", search("扣减", "包含", ""), {}, true},
        {"number field with a space", search("金额", "不包含", " 100"), {}, true},
        {"number field with letters and 或者 still matches nothing",
         search("金额", "包含", "abc", "或者"),
         {},
         true},
        {"empty text contains: every non-NULL remark",
         search("备注", "包含", ""),
         {11, 8, 3, 6, 1, 10, 9}},
        {"empty text does not contain: none", search("备注", "不包含", ""), {}},
        {"dateFrom after dateTo matches no date",
         search("无", "包含", "", "忽略", QDate(2018, 12, 31), QDate(2018, 1, 1)),
         {}},
        {"dateFrom after dateTo with 并且",
         search("客户姓名", "包含", "张", "并且", QDate(2018, 12, 31), QDate(2018, 1, 1)),
         {}},
        {"one-day range is inclusive",
         search("无", "包含", "", "忽略", QDate(2018, 6, 15), QDate(2018, 6, 15)),
         {12, 6, 5}},
        {"quote in the name", search("客户姓名", "包含", "O'"), {8}},
        {"quote alone in the address", search("通讯地址", "包含", "'"), {3}},
        {"% keeps its LIKE meaning", search("客户姓名", "包含", "张%三"), {1, 10}},
        {"_ keeps its LIKE meaning", search("客户姓名", "包含", "张_"), {3, 1, 10}},
        {"% as the text itself", search("客户姓名", "包含", "50%"), {9}},
        {"LIKE ignores ASCII case", search("客户姓名", "包含", "ABC"), {11}},
        {"letters also match the pinyin initials", search("客户姓名", "包含", "zs"), {1, 10}},
        {"and the full pinyin, any case", search("客户姓名", "包含", "ZhangSan"), {1, 10}},
        {"不包含 leaves out what the pinyin finds",
         search("客户姓名", "不包含", "zs"),
         {11, 8, 3, 2, 12, 6, 5, 4, 9, 7}},
        {"a letter query asked to match plainly", plainly(search("客户姓名", "包含", "zs")), {}},
        {"an unknown field gives no field condition", search("", "包含", "zzz"), all},
        {"sort by 金额 descending, NULL last",
         sorted(showAll(), 10, false),
         {4, 2, 1, 3, 10, 6, 12, 11, 8, 9, 7, 5}},
        {"sort by 金额 ascending, NULL first",
         sorted(showAll(), 10, true),
         {5, 7, 9, 8, 11, 12, 6, 10, 3, 1, 2, 4}},
        {"sort by 序号 ascending",
         sorted(showAll(), 1, true),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"sort by 序号 descending",
         sorted(showAll(), 1, false),
         {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"a search keeps the sort",
         sorted(search("客户姓名", "包含", "张"), 1, true),
         {1, 3, 5, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SearchStatement st = buildSearchStatement(c.criteria);
        EXPECT_EQ(st.matchesNothing, c.matchesNothing);
        EXPECT_EQ(run(st), c.ids);
        EXPECT_EQ(st.scopeLabel, c.criteria.searchMode == SearchMode::All
                                     ? QStringLiteral("所有记录")
                                     : QStringLiteral("搜索结果"));
    }
}

TEST_F(SearchStatementTest, TitlesCarryTheArrowOfTheSortedColumnOnly) {
    struct TitleCase {
        int column;
        bool ascending;
        const char* arrow;
    };
    // The header clicks on 金额: first descending, then ascending; then another column.
    const TitleCase cases[] = {{0, false, nullptr}, {0, true, nullptr}, {10, false, " ↓"},
                               {10, true, " ↑"},    {5, false, " ↓"},   {1, true, " ↑"},
                               {13, false, " ↓"}};
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.column);
        for (SearchMode mode : {SearchMode::All, SearchMode::Search}) {
            SearchCriteria criteria =
                sorted(search("客户姓名", "包含", "张"), c.column, c.ascending);
            criteria.searchMode = mode;
            const SearchStatement st = buildSearchStatement(criteria);
            for (int i = 1; i <= 13; ++i) {
                QString expected = QString::fromUtf8(kBaseTitles[i - 1]);
                if (i == c.column)
                    expected += QString::fromUtf8(c.arrow);
                EXPECT_EQ(st.titles[i - 1], expected) << "column " << i;
            }
        }
    }
}

TEST_F(SearchStatementTest, SortingATextColumnOrdersByItsText) {
    // 客户姓名 descending: by the column alone (SQLite's binary order of UTF-8).
    const SearchStatement st = buildSearchStatement(sorted(showAll(), 5, false));
    QStringList names;
    for (ResultSet rs = db->query(st.sql, st.values); !rs.atEnd(); rs.next())
        names << rs.readText("xm");
    QStringList expected = names;
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() > b.toUtf8(); });
    EXPECT_EQ(names.size(), 12);
    EXPECT_EQ(names, expected);
}

TEST(ParseDecimalNumber, AcceptsPlainDecimalsOnly) {
    struct NumberCase {
        const char* text;
        std::optional<double> value;
    };
    const NumberCase cases[] = {
        {"12.5", 12.5}, {"-3", -3.0}, {"+0.25", 0.25}, {"1e3", 1000.0}, {"2.5E-1", 0.25},
        {"12,5", {}},   {"", {}},     {" 1", {}},      {"1 ", {}},      {"abc", {}},
        {"1e", {}},     {"0x10", {}}, {"--1", {}},     {"１２", {}}, // full-width digits
    };
    for (const NumberCase& c : cases) {
        double v = -999;
        const bool ok = parseDecimalNumber(QString::fromUtf8(c.text), &v);
        EXPECT_EQ(ok, c.value.has_value()) << c.text;
        if (ok && c.value) {
            EXPECT_EQ(v, *c.value) << c.text;
        }
    }
}

} // namespace
} // namespace qh
