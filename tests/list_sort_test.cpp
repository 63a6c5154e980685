#include "list/chinese_collation.h"
#include "list/customer_list_model.h"
#include "list/list_sort.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace qh {
namespace {

// One list row by the columns a test cares about; the rest stays empty.
struct Row {
    QString date, agent, name, address;
    QString deduction = QStringLiteral("0");
};

// A list holding the rows in the given order, ids 1.. and running numbers as a load writes them.
void fill(CustomerListModel& model, const std::vector<Row>& rows) {
    model.clearRows();
    RowBatch batch;
    std::vector<QByteArray> keep;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::array<QByteArray, RowBatch::kColumns> cells;
        cells[0] = QByteArray::number(qint64(i + 1));
        cells[1] = QByteArray::number(qint64(i + 1));
        cells[2] = rows[i].date.toUtf8();
        cells[3] = rows[i].agent.toUtf8();
        cells[5] = rows[i].name.toUtf8();
        cells[7] = rows[i].address.toUtf8();
        cells[9] = rows[i].deduction.toUtf8();
        std::array<QByteArrayView, RowBatch::kColumns> views;
        for (int c = 0; c < RowBatch::kColumns; ++c)
            views[size_t(c)] = cells[size_t(c)];
        batch.appendRow(views);
    }
    model.appendBatch(batch);
}

QStringList column(const CustomerListModel& model, int c) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.cellText(r, c);
    return out;
}

// A header click as the loader carries it out, done here on the calling thread.
void sortBy(CustomerListModel& model, int c, bool ascending) {
    model.applyOrder(sortListRows(model.snapshot(), c, ascending, model.sortKeys()));
}

std::vector<Row> named(const QStringList& names) {
    std::vector<Row> rows;
    for (const QString& n : names)
        rows.push_back({{}, {}, n, {}});
    return rows;
}

TEST(PinyinOrder, NamesComeOutAsAPersonOrdersThem) {
    // Ordered by hand: empty first; digits and Latin letters before Chinese as a spreadsheet
    // puts them (digit by digit, letter case not counted); Chinese by pinyin as a dictionary
    // orders the syllables (lu, lü, luan, lüe, luo); 重庆 read chongqing, 〇 read ling; rare
    // characters of names (靐 bing, 龘 da, 堃 kun, 淼 miao, 喆 zhe) in their place; a character
    // without any known reading last.
    const QStringList byHand = {
        "",     "007",    "10号", "123",    "9号",  "alice", "A股", "Bob",  "Zoe",  "阿强",
        "白斌", "靐",     "陈七", "重庆",   "储蓄", "龘",    "堃",  "乐山", "李四", "〇号",
        "刘备", "卢俊义", "吕布", "乱码",   "略知", "罗成",  "淼",  "牛奶", "女士", "王五",
        "行李", "银行",   "张三", "张三丰", "赵六", "喆",    "𠀀",
    };
    // Given in an order unlike both the result and code-point order.
    QStringList given = byHand;
    std::reverse(given.begin(), given.end());
    std::rotate(given.begin(), given.begin() + 11, given.end());

    CustomerListModel model;
    fill(model, named(given));
    sortBy(model, 5, true);
    EXPECT_EQ(column(model, 5), byHand);
    // The second click on the column: the same order backwards.
    sortBy(model, 5, false);
    QStringList backwards = byHand;
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(column(model, 5), backwards);

    // Not the order of the Unicode tables, which puts 白 before 阿 and 赵 before 张.
    QStringList codePoints = byHand;
    std::sort(codePoints.begin(), codePoints.end());
    EXPECT_NE(codePoints, byHand);
}

TEST(PinyinOrder, EqualKeysKeepTheirOrderSoASecondSortGroupsByTheFirst) {
    // Trade dates and agents; ids give the order the rows had.
    const std::vector<Row> rows = {
        {"2024-01-03", "小王", "alice", {}}, {"2024-01-01", "小李", "张三", {}},
        {"2024-01-02", "小王", "Alice", {}}, {"2024-01-02", "小李", "ALICE", {}},
        {"2024-01-01", "小王", "张三", {}},  {"2024-01-03", "小李", "张三", {}},
    };
    CustomerListModel model;
    fill(model, rows);

    // Names that differ in case only, and equal names, keep the order they had.
    sortBy(model, 5, true);
    EXPECT_EQ(column(model, 0), (QStringList{"1", "3", "4", "2", "5", "6"}));
    EXPECT_EQ(column(model, 1), (QStringList{"1", "2", "3", "4", "5", "6"}));
    // Descending as well: the groups turn round, each group keeps its order.
    sortBy(model, 5, false);
    EXPECT_EQ(column(model, 0), (QStringList{"2", "5", "6", "1", "3", "4"}));

    // 交易日期 then 客服: each agent's rows by date, newest first.
    sortBy(model, 2, false);
    sortBy(model, 3, false);
    EXPECT_EQ(column(model, 3), (QStringList{"小王", "小王", "小王", "小李", "小李", "小李"}));
    EXPECT_EQ(column(model, 2), (QStringList{"2024-01-03", "2024-01-02", "2024-01-01", "2024-01-03",
                                             "2024-01-02", "2024-01-01"}));
    // The running numbers are counted again in the new order.
    EXPECT_EQ(column(model, 1), (QStringList{"1", "2", "3", "4", "5", "6"}));
}

