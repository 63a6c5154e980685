/*
 * Checks how a customer list file in XLSX, XLS or CSV form becomes rows for the entry grid, and
 * that a file which can't be used is refused with a reason in Chinese. Most tests build a file in
 * a temporary folder, byte by byte or through the test writers, pass its path to readCustomerFile
 * with a row limit, and compare the returned rows, reason, notes and counters. Where the formats
 * should agree, the same content is written in several of them and held against one expected
 * result. Later tests feed damaged, endless or very large input and watch that reading stops, cuts
 * or refuses in time. The last test closes the circle by exporting a list with the program's own
 * writer and importing it again.
 */
#include "base/gbk.h"
#include "entry/entry_values.h"
#include "export/table_export.h"
#include "export/xls_writer.h"
#include "import/customer_file.h"
#include "import/sheet_source.h"
#include "list/customer_list_model.h"

#include "base/date_text.h"
#include "base/number_text.h"
#include "export_fixture.h"
#include "import_fixture.h"
#include "imported_rows.h"
#include "qt_printers.h"
#include "xls_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qh {
namespace {

namespace col = field;
using test::BiffCell;
using test::XlsxBool;
using test::XlsxDate;
using test::XlsxRows;
using test::XlsxValue;

using test::allRows;
using test::expectRow;
using test::fields;

// GoogleTest builds a new fixture object for each test, so each gets its own empty folder. That is
// why tests can reuse short names such as c.csv, and why a file left by one test can't change the
// result of another.
class ImportTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to write
    // files into a folder that could not be created.
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString file(const QString& name) const { return tmp.filePath(name); }
    // Returns the path so that writing and reading fit in one expression. EXPECT is needed here
    // because the ASSERT macros return without a value and so compile only in functions returning
    // void; after a failed write the test goes on and fails again at its own checks.
    QString writeBytes(const QString& name, const QByteArray& bytes) const {
        const QString path = file(name);
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }
    // The folder and what was written into it are removed when the fixture is destroyed, also
    // after a failed test.
    QTemporaryDir tmp;
};

// ---------------------------------------------------------------- header row

// A sheet as texts, written in each of the three formats: the header is found the same way.
using TextSheet = std::vector<QStringList>;

// Turns a sheet of texts into UTF-8 CSV without a byte-order mark. Every row, the last included,
// ends in CR LF, and a row keeps its own length, so short title rows stay short.
QByteArray csvBytes(const TextSheet& sheet) {
    QByteArray out;
    for (const QStringList& row : sheet) {
        QStringList quoted;
        for (QString cell : row) {
            // Quotes a field only where it needs it. Inner quotes are doubled before the outer
            // pair is added; the other way round the outer pair would be doubled as well. For
            // example a"b first becomes a""b and then "a""b".
            if (cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n')) {
                cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
                cell = u'"' + cell + u'"';
            }
            quoted << cell;
        }
        out += quoted.join(u',').toUtf8() + "\r\n";
    }
    return out;
}

// Writes each sheet in three formats and expects one result from all of them, so a rule about the
// header that holds in one reader but not in another shows up here. A column is found by its
// caption and not by its place, which is why the first case puts the remark before the name and
// the date last.
TEST_F(ImportTest, TheHeaderRowIsTheFirstWithACustomerNameInEveryFormat) {
    struct Case {
        const char* what;
        TextSheet sheet;
        std::vector<QStringList> rows; // empty: no header row
    };
    // In the third case the row holding text only under 其他 is dropped, because that caption is no
    // field and the row has nothing to import. The row with just a phone number stays, although it
    // has no name.
    const Case cases[] = {
        {"title rows above, columns in another order, unknown and 序号 columns ignored",
         {{"客户资料表", "", ""},
          {"2024 年 3 月", "", ""},
          {"备注", "序号", "客户姓名", "来源", "金额", "交易日期"},
          {"老客户", "1", "张三", "淘宝", "12.5", "2024-03-07"}},
         {expectRow({{col::kRemark, "老客户"},
                     {col::kName, "张三"},
                     {col::kAmount, "12.5"},
                     {col::kTradeDate, "2024-03-07"}})}},
        {"captions with spaces around them, a sort arrow, the first of two equal captions",
         {{" 客户姓名 ", "金额 ↓", "联系电话", "联系电话", "\u3000状态"},
          {"李四", "8", "13800000000", "010-1", "已签收"}},
         {expectRow({{col::kName, "李四"},
                     {col::kAmount, "8"},
                     {col::kPhone, "13800000000"},
                     {col::kStatus, "已签收"}})}},
        {"rows with no field at all are passed over; a row without a name is kept",
         {{"客户姓名", "联系电话", "其他"},
          {"", "", "只有其他列"},
          {"", "", ""},
          {"", "13900000000", ""},
          {"王五", "", ""}},
         {expectRow({{col::kPhone, "13900000000"}}), expectRow({{col::kName, "王五"}})}},
        {"a caption inside a longer text is not the header",
         {{"请填写客户姓名", "联系电话"}, {"张三", "1"}},
         {}},
    };
    for (const Case& c : cases) {
        // The program's own XLS writer, a workbook and a CSV text of the same sheet.
        XlsWriter xls;
        xls.setRowCount(qsizetype(c.sheet.size()), false);
        qsizetype width = 0;
        // Rows may differ in length, so the widest one sets the column count of the XLS sheet. In
        // the first case the rows hold 3, 3, 6 and 4 cells, which gives 6.
        for (const QStringList& r : c.sheet)
            width = std::max(width, r.size());
        xls.setColumnCount(width, false);
        XlsxRows xlsx;
        for (size_t r = 0; r < c.sheet.size(); ++r) {
            xlsx.emplace_back();
            for (qsizetype k = 0; k < c.sheet[r].size(); ++k) {
                // The XLS writer counts rows and columns from 1, while the test's vectors count
                // from 0, hence the two additions.
                xls.setCell(qsizetype(r) + 1, k + 1, c.sheet[r][k]);
                // An empty text becomes a default XlsxValue and not an empty string, so the
                // workbook gets a blank cell there, as a spreadsheet would leave it.
                xlsx.back().push_back(c.sheet[r][k].isEmpty() ? XlsxValue{}
                                                              : XlsxValue{c.sheet[r][k]});
            }
        }
        ASSERT_TRUE(xls.save(file("h.xls")));
        ASSERT_TRUE(test::writeXlsx(file("h.xlsx"), xlsx));
        writeBytes("h.csv", csvBytes(c.sheet));
        // The three files are written anew for every case under the same names. The trace names
        // both the case and the file, since the checks below are shared by all of them.
        for (const char* name : {"h.xls", "h.xlsx", "h.csv"}) {
            const ImportedRows got = readCustomerFile(file(QString::fromLatin1(name)), 1000);
            SCOPED_TRACE(std::string(c.what) + " / " + name);
            if (c.rows.empty()) {
                EXPECT_TRUE(got.rows.empty());
                EXPECT_EQ(got.reason, noHeaderReason());
                // The reason has to list every caption the import knows, so that a user whose file
                // has no header learns what to write into it.
                for (const QString& caption : importCaptions())
                    EXPECT_TRUE(got.reason.contains(caption)) << caption.toStdString();
            } else {
                EXPECT_EQ(got.reason, QString());
                EXPECT_EQ(allRows(got), c.rows);
            }
        }
    }
}

TEST_F(ImportTest, AHeaderWithoutDataRowsAndAFullGridAreSaid) {
    // The second line is a lone comma, two empty fields. It counts as no data, so the result is
    // the same as for a file that ends after its header.
    writeBytes("only-header.csv", "客户姓名,金额\r\n,\r\n");
    ImportedRows got = readCustomerFile(file("only-header.csv"), 10);
    EXPECT_TRUE(got.rows.empty());
    EXPECT_EQ(got.reason, QStringLiteral("标题行下面没有客户数据"));

    writeBytes("three.csv", "客户姓名\n甲\n乙\n丙\n");
    // The file has three customers. With a limit of 2 the reader keeps two and sets moreRows; with
    // a limit of 3 it must leave the flag unset. Filling the grid exactly is therefore not enough
    // to set it: the reader has to look for a further row first.
    got = readCustomerFile(file("three.csv"), 2);
    EXPECT_EQ(got.reason, QString());
    EXPECT_EQ(got.rows.size(), 2u);
    EXPECT_TRUE(got.moreRows);
    got = readCustomerFile(file("three.csv"), 3);
    EXPECT_EQ(got.rows.size(), 3u);
    EXPECT_FALSE(got.moreRows);
}

