// Files as shop platforms and the programs of sellers make them: their titles, their ways of
// keeping long numbers and amounts, formulas saved without results, damage the XLS and XLSX
// readers must refuse, and customers the book has already.

#include "base/csv_cells.h"
#include "base/gbk.h"
#include "base/number_text.h"
#include "base/settings.h"
#include "db/customer_rows.h"
#include "export/table_export.h"
#include "import/customer_file.h"
#include "import/duplicate_check.h"
#include "import/file_columns.h"
#include "list/customer_list_model.h"

#include "database_fixture.h"
#include "export_fixture.h"
#include "import_fixture.h"
#include "imported_rows.h"
#include "qt_printers.h"
#include "xls_fixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace qh {
namespace {

namespace col = field;
using test::expectRow;
using test::fields;
using test::ListRow;

// QH_TEST_DATA is a string literal set by the build and joined with the slash at compile time. The
// fixtures are read where they lie.
QString dataFile(const char* name) {
    return QStringLiteral(QH_TEST_DATA "/") + QString::fromUtf8(name);
}

// googletest makes a new object for each test, so each has an empty folder of its own that goes
// when the test ends.
class ShopImportTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString file(const QString& name) const { return tmp.filePath(name); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value: a failed write
    // is reported and the test goes on. A name used again replaces the earlier file, which the
    // loops below rely on.
    QString writeBytes(const char* name, const QByteArray& bytes) const {
        const QString path = file(QString::fromUtf8(name));
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }
    QTemporaryDir tmp;
};

// ---------------------------------------------------------------- titles

TEST(HeaderTitles, TheTitlesShopExportsUseNameTheirFields) {
    // The full list of titles for each field, with the program's own caption first. The counts are
    // compared below, so the list has to grow with the program's.
    const std::map<int, std::vector<const char*>> titles = {
        {col::kName, {"客户姓名", "收货人", "收货人姓名", "收件人", "买家姓名", "姓名"}},
        {col::kPhone, {"联系电话", "联系手机", "手机", "手机号", "收货人手机", "电话"}},
        {col::kAddress, {"通讯地址", "收货地址", "详细地址", "地址"}},
        {col::kProduct, {"产品名称", "宝贝标题", "商品名称", "商品", "产品"}},
        {col::kAmount, {"金额", "实付款", "实收款", "订单金额", "支付金额"}},
        {col::kTradeDate, {"交易日期", "订单创建时间", "下单时间", "付款时间", "成交时间", "日期"}},
        {col::kOrder, {"单号", "订单编号", "订单号", "运单号", "物流单号", "快递单号"}},
        {col::kStatus, {"状态", "订单状态"}},
        {col::kRemark, {"备注", "商家备注", "买家留言"}},
        {col::kAgent, {"客服", "业务员"}},
        {col::kCode, {"编号", "买家会员名", "会员名", "客户编号"}},
        {col::kDeduction, {"扣减"}},
    };
    for (const auto& [f, names] : titles) {
        for (const char* name : names) {
            const QString title = QString::fromUtf8(name);
            EXPECT_EQ(fieldForHeader(title), f) << name;
            // Blanks around a title and the arrow a grid shows on its sorted column are not part
            // of the name.
            EXPECT_EQ(fieldForHeader(QStringLiteral(" %1 ↓").arg(title)), f) << name;
        }
        // Equal counts show that the program knows no title beyond those listed here; the loop
        // above shows that it knows all of these.
        EXPECT_EQ(headerTitles(f).size(), names.size()) << fieldCaption(f).toStdString();
    }
    // The match is of the whole title: one that merely contains a known title, has a blank in its
    // middle or is empty belongs to no field, which is -1.
    for (const char* other : {"序号", "运费", "买家", "请填写客户姓名", "收货人 姓名", ""})
        EXPECT_EQ(fieldForHeader(QString::fromUtf8(other)), -1) << other;
}

// ---------------------------------------------------------------- platform files

// A shop platform's order list: GBK, the long numbers as ="…" or behind a tab, amounts as the
// platform writes them.
QByteArray shopGbkCsv() {
    // The second order puts its tab inside the quotes for the order number and outside them for
    // the phone, and its address holds a comma. Its last field, the remark, is empty.
    return toGbk(QStringLiteral(
        "订单编号,买家会员名,收货人姓名,联系手机,收货地址,宝贝标题,实付款,订单创建时间,订单状态,"
        "商家备注\r\n"
        "=\"6008467994782860595\",tb_buyer1,张三,=\"13800138000\",浙江省杭州市西湖区文三路 1 号,"
        "纯棉T恤 白色 XL,12.30,2024-03-07 09:03:03,交易成功,送货上门\r\n"
        "\"\t6008467994782860596\",tb_buyer2,李四,\t13900139000,\"北京市朝阳区建国路 8 号,2 单元\","
        "帆布鞋,¥12.30,2024/3/8 12:00,等待发货,\r\n"));
}

// Another platform's: UTF-8 with a byte-order mark, titles of its own, money written out.
QByteArray shopBomCsv() {
    // Unlike the GBK file, lines end in a bare line feed, one amount has a full-width money sign
    // and the other the unit behind it, and the second order leaves its last two fields empty.
    return "\xEF\xBB\xBF" + QStringLiteral("订单号,商品,订单金额,收件人,手机,详细地址,下单时间,"
                                           "订单状态,买家留言,快递单号\n"
                                           "240307-123456789012345,保温杯,￥59.90,王五,"
                                           "13700137000,上海市浦东新区世纪大道 100 号,"
                                           "2024-03-09 10:00:00,已发货,晚上送,SF1234567890123\n"
                                           "240308-123456789012346,雨伞,12.5元,赵六,13600136000,"
                                           "广州市天河区体育西路 2 号,2024-03-10,已签收,,\n")
                                .toUtf8();
}

// Four files go through the same checks: the rows as text, the notes to the seller, and the values
// that would be stored. The text keeps the form the cell had, while the stored amount is a number,
// so "(12.50)" is expected to be stored as -12.5.
TEST_F(ShopImportTest, AShopsOrderExportLandsInTheFieldsItsTitlesName) {
    // The platform's workbook as LibreOffice saved it (tests/data/make_fixtures.py), in both
    // formats: two months, an order number typed as a number, amounts with money signs.
    const std::vector<QStringList> workbookRows = {
        expectRow({{col::kTradeDate, "2024-03-07"},
                   {col::kCode, "tb_buyer1"},
                   {col::kName, "张三"},
                   {col::kPhone, "13800138000"},
                   {col::kAddress, "浙江省杭州市西湖区文三路 1 号"},
                   {col::kProduct, "纯棉T恤 白色 XL"},
                   {col::kAmount, "12.3"},
                   {col::kOrder, "6008467994782860595"},
                   {col::kStatus, "交易成功"},
                   {col::kRemark, "送货上门"}}),
        expectRow({{col::kTradeDate, "2024-03-08"},
                   {col::kCode, "tb_buyer2"},
                   {col::kName, "李四"},
                   {col::kPhone, "13900139000"},
                   {col::kAddress, "北京市朝阳区建国路 8 号"},
                   {col::kProduct, "帆布鞋"},
                   {col::kAmount, "¥12.30"},
                   {col::kOrder, "7.73012345678901E+17"},
                   {col::kStatus, "等待发货"}}),
        expectRow({{col::kTradeDate, "2024-03-09"},
                   {col::kCode, "tb_buyer3"},
                   {col::kName, "王五"},
                   {col::kPhone, "13700137000"},
                   {col::kAddress, "上海市浦东新区世纪大道 100 号"},
                   {col::kProduct, "保温杯"},
                   {col::kAmount, "(12.50)"},
                   {col::kOrder, "6008467994782860597"},
                   {col::kStatus, "退款成功"},
                   {col::kRemark, "买家要求退款"}}),
    };
    // The list is compared as a whole, so the order of the notes counts as well. Row numbers are
    // those of the file with the titles as row 1, so the second order is row 3.
    const QStringList workbookNotes = {
        QStringLiteral("这些列没有导入：“运费”"),
        QStringLiteral("“运单号”列没有导入：“单号”取自“订单编号”列"),
        QStringLiteral("只读取了工作表“一月”，工作表“二月”没有读取"),
        QStringLiteral(
            "有 1 个单号超过 15 位数字，可能不准确（文件第 3 行）：表格软件只保存数字的前 "
            "15 位，请在导出的平台上把这一列设成文本后重新导出"),
    };
    struct Case {
        const char* what;
        QString path;
        std::vector<QStringList> rows;
        QStringList notes;
        // One number for each row: "¥12.30" becomes 12.3 and "12.5元" becomes 12.5.
        std::vector<double> amounts; // as stored
    };
    // The XLSX and the XLS are the same workbook, so they share the expected rows and notes; a
    // difference between the two readers shows up here.
    const Case cases[] = {
        {"XLSX", dataFile("lo-shop-orders.xlsx"), workbookRows, workbookNotes, {12.3, 12.3, -12.5}},
        {"XLS", dataFile("lo-shop-orders.xls"), workbookRows, workbookNotes, {12.3, 12.3, -12.5}},
        {"GBK CSV",
         writeBytes("平台订单.csv", shopGbkCsv()),
         {expectRow({{col::kTradeDate, "2024-03-07"},
                     {col::kCode, "tb_buyer1"},
                     {col::kName, "张三"},
                     {col::kPhone, "13800138000"},
                     {col::kAddress, "浙江省杭州市西湖区文三路 1 号"},
                     {col::kProduct, "纯棉T恤 白色 XL"},
                     {col::kAmount, "12.30"},
                     {col::kOrder, "6008467994782860595"},
                     {col::kStatus, "交易成功"},
                     {col::kRemark, "送货上门"}}),
          expectRow({{col::kTradeDate, "2024-03-08"},
                     {col::kCode, "tb_buyer2"},
                     {col::kName, "李四"},
                     {col::kPhone, "13900139000"},
                     {col::kAddress, "北京市朝阳区建国路 8 号,2 单元"},
                     {col::kProduct, "帆布鞋"},
                     {col::kAmount, "¥12.30"},
                     {col::kOrder, "6008467994782860596"},
                     {col::kStatus, "等待发货"}})},
         {},
         {12.3, 12.3}},
        {"UTF-8 CSV with a byte-order mark",
         writeBytes("另一平台.csv", shopBomCsv()),
         {expectRow({{col::kTradeDate, "2024-03-09"},
                     {col::kName, "王五"},
                     {col::kPhone, "13700137000"},
                     {col::kAddress, "上海市浦东新区世纪大道 100 号"},
                     {col::kProduct, "保温杯"},
                     {col::kAmount, "￥59.90"},
                     {col::kOrder, "240307-123456789012345"},
                     {col::kStatus, "已发货"},
                     {col::kRemark, "晚上送"}}),
          expectRow({{col::kTradeDate, "2024-03-10"},
                     {col::kName, "赵六"},
                     {col::kPhone, "13600136000"},
                     {col::kAddress, "广州市天河区体育西路 2 号"},
                     {col::kProduct, "雨伞"},
                     {col::kAmount, "12.5元"},
                     {col::kOrder, "240308-123456789012346"},
                     {col::kStatus, "已签收"}})},
         {QStringLiteral("“快递单号”列没有导入：“单号”取自“订单号”列")},
         {59.9, 12.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportedRows got = readCustomerFile(c.path, 100);
        ASSERT_TRUE(got.ok) << got.reason.toStdString();
        EXPECT_EQ(test::allRows(got), c.rows);
        EXPECT_EQ(got.notes, c.notes);
        EXPECT_FALSE(got.unreadable.any());
        // Stored as the grid's save stores them.
        ASSERT_EQ(got.rows.size(), c.amounts.size());
        // The sizes were compared just before with an ASSERT, as c.amounts is indexed by the row.
        for (size_t i = 0; i < got.rows.size(); ++i) {
            // The stored values have no place for column 0, the running number, so a field's value
            // is at its number minus one.
            const SqlValues values = customerValues(got.rows[i]);
            // std::get throws when the value holds another type, so this also checks that an
            // amount is stored as a number and not as text.
            EXPECT_EQ(std::get<double>(values[size_t(col::kAmount - 1)]), c.amounts[i]) << i;
            EXPECT_EQ(std::get<QString>(values[size_t(col::kTradeDate - 1)]),
                      got.rows[i][col::kTradeDate]);
        }
    }
}

// ---------------------------------------------------------------- values

TEST(CsvCells, TheWaysPlatformsKeepATextAsTextAreTakenOff) {
    // Leading tabs go first and then the ="…" wrapper, inside which two quotes stand for one: two
    // tabs and ="007" give 007. An apostrophe is taken off only before text that needed it, so
    // '=1+1 loses it, 'abc keeps it, and ''=x loses one of its two. Tabs and apostrophes further
    // inside stay.
    const struct {
        const char* field;
        const char* shown;
    } cases[] = {
        {"=\"6008467994782860595\"", "6008467994782860595"},
        {"\t6008467994782860595", "6008467994782860595"},
        {"\t\t=\"007\"", "007"},
        {"=\"\"", ""},
        {"=\"a\"\"b\"", "a\"b"},
        {"=\"a\"&\"b\"", "=\"a\"&\"b\""}, // a formula of more than one text stays as it is
        {"=1+1", "=1+1"},
        {"'=1+1", "=1+1"}, // the mark the export puts in front
        {"'+86 138", "+86 138"},
        {"''=x", "'=x"},
        {"'abc", "'abc"},
        {"it's", "it's"},
        {"a\tb", "a\tb"},
    };
    // The field comes without its CSV quoting, which has been undone by the time this function
    // sees it.
    for (const auto& c : cases)
        EXPECT_EQ(csvShownText(QString::fromUtf8(c.field)), QString::fromUtf8(c.shown)) << c.field;
}

TEST_F(ShopImportTest, NumbersPastFifteenDigitsComeInAsTheCellShowsThemAndAreTold) {
    // A General cell of 18 digits: the file holds the double, whose last digits are not the
    // order's; the cell shows 7.73012345678901E+17. In a number field a large amount stays a
    // number, and fifteen digits are whole.
    auto parts = test::workbookParts({{"S", "worksheets/sheet1.xml"}});
    // Three columns meet long numbers. 单号 has 18 digits and then a negative number of 17, 联系电话 has
    // 15 and then 16, and 金额 has 16, which as an amount is not a matter for a warning.
    parts["xl/worksheets/sheet1.xml"] = test::sheetXml(
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>客户姓名</t></is></c>)"
        R"(<c r="B1" t="inlineStr"><is><t>单号</t></is></c><c r="C1" t="inlineStr"><is><t>联系电话</t></is></c>)"
        R"(<c r="D1" t="inlineStr"><is><t>金额</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>甲</t></is></c><c r="B2"><v>7.730123456789012E+17</v></c>)"
        R"(<c r="C2"><v>123456789012345</v></c><c r="D2"><v>1.5E+15</v></c></row>)"
        R"(<row r="3"><c r="A3" t="inlineStr"><is><t>乙</t></is></c><c r="B3"><v>-1E+16</v></c>)"
        R"(<c r="C3"><v>1234567890123456</v></c></row>)");
    ASSERT_TRUE(test::writeZip(file(QStringLiteral("long.xlsx")), parts));
    // The same order number as a double in an XLS, with just two columns: the two readers must
    // show it alike.
    const QByteArray xls = test::biff8File({}, test::labelRecord(0, 0, QStringLiteral("客户姓名")) +
                                                   test::labelRecord(0, 1, QStringLiteral("单号")) +
                                                   test::labelRecord(1, 0, QStringLiteral("甲")) +
                                                   test::numberRecord(1, 1, 773012345678901234.0));
    for (const QString& path : {file(QStringLiteral("long.xlsx")), writeBytes("long.xls", xls)}) {
        SCOPED_TRACE(path.toStdString());
        const ImportedRows got = readCustomerFile(path, 10);
        ASSERT_TRUE(got.ok) << got.reason.toStdString();
        EXPECT_EQ(got.rows[0][col::kOrder], QStringLiteral("7.73012345678901E+17"));
        // This file has neither a phone nor an amount column, so the checks after this block are
        // for the XLSX.
        if (path.endsWith(QLatin1String(".xls"))) {
            EXPECT_EQ(got.notes, QStringList{QStringLiteral(
                                     "有 1 个单号超过 15 位数字，可能不准确（文件第 2 行）：表格"
                                     "软件只保存数字的前 15 位，请在导出的平台上把这一列设成"
                                     "文本后重新导出")});
            continue;
        }
        // Fifteen digits are shown whole and bring no note.
        EXPECT_EQ(got.rows[0][col::kPhone], QStringLiteral("123456789012345"));
        // An amount is kept as a number, so it does not take the cell's display form with a
        // capital E.
        EXPECT_EQ(got.rows[0][col::kAmount], QStringLiteral("1.5e+15"));
        EXPECT_EQ(got.rows[1][col::kOrder], QStringLiteral("-1E+16"));
        // Sixteen digits are rounded to fifteen, as a General cell shows them: 1234567890123456
        // becomes 1.23456789012346E+15.
        EXPECT_EQ(got.rows[1][col::kPhone], QStringLiteral("1.23456789012346E+15"));
        // One note for each field, with its rows gathered. The phone comes before the order
        // number, which is the order of the program's fields and not of the file's columns.
        EXPECT_EQ(got.notes,
                  (QStringList{QStringLiteral("有 1 个联系电话超过 15 位数字，可能不准确"
                                              "（文件第 3 行）：表格软件只保存数字的前 15 位，请在"
                                              "导出的平台上把这一列设成文本后重新导出"),
                               QStringLiteral("有 2 个单号超过 15 位数字，可能不准确（文件第 2、3 "
                                              "行）：表格软件只保存数字的前 15 位，请在导出的平台"
                                              "上把这一列设成文本后重新导出")}));
        // The text "1.5e+15" has to turn back into the same number when it is stored.
        EXPECT_EQ(std::get<double>(customerValues(got.rows[0])[size_t(col::kAmount - 1)]), 1.5e15);
    }
}

TEST_F(ShopImportTest, FormulasSavedWithoutTheirResultsAreTold) {
    // As a program that writes workbooks without computing them leaves a formula: no value. A
    // formula whose text result is empty has one.
    auto parts = test::workbookParts({{"S", "worksheets/sheet1.xml"}});
    // Four formulas have no result: B2 with an empty value, B3 and C3 with no value at all, and
    // A4. C2 is marked as text, so its empty value is a result and is not counted. B4 has the
    // result 2.
    parts["xl/worksheets/sheet1.xml"] = test::sheetXml(
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>客户姓名</t></is></c>)"
        R"(<c r="B1" t="inlineStr"><is><t>金额</t></is></c><c r="C1" t="inlineStr"><is><t>备注</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>甲</t></is></c><c r="B2"><f>SUM(D2:E2)</f><v></v></c>)"
        R"(<c r="C2" t="str"><f>IF(D2="","",D2)</f><v></v></c></row>)"
        R"(<row r="3"><c r="A3" t="inlineStr"><is><t>乙</t></is></c><c r="B3"><f>2*6</f></c>)"
        R"(<c r="C3"><f t="shared" si="0"/></c></row>)"
        R"(<row r="4"><c r="A4"><f>"丙"</f></c><c r="B4"><f>1+1</f><v>2</v></c></row>)");
    ASSERT_TRUE(test::writeZip(file(QStringLiteral("script.xlsx")), parts));
    ImportedRows got = readCustomerFile(file(QStringLiteral("script.xlsx")), 10);
    ASSERT_TRUE(got.ok) << got.reason.toStdString();
    // A missing result empties its cell but does not drop the row: row 4 has lost its name and
    // still comes in with its amount.
    EXPECT_EQ(test::allRows(got), (std::vector<QStringList>{expectRow({{col::kName, "甲"}}),
                                                            expectRow({{col::kName, "乙"}}),
                                                            expectRow({{col::kAmount, "2"}})}));
    // Four cells but three row numbers, as B3 and C3 stand in the same row, which is named once.
    EXPECT_EQ(got.notes,
              QStringList{QStringLiteral(
                  "有 4 个单元格是没有保存计算结果的公式（文件第 2、3、4 行），导入为空；"
                  "请在表格软件中打开这个文件并保存后再导入")});

    // In an XLS a formula's text result follows it in a STRING record; one without is a formula
    // saved without its result.
    const QByteArray sheet = test::labelRecord(0, 0, QStringLiteral("客户姓名")) +
                             test::labelRecord(0, 1, QStringLiteral("备注")) +
                             test::labelRecord(1, 0, QStringLiteral("甲")) +
                             test::formulaRecord(1, 1, test::formulaSpecial(0)) +
                             test::record(0x0207, test::le(2, 2) + QByteArray(1, '\0') + "ok") +
                             test::labelRecord(2, 0, QStringLiteral("乙")) +
                             test::formulaRecord(2, 1, test::formulaSpecial(0)) +
                             test::labelRecord(3, 0, QStringLiteral("丙")) +
                             test::formulaRecord(3, 1, test::formulaSpecial(0));
    // Three formulas announce a text. The first has it in the next record; the second is followed
    // by another cell and the third by the end of the sheet, the two ways in which it can be
    // missing.
    got = readCustomerFile(writeBytes("script.xls", test::biff8File({}, sheet)), 10);
    ASSERT_TRUE(got.ok) << got.reason.toStdString();
    // The formula without a text must not swallow the record behind it: the name 丙, which follows
    // one, is still read.
    EXPECT_EQ(test::allRows(got),
              (std::vector<QStringList>{expectRow({{col::kName, "甲"}, {col::kRemark, "ok"}}),
                                        expectRow({{col::kName, "乙"}}),
                                        expectRow({{col::kName, "丙"}})}));
    EXPECT_EQ(got.notes, QStringList{QStringLiteral(
                             "有 2 个单元格是没有保存计算结果的公式（文件第 3、4 行），导入为空；"
                             "请在表格软件中打开这个文件并保存后再导入")});
}

TEST_F(ShopImportTest, AnXlsRecordShorterThanItsKindRefusesTheFile) {
    // Each record cut by a byte below the least its kind holds, among good rows before and after:
    // the file is refused, not read without the cell.
    const QByteArray before = test::labelRecord(0, 0, QStringLiteral("客户姓名")) +
                              test::labelRecord(0, 1, QStringLiteral("金额")) +
                              test::labelRecord(1, 0, QStringLiteral("甲"));
    // Stands behind the cut record, so a reader that skipped the bad cell and went on would find
    // this row and accept the file.
    const QByteArray after = test::labelRecord(3, 0, QStringLiteral("乙"));
    // Makes a record whose own length is right, so the walk from record to record stays intact;
    // what is short is the data for its kind.
    auto cut = [](quint16 type, int size) { return test::record(type, QByteArray(size, '\x01')); };
    // Each size is one byte below the least: a NUMBER holds row, column and format index, two
    // bytes each, and a double of eight, 14 in all, and is cut to 13. The last four cases damage
    // the globals instead of a cell.
    const struct {
        const char* what;
        QByteArray globals;
        QByteArray cell;
    } cases[] = {
        {"FORMULA", {}, cut(0x0006, 21)},
        {"NUMBER", {}, cut(0x0203, 13)},
        {"RK", {}, cut(0x027E, 9)},
        {"MULRK", {}, cut(0x00BD, 11)},
        {"LABELSST", {}, cut(0x00FD, 9)},
        {"LABEL", {}, cut(0x0204, 7)},
        {"BOOLERR", {}, cut(0x0205, 7)},
        {"BLANK", {}, cut(0x0201, 5)},
        {"MULBLANK", {}, cut(0x00BE, 7)},
        {"a cell of three bytes", {}, cut(0x0203, 3)},
        {"XF", test::record(0x00E0, QByteArray(19, '\0')), {}},
        {"FORMAT", test::record(0x041E, QByteArray(4, '\0')), {}},
        {"CODEPAGE", test::record(0x0042, QByteArray(1, '\0')), {}},
        {"DATEMODE", test::record(0x0022, {}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportedRows got = readCustomerFile(
            writeBytes("cut.xls", test::biff8File(c.globals, before + c.cell + after)), 10);
        // The good rows before the cut record are given up too: a refused file yields a reason and
        // no rows, so half a customer list cannot be taken for a whole one.
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.reason, QStringLiteral("文件已损坏（XLS 记录不完整）"));
        EXPECT_TRUE(got.rows.empty());
    }
    // At its least, a record is read.
    const ImportedRows whole = readCustomerFile(
        writeBytes("whole.xls",
                   test::biff8File({}, before + test::numberRecord(1, 1, 12.5) + after)),
        10);
    // The same surroundings with a whole NUMBER record are accepted, which shows that the refusals
    // above come from the missing byte.
    ASSERT_TRUE(whole.ok) << whole.reason.toStdString();
    // The labels stand in rows 1 and 3, counted from 0; the empty row between them gives no
    // customer.
    EXPECT_EQ(whole.rows.size(), 2u);
    EXPECT_EQ(whole.rows[0][col::kAmount], QStringLiteral("12.5"));
}

// Sets what the zip's directory and local header say a part unpacks to.
void claimSize(QByteArray& zip, const QByteArray& name, quint32 size) {
    // The size stands in two places, the directory entry and the part's local header. Both are
    // changed, so the archive does not contradict itself about it.
    for (const char* signature : {"PK\x01\x02", "PK\x03\x04"}) {
        // The two signatures differ in their last two bytes; the third tells which offsets apply.
        const bool central = signature[2] == '\x01';
        for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4)) {
            // The name follows the fixed part of the header, 46 bytes in the directory and 30 in
            // the local header.
            const qsizetype nameAt = at + (central ? 46 : 30);
            // The length of the name, low byte first. It is read from the header so that the whole
            // name is compared and not just its beginning.
            const quint16 length = quint16(quint8(zip[at + (central ? 28 : 26)]) |
                                           (quint8(zip[at + (central ? 29 : 27)]) << 8));
            if (zip.mid(nameAt, length) != name)
                continue;
            const qsizetype sizeAt = at + (central ? 24 : 22);
            // Writes the size low byte first: 0x80000000 becomes 00 00 00 80. The packed data and
            // its length stay as they are, so only the claim is false.
            for (int i = 0; i < 4; ++i)
                zip[sizeAt + i] = char((size >> (8 * i)) & 0xFF);
        }
    }
}