TEST(PinyinOrder, RowsTakenOutAfterASortKeepTheirNumbersAndSnapshotsKeepTheirs) {
    CustomerListModel model;
    fill(model, named({"张三", "阿强", "李四", "王五", "陈七"}));
    sortBy(model, 5, true);
    ASSERT_EQ(column(model, 5), (QStringList{"阿强", "陈七", "李四", "王五", "张三"}));
    const CustomerListSnapshot before = model.snapshot();
    model.removeRowsAt({1, 3});
    EXPECT_EQ(column(model, 5), (QStringList{"阿强", "李四", "张三"}));
    EXPECT_EQ(column(model, 1), (QStringList{"1", "3", "5"}));
    model.removeRowAt(0);
    EXPECT_EQ(column(model, 1), (QStringList{"3", "5"}));
    // What was taken before goes on reading the list as it was.
    ASSERT_EQ(before.rowCount(), 5);
    EXPECT_EQ(before.cellText(1, 5), QStringLiteral("陈七"));
    EXPECT_EQ(before.cellText(4, 1), QStringLiteral("5"));
    // A copy of rows carries the numbers shown.
    const RowBatch copy = model.copyRows({1});
    copy.forEachRow([](const auto& cells) { EXPECT_EQ(cells[1], QByteArrayView("5")); });
    // A new load starts the numbers afresh from its own rows.
    fill(model, named({"甲", "乙"}));
    EXPECT_EQ(column(model, 1), (QStringList{"1", "2"}));
}

// The order worked out independently: a stable sort comparing the cells themselves (ICU's
// string comparison for texts, dates and numbers read from their texts).
std::vector<int> oracleOrder(const CustomerListModel& model, int c, bool ascending) {
    const ChineseCollator collation;
    auto dateTuple = [](const QString& t) -> std::tuple<int, long long> {
        if (t.isEmpty())
            return {0, 0};
        // A time of day after the date does not count.
        const QStringList parts = t.section(QLatin1Char(' '), 0, 0).split(QLatin1Char('-'));
        bool ok[3] = {false, false, false};
        if (parts.size() == 3) {
            const long long y = parts[0].toLongLong(&ok[0]);
            const int m = parts[1].toInt(&ok[1]);
            const int d = parts[2].toInt(&ok[2]);
            if (ok[0] && ok[1] && ok[2] && parts[1].size() <= 2 && parts[2].size() <= 2 && m >= 1 &&
                m <= 12 && d >= 1 && d <= 31)
                return {2, y * 10000 + m * 100 + d};
        }
        return {1, 0};
    };
    auto numberPair = [](const QString& t) -> std::pair<int, double> {
        bool ok = false;
        const double v = t.toDouble(&ok);
        return ok ? std::pair{1, v} : std::pair{0, 0.0};
    };
    std::function<int(int, int)> compare;
    switch (sortKindOf(c)) {
    case SortKind::Text:
        compare = [&](int a, int b) {
            return collation.compare(model.cellUtf8(a, c), model.cellUtf8(b, c));
        };
        break;
    case SortKind::Date:
        compare = [&](int a, int b) {
            const auto x = dateTuple(model.cellText(a, c)), y = dateTuple(model.cellText(b, c));
            return x < y ? -1 : (y < x ? 1 : 0);
        };
        break;
    case SortKind::Number:
        compare = [&](int a, int b) {
            const auto x = numberPair(model.cellText(a, c)), y = numberPair(model.cellText(b, c));
            return x < y ? -1 : (y < x ? 1 : 0);
        };
        break;
    case SortKind::RecordId:
        compare = [&](int a, int b) {
            const qint64 x = model.cellText(a, 0).toLongLong(),
                         y = model.cellText(b, 0).toLongLong();
            return x < y ? -1 : (y < x ? 1 : 0);
        };
        break;
    }
    std::vector<int> order(size_t(model.rowCount()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int r = compare(a, b);
        return ascending ? r < 0 : r > 0;
    });
    return order;
}