// ---------------------------------------------------------------- values

TEST_F(ImportTest, ValuesOfAWorkbookComeInAsTheGridShowsThem) {
    // Header: date, name, phone, order, amount, deduction, remark, code.
    const XlsxRows rows = {
        {QStringLiteral("交易日期"), QStringLiteral("客户姓名"), QStringLiteral("联系电话"),
         QStringLiteral("单号"), QStringLiteral("金额"), QStringLiteral("扣减"),
         QStringLiteral("备注"), QStringLiteral("编号")},
        // A date cell; phone and order numbers stored as numbers; a fraction; a boolean.
        {XlsxDate{2024, 3, 7}, QStringLiteral("甲"), 13800000000.0, 123456789012.0, 12.5, 0.0,
         XlsxBool{true}, 1.0},
        // A day number without a date format in the date column; a date with a time elsewhere.
        {45358.0, QStringLiteral("乙"), QStringLiteral("13800000000"), QString(), 1e-7, -2.0,
         XlsxDate{2024, 3, 7, 9, 30}, XlsxBool{false}},
        // Dates typed in the common forms; numbers as texts stay as typed.
        {QStringLiteral("2024/3/7"), QStringLiteral("丙"), QString(), QString(),
         QStringLiteral("1,234.50"), XlsxBool{true}, QStringLiteral("  两边有空格  "),
         QStringLiteral("007")},
        {QStringLiteral("2024.3.7"), QStringLiteral("丁")},
        {QStringLiteral("2024年3月7日"), QStringLiteral("戊")},
        {QStringLiteral("2024-03-07 10:20:30"), QStringLiteral("己")},
        {QStringLiteral("昨天"), QStringLiteral("庚"), QString(), QString(),
         QStringLiteral("很多")},
        {3e6, QStringLiteral("辛")}, // past 9999-12-31: no date, the number stays
    };
    // The same kind of cell comes in differently by column. A true boolean reads as TRUE in the
    // remark but as 1 in the deduction, and 45358 becomes a date because it stands under 交易日期.
    // Texts are kept as typed, so 007 keeps its zeros and the remark its outer spaces.
    ASSERT_TRUE(test::writeXlsx(file("values.xlsx"), rows));
    const ImportedRows got = readCustomerFile(file("values.xlsx"), 100);
    ASSERT_EQ(got.reason, QString());
    // Fields not named in an expectRow call are expected to be empty, so each entry also checks
    // that nothing slipped into a neighbouring column.
    const std::vector<QStringList> expected = {
        expectRow({{col::kTradeDate, "2024-03-07"},
                   {col::kName, "甲"},
                   {col::kPhone, "13800000000"},
                   {col::kOrder, "123456789012"},
                   {col::kAmount, "12.5"},
                   {col::kDeduction, "0"},
                   {col::kRemark, "TRUE"},
                   {col::kCode, "1"}}),
        expectRow({{col::kTradeDate, "2024-03-07"},
                   {col::kName, "乙"},
                   {col::kPhone, "13800000000"},
                   // Written as the list writes numbers, so an export reads back as listed.
                   {col::kAmount, "1e-07"},
                   {col::kDeduction, "-2"},
                   // A date with a time, in a text column: what its cell (yyyy/m/d) shows.
                   {col::kRemark, "2024/3/7"},
                   {col::kCode, "FALSE"}}),
        expectRow({{col::kTradeDate, "2024-03-07"},
                   {col::kName, "丙"},
                   {col::kAmount, "1,234.50"},
                   {col::kDeduction, "1"},
                   {col::kRemark, "  两边有空格  "},
                   {col::kCode, "007"}}),
        expectRow({{col::kTradeDate, "2024-03-07"}, {col::kName, "丁"}}),
        expectRow({{col::kTradeDate, "2024-03-07"}, {col::kName, "戊"}}),
        expectRow({{col::kTradeDate, "2024-03-07"}, {col::kName, "己"}}),
        expectRow({{col::kTradeDate, "昨天"}, {col::kName, "庚"}, {col::kAmount, "很多"}}),
        expectRow({{col::kTradeDate, "3000000"}, {col::kName, "辛"}}),
    };
    EXPECT_EQ(allRows(got), expected);
    // What the grid shows and the save stores of them.
    EXPECT_EQ(displayedNumber(got.rows[2][col::kAmount]), QStringLiteral("1234.5"));
    // Row 6 is the one with 昨天 as its date. The import keeps the text so that the user can see it
    // in the grid; only the save replaces a date it can't read with 100-01-01.
    EXPECT_EQ(storedTradeDate(got.rows[6][col::kTradeDate]), QStringLiteral("100-01-01"));
}