TEST_F(ShopImportTest, AWorkbookWhoseDirectoryClaimsHugePartsIsRefusedBeforeUnpacking) {
    auto parts = test::workbookParts({{"S", "worksheets/sheet1.xml"}});
    // An ordinary small workbook with one customer; the claims are made on copies of it.
    parts["xl/worksheets/sheet1.xml"] =
        test::sheetXml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>客户姓名</t></is></c></row>)"
                       R"(<row r="2"><c r="A2" t="inlineStr"><is><t>甲</t></is></c></row>)");
    ASSERT_TRUE(test::writeZip(file(QStringLiteral("claim.xlsx")), parts));
    const QByteArray honest = test::readFile(file(QStringLiteral("claim.xlsx")));
    // The file is read before it is touched, so the refusals below can only come from the changed
    // sizes.
    ASSERT_TRUE(readCustomerFile(file(QStringLiteral("claim.xlsx")), 10).ok);
    // 2 GiB from a few hundred bytes, in the sheet and in a part that is never read.
    for (const QByteArray& part :
         {QByteArray("xl/worksheets/sheet1.xml"), QByteArray("xl/workbook.xml"),
          QByteArray("[Content_Types].xml")}) {
        SCOPED_TRACE(part.constData());
        QByteArray claims = honest;
        claimSize(claims, part, 0x80000000u);
        // Fails if the name was not found in the archive and nothing was changed.
        ASSERT_NE(claims, honest);
        const ImportedRows got = readCustomerFile(writeBytes("claims.xlsx", claims), 10);
        // The reason has to be this one: another would mean that the reader got as far as the
        // content before it gave up.
        EXPECT_EQ(got.reason,
                  QStringLiteral("文件解压后异常巨大（可能是恶意构造的压缩包），已拒绝读取"));
    }
}