std::vector<Row> randomRows(int n, quint32 seed) {
    QRandomGenerator random(seed);
    const QStringList surnames = {"张", "王", "李", "赵", "陈", "重", "曾", "欧阳", "司马", "吕",
                                  "女", "阿", "",   "Li", "li", "7",  "〇", "䶮",   "𠀀"};
    const QStringList given = {"三", "伟", "芳", "娜", "强", "", "Ann", "ANN", "09", "淑华"};
    const QStringList places = {"浙江省杭州市西湖区文三路", "浙江省杭州市西湖区文一路",
                                "北京市朝阳区建国路", "重庆市渝中区解放碑", ""};
    const QStringList dates = {"2024-03-07", "2024-3-7", "999-01-05",  "2023-12-31",
                               "",           "不是日期", "2024-13-01", "2024-03-07 10:00"};
    const QStringList numbers = {"0", "12.5", "-3.75", "100", "", "1e+15", "2.5", "abc"};
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) {
        Row r;
        r.name = surnames[random.bounded(int(surnames.size()))] +
                 given[random.bounded(int(given.size()))];
        // Addresses share long beginnings, so their first 16 key bytes often tie.
        r.address = places[random.bounded(int(places.size()))] +
                    (random.bounded(3) ? QString::number(random.bounded(400)) + "号" : QString());
        r.date = dates[random.bounded(int(dates.size()))];
        r.agent = QStringList{"小王", "小李", "xiao wang", "Xiao Wang"}[random.bounded(4)];
        r.deduction = numbers[random.bounded(int(numbers.size()))];
        rows.push_back(r);
    }
    return rows;
}

TEST(PinyinOrder, EveryKindOfColumnSortsAsAnIndependentStableSortDoes) {
    struct Case {
        const char* what;
        int column;
        int rows;
    };
    // The large list is sorted on several threads and merged; the small one on one.
    const Case cases[] = {{"序号 by id", 1, 3000},
                          {"交易日期", 2, 3000},
                          {"客服", 3, 3000},
                          {"客户姓名", 5, 3000},
                          {"通讯地址", 7, 3000},
                          {"扣减", 9, 3000},
                          {"通讯地址, many rows", 7, 140000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CustomerListModel model;
        fill(model, randomRows(c.rows, 20 + quint32(c.column)));
        // Shuffled once by another column, so the present order is not the ids' order.
        sortBy(model, 3, true);
        for (const bool ascending : {false, true, false}) {
            SCOPED_TRACE(ascending ? "ascending" : "descending");
            const std::vector<int> expected = oracleOrder(model, c.column, ascending);
            QStringList want;
            for (const int r : expected)
                want << model.cellText(r, 0);
            // The second and third click reuse the keys of the one before.
            sortBy(model, c.column, ascending);
            const QStringList got = column(model, 0);
            ASSERT_EQ(got.size(), want.size());
            int firstDifference = -1;
            for (qsizetype i = 0; i < got.size() && firstDifference < 0; ++i) {
                if (got[i] != want[i])
                    firstDifference = int(i);
            }
            EXPECT_EQ(firstDifference, -1)
                << "row " << firstDifference << ": "
                << model.cellText(firstDifference, c.column).toStdString();
        }
    }
}

// The running numbers of a sorted list are kept as their digits one after another: each
// position finds its own, across every change in the count of digits.
TEST(PinyinOrder, RunningNumbersReadAsCountedAtEveryWidth) {
    for (const int rows : {0, 1, 9, 10, 11, 99, 100, 101, 1000, 12345, 100000}) {
        SCOPED_TRACE(rows);
        const std::shared_ptr<const RowNumbers> numbers = RowNumbers::counting(rows);
        ASSERT_EQ(numbers->size(), rows);
        EXPECT_TRUE(numbers->isCounting());
        for (int p = 0; p < rows; ++p)
            ASSERT_EQ(numbers->at(p), QByteArray::number(p + 1)) << p;
        EXPECT_TRUE(numbers->at(rows).isEmpty());
        EXPECT_TRUE(numbers->at(-1).isEmpty());
    }
}

TEST(PinyinOrder, KeysOfDatesAndNumbersOrderAsTheirValues) {
    struct KeyCase {
        SortKind kind;
        const char* smaller;
        const char* larger;
    };
    const KeyCase cases[] = {
        {SortKind::Date, "", "不是日期"},
        {SortKind::Date, "不是日期", "100-01-01"},
        {SortKind::Date, "999-12-31", "2024-01-01"},
        {SortKind::Date, "2024-1-9", "2024-01-10"},
        {SortKind::Number, "", "-1e300"},
        {SortKind::Number, "-3.75", "-0.5"},
        {SortKind::Number, "-0.5", "0"},
        {SortKind::Number, "9", "10"},
        {SortKind::Number, "2.5", "1e+15"},
        {SortKind::RecordId, "9", "10"},
        {SortKind::RecordId, "-5", "3"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.smaller) + " < " + c.larger);
        const SortKey a = sortKeyOf(c.kind, QByteArrayView(c.smaller));
        const SortKey b = sortKeyOf(c.kind, QByteArrayView(c.larger));
        EXPECT_TRUE(a.high < b.high || (a.high == b.high && a.low < b.low));
    }
    // -0 and 0 are one number; "2024-03-07" and "2024-3-7" one date.
    EXPECT_EQ(sortKeyOf(SortKind::Number, "-0"), sortKeyOf(SortKind::Number, "0"));
    EXPECT_EQ(sortKeyOf(SortKind::Date, "2024-03-07"), sortKeyOf(SortKind::Date, "2024-3-7"));
}

} // namespace
} // namespace qh