// Tests the conversion of day numbers alone, without a file. The two systems differ in where they
// start and are 1462 days apart: 45358 in the 1900 system and 43896 in the 1904 system are the
// same day.
TEST(ImportDates, DayNumbersOfBothDateSystems) {
    struct Case {
        double serial;
        bool date1904;
        const char* text;
    };
    // The 1900 system counts a 29 February 1900 that never was, as number 60. So 59 is 28 February
    // and 61 is 1 March, and a plain count of days from one start date would be off by one on one
    // side of the gap. The last three entries lie just outside the range, 2958465 being
    // 9999-12-31. In 45358.99999999 less than a thousandth of a second is missing to midnight, so
    // it has to round to the next day and not to a time of 24:00:00.
    const Case cases[] = {
        {1, false, "1900-01-01"},
        {59, false, "1900-02-28"},
        {61, false, "1900-03-01"},
        {45358, false, "2024-03-07"},
        {45358.5, false, "2024-03-07 12:00:00"},
        {45358.99999999, false, "2024-03-08"}, // rounds up to the next midnight
        {2958465, false, "9999-12-31"},
        {0, true, "1904-01-01"},
        {43896, true, "2024-03-07"},
        {0, false, ""},
        {-1, false, ""},
        {2958466, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dateFromSerial(c.serial, c.date1904), QString::fromLatin1(c.text))
            << c.serial << (c.date1904 ? " (1904)" : "");
}

// Covers the cell types of an XLS file: texts, full and packed numbers, dates and booleans. A
// BiffCell gives its row and column counted from 0, then a text or a number.
TEST_F(ImportTest, XlsWorkbooksAreReadWithTheirTypes) {
    const std::vector<BiffCell> cells = {
        {BiffCell::Text, 0, 0, QStringLiteral("客户姓名")},
        {BiffCell::Text, 0, 1, QStringLiteral("联系电话")},
        {BiffCell::Text, 0, 2, QStringLiteral("交易日期")},
        {BiffCell::Text, 0, 3, QStringLiteral("金额")},
        {BiffCell::Text, 0, 4, QStringLiteral("单号")},
        {BiffCell::Text, 0, 5, QStringLiteral("备注")},
        {BiffCell::Text, 1, 0, QStringLiteral("张三")},
        {BiffCell::Number, 1, 1, {}, 13800000000.0},
        {BiffCell::Date, 1, 2, {}, 45358},
        {BiffCell::Number, 1, 3, {}, 12.5},
        {BiffCell::Rk, 1, 4, {}, 123456},
        {BiffCell::Bool, 1, 5, {}, 1},
        {BiffCell::Text, 2, 0, QStringLiteral("李四")},
        {BiffCell::Number, 2, 2, {}, 45358}, // a day number without a date format
    };
    const ImportedRows plain = readCustomerFile(writeBytes("a.xls", test::xlsFile(cells)), 10);
    ASSERT_EQ(plain.reason, QString());
    EXPECT_EQ(allRows(plain),
              (std::vector<QStringList>{
                  expectRow({{col::kName, "张三"},
                             {col::kPhone, "13800000000"},
                             {col::kTradeDate, "2024-03-07"},
                             {col::kAmount, "12.5"},
                             {col::kOrder, "123456"},
                             {col::kRemark, "TRUE"}}),
                  expectRow({{col::kName, "李四"}, {col::kTradeDate, "2024-03-07"}}),
              }));
    // In the 1904 system the same day numbers are four years later.
    const ImportedRows late =
        readCustomerFile(writeBytes("b.xls", test::xlsFile(cells, {}, true)), 10);
    // Both sheets are built from the same cells and only the date system differs, so a difference
    // in the result can come from nothing else.
    ASSERT_EQ(late.reason, QString());
    ASSERT_EQ(late.rows.size(), 2u);
    // Row 1 is the one whose day number has no date format, so the workbook's date system must be
    // applied to plain numbers as well. The shift is 1462 days: 1461 lead from 2024-03-07 to
    // 2028-03-07, and one more to the 8th.
    EXPECT_EQ(late.rows[1][col::kTradeDate], QStringLiteral("2028-03-08"));
}

// Checks that the import reads what the program's XLS writer saves. Column 2 is left without a
// cell on purpose, so the address must be found in column 3 by its own index and not by counting
// the cells present.
TEST_F(ImportTest, TheProgramsOwnSheetsReadBackWithOrWithoutACodePage) {
    XlsWriter w;
    w.setRowCount(2, false);
    w.setColumnCount(3, false);
    w.setCell(1, 1, QStringLiteral("客户姓名"));
    w.setCell(1, 3, QStringLiteral("通讯地址"));
    w.setCell(2, 1, QStringLiteral("张三"));
    w.setCell(2, 3, QStringLiteral("北京市朝阳区"));
    ASSERT_TRUE(w.save(file("own.xls")));
    // Keeps the saved file in memory so that the second half can take one record out of it and
    // leave the rest byte for byte as the writer made it.
    QByteArray bytes = test::readFile(file("own.xls"));
    const std::vector<QStringList> expected = {
        expectRow({{col::kName, "张三"}, {col::kAddress, "北京市朝阳区"}})};
    EXPECT_EQ(allRows(readCustomerFile(file("own.xls"), 10)), expected);
    // Older versions wrote no CODEPAGE record: the texts are GBK all the same.
    const QByteArray codePage = QByteArray::fromHex("42000200a803");
    // Makes sure that the six bytes about to be removed really are the record: its type, its
    // length of 2 and the value 0x03A8, which is 936, the Windows number for GBK. Should the
    // writer's layout change, the test stops here and does not cut into some other record.
    ASSERT_EQ(bytes.mid(12, 6), codePage);
    bytes.remove(12, 6);
    EXPECT_EQ(allRows(readCustomerFile(writeBytes("old.xls", bytes), 10)), expected);
}

// ---------------------------------------------------------------- CSV

TEST_F(ImportTest, CsvEncodingsSeparatorsAndQuoting) {
    // QString::arg replaces every occurrence of the lowest marker, so a single arg call fills in
    // both separators.
    const QString header = QStringLiteral("客户姓名%1通讯地址%1备注");
    struct Case {
        const char* what;
        QByteArray bytes;
        std::vector<QStringList> rows;
    };
    // Builds the expected rows for a case. The second customer is the same in all of them, with an
    // empty remark; cases differ in the first customer's address and remark.
    auto twoRows = [](const QString& addr, const QString& remark) {
        return std::vector<QStringList>{
            expectRow({{col::kName, "张三"}, {col::kAddress, addr}, {col::kRemark, remark}}),
            expectRow({{col::kName, "李四"}, {col::kAddress, "上海"}})};
    };
    // The second line ends in a separator, so it has a third field that is empty. That checks that
    // a trailing empty field does no harm to the row.
    const QString body = QStringLiteral("张三,北京,送货\r\n李四,上海,\r\n");
    // The text starts with the two bytes of a little-endian byte-order mark. The code below
    // appends the characters to it.
    QByteArray utf16("\xFF\xFE");
    const QString utf16Text = header.arg(QStringLiteral("\t")) +
                              QStringLiteral("\r\n张三\t北京\t送货\r\n李四\t上海\t\r\n");
    // Writes the low byte of each UTF-16 unit first, to match the mark. The comma joins both
    // appends into one statement, so the loop needs no braces.
    for (QChar c : utf16Text)
        utf16 += char(c.unicode() & 0xFF), utf16 += char(c.unicode() >> 8);
    // As programs write UTF-16 without a byte-order mark ("Unicode text" of some exports).
    const QByteArray utf16le = utf16.mid(2);
    QByteArray utf16be;
    // The same text with the high byte first and no mark. Only the byte order differs from
    // utf16le, so the two cases together show that the reader does not simply assume one of them.
    for (QChar c : utf16Text)
        utf16be += char(c.unicode() >> 8), utf16be += char(c.unicode() & 0xFF);
    // Raw bytes such as 0x80 stand in literals of their own, because a hex escape swallows all hex
    // digits after it and "\x805" would be a single value. The cases with a title line settle how
    // the separator is chosen: neither the first line nor the words 客户姓名 inside a longer title may
    // decide it, but the line where that caption is a field of its own. In the case with 0x81 0x80
    // the second byte belongs to a character and must not turn into a euro sign.
    const Case cases[] = {
        {"GBK from a Windows program, whose euro sign is the byte 0x80",
         toGbk(header.arg(QStringLiteral(",")) + QStringLiteral("\r\n张三,北京,")) + "\x80" +
             toGbk(QStringLiteral("5\r\n李四,上海,\r\n")),
         twoRows("北京", QStringLiteral("€5"))},
        {"GBK whose byte 0x80 is the second of a character",
         toGbk(header.arg(QStringLiteral(",")) + QStringLiteral("\r\n张三,")) + "\x81\x80" +
             toGbk(QStringLiteral(",送货\r\n李四,上海,\r\n")),
         twoRows(QStringLiteral("亐"), "送货")},
        {"UTF-16 without a byte-order mark", utf16le, twoRows("北京", "送货")},
        {"UTF-16 big-endian without a byte-order mark", utf16be, twoRows("北京", "送货")},
        {"a title naming the customer above a tab header",
         ("客户姓名及地址一览\n" + header.arg(QStringLiteral("\t")) +
          "\n张三\t北京\t送货\n李四\t上海\t\n")
             .toUtf8(),
         twoRows("北京", "送货")},
        {"a title naming the customer above a semicolon header",
         toGbk("客户姓名、地址, 2024 年\r\n" + header.arg(QStringLiteral(";")) +
               "\r\n张三;北京;送货\r\n李四;上海;\r\n"),
         twoRows("北京", "送货")},
        {"UTF-8", (header.arg(QStringLiteral(",")) + "\r\n" + body).toUtf8(),
         twoRows("北京", "送货")},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF" + (header.arg(QStringLiteral(",")) + "\n" + body).toUtf8(),
         twoRows("北京", "送货")},
        {"GBK", toGbk(header.arg(QStringLiteral(",")) + "\r\n" + body), twoRows("北京", "送货")},
        {"GB18030 beyond GBK",
         toGbk(header.arg(QStringLiteral(",")) +
               QStringLiteral("\r\n张三,北京,𠮷\r\n李四,上海,\r\n")),
         twoRows("北京", QStringLiteral("𠮷"))},
        {"UTF-16 with a byte-order mark", utf16, twoRows("北京", "送货")},
        {"semicolons",
         (header.arg(QStringLiteral(";")) + "\n张三;北京;送货\n李四;上海;\n").toUtf8(),
         twoRows("北京", "送货")},
        {"tabs, commas inside fields",
         (header.arg(QStringLiteral("\t")) + "\n张三\t北京,朝阳\t送货\n李四\t上海\t\n").toUtf8(),
         twoRows("北京,朝阳", "送货")},
        {"a title line with commas above a semicolon header",
         ("客户表,2024,三月\n" + header.arg(QStringLiteral(";")) + "\n张三;北京;送货\n李四;上海;\n")
             .toUtf8(),
         twoRows("北京", "送货")},
        {"quoted separators, doubled quotes and line breaks",
         (header.arg(QStringLiteral(",")) +
          "\r\n张三,\"北京,\"\"朝阳\"\"\",\"第一行\r\n第二行\n第三行\"\r\n李四,上海,")
             .toUtf8(),
         twoRows(QStringLiteral("北京,\"朝阳\""), QStringLiteral("第一行\r\n第二行\n第三行"))},
        {"old Mac line ends, no line end at the end",
         (header.arg(QStringLiteral(",")) + "\r张三,北京,送货\r李四,上海,").toUtf8(),
         twoRows("北京", "送货")},
        {"text after a closing quote is kept",
         (header.arg(QStringLiteral(",")) + "\n张三,\"北京\"朝阳,送货\n李四,上海,\n").toUtf8(),
         twoRows(QStringLiteral("北京朝阳"), "送货")},
        {"a quote inside an unquoted field is text",
         (header.arg(QStringLiteral(",")) + "\n张三,北\"京,送货\n李四,上海,\n").toUtf8(),
         twoRows(QStringLiteral("北\"京"), "送货")},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file. The checks below are EXPECTs that print the case, so
        // one failing encoding does not hide the results of those after it.
        const ImportedRows got = readCustomerFile(writeBytes("c.csv", c.bytes), 100);
        EXPECT_EQ(got.reason, QString()) << c.what;
        EXPECT_EQ(allRows(got), c.rows) << c.what;
    }
}