// A workbook is read for one sheet, the one whose titles name the customer's fields. The others
// may be of no use or broken without the import failing, but the seller has to be told what was
// left out.
TEST_F(ShopImportTest, TheSheetsNotReadAreNamedAndADamagedOneLeavesTheCustomersRead) {
    // The sheet with customers is in the middle of the workbook in two of the cases, so the reader
    // has to look past a first sheet whose titles name no field.
    const QByteArray customers = test::labelRecord(0, 0, QStringLiteral("客户姓名")) +
                                 test::labelRecord(1, 0, QStringLiteral("甲"));
    const QByteArray note = test::labelRecord(0, 0, QStringLiteral("说明"));
    // A cell record whose text runs past its record: damage in the sheet after the customers.
    const QByteArray broken = test::record(0x0204, test::cellAt(0, 0) + test::le(50, 2) + "\x01");
    // Four sheets, of which the second has the customers. Their names are needed in the notes, so
    // they are set here and not left to a default.
    auto parts = test::workbookParts({{"说明", "worksheets/sheet1.xml"},
                                      {"一月", "worksheets/sheet2.xml"},
                                      {"空表", "worksheets/sheet3.xml"},
                                      {"二月", "worksheets/sheet4.xml"}});
    parts["xl/worksheets/sheet1.xml"] =
        test::sheetXml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>说明</t></is></c></row>)");
    parts["xl/worksheets/sheet2.xml"] =
        test::sheetXml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>客户姓名</t></is></c></row>)"
                       R"(<row r="2"><c r="A2" t="inlineStr"><is><t>甲</t></is></c></row>)");
    // A sheet without cells holds nothing the seller could miss, so no note names it.
    parts["xl/worksheets/sheet3.xml"] = test::sheetXml({});
    parts["xl/worksheets/sheet4.xml"] =
        test::sheetXml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>乙</t></is></c></row>)");
    ASSERT_TRUE(test::writeZip(file(QStringLiteral("months.xlsx")), parts));
    // The XML stops inside a tag, while the archive and the other three sheets stay whole.
    parts["xl/worksheets/sheet4.xml"] = "<worksheet><sheetData><row><c";
    ASSERT_TRUE(test::writeZip(file(QStringLiteral("broken.xlsx")), parts));
    // In the XLSX the damaged sheet is named in a note of its own, apart from the unread ones. In
    // the XLS the note speaks of the sheets after the one read, without a name.
    const struct {
        const char* what;
        QString path;
        QStringList notes;
    } cases[] = {
        {"XLSX",
         file(QStringLiteral("months.xlsx")),
         {QStringLiteral("只读取了工作表“一月”，工作表“说明”、“二月”没有读取")}},
        {"XLSX, the last sheet damaged",
         file(QStringLiteral("broken.xlsx")),
         {QStringLiteral("只读取了工作表“一月”，工作表“说明”没有读取"),
          QStringLiteral("工作表“二月”已损坏，没有读取")}},
        {"XLS",
         writeBytes("months.xls",
                    test::compoundFile(
                        {{QStringLiteral("Workbook"),
                          test::biffWorkbook(test::kBiff8, {}, {{note}, {customers}, {note}})}})),
         {QStringLiteral("只读取了工作表“Sheet2”，工作表“Sheet1”、“Sheet3”没有读取")}},
        {"XLS, the last sheet damaged",
         writeBytes(
             "broken.xls",
             test::compoundFile({{QStringLiteral("Workbook"),
                                  test::biffWorkbook(test::kBiff8, {}, {{customers}, {broken}})}})),
         {QStringLiteral("后面的工作表已损坏，没有读取")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportedRows got = readCustomerFile(c.path, 10);
        ASSERT_TRUE(got.ok) << got.reason.toStdString();
        // The same single customer is expected from all four files, whatever is wrong with the
        // other sheets.
        EXPECT_EQ(test::allRows(got), std::vector<QStringList>{expectRow({{col::kName, "甲"}})});
        EXPECT_EQ(got.notes, c.notes);
    }
}

// ---------------------------------------------------------------- columns

FileHeader headerOf(const QStringList& titles, const std::map<int, QStringList>& samples = {}) {
    FileHeader h;
    for (int i = 0; i < titles.size(); ++i) {
        // A column with neither a title nor a value is left out of the header, and the others keep
        // their place in the file as their index. An untitled column therefore needs samples to
        // appear at all.
        if (!titles[i].isEmpty() || samples.count(i))
            h.columns.push_back({i, titles[i], samples.count(i) ? samples.at(i) : QStringList()});
    }
    return h;
}

// Three steps are checked on one header: the fields its titles propose, whether the seller has to
// choose, and what is read if the proposal is taken as it is. A field number is given for each
// column, -1 for one that goes nowhere.
TEST(FileColumns, WhatTheTitlesSayAndWhenTheSellerIsAsked) {
    const struct {
        const char* what;
        QStringList titles;
        std::map<int, QStringList> samples;
        // Made from each title by itself, so two columns may propose the same field.
        ColumnFields proposed;
        // True for an unknown title, for values under an empty title and for two columns with one
        // field. 序号 goes nowhere as well but is the program's own running number, so it raises no
        // question.
        bool ask;
        // Here a field belongs to one column at most. For 订单编号 and 运单号 the first keeps 单号; a
        // column titled 单号 itself takes it even from an earlier one.
        ColumnFields settled;
    } cases[] = {
        {"the program's own export asks nothing",
         {"序号", "交易日期", "客服", "编号", "客户姓名", "联系电话", "通讯地址", "产品名称",
          "扣减", "金额", "单号", "状态", "备注"},
         {},
         {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         false,
         {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"a shop's titles, all known",
         {"收货人姓名", "联系手机", "实付款"},
         {},
         {col::kName, col::kPhone, col::kAmount},
         false,
         {col::kName, col::kPhone, col::kAmount}},
        {"an unknown title", {"收货人", "运费"}, {}, {col::kName, -1}, true, {col::kName, -1}},
        {"values under no title",
         {"收货人", ""},
         {{1, {"x"}}},
         {col::kName, -1},
         true,
         {col::kName, -1}},
        {"two columns for 单号: the first keeps it",
         {"收货人", "订单编号", "运单号"},
         {},
         {col::kName, col::kOrder, col::kOrder},
         true,
         {col::kName, col::kOrder, -1}},
        {"... unless the other has the field's own caption",
         {"收货人", "订单编号", "单号"},
         {},
         {col::kName, col::kOrder, col::kOrder},
         true,
         {col::kName, -1, col::kOrder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileHeader h = headerOf(c.titles, c.samples);
        const ColumnFields proposed = proposedFields(h);
        EXPECT_EQ(proposed, c.proposed);
        EXPECT_EQ(choiceNeeded(h, proposed), c.ask);
        // Settling starts from the proposal, so a conflict is resolved even when nobody answers.
        EXPECT_EQ(settledFields(h, proposed), c.settled);
    }
    // A header is known again by its titles, whatever is under them; spaces do not count.
    EXPECT_EQ(headerOf({"收货人", "运费"}).key(),
              headerOf({" 收货人", "运费 "}, {{2, {"x"}}}).key());
    // The order of the titles is part of the key, because a choice is kept by position: the same
    // titles the other way round would get each other's fields.
    EXPECT_NE(headerOf({"收货人", "运费"}).key(), headerOf({"运费", "收货人"}).key());
}

TEST(FileColumns, AChoiceIsKeptInTheSettingsAndReadBackForTheSameHeader) {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    // The second column has no title but has a value, so all five columns are in the header and
    // the choice has five entries.
    const FileHeader h = headerOf({"订单编号", "", "收货人", "运单号", "运费"}, {{1, {"x"}}});
    const ColumnFields chosen = {-1, col::kRemark, col::kName, col::kOrder, -1};
    // The fields are written by their column names in the database, in the order of the columns.
    // An empty place stands for -1, and those at the end are dropped: of the five entries the last
    // leaves no comma.
    EXPECT_EQ(columnFieldsText(h, chosen), QStringLiteral(",bs,xm,kddh"));
    // Nothing has been kept yet, and that gives no choice at all rather than one in which no
    // column is read.
    EXPECT_FALSE(rememberedFields(settings, h));
    rememberFields(settings, h, chosen);
    // The fifth column, dropped from the text, comes back as -1.
    EXPECT_EQ(rememberedFields(settings, h), chosen);
    // Another header has no choice of its own; a text that is no choice is none.
    EXPECT_FALSE(rememberedFields(settings, headerOf({"订单编号", "收货人"})));
    // One unknown name makes the whole text invalid, although bs is a field: a half-understood
    // choice would put values in the wrong place.
    EXPECT_FALSE(columnFieldsFromText(h, QStringLiteral("bs,nosuchfield")));
    EXPECT_FALSE(columnFieldsFromText(h, QString()));
    // Columns past what was kept go nowhere.
    EXPECT_EQ(columnFieldsFromText(h, QStringLiteral("xm")),
              (ColumnFields{col::kName, -1, -1, -1, -1}));
}

TEST_F(ShopImportTest, TheFieldsChosenAreTheOnesReadAndWhatIsLeftOutIsTold) {
    // Six columns, the last two without titles. Each of those has a value in one of the rows, so
    // neither is dropped from the header.
    const QString path = writeBytes("orders.csv", "订单编号,收货人,运单号,运费,,\n"
                                                  "A1,张三,SF1,5,x,\n"
                                                  "A2,李四,SF2,,,y\n");
    CustomerFileReader reader;
    ASSERT_TRUE(reader.open(path));
    const FileHeader& h = reader.header();
    // An ASSERT, since the lines below index into the columns.
    ASSERT_EQ(h.columns.size(), 6u);
    // Samples hold the values that are there: the second row leaves this column empty and adds
    // nothing.
    EXPECT_EQ(h.columns[4].samples, QStringList{QStringLiteral("x")});
    EXPECT_EQ(h.columns[0].samples, (QStringList{"A1", "A2"}));
    // The seller's choice: 运单号 is the order number, 订单编号 the code, the untitled column
    // the remark.
    reader.setFields({col::kCode, col::kName, col::kOrder, -1, col::kRemark, -1});
    // The header has to be read by open before the fields are set, and the fields set before the
    // rows are taken. The choice here goes against what the titles propose.
    const ImportedRows got = takeCustomerRows(reader, 10);
    ASSERT_TRUE(got.ok) << got.reason.toStdString();
    EXPECT_EQ(test::allRows(got),
              (std::vector<QStringList>{
                  expectRow({{col::kCode, "A1"},
                             {col::kName, "张三"},
                             {col::kOrder, "SF1"},
                             {col::kRemark, "x"}}),
                  expectRow({{col::kCode, "A2"}, {col::kName, "李四"}, {col::kOrder, "SF2"}})}));
    // A column without a title is named by its letter, F for the sixth. The untitled fifth column
    // was given a field and is not mentioned.
    EXPECT_EQ(got.notes, QStringList{QStringLiteral("这些列没有导入：“运费”、第 F 列")});
    // 运费 and column F.
    EXPECT_EQ(got.columnsLeftOut, 2);
}

// ---------------------------------------------------------------- duplicates

class DuplicateTest : public test::DatabaseFixture {
protected:
    // Writes to the table directly, with the amount as a number, so the book's side does not
    // depend on how the import converts values. ASSERT works here because the function returns
    // nothing; it leaves this function, not the test.
    void add(const char* date, const char* name, const char* phone, double amount,
             const char* order) {
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm, dh, x2, kddh) "
                                              "VALUES (?, ?, ?, ?, ?)"),
                               {QString::fromUtf8(date), QString::fromUtf8(name),
                                QString::fromUtf8(phone), amount, QString::fromUtf8(order)})
                        .ok);
    }
};

// All values are text as a file has them. The finder has to bring them to their stored form before
// it compares: "2024/3/8" and "¥30.00" must meet 2024-03-08 and 30.
EntryRow fileRow(const char* date, const char* name, const char* phone, const char* amount,
                 const char* order) {
    EntryRow r;
    r[col::kTradeDate] = QString::fromUtf8(date);
    r[col::kName] = QString::fromUtf8(name);
    r[col::kPhone] = QString::fromUtf8(phone);
    r[col::kAmount] = QString::fromUtf8(amount);
    r[col::kOrder] = QString::fromUtf8(order);
    return r;
}

// A row is compared by 单号 if it has one, and otherwise by date, name, phone and amount together. A
// row without a name is no customer and is not marked, and 单号 is compared with its case, so sf1 is
// not SF1.
TEST_F(DuplicateTest, RowsTheBookHasAndRepeatsWithinTheFileAreFoundExactly) {
    // The second record has no 单号, so it can be found by its fields alone.
    add("2024-03-07", "张三", "13800138000", 12.5, "SF1");
    add("2024-03-08", "李四", "13900139000", 30, "");
    add("2024-03-09", "王五", "13700137000", 8, "SF3");
    // The order of the rows matters, as a repeat within the file is the later row. The second SF1
    // is marked for the book and not for the file, so a match in the book comes first.
    const struct {
        EntryRow row;
        Duplicate expected;
    } rows[] = {
        {fileRow("2024-03-07", "张三", "13800138000", "12.5", "SF1"), Duplicate::SameOrder},
        {fileRow("2024-03-01", "别人", "", "1", "SF1"), Duplicate::SameOrder}, // 单号 decides
        {fileRow("2024/3/8", "李四", "13900139000", "¥30.00", ""), Duplicate::SameFields},
        {fileRow("2024-03-08", "李四", "13900139000", "31", ""), Duplicate::No},
        {fileRow("2024-03-08", "李四", "13900139001", "30", ""), Duplicate::No},
        // Without 单号, the fields of a record that has one are the same customer as well.
        {fileRow("2024-03-09", "王五", "13700137000", "8", ""), Duplicate::SameFields},
        {fileRow("2024-03-10", "赵六", "", "5", "SF9"), Duplicate::No},
        {fileRow("2024-03-10", "赵六", "", "5", "SF9"), Duplicate::InFile},
        {fileRow("2024-03-11", "孙七", "", "5", "SF9"), Duplicate::InFile},
        {fileRow("", "钱八", "", "", ""), Duplicate::No},
        {fileRow("不是日期", "钱八", "", "0", ""), Duplicate::InFile},            // stored alike
        {fileRow("2024-03-07", "", "13800138000", "12.5", "SF1"), Duplicate::No}, // no name
        {fileRow("2024-03-07", "张三", "13800138000", "12.5", "sf1"), Duplicate::No},
    };
    // All rows are added first and the book is asked once for the lot. Results are read by the
    // position in which a row was added.
    DuplicateFinder finder;
    for (const auto& r : rows)
        finder.add(r.row);
    ASSERT_TRUE(finder.findInBook(db).ok);
    // Compared as int so that a failure prints a number.
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(int(finder.at(i)), int(rows[i].expected)) << i;
    // Of the 13 rows, counted from 0, 0 and 1 have a 单号 in the book, 2 and 5 match by their
    // fields, and 7, 8 and 10 repeat an earlier row.
    const DuplicateCounts counts = finder.counts();
    EXPECT_EQ(counts.sameOrder, 2);
    EXPECT_EQ(counts.sameFields, 2);
    EXPECT_EQ(counts.inFile, 3);
    EXPECT_EQ(
        duplicatesText(counts),
        QStringLiteral("有 2 行与已有客户重复（单号相同）；有 2 行与已有客户重复（没有单号，"
                       "交易日期、客户姓名、联系电话和金额都相同）；有 3 行与文件中前面的行重复"));
    // A book of nothing the file has.
    ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu")).ok);
    // A new finder, as the first one holds its rows and what it found for them.
    DuplicateFinder fresh;
    for (const auto& r : rows)
        fresh.add(r.row);
    ASSERT_TRUE(fresh.findInBook(db).ok);
    EXPECT_EQ(fresh.counts().sameOrder + fresh.counts().sameFields, 0);
    // One more than before: the second SF1 row was marked for the book then, and with the book
    // empty it repeats the first.
    EXPECT_EQ(fresh.counts().inFile, 4); // SF1 once more, SF9 twice, 钱八 once
}

// ---------------------------------------------------------------- exports that open safely

TEST(CsvExport, TextsASpreadsheetWouldRunOrMangleAreWrittenToShowAsTextAndReadBack) {
    // A row's values are placed by the list's column numbers, which are the field numbers too,
    // with the remark last at 12. The text passed to sampleRow becomes that remark.
    CustomerListModel list;
    // Begins with an equals sign, so a spreadsheet would take it for a formula and not for a
    // remark.
    ListRow row = test::sampleRow(1, QStringLiteral("=cmd|' /C calc'!A0"));
    row[2] = QStringLiteral("=1+1");                       // 客服
    row[3] = QStringLiteral("007");                        // 编号: a leading zero
    row[4] = QStringLiteral("\t=HYPERLINK(\"http://x\")"); // 客户姓名
    row[5] = QStringLiteral("13800138000");                // 联系电话: eleven digits show whole
    row[6] = QStringLiteral("+86 北京");                   // 通讯地址
    row[7] = QStringLiteral("@SUM(A1)");                   // 产品名称
    row[8] = QStringLiteral("-3");                         // 扣减: a number, no mark
    row[10] = QStringLiteral("2226937016441234567");       // 单号
    row[11] = QStringLiteral("'=已标");                    // 状态
    // A lone minus is no number, unlike the -3 above, so it has to get the mark.
    ListRow second = test::sampleRow(2, QStringLiteral("-")); // 备注 "-"
    second[10] = QStringLiteral("SF1234567890123");
    // A single 0 has no leading zero to lose, so it should stay bare where 007 is wrapped.
    second[3] = QStringLiteral("0");
    test::fillList(list, {row, second});

    const QStringList lines = fromGbk(buildCsvText(list)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4); // two rows and the empty rest after the last line end
    // The fields by the list's columns: 序号 first.
    const QStringList first = lines[1].split(u',');
    // Splitting at commas is enough because no value in this list contains one.
    ASSERT_EQ(first.size(), 13);
    EXPECT_EQ(first[2], QStringLiteral("'=1+1"));
    // The wrapper ="…" keeps the leading zeros that a spreadsheet would drop from a number.
    EXPECT_EQ(first[3], QStringLiteral("=\"007\""));
    // The tab in front and the quotes of the original are gone in the export, so reading it back
    // cannot restore them; the check of the name further down expects the same shortened text.
    EXPECT_EQ(first[4], QStringLiteral("'=HYPERLINK(http://x)"));
    EXPECT_EQ(first[5], QStringLiteral("13800138000"));
    EXPECT_EQ(first[6], QStringLiteral("'+86 北京"));
    EXPECT_EQ(first[7], QStringLiteral("'@SUM(A1)"));
    // A leading minus alone is no reason for the mark: as a number the value stays usable for
    // sums.
    EXPECT_EQ(first[8], QStringLiteral("-3"));
    // Nineteen digits are more than the 15 a spreadsheet keeps of a number, so they are written as
    // text; the phone's eleven stay bare.
    EXPECT_EQ(first[10], QStringLiteral("=\"2226937016441234567\""));
    // A text that already looks marked gets a second apostrophe. The import takes one off, so the
    // original comes back and not =已标.
    EXPECT_EQ(first[11], QStringLiteral("''=已标"));
    EXPECT_EQ(first[12], QStringLiteral("'=cmd|' /C calc'!A0"));
    const QStringList next = lines[2].split(u',');
    EXPECT_EQ(next[3], QStringLiteral("0"));
    // The letters in front already make it a text, so it needs no wrapper.
    EXPECT_EQ(next[10], QStringLiteral("SF1234567890123"));
    EXPECT_EQ(next[12], QStringLiteral("'-"));
    // Without "长数字按文本保存" the digits stay bare; the marks stay.
    const QStringList plain =
        fromGbk(buildCsvText(list, {}, {.longNumbersAsText = false})).split(QStringLiteral("\r\n"));
    // The option covers the wrappers for long numbers and leading zeros. The mark in front of a
    // would-be formula is not subject to it, as the last check shows.
    EXPECT_EQ(plain[1].split(u',')[10], QStringLiteral("2226937016441234567"));
    EXPECT_EQ(plain[1].split(u',')[3], QStringLiteral("007"));
    EXPECT_EQ(plain[1].split(u',')[2], QStringLiteral("'=1+1"));

    // The program's own import takes the marks and the wrappers off again.
    QTemporaryDir dir;
    // The ending picks the CSV format. This time the file is written and read from disk, so the
    // encoding and the line ends take part as well.
    const QString path = dir.filePath(QStringLiteral("导出.csv"));
    ASSERT_TRUE(writeTableFile(list, path));
    const ImportedRows back = readCustomerFile(path, 10);
    ASSERT_TRUE(back.ok) << back.reason.toStdString();
    // An ASSERT, since both rows are indexed below.
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[0][col::kAgent], QStringLiteral("=1+1"));
    // Unwrapped as text, with the zeros kept.
    EXPECT_EQ(back.rows[0][col::kCode], QStringLiteral("007"));
    EXPECT_EQ(back.rows[0][col::kName], QStringLiteral("=HYPERLINK(http://x)"));
    EXPECT_EQ(back.rows[0][col::kAddress], QStringLiteral("+86 北京"));
    EXPECT_EQ(back.rows[0][col::kOrder], QStringLiteral("2226937016441234567"));
    // One of the two apostrophes is gone and the seller's own is left.
    EXPECT_EQ(back.rows[0][col::kStatus], QStringLiteral("'=已标"));
    EXPECT_EQ(back.rows[0][col::kRemark], QStringLiteral("=cmd|' /C calc'!A0"));
    EXPECT_EQ(back.rows[0][col::kDeduction], QStringLiteral("-3"));
    // The mark in front of the lone minus is removed on the way back too.
    EXPECT_EQ(back.rows[1][col::kRemark], QStringLiteral("-"));
}

} // namespace
} // namespace qh