// One bad byte must not make the reader take a whole UTF-8 file for GBK, which would garble every
// name. The damage sits after 50000 good rows, so a guess made from the beginning of the file
// would not meet it, and the reader has to cope with it while reading on.
TEST_F(ImportTest, AUtf8FileWithADamagedByteIsReadAsUtf8AndSaysSo) {
    QByteArray bytes = "客户姓名,通讯地址\n";
    for (int i = 1; i <= 50000; ++i)
        bytes += "客户" + QByteArray::number(i) + ",浙江省杭州市\n";
    // One byte of a character lost far down the file, as a cut-and-paste or a disk error does.
    bytes += "最后一位,杭\xE5\x9E市\n";
    // The limit is well above the 50001 rows, so the damaged last line is reached and not cut off
    // by the limit.
    const ImportedRows got = readCustomerFile(writeBytes("u8.csv", bytes), 100000);
    ASSERT_EQ(got.reason, QString());
    ASSERT_EQ(got.rows.size(), 50001u);
    EXPECT_EQ(got.rows[49999][col::kName], QStringLiteral("客户50000"));
    EXPECT_EQ(got.rows[49999][col::kAddress], QStringLiteral("浙江省杭州市"));
    EXPECT_EQ(got.rows[50000][col::kName], QStringLiteral("最后一位"));
    const QString damaged = got.rows[50000][col::kAddress];
    // The middle byte of 州 is missing. The characters on both sides have to survive, with at least
    // one replacement character between them; how many is left open, since decoders may differ in
    // that.
    EXPECT_TRUE(damaged.startsWith(u'杭') && damaged.endsWith(u'市') &&
                damaged.contains(QChar::ReplacementCharacter))
        << damaged.toStdString();
    ASSERT_EQ(got.notes.size(), 1);
    EXPECT_TRUE(got.notes[0].contains(QStringLiteral("UTF-8")));
    EXPECT_TRUE(got.notes[0].contains(QStringLiteral("第 50002 行"))) << got.notes[0].toStdString();
    // A GBK file is still read as GBK, though some of its characters look like UTF-8.
    QString gbkText = QStringLiteral("客户姓名,通讯地址\r\n");
    // The other side of the same decision: tolerance for damaged UTF-8 must not go so far that a
    // sound GBK file is taken for a damaged UTF-8 one. An empty list of notes shows that nothing
    // was reported as damaged.
    for (int i = 0; i < 200; ++i)
        gbkText += QStringLiteral("张三%1,北京市朝阳区建国门外大街\r\n").arg(i);
    const ImportedRows gbk = readCustomerFile(writeBytes("gbk.csv", toGbk(gbkText)), 1000);
    ASSERT_EQ(gbk.rows.size(), 200u);
    EXPECT_EQ(gbk.rows[0][col::kAddress], QStringLiteral("北京市朝阳区建国门外大街"));
    EXPECT_TRUE(gbk.notes.isEmpty());
}

// ---------------------------------------------------------------- sheets and rows

TEST_F(ImportTest, TheCustomersAreFoundOnWhicheverSheetHoldsThem) {
    const QByteArray header =
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>客户姓名</t></is></c></row>)";
    // Gives one row with a single inline text in column A. The number r goes into both the row and
    // the cell reference, which have to agree.
    auto nameRow = [](int r, const char* name) {
        return "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) +
               "\" t=\"inlineStr\"><is><t>" + QByteArray(name) + "</t></is></c></row>";
    };
    // The cover sheet has 客户 in its first row, but inside a longer text, so it must not pass as
    // the header.
    const QByteArray cover = test::sheetXml(nameRow(1, "三月客户说明") + nameRow(2, "请看下一页"));
    const QByteArray customers = test::sheetXml(header + nameRow(2, "张三") + nameRow(3, "李四"));
    const QByteArray oldList = test::sheetXml(header + nameRow(2, "旧客户"));
    struct Sheet {
        const char* name;
        QByteArray xml;
        bool hidden;
    };
    struct Case {
        const char* what;
        std::vector<Sheet> sheets;
        QStringList names; // empty: no header anywhere
    };
    // The order of the choice shows in the second and third cases. A hidden sheet is passed over
    // when a visible one has a header, even if the hidden one comes first, and it is used when no
    // visible sheet has one. Otherwise customers from an old, hidden list would be imported
    // without the user seeing where they came from.
    const Case cases[] = {
        {"a cover sheet first",
         {{"说明", cover, false}, {"客户", customers, false}},
         {"张三", "李四"}},
        {"a hidden sheet with an old list first",
         {{"旧", oldList, true}, {"客户", customers, false}},
         {"张三", "李四"}},
        {"the customers only on a hidden sheet",
         {{"说明", cover, false}, {"客户", customers, true}},
         {"张三", "李四"}},
        {"no sheet with a header", {{"说明", cover, false}, {"又一页", cover, false}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pairs each sheet's name with the path of its part, numbered from 1. The loop below
        // stores the XML under the same numbers; if they did not match, the workbook would point
        // to parts that are not there.
        std::vector<std::pair<std::string, std::string>> list;
        for (size_t i = 0; i < c.sheets.size(); ++i)
            list.emplace_back(c.sheets[i].name,
                              "worksheets/sheet" + std::to_string(i + 1) + ".xml");
        auto parts = test::workbookParts(list);
        for (size_t i = 0; i < c.sheets.size(); ++i) {
            parts["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"] = c.sheets[i].xml;
            if (c.sheets[i].hidden) {
                // Marks the sheet as hidden by changing the text of workbook.xml. This relies on
                // the name being the first attribute of the sheet element: if it were not, replace
                // would find nothing and the sheet would silently stay visible.
                const QByteArray tag = "<sheet name=\"" + QByteArray(c.sheets[i].name) + "\"";
                parts["xl/workbook.xml"].replace(tag, tag + " state=\"hidden\"");
            }
        }
        ASSERT_TRUE(test::writeZip(file("sheets.xlsx"), parts));
        // The same sheets as an XLS workbook: a cell of text per row, in column A.
        std::vector<test::BiffSheet> biff;
        for (const Sheet& sheet : c.sheets) {
            QByteArray records;
            const QString xml = QString::fromUtf8(sheet.xml);
            // Takes the texts back out of the XML made above, so both formats hold the same
            // content without a second list to maintain. Each row has exactly one text, so the
            // count of matches serves as the row index.
            static const QRegularExpression text(QStringLiteral("<t>([^<]*)</t>"));
            int r = 0;
            for (const QRegularExpressionMatch& m : text.globalMatch(xml))
                records += test::labelRecord(r++, 0, m.captured(1));
            biff.push_back({records, 0, 0x0010, sheet.hidden});
        }
        ASSERT_TRUE(test::writeFile(
            file("sheets.xls"),
            test::compoundFile({{QStringLiteral("Workbook"),
                                 test::biffWorkbook(test::kBiff8, QByteArray(), biff)}})));
        for (const char* name : {"sheets.xlsx", "sheets.xls"}) {
            SCOPED_TRACE(name);
            const ImportedRows got = readCustomerFile(file(name), 10);
            // A workbook without a header gives the general reason, and there are no names to
            // compare, so the loop goes on to the next file.
            if (c.names.isEmpty()) {
                EXPECT_EQ(got.reason, noHeaderReason());
                continue;
            }
            ASSERT_EQ(got.reason, QString());
            // Comparing the whole list checks the order of the customers too, and that none came
            // along from another sheet.
            QStringList names;
            for (const EntryRow& row : got.rows)
                names << row[col::kName];
            EXPECT_EQ(names, c.names);
        }
    }
}

// Guards the memory a row takes: a spreadsheet may have one stray cell in its last column in every
// row, and storing all the cells before it would multiply the cost by thousands. The test looks at
// the row source itself first and then at the whole import.
TEST_F(ImportTest, ACellInTheLastColumnCostsOneCellNotAWholeRow) {
    // Every row has its cells in A and B and one more in XFD, the last column there is.
    QByteArray rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>客户姓名</t></is></c>)"
                      R"(<c r="B1" t="inlineStr"><is><t>联系电话</t></is></c>)"
                      R"(<c r="XFD1" t="inlineStr"><is><t>备注</t></is></c></row>)";
    // Puts the row number into each text and at the end of each phone number, so a value taken
    // from the wrong row is noticed. Row 4, for example, gets 13800000004.
    for (int r = 2; r <= 4; ++r) {
        const QByteArray n = QByteArray::number(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>客户" + n +
                "</t></is></c><c r=\"B" + n + "\"><v>1380000000" + n + "</v></c><c r=\"XFD" + n +
                "\" t=\"inlineStr\"><is><t>远处" + n + "</t></is></c></row>";
    }
    auto parts = test::workbookParts({{"S", "worksheets/sheet1.xml"}});
    parts["xl/worksheets/sheet1.xml"] = test::sheetXml(rows);
    ASSERT_TRUE(test::writeZip(file("xfd.xlsx"), parts));

    // Opens the source directly, because the number of cells stored can't be seen in the result of
    // readCustomerFile.
    QString error;
    std::unique_ptr<SheetSource> source = openSheetSource(file("xfd.xlsx"), &error);
    ASSERT_TRUE(source) << error.toStdString();
    SheetRow cells;
    ASSERT_TRUE(source->nextRow(cells));
    // The row reports its full width, up to the last column, while it stores only the three cells
    // that exist. Index 16383 is column XFD, and asking for a column in the gap, such as 100,
    // gives an empty cell.
    EXPECT_EQ(cells.size(), size_t(sheet_limits::kMaxColumns));
    EXPECT_EQ(cells.cells().size(), 3u);
    EXPECT_EQ(cells[16383].text, QStringLiteral("备注"));
    EXPECT_EQ(cells[100].kind, SheetCell::Kind::Empty);
    // The same SheetRow is handed in again. Still having three cells shows that nextRow clears
    // what the row before left in it.
    ASSERT_TRUE(source->nextRow(cells));
    EXPECT_EQ(cells.cells().size(), 3u);
    // The row number counts from 1 as a spreadsheet does, so after the second call it is 2.
    EXPECT_EQ(source->rowNumber(), 2);

    const ImportedRows got = readCustomerFile(file("xfd.xlsx"), 10);
    ASSERT_EQ(got.reason, QString());
    ASSERT_EQ(got.rows.size(), 3u);
    EXPECT_EQ(
        fields(got.rows[2]),
        expectRow({{col::kName, "客户4"}, {col::kPhone, "13800000004"}, {col::kRemark, "远处4"}}));
}

// Counts the values that the save will replace, so the user can be told before the data is lost.
// The numbers given are those of the file's lines, not of the imported rows, as that is where the
// user has to look.
TEST_F(ImportTest, UnreadableAmountsAndDatesAreCountedWithTheirRows) {
    // The forms shop platforms and spreadsheets write: money signs are read as the grid reads
    // them; the rest is no number or date to the save.
    const QByteArray csv = "标题：三月\n"
                           "客户姓名,金额,交易日期,扣减\n"
                           "甲,¥12.50,2024-03-01,0\n"
                           "乙,12.5元,3/9/2024,\n"
                           "丙,\"1 234\",2024年3月9日,\n"
                           ",五,x,x\n" // no name: not stored, not counted
                           "丁,\"12,5\",,\n"
                           "戊,(5),,\n"
                           "己,5%,,-\n"
                           "庚,12.5,2024/3/9,\"1,234.5\"\n"
                           "辛,十,,一\n"
                           "壬,5块,,\n"
                           "癸,5 5,,\n"
                           "子,\"1.2.3\",,\n";
    const ImportedRows got = readCustomerFile(writeBytes("amounts.csv", csv), 100);
    ASSERT_EQ(got.reason, QString());
    EXPECT_EQ(got.rows.size(), 12u);
    EXPECT_EQ(got.rows[0][col::kAmount], QStringLiteral("¥12.50"));
    EXPECT_EQ(got.unreadable.numbers, 9);
    // Seven lines are affected but only the first five are named, each once even if it has two bad
    // cells. The flag for more rows is then set, and the text shows it as 等.
    EXPECT_EQ(got.unreadable.numberRows, (QList<qint64>{5, 7, 9, 11, 12}));
    EXPECT_TRUE(got.unreadable.moreNumberRows);
    EXPECT_EQ(got.unreadable.dates, 1);
    EXPECT_EQ(got.unreadable.dateRows, (QList<qint64>{4}));
    EXPECT_FALSE(got.unreadable.moreDateRows);
    EXPECT_EQ(
        unreadableCellsText(got.unreadable),
        QStringLiteral("有 9 个扣减或金额不是数字（文件第 5、7、9、11、12 行等），保存为 0；有 1 "
                       "个交易日期读不出来（文件第 4 行），保存为 100-01-01"));
    // Two cells of one row name the row once, and no "等" follows rows all named.
    const ImportedRows two =
        readCustomerFile(writeBytes("two.csv", "客户姓名,金额,扣减\n甲,x,y\n"), 10);
    EXPECT_EQ(unreadableCellsText(two.unreadable),
              QStringLiteral("有 2 个扣减或金额不是数字（文件第 2 行），保存为 0"));
    // With nothing to report the text is empty, so a caller can test it to see whether there is
    // something to show.
    EXPECT_EQ(
        unreadableCellsText(
            readCustomerFile(writeBytes("fine.csv", "客户姓名,金额\n甲,12.5\n"), 10).unreadable),
        QString());

    // A workbook's rows are numbered as the spreadsheet shows them, empty rows between included.
    auto parts = test::workbookParts({{"S", "worksheets/sheet1.xml"}});
    // The header carries row number 3 and the customer row number 7, with nothing between them in
    // the file. Counting the row elements would give 2 for the customer in place of 7.
    parts["xl/worksheets/sheet1.xml"] =
        test::sheetXml(R"(<row r="3"><c r="A3" t="inlineStr"><is><t>客户姓名</t></is></c>)"
                       R"(<c r="B3" t="inlineStr"><is><t>金额</t></is></c></row>)"
                       R"(<row r="7"><c r="A7" t="inlineStr"><is><t>甲</t></is></c>)"
                       R"(<c r="B7" t="inlineStr"><is><t>十元</t></is></c></row>)");
    ASSERT_TRUE(test::writeZip(file("gaps.xlsx"), parts));
    EXPECT_EQ(readCustomerFile(file("gaps.xlsx"), 10).unreadable.numberRows, QList<qint64>{7});

    // XLS holds records only for cells, so an empty row leaves nothing to count; the row index
    // the records carry is what numbers them. A sheet without customers before them must not
    // carry its numbering over.
    const QByteArray customers = test::labelRecord(2, 0, QStringLiteral("客户姓名")) +
                                 test::labelRecord(2, 1, QStringLiteral("金额")) +
                                 test::labelRecord(6, 0, QStringLiteral("甲")) +
                                 test::labelRecord(6, 1, QStringLiteral("十元"));
    struct XlsCase {
        const char* what;
        std::vector<test::BiffSheet> sheets;
    };
    // In the second case the first sheet ends at row index 9, beyond the customer's 6. If the
    // numbering went on from one sheet to the next, the customer could not come out as row 7.
    const XlsCase xlsCases[] = {
        {"one sheet", {{customers}}},
        {"customers on the second sheet",
         {{test::labelRecord(9, 0, QStringLiteral("说明"))}, {customers}}},
    };
    for (const XlsCase& c : xlsCases) {
        const QByteArray book = test::biffWorkbook(test::kBiff8, {}, c.sheets);
        const QString path =
            writeBytes("gaps.xls", test::compoundFile({{QStringLiteral("Workbook"), book}}));
        const ImportedRows got = readCustomerFile(path, 10);
        ASSERT_EQ(got.reason, QString()) << c.what;
        EXPECT_EQ(got.unreadable.numberRows, QList<qint64>{7}) << c.what;
    }
}

// ---------------------------------------------------------------- workbook strings

TEST_F(ImportTest, WorkbookStringsSharedInlineRichAndEscaped) {
    // Shared strings and inline strings, as spreadsheet programs and this program write them;
    // a carriage return is kept in the file as _x000D_.
    const XlsxRows rows = {{QStringLiteral("客户姓名"), QStringLiteral("备注")},
                           {QStringLiteral("张三"), QStringLiteral("第一行\r\n第二行")}};
    // Writes the same sheet once with a table of shared strings and once with inline ones. The
    // line break matters in both: an XML parser turns a raw carriage return and line feed into a
    // line feed alone, so the return survives only in its escaped form.
    for (bool inlineStrings : {false, true}) {
        ASSERT_TRUE(test::writeXlsx(file("s.xlsx"), rows, inlineStrings));
        const ImportedRows got = readCustomerFile(file("s.xlsx"), 10);
        EXPECT_EQ(allRows(got), (std::vector<QStringList>{expectRow(
                                    {{col::kName, "张三"}, {col::kRemark, "第一行\r\n第二行"}})}))
            << (inlineStrings ? "inline" : "shared");
    }

    // By hand: the first sheet by the workbook's order (not by its file name), rich text runs,
    // a phonetic guide that is not part of the text, _x005F_ keeping a literal "_x000D_",
    // formula results, errors, ISO dates, a 1904 workbook, cells without a reference.
    auto parts =
        test::workbookParts({{"客户", "worksheets/sheet2.xml"}, {"其他", "worksheets/sheet1.xml"}},
                            R"(<workbookPr date1904="1"/>)");
    // The entries are numbered from 0 and used by these numbers in the sheet. Entry 2 joins its
    // two runs to "张三 " with the space kept and leaves out ZHANG. In entry 3, _x005F_ stands for
    // an underscore, so what follows it is the plain text x000D_, while the later _x000D_ is a
    // real carriage return.
    parts["xl/sharedStrings.xml"] =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<si><t>客户姓名</t></si><si><t>备注</t></si>)"
        R"(<si><r><rPr><b/></rPr><t>张</t></r><r><t xml:space="preserve">三 </t></r><rPh sb="0" eb="1"><t>ZHANG</t></rPh></si>)"
        R"(<si><t>a_x005F_x000D_b_x000D_c</t></si></sst>)";
    // A cell's s attribute is an index into cellXfs. Style 1 is a date because yyyy stands outside
    // the quotes. Style 2 is a number: the d in [Red] is part of a colour name, and taking it for
    // a day would turn the amount 12.5 into a date.
    parts["xl/styles.xml"] =
        R"x(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts><numFmt numFmtId="170" formatCode="[Red]&quot;日&quot;yyyy&quot;年&quot;"/><numFmt numFmtId="171" formatCode="0.00_);[Red]\(0.00\)"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="170"/><xf numFmtId="171"/></cellXfs></styleSheet>)x";
    // This sheet has a valid header and a customer of its own, but it is listed second in the
    // workbook. Its row turning up in the result would mean that the sheets were taken by file
    // name.
    parts["xl/worksheets/sheet1.xml"] = test::sheetXml(
        R"(<row><c t="inlineStr"><is><t>客户姓名</t></is></c></row><row><c t="inlineStr"><is><t>不是这张表</t></is></c></row>)");
    // In row 3 the number 43896 counts in the 1904 system and gives 2024-03-07. The cells of row 4
    // have no references, so each takes the column after the one before it. The shared index 99 in
    // row 5 is far past the four entries, and the row is still kept for its remark.
    parts["xl/worksheets/sheet2.xml"] = test::sheetXml(
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="inlineStr"><is><t>交易日期</t></is></c><c r="D1" t="inlineStr"><is><t>金额</t></is></c></row>)"
        R"(<row r="3"><c r="A3" t="s"><v>2</v></c><c r="B3" t="s"><v>3</v></c><c r="C3" s="1"><v>43896</v></c><c r="D3" s="2"><v>12.5</v></c></row>)"
        R"(<row r="4"><c t="str"><f>A1</f><v>公式_x000D_结果</v></c><c t="e"><v>#DIV/0!</v></c><c t="d"><v>2024-03-07T00:00:00</v></c><c t="b"><v>1</v></c></row>)"
        R"(<row r="5"><c r="A5" t="s"><v>99</v></c><c r="B5" t="inlineStr"><is><r><t>富</t></r><r><t>文本</t></r></is></c></row>)");
    ASSERT_TRUE(test::writeZip(file("hand.xlsx"), parts));
    const ImportedRows got = readCustomerFile(file("hand.xlsx"), 10);
    ASSERT_EQ(got.reason, QString());
    EXPECT_EQ(allRows(got), (std::vector<QStringList>{
                                expectRow({{col::kName, "张三 "},
                                           {col::kRemark, "a_x000D_b\rc"},
                                           {col::kTradeDate, "2024-03-07"},
                                           {col::kAmount, "12.5"}}),
                                expectRow({{col::kName, "公式\r结果"},
                                           {col::kRemark, "#DIV/0!"},
                                           {col::kTradeDate, "2024-03-07"},
                                           {col::kAmount, "1"}}),
                                // A shared-string index past the table reads as empty.
                                expectRow({{col::kRemark, "富文本"}}),
                            }));
}

// ---------------------------------------------------------------- damaged and hostile files

TEST_F(ImportTest, DamagedAndForeignFilesAreRefusedWithTheirReason) {
    const XlsxRows good = {{QStringLiteral("客户姓名")}, {QStringLiteral("张三")}};
    ASSERT_TRUE(test::writeXlsx(file("good.xlsx"), good));
    const QByteArray workbook = test::readFile(file("good.xlsx"));
    // Makes the parts of a workbook with one sheet from raw XML, so a case can hold XML that the
    // test writer would not produce.
    auto handMade = [&](const QByteArray& sheet) {
        auto parts = test::workbookParts({{"S", "worksheets/sheet1.xml"}});
        parts["xl/worksheets/sheet1.xml"] = sheet;
        return parts;
    };
    const QByteArray header = R"(<row><c t="inlineStr"><is><t>客户姓名</t></is></c></row>)";
    struct Case {
        const char* what;
        QString path;
        const char* reason; // a part of the reason given
    };
    std::vector<Case> cases;
    // A zip file keeps its directory at the end, so half of one has lost the list of its own
    // contents.
    cases.push_back({"a workbook cut in half",
                     writeBytes("cut.xlsx", workbook.left(workbook.size() / 2)), "文件已损坏"});
    QByteArray flipped = workbook;
    // Inverts 200 bytes in place and leaves the length alone, so the file still has its ending.
    // Indexing does not make the array grow, so the workbook has to be at least 400 bytes long.
    for (qsizetype i = 200; i < 400; ++i)
        flipped[i] = char(~flipped[i]);
    cases.push_back(
        {"a workbook with damaged packed data", writeBytes("flip.xlsx", flipped), "文件已损坏"});
    test::writeZip(file("nobook.xlsx"), {{"readme.txt", "hello"}});
    cases.push_back({"a zip without a workbook", file("nobook.xlsx"), "不是 XLSX"});
    // The row is closed before the cell inside it, which breaks the nesting XML asks for.
    test::writeZip(file("badxml.xlsx"),
                   handMade(test::sheetXml(header + "<row><c><v>1</v></row></c>")));
    cases.push_back({"malformed XML", file("badxml.xlsx"), "XML"});
    // Cuts off the closing tags, so the XML is correct as far as it goes but ends too early. It
    // gets its own reason, apart from that for malformed XML.
    test::writeZip(file("short.xlsx"), handMade(test::sheetXml(header).chopped(40)));
    cases.push_back({"a sheet cut short", file("short.xlsx"), "不完整"});
    {
        // Entities that expand tenfold at every level: a billion characters from one reference.
        QByteArray dtd = "<!DOCTYPE worksheet [<!ENTITY e0 \"xxxxxxxxxx\">";
        // Each entity is ten references to the one below it. With e0 at 10 letters, e1 stands for
        // 100 and e2 for 1000, and so on up to e9, while the file itself stays tiny. The reader
        // has to refuse it without expanding it.
        for (int i = 1; i < 10; ++i) {
            dtd += "<!ENTITY e" + QByteArray::number(i) + " \"";
            for (int k = 0; k < 10; ++k)
                dtd += "&e" + QByteArray::number(i - 1) + ";";
            dtd += "\">";
        }
        dtd += "]>";
        QByteArray sheet =
            test::sheetXml(header + R"(<row><c t="inlineStr"><is><t>&e9;</t></is></c></row>)");
        // A document type has to stand before the root element, so it is inserted just ahead of
        // the worksheet tag.
        sheet.insert(sheet.indexOf("<worksheet"), dtd);
        test::writeZip(file("laughs.xlsx"), handMade(sheet));
        cases.push_back({"nested entities", file("laughs.xlsx"), "XML"});
    }
    // An encrypted XLSX is no zip file but a compound document that holds the encrypted package as
    // a stream. Without a check for it the user would be told that the file is damaged, and not
    // that a password is in the way.
    cases.push_back(
        {"a password-protected workbook",
         writeBytes("locked.xlsx", test::compoundDocument(QStringLiteral("EncryptedPackage"),
                                                          QByteArray(5000, '\x5A'))),
         "密码"});
    // In an XLS file the encryption is marked by a record inside the workbook, so this case goes
    // through a different check than the one before it but has to give the same kind of reason.
    cases.push_back(
        {"a password-protected XLS",
         writeBytes("locked.xls",
                    test::xlsFile({{BiffCell::Text, 0, 0, QStringLiteral("客户姓名")}},
                                  test::record(0x002F, test::le(1, 2) + QByteArray(52, '\x11')))),
         "密码"});
    QByteArray brokenXls =
        test::xlsFile({{BiffCell::Text, 0, 0, QStringLiteral("客户姓名")}}).left(700);
    cases.push_back({"an XLS cut short", writeBytes("cut.xls", brokenXls), ""});
    XlsWriter own;
    own.setRowCount(1, false);
    own.setColumnCount(1, false);
    own.setCell(1, 1, QStringLiteral("客户姓名"));
    ASSERT_TRUE(own.save(file("own.xls")));
    // Only the last four bytes are missing, so all the cells can still be read. The file is
    // refused all the same, since without its end there is no telling whether more rows were lost.
    cases.push_back({"this program's sheet without its end",
                     writeBytes("own-cut.xls", test::readFile(file("own.xls")).chopped(4)),
                     "XLS 记录不完整"});
    // The page starts with a byte-order mark and two spaces, so the reader must look past both to
    // recognise it. Web pages under the name .xls are common as exports of web systems.
    cases.push_back({"a web page saved as .xls",
                     writeBytes("page.xls", "\xEF\xBB\xBF  <html><table><tr><td>客户姓名</td>"),
                     "网页"});
    // The length is given because the literal contains zero bytes; without it the array would end
    // at the first of them.
    cases.push_back({"a picture", writeBytes("pic.csv", QByteArray("\x89PNG\r\n\x1A\n\0\0\0", 11)),
                     "不是表格文件"});
    cases.push_back({"an empty file", writeBytes("empty.csv", {}), "文件是空的"});
    cases.push_back({"a quote that never ends",
                     writeBytes("quote.csv", "客户姓名,备注\n张三,\"送货\n李四,上门\n"),
                     "第 2 行开始的引号"});
    cases.push_back({"a missing file", file("none.xlsx"), "文件不存在"});
    cases.push_back({"a folder", tmp.path(), "文件夹"});
    // Files that are no regular files are refused before a byte is read: a named pipe would
    // wait for a writer for ever, a device need never end.
    const QString fifo = file("管道.csv");
    // Creates the pipe with no one writing to it. A plain open for reading would block at this
    // point, so the reader has to look at the kind of file before opening it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    cases.push_back({"a named pipe", fifo, "命名管道"});
    cases.push_back({"a device", QStringLiteral("/dev/zero"), "设备"});
    const QString socketPath = file("s.csv");
    // The descriptor stays open until the end of the test. It is bind that creates the entry in
    // the folder, so the call has to succeed before the path can serve as a case.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketName = QFile::encodeName(socketPath);
    // Strictly less leaves room for the terminating zero, which is already there because the
    // address was cleared when declared. The path includes the temporary folder, so a long folder
    // name can make this fail.
    ASSERT_LT(size_t(socketName.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    cases.push_back({"a socket", socketPath, "套接字"});
    // Should a reader open the pipe all the same, a writer that comes and goes lets it go on.
    std::atomic<bool> done{false};
    // A way out should the check for pipes ever break: the test then fails after about three
    // seconds, 300 waits of 10 ms, and does not hang. From here until the join only EXPECT may be
    // used, as an ASSERT would leave the function with the thread still running, and the
    // destructor of a joinable std::thread ends the program.
    std::thread unblock([&] {
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            // Opening without blocking fails at once when no one is reading the pipe, so this
            // thread can't hang itself. If a reader is waiting, opening and closing gives it an
            // end of file.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });

    // Words of a library's own (English) messages have no place in a reason: only the names of
    // formats do.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    const QStringList formats = {"XLSX", "XLS", "CSV", "XML", "FIFO", "ZIP", "UTF"};
    for (const Case& c : cases) {
        const ImportedRows got = readCustomerFile(c.path, 100);
        EXPECT_TRUE(got.rows.empty()) << c.what;
        EXPECT_FALSE(got.reason.isEmpty()) << c.what;
        EXPECT_TRUE(got.reason.contains(QString::fromUtf8(c.reason)))
            << c.what << ": " << got.reason.toStdString();
        // Looks at every run of three or more Latin letters in the reason and allows the names of
        // formats only. A message passed on from a library would be caught by its first ordinary
        // word.
        for (auto m = word.globalMatch(got.reason); m.hasNext();) {
            const QString w = m.next().captured();
            EXPECT_TRUE(formats.contains(w)) << c.what << ": " << got.reason.toStdString();
        }
    }
    // Must come before the join: the thread looks at this flag between its waits, so it ends
    // within about 10 ms and not after the full three seconds.
    done = true;
    unblock.join();
    ::close(sock);
}

// Gives the highest memory use of the process so far, in kilobytes on Linux. The value never
// falls, so it is of use only as the difference between two readings, and memory taken below an
// earlier peak does not show in it.
long maxResidentKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Writes a file of head + size bytes of fill + tail, in pieces.
QString writeLarge(const QString& path, const QByteArray& head, qint64 size, char fill,
                   const QByteArray& tail) {
    // The file is closed when f goes out of scope, so it is complete on disk before the caller
    // gets the path.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(head);
    // One piece of 1 MB is written again and again, so the test itself never holds the large
    // content in memory. That matters because the caller measures the peak use of this same
    // process.
    const QByteArray piece(1 << 20, fill);
    // The last piece is shortened to what is left. A size of 100 MB takes exactly 100 full pieces.
    for (qint64 left = size; left > 0; left -= piece.size())
        f.write(piece.constData(), std::min<qint64>(left, piece.size()));
    f.write(tail);
    return path;
}

TEST_F(ImportTest, AHundredMegabyteCellIsCutAndTheRowsAfterItStay) {
    constexpr qint64 kCell = 100 << 20;
    // Taken before the files are made, so the growth measured at the end includes the writing as
    // well as the reading.
    const long before = maxResidentKb();
    // In a CSV text, and in a workbook stored without packing (packed, so much of one letter
    // is refused as a bomb; see below).
    const QString csv =
        writeLarge(file("big.csv"), "客户姓名,备注\n张三,", kCell, 'x', "\n李四,正常\n");
    const QString sheet = writeLarge(
        file("sheet.xml"),
        R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row><c t="inlineStr"><is><t>客户姓名</t></is></c><c t="inlineStr"><is><t>备注</t></is></c></row><row><c t="inlineStr"><is><t>张三</t></is></c><c t="inlineStr"><is><t>)",
        kCell, 'x',
        R"(</t></is></c></row><row><c t="inlineStr"><is><t>李四</t></is></c><c t="inlineStr"><is><t>正常</t></is></c></row></sheetData></worksheet>)");
    // The large sheet is given by its path and not as bytes in the map with the small parts. The
    // XML file is then removed, so only the workbook remains to be read.
    ASSERT_TRUE(test::writeZip(file("big.xlsx"),
                               test::workbookParts({{"S", "worksheets/sheet1.xml"}}),
                               test::Packing::Store, {{"xl/worksheets/sheet1.xml", sheet}}));
    QFile::remove(sheet);
    for (const QString& path : {csv, file("big.xlsx")}) {
        const ImportedRows got = readCustomerFile(path, 10);
        ASSERT_EQ(got.reason, QString()) << path.toStdString();
        ASSERT_EQ(got.rows.size(), 2u);
        EXPECT_EQ(got.rows[0][col::kName], QStringLiteral("张三"));
        // The cell keeps its first kMaxCellChars characters, and the row after it arrives whole.
        // So the reader has to skip the rest of the cell up to its real end and can't just stop
        // there.
        EXPECT_EQ(got.rows[0][col::kRemark], QString(sheet_limits::kMaxCellChars, u'x'));
        EXPECT_EQ(fields(got.rows[1]), expectRow({{col::kName, "李四"}, {col::kRemark, "正常"}}));
        EXPECT_EQ(got.cutCells, 1);
    }
    // Reading never held the cell: the peak grew by far less than its size. (The address
    // sanitizer keeps freed memory in quarantine, so the peak says nothing there.)
#ifndef __SANITIZE_ADDRESS__
    const long readGrowthKb = maxResidentKb() - before;
    // The bound is 50 MB, half the size of the cell. A reader that held the cell even once, as
    // single bytes, would go past it.
    EXPECT_LT(readGrowthKb, 50 * 1024) << "read peak grew by " << readGrowthKb << " KB";
#else
    (void)before;
#endif
}

// Checks two limits on the amount of text: one for a single row, where the surplus is cut, and one
// for the whole import, where reading stops.
TEST_F(ImportTest, ARowOfManyLongTextsAndAFileOfThemStayWithinTheirRoom) {
    // Forty texts of a cell's full length in one row: past the row's room they are cut.
    QByteArray wide = "客户姓名,备注\n张三";
    // Each text uses another letter, so a remark taken from the wrong column would be noticed. The
    // remark is the first of them, all a. The other 39 stand under no caption but use up the row's
    // room all the same.
    for (int i = 0; i < 40; ++i)
        wide += "," + QByteArray(sheet_limits::kMaxCellChars, 'a' + char(i % 26));
    wide += "\n李四,正常\n";
    ImportedRows got = readCustomerFile(writeBytes("long.csv", wide), 10);
    ASSERT_EQ(got.reason, QString());
    ASSERT_EQ(got.rows.size(), 2u);
    EXPECT_EQ(got.rows[0][col::kRemark], QString(sheet_limits::kMaxCellChars, u'a'));
    // The next row is complete, so the room is counted anew for each row and not used up by the
    // long one.
    EXPECT_EQ(fields(got.rows[1]), expectRow({{col::kName, "李四"}, {col::kRemark, "正常"}}));
    // 1,048,576 characters hold 32 such texts and the name; the other 8 are cut.
    EXPECT_EQ(got.cutCells, 8);

    // The grid takes rows only while their texts fit its room; the rest is said.
    writeBytes("rows.csv", "客户姓名,备注\n甲,1234567890\n乙,1234567890\n丙,1234567890\n");
    // The last argument is the room for the texts of all rows, 25 characters. Each row has a name
    // of 1 and a remark of 10, so two rows take 22 and a third would make 33. It is left out whole
    // and not cut, and tooMuchText tells this case from a full grid.
    got = readCustomerFile(file("rows.csv"), 100, nullptr, 25);
    EXPECT_EQ(got.reason, QString());
    EXPECT_EQ(got.rows.size(), 2u);
    EXPECT_TRUE(got.moreRows);
    EXPECT_TRUE(got.tooMuchText);
}

TEST_F(ImportTest, ZipBombsAndAMillionColumnsDoNotRunAway) {
    // 300 MB of spaces packs to well under a megabyte: refused once far past its packed size,
    // long before the whole of it is unpacked.
    {
        // The 24 characters taken off are the closing tags of sheetData and worksheet, 12 each.
        // The spaces therefore land between the rows' tags, where XML allows them, and the tail
        // closes both again, so the sheet is well formed and only its size speaks against it.
        const QString sheet = writeLarge(file("bomb.xml"), test::sheetXml({}).chopped(24),
                                         qint64(300) << 20, ' ', "</sheetData></worksheet>");
        ASSERT_TRUE(test::writeZip(file("bomb.xlsx"),
                                   test::workbookParts({{"S", "worksheets/sheet1.xml"}}),
                                   test::Packing::Deflate, {{"xl/worksheets/sheet1.xml", sheet}}));
        QFile::remove(sheet);
        // Makes sure that the packing took place. In a file stored as it is, the sheet would not
        // be out of proportion to its packed size, and the refusal below would not be tested.
        ASSERT_LT(QFileInfo(file("bomb.xlsx")).size(), 4 << 20);
        const ImportedRows got = readCustomerFile(file("bomb.xlsx"), 10);
        EXPECT_TRUE(got.rows.empty());
        EXPECT_TRUE(got.reason.contains(QStringLiteral("异常巨大"))) << got.reason.toStdString();
    }
    // A CSV row of a million columns: the first 16384 are read, the header before it is found.
    {
        QByteArray wide = "客户姓名,备注\n张三,";
        // A million more commas make a million empty fields. None of them has a caption, so the
        // row comes in with its name alone, and the row after it must still begin at the right
        // place.
        wide += QByteArray(1000000, ',');
        wide += "\n李四,正常\n";
        const ImportedRows got = readCustomerFile(writeBytes("wide.csv", wide), 10);
        ASSERT_EQ(got.reason, QString());
        EXPECT_EQ(allRows(got), (std::vector<QStringList>{
                                    expectRow({{col::kName, "张三"}}),
                                    expectRow({{col::kName, "李四"}, {col::kRemark, "正常"}})}));
        // The flag is about the header row, which has just two columns here. A data row that was
        // cut does not set it.
        EXPECT_FALSE(got.headerCut);
    }
    // A workbook header with its name caption past the last column read is no header.
    {
        QByteArray cells;
        // Puts 20000 other captions first, so the customer name stands in column 20001, past the
        // 16384 that are read. The whole sheet is then treated like one without a header.
        for (int c = 0; c < 20000; ++c)
            cells += "<c t=\"inlineStr\"><is><t>列</t></is></c>";
        auto parts = test::workbookParts({{"S", "worksheets/sheet1.xml"}});
        parts["xl/worksheets/sheet1.xml"] = test::sheetXml(
            "<row>" + cells + R"(<c t="inlineStr"><is><t>客户姓名</t></is></c></row>)");
        ASSERT_TRUE(test::writeZip(file("wide.xlsx"), parts));
        const ImportedRows got = readCustomerFile(file("wide.xlsx"), 10);
        EXPECT_EQ(got.reason, noHeaderReason());
    }
}

// ---------------------------------------------------------------- round trip

TEST_F(ImportTest, WhatTheProgramExportsImportsBackAsTheListShowedIt) {
    CustomerListModel list;
    // The values are chosen to be easy to lose on the way: a code with leading zeros, quotes and a
    // comma inside texts, a number of 15 digits, one in exponent form, a text that looks like an
    // escaped carriage return, and the date 100-01-01 that stands for a missing one.
    const std::vector<test::ListRow> shown = {
        test::sampleRow(1, QStringLiteral("送货,上门")),
        {QStringLiteral("2"), QStringLiteral("2023-12-31"), QStringLiteral("小美"),
         QStringLiteral("007"), QStringLiteral("O'Brien"), QStringLiteral("13800000000"),
         QStringLiteral("他说\"好的\""), QStringLiteral("茶叶"), QStringLiteral("0"),
         QStringLiteral("1234567.89"), QStringLiteral("123456789012345"), QStringLiteral(""),
         QStringLiteral("_x000D_ 不是转义")},
        {QStringLiteral("3"), QStringLiteral("100-01-01"), QString(), QString(),
         QStringLiteral("只有姓名"), QString(), QString(), QString(), QStringLiteral("-2.5"),
         QStringLiteral("1e-05"), QString(), QString(), QString()},
    };
    test::fillList(list, shown);
    // The export after a header click carries the sort arrow in one caption.
    std::array<QString, 13> titles;
    for (int c = 1; c < CustomerListModel::kColumns; ++c)
        titles[size_t(c - 1)] = list.columnTitle(c);
    // The arrow is part of the caption in the exported file, so the import has to see through it
    // to find the column again.
    titles[9] += QStringLiteral(" ↓");
    list.setColumnTitles(titles);

    // The path is all that tells writeTableFile which format to write, so one list goes through
    // all three writers and is read back by all three readers.
    for (const char* name : {"rt.xls", "rt.xlsx", "rt.csv"}) {
        const QString path = file(QString::fromLatin1(name));
        ASSERT_TRUE(writeTableFile(list, path)) << name;
        const ImportedRows got = readCustomerFile(path, 100);
        ASSERT_EQ(got.reason, QString()) << name;
        // Has to be fatal, since the loop below uses the index of a shown row for the imported
        // rows too.
        ASSERT_EQ(got.rows.size(), shown.size()) << name;
        const bool csv = QString::fromLatin1(name).endsWith(QLatin1String(".csv"));
        for (size_t r = 0; r < shown.size(); ++r) {
            QStringList expected;
            // Starts at 1 because column 0 of the list is the running number, which is not a field
            // of the customer.
            for (int c = 1; c < field::kCount; ++c) {
                // The CSV export cleans its fields; that is what the file holds.
                const QString text = shown[r][size_t(c)];
                expected << (csv ? cleanCsvField(text) : text);
            }
            // Compares all fields at once, the empty ones included, so a value that moved into the
            // next column fails as clearly as one that was lost.
            EXPECT_EQ(fields(got.rows[r]), expected) << name << " row " << r;
        }
    }
}

} // namespace
} // namespace qh
