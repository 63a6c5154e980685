#include "import/customer_file.h"

#include "export_fixture.h"
#include "import_fixture.h"
#include "imported_rows.h"
#include "xls_fixture.h"

#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace qh {
namespace {

namespace col = field;
using test::allRows;
using test::biff8File;
using test::cellAt;
using test::expectRow;
using test::le;
using test::record;

QString dataFile(const char* name) {
    return QStringLiteral(QH_TEST_DATA "/") + QString::fromLatin1(name);
}

// The texts tests/data/make_fixtures.py puts into its workbooks.
QString longChinese(int n) {
    QString s;
    for (int i = 0; s.size() < n; ++i)
        s += QStringLiteral("第%1段备注文字，").arg(i);
    return s.left(n);
}

QString longAscii(int n) {
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(u'a' + i % 26);
    return s;
}

class XlsImportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString writeBytes(const QString& name, const QByteArray& bytes) const {
        const QString path = tmp.filePath(name);
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }
    ImportedRows read(const QByteArray& bytes, const char* name = "t.xls") const {
        return readCustomerFile(writeBytes(QString::fromLatin1(name), bytes), 1000);
    }
    QTemporaryDir tmp;
};

// ---------------------------------------------------------------- files a spreadsheet saved

// LibreOffice saved the same workbook as XLS and as XLSX: formulas with their results, a name
// that is a formula, texts of 8,500 Chinese and 16,400 ASCII characters, the last dates, TRUE,
// and number formats in text columns.
TEST_F(XlsImportTest, WorkbooksASpreadsheetSavedComeBackAsItShowedThem) {
    const std::vector<QStringList> first = {
        expectRow({{col::kName, "张三"},
                   {col::kPhone, "07551234567"},
                   {col::kCode, "007"},
                   {col::kOrder, "SF000123"},
                   {col::kRemark, "3"},
                   {col::kTradeDate, "2100-03-01"},
                   {col::kAmount, "12.5"},
                   {col::kStatus, "TRUE"},
                   {col::kAddress, "50%"}}),
        expectRow({{col::kName, "李四"},
                   {col::kCode, "09:05:03"},
                   {col::kTradeDate, "9999-12-31"},
                   {col::kStatus, "FALSE"},
                   {col::kAmount, "-3"},
                   {col::kRemark, longChinese(8500)}}),
        expectRow({{col::kName, "王五"},
                   {col::kPhone, "#DIV/0!"},
                   {col::kTradeDate, "2024-03-08"},
                   {col::kRemark, longAscii(16400)}}),
        expectRow({{col::kName, "赵六"}, {col::kRemark, QStringLiteral("ab").repeated(5000)}}),
    };
    for (const char* name : {"lo-biff8.xls", "lo-saved.xlsx"}) {
        const ImportedRows got = readCustomerFile(dataFile(name), 1000);
        ASSERT_EQ(got.reason, QString()) << name;
        ASSERT_EQ(got.rows.size(), 124u) << name;
        EXPECT_EQ(got.cutCells, 0) << name;
        const std::vector<QStringList> rows = allRows(got);
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(rows[i], first[i]) << name << " row " << i;
        for (int i : {0, 57, 119}) {
            const QString address = QStringLiteral("北京市朝阳区%1号 Room %1 ").arg(i);
            EXPECT_EQ(rows[size_t(4 + i)],
                      expectRow({{col::kName, QStringLiteral("客户%1号").arg(i)},
                                 {col::kAddress, address + address}}))
                << name << " customer " << i;
        }
    }
    // A workbook of the 1904 date system.
    const ImportedRows early = readCustomerFile(dataFile("lo-1904.xls"), 10);
    EXPECT_EQ(allRows(early), (std::vector<QStringList>{expectRow(
                                  {{col::kName, "钱七"}, {col::kTradeDate, "2024-03-07"}})}));
    // A workbook saved with a password.
    const ImportedRows locked = readCustomerFile(dataFile("lo-password.xls"), 10);
    EXPECT_TRUE(locked.rows.empty());
    EXPECT_EQ(locked.reason, QStringLiteral("文件有密码保护，请先在表格软件中取消密码再导入"));
}

// ---------------------------------------------------------------- BIFF8 records

// Shared strings whose table goes on in CONTINUE records: a text split between two of them,
// its characters going on with a new option byte (16-bit before, 8-bit after), formatting runs
// and a phonetic block split across them. bytes[flagAt] is that text's first option byte.
QByteArray continuedStrings(qsizetype* flagAt = nullptr) {
    using test::characters;
    using test::unicodeString;
    QByteArray sst = le(7, 4) + le(7, 4) + unicodeString(QStringLiteral("客户姓名")) +
                     unicodeString(QStringLiteral("备注"));
    const qsizetype flag = sst.size() + 2;
    sst += le(6, 2) + le(0x01, 1) + characters(QStringLiteral("中文a"), false);
    QByteArray a = le(0x00, 1) + characters(QStringLiteral("bcd"), true);
    a += le(2, 2) + le(0x09, 1) + le(2, 2) + characters(QStringLiteral("王五"), false) +
         QByteArray(4, '\x01');
    QByteArray b = QByteArray(4, '\x02');
    b += le(2, 2) + le(0x05, 1) + le(10, 4) + characters(QStringLiteral("李四"), false) +
         QByteArray(3, '\x03');
    QByteArray c = QByteArray(7, '\x04') + unicodeString(QStringLiteral("赵六")) +
                   test::compressedString(QStringLiteral("ZHAO"));
    const QByteArray globals =
        record(0x00FC, sst) + record(0x003C, a) + record(0x003C, b) + record(0x003C, c);
    const QByteArray sheet = test::labelSstRecord(0, 0, 0) + test::labelSstRecord(0, 1, 1) +
                             test::labelSstRecord(1, 0, 3) + test::labelSstRecord(1, 1, 2) +
                             test::labelSstRecord(2, 0, 4) + test::labelSstRecord(3, 0, 5) +
                             test::labelSstRecord(3, 1, 6) + test::labelSstRecord(4, 0, 99) +
                             test::labelSstRecord(4, 1, 6);
    const QByteArray book = test::biffWorkbook(test::kBiff8, globals, {{sheet}});
    if (flagAt)
        *flagAt = book.indexOf(record(0x00FC, sst)) + 4 + flag;
    return book;
}

TEST_F(XlsImportTest, SharedStringsGoOnAcrossContinueRecords) {
    const ImportedRows got =
        read(test::compoundFile({{QStringLiteral("Workbook"), continuedStrings()}}));
    ASSERT_EQ(got.reason, QString());
    EXPECT_EQ(allRows(got), (std::vector<QStringList>{
                                expectRow({{col::kName, "王五"}, {col::kRemark, "中文abcd"}}),
                                expectRow({{col::kName, "李四"}}),
                                expectRow({{col::kName, "赵六"}, {col::kRemark, "ZHAO"}}),
                                // A string number past the table reads as empty.
                                expectRow({{col::kRemark, "ZHAO"}}),
                            }));
}

// Every kind of cell record, with the formats of the workbook's own FORMAT and XF records.
TEST_F(XlsImportTest, CellsOfEveryKindComeInAsTheirCellsShowThem) {
    using test::formulaRecord;
    using test::formulaSpecial;
    using test::numberRecord;
    QByteArray globals = record(0x0042, le(1200, 2)) + record(0x0022, le(0, 2)) +
                         test::formatRecord(164, QStringLiteral("000")) +
                         test::formatRecord(165, QStringLiteral("yyyy-mm-dd")) +
                         test::formatRecord(166, QStringLiteral("\"SF\"000000")) +
                         test::formatRecord(167, QStringLiteral("0##########")) +
                         test::formatRecord(168, QStringLiteral("hh:mm:ss"));
    // XF n: its format number.
    for (int format : {0, 164, 165, 14, 166, 9, 168, 167})
        globals += test::xfRecord(format);
    auto label = [](int row, int column, const QString& text) {
        return record(0x0204, cellAt(row, column) + test::unicodeString(text));
    };
    auto rk = [](int row, int column, quint32 value, int xf = 0) {
        return record(0x027E, cellAt(row, column, xf) + le(value, 4));
    };
    auto rkInt = [](qint32 v) { return (quint32(v) << 2) | 2; };
    QByteArray sheet;
    const char* header[] = {"客户姓名", "编号", "交易日期", "金额",
                            "单号",     "备注", "状态",     "联系电话"};
    for (int c = 0; c < 8; ++c)
        sheet += label(0, c, QString::fromUtf8(header[c]));
    // Row 1: plain cells.
    sheet += label(1, 0, QStringLiteral("甲")) + rk(1, 1, rkInt(7), 1) +
             numberRecord(1, 2, 73110, 2) + rk(1, 3, rkInt(1250) | 1) + numberRecord(1, 4, 123, 4) +
             formulaRecord(1, 5, test::formulaNumber(3)) +
             record(0x0205, cellAt(1, 6) + le(1, 1) + le(0, 1)) +
             numberRecord(1, 7, 7551234567.0, 7);
    // Row 2: a name that is a formula, several numbers in one record, formula results.
    sheet += formulaRecord(2, 0, formulaSpecial(0)) +
             record(0x0207, test::unicodeString(QStringLiteral("乙")));
    sheet += record(0x00BD, le(2, 2) + le(1, 2) + le(1, 2) + le(rkInt(8), 4) + le(3, 2) +
                                le(rkInt(45359), 4) + le(5, 2) + le(rkInt(99), 4) + le(3, 2));
    sheet += formulaRecord(2, 5, formulaSpecial(1, 1)) + formulaRecord(2, 6, formulaSpecial(2, 7)) +
             numberRecord(2, 7, 0.5, 5);
    // Row 3: a formula's long text result going on in a CONTINUE record, an empty text result,
    // a time, the last moment of a day, a date format in a text column.
    sheet += label(3, 0, QStringLiteral("丙")) + numberRecord(3, 1, 0.3785069444444444, 6) +
             numberRecord(3, 2, 45359.9999965278, 2) + rk(3, 4, rkInt(2958465), 2);
    sheet += formulaRecord(3, 5, formulaSpecial(0)) +
             record(0x0207, le(9000, 2) + le(0, 1) + QByteArray(8221, 'x')) +
             record(0x003C, le(1, 1) + test::characters(QString(779, u'y'), false));
    sheet += formulaRecord(3, 6, formulaSpecial(3));
    // Row 4: a formula whose text result never came.
    sheet += formulaRecord(4, 0, formulaSpecial(0)) + numberRecord(4, 3, 5);

    const ImportedRows got = read(biff8File(globals, sheet));
    ASSERT_EQ(got.reason, QString());
    EXPECT_EQ(allRows(got),
              (std::vector<QStringList>{
                  expectRow({{col::kName, "甲"},
                             {col::kCode, "007"},
                             {col::kTradeDate, "2100-03-01"},
                             {col::kAmount, "12.5"},
                             {col::kOrder, "SF000123"},
                             {col::kRemark, "3"},
                             {col::kStatus, "TRUE"},
                             {col::kPhone, "07551234567"}}),
                  expectRow({{col::kName, "乙"},
                             {col::kCode, "008"},
                             {col::kTradeDate, "2024-03-08"},
                             {col::kAmount, "99"},
                             {col::kRemark, "TRUE"},
                             {col::kStatus, "#DIV/0!"},
                             {col::kPhone, "50%"}}),
                  expectRow({{col::kName, "丙"},
                             {col::kCode, "09:05:03"},
                             {col::kTradeDate, "2024-03-08"},
                             {col::kOrder, "9999-12-31"},
                             {col::kRemark, QString(8221, u'x') + QString(779, u'y')}}),
                  expectRow({{col::kAmount, "5"}}),
              }));
}

// BIFF5 (a "Book" stream): texts in the workbook's code page, its own FORMAT and XF records.
TEST_F(XlsImportTest, Biff5WorkbooksAreReadInTheirCodePage) {
    auto label = [](int row, int column, const QByteArray& bytes, quint16 type = 0x0204) {
        return record(type, cellAt(row, column) + le(quint64(bytes.size()), 2) + bytes);
    };
    struct Case {
        const char* what;
        quint16 codePage;
        const char* encoding;
        const char* name;
        QByteArray nameBytes = {}; // the name's bytes where the encoder would write others
    };
    const Case cases[] = {
        {"GBK", 936, "GB18030", "张三"},
        // Code page 936 reads the single byte 0x80 as the euro sign; GB18030 has no such byte.
        {"GBK's one-byte euro sign", 936, "GB18030", "张€", QByteArray("\xD5\xC5\x80")},
        {"UTF-8, as some programs write it", 65001, "UTF-8", "Café 张"},
    };
    for (const Case& c : cases) {
        QStringEncoder encode(c.encoding);
        auto text = [&](const char* utf8) { return QByteArray(encode(QString::fromUtf8(utf8))); };
        QByteArray globals = record(0x0042, le(c.codePage, 2)) +
                             test::formatRecord(164, QStringLiteral("000"), test::kBiff5) +
                             test::xfRecord(0, test::kBiff5) + test::xfRecord(164, test::kBiff5);
        QByteArray sheet =
            label(0, 0, text("客户姓名")) + label(0, 1, text("编号")) + label(0, 2, text("备注"));
        sheet += label(1, 0, c.nameBytes.isEmpty() ? text(c.name) : c.nameBytes) +
                 test::numberRecord(1, 1, 7, 1);
        // A rich string: its text, then its formatting runs.
        sheet += record(0x00D6, cellAt(1, 2) + le(4, 2) + "note" + le(1, 1) + le(0, 2));
        const QByteArray book = test::biffWorkbook(test::kBiff5, globals, {{sheet}});
        const ImportedRows got = read(test::compoundFile({{QStringLiteral("Book"), book}}));
        ASSERT_EQ(got.reason, QString()) << c.what;
        EXPECT_EQ(allRows(got),
                  (std::vector<QStringList>{expectRow({{col::kName, QString::fromUtf8(c.name)},
                                                       {col::kCode, "007"},
                                                       {col::kRemark, "note"}})}))
            << c.what;
    }
}

// The first worksheet is read: not a chart sheet before it, nor a chart inside it; a sheet list
// that points elsewhere is not followed; cells written out of order come in row by row.
TEST_F(XlsImportTest, TheFirstWorksheetIsRead) {
    const QByteArray header = test::labelSstRecord(0, 0, 0);
    const QByteArray strings =
        record(0x00FC, le(3, 4) + le(3, 4) + test::unicodeString(QStringLiteral("客户姓名")) +
                           test::unicodeString(QStringLiteral("甲")) +
                           test::unicodeString(QStringLiteral("乙")));
    const QByteArray chart =
        test::bofRecord(test::kBiff8, 0x0020) + test::labelSstRecord(5, 0, 2) + test::eofRecord();
    struct Case {
        const char* what;
        QByteArray book;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"a chart sheet first", test::biffWorkbook(test::kBiff8, strings,
                                                   {{test::labelSstRecord(0, 0, 2), 2, 0x0020},
                                                    {header + test::labelSstRecord(1, 0, 1)}})});
    cases.push_back({"a chart inside the sheet",
                     test::biffWorkbook(test::kBiff8, strings,
                                        {{header + chart + test::labelSstRecord(1, 0, 1)}})});
    cases.push_back(
        {"cells out of order",
         test::biffWorkbook(test::kBiff8, strings, {{test::labelSstRecord(1, 0, 1) + header}})});
    QByteArray lost =
        test::biffWorkbook(test::kBiff8, strings, {{header + test::labelSstRecord(1, 0, 1)}});
    const qsizetype list = lost.indexOf(QByteArray::fromHex("8500"));
    test::putLe(lost, list + 4, 3, 4); // the sheet's offset points into the globals' BOF
    cases.push_back({"a sheet list pointing elsewhere", lost});
    for (const Case& c : cases) {
        const ImportedRows got = read(test::compoundFile({{QStringLiteral("Workbook"), c.book}}));
        ASSERT_EQ(got.reason, QString()) << c.what;
        EXPECT_EQ(allRows(got), (std::vector<QStringList>{expectRow({{col::kName, "甲"}})}))
            << c.what;
    }
}

// One workbook in every layout of its container: small streams in the mini stream, sectors of
// 4096 bytes, chains out of order, a FAT listed past the header in DIFAT sectors.
TEST_F(XlsImportTest, CompoundDocumentsOfEveryLayoutHoldTheSameWorkbook) {
    auto book = [](int rows) {
        QByteArray sheet =
            record(0x0204, cellAt(0, 0) + test::unicodeString(QStringLiteral("客户姓名")));
        for (int r = 1; r <= rows; ++r)
            sheet +=
                record(0x0204, cellAt(r, 0) + test::unicodeString(QStringLiteral("客户%1").arg(r)));
        return test::biffWorkbook(test::kBiff8, {}, {{sheet}});
    };
    struct Case {
        const char* what;
        int rows; // 3 fit into the mini stream, 400 do not
        test::CompoundLayout layout;
    };
    const Case cases[] = {
        {"version 3", 400, {}},
        {"version 3, in the mini stream", 3, {}},
        {"version 4", 400, {4, false, 0}},
        {"version 4, in the mini stream", 3, {4, false, 0}},
        {"chains in descending order", 400, {3, true, 0}},
        {"chains in descending order, in the mini stream", 3, {3, true, 0}},
        {"a FAT of 300 sectors", 400, {3, false, 300}},
        {"a FAT of 300 sectors of 4096 bytes", 400, {4, true, 300}},
    };
    for (const Case& c : cases) {
        const QByteArray stream = book(c.rows);
        ASSERT_EQ(stream.size() < 4096, c.rows == 3) << c.what;
        const ImportedRows got = read(
            test::compoundFile({{QStringLiteral("\x05SummaryInformation"), QByteArray(200, 'i')},
                                {QStringLiteral("Workbook"), stream}},
                               c.layout));
        ASSERT_EQ(got.reason, QString()) << c.what;
        ASSERT_EQ(got.rows.size(), size_t(c.rows)) << c.what;
        EXPECT_EQ(got.rows.back()[col::kName], QStringLiteral("客户%1").arg(c.rows)) << c.what;
    }
}

// ---------------------------------------------------------------- damaged files

TEST_F(XlsImportTest, DamagedWorkbooksAreRefusedWithTheirReason) {
    const QByteArray sheet =
        record(0x0204, cellAt(0, 0) + test::unicodeString(QStringLiteral("客户姓名"))) +
        record(0x0204, cellAt(1, 0) + test::unicodeString(QStringLiteral("张三")));
    QByteArray big = sheet;
    for (int r = 2; r < 400; ++r)
        big += test::numberRecord(r, 1, r);
    const QByteArray good = biff8File({}, big);
    ASSERT_EQ(read(good).reason, QString());
    // The sectors: header, then the workbook's (1..), then the directory and the FAT.
    const qsizetype workbookSectors =
        (test::biffWorkbook(test::kBiff8, {}, {{big}}).size() + 511) / 512;
    const qsizetype fatAt = 512 * (workbookSectors + 2); // after the workbook and directory
    auto patched = [&](qsizetype at, quint64 v, int bytes) {
        QByteArray b = good;
        test::putLe(b, at, v, bytes);
        return b;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* reason; // a part of the reason given
    };
    std::vector<Case> cases;
    cases.push_back({"a chain that loops", patched(fatAt + 4 * 3, 1, 4), "文件已损坏"});
    cases.push_back(
        {"a chain past the end of the file", patched(fatAt + 4 * 3, 5000, 4), "文件已损坏"});
    cases.push_back({"a chain cut short", patched(fatAt + 4 * 3, 0xFFFFFFFE, 4), "文件已损坏"});
    cases.push_back({"the directory past the end", patched(0x30, 0xFFFFFFF0, 4), "文件已损坏"});
    cases.push_back(
        {"more FAT sectors than the file holds", patched(0x2C, 0x7FFFFFFF, 4), "文件已损坏"});
    cases.push_back({"no FAT", patched(0x2C, 0, 4), "文件已损坏"});
    cases.push_back({"a sector size of 2^30", patched(0x1E, 30, 2), "文件已损坏"});
    cases.push_back({"the file cut in the workbook", good.left(good.size() / 2), "文件已损坏"});
    cases.push_back({"only a header", good.left(512), "文件已损坏"});
    {
        // The workbook's size in its directory entry (the second one) made larger than its chain.
        const qsizetype dirAt = 512 * (1 + workbookSectors);
        cases.push_back({"a stream longer than its chain", patched(dirAt + 128 + 120, 1 << 20, 4),
                         "文件已损坏"});
        cases.push_back({"a stream of 4 GB", patched(dirAt + 128 + 120, 0xFFFFFFFF, 4), "过大"});
    }
    {
        // In the mini stream: its chain loops.
        const QByteArray small = biff8File({}, sheet);
        ASSERT_EQ(read(small, "small.xls").reason, QString());
        // The workbook takes two pieces of the mini stream: 0 → 1 → end; 0 → 0 instead.
        const qsizetype miniFatAt = small.indexOf(QByteArray::fromHex("01000000feffffffffffffff"));
        ASSERT_GT(miniFatAt, 0);
        QByteArray loop = small;
        test::putLe(loop, miniFatAt, 0, 4);
        cases.push_back({"a mini stream chain that loops", loop, "文件已损坏"});
    }
    {
        QByteArray cut = test::biffWorkbook(test::kBiff8, {}, {{sheet}});
        test::putLe(cut, cut.indexOf(QByteArray::fromHex("0402")) + 2, 0xFFFF, 2);
        cases.push_back({"a record longer than the stream",
                         test::compoundFile({{QStringLiteral("Workbook"), cut}}),
                         "XLS 记录不完整"});
    }
    cases.push_back(
        {"a workbook without its sheet's end",
         test::compoundFile({{QStringLiteral("Workbook"),
                              test::biffWorkbook(test::kBiff8, {}, {{sheet}}).chopped(4)}}),
         "XLS 记录不完整"});
    cases.push_back({"a stream that is no workbook",
                     test::compoundFile({{QStringLiteral("Workbook"), QByteArray(5000, 'x')}}),
                     "文件已损坏"});
    cases.push_back(
        {"only a chart",
         test::compoundFile({{QStringLiteral("Workbook"),
                              test::biffWorkbook(test::kBiff8, {}, {{{}, 2, 0x0020}})}}),
         "工作簿里没有工作表"});
    cases.push_back({"a document of another program",
                     test::compoundFile({{QStringLiteral("WordDocument"), QByteArray(5000, 'w')}}),
                     "不是 XLS"});
    cases.push_back(
        {"a password-protected workbook of the other format",
         test::compoundFile({{QStringLiteral("EncryptionInfo"), QByteArray(200, 'e')},
                             {QStringLiteral("EncryptedPackage"), QByteArray(5000, 'p')}}),
         "密码"});
    {
        // A shared string claiming more characters than its table holds.
        const QByteArray sst = record(0x00FC, le(1, 4) + le(1, 4) + le(5000, 2) + le(0, 1) + "abc");
        cases.push_back(
            {"a shared string past its table", biff8File(sst, sheet), "共享文字表有误"});
    }
    // A string's option byte set from 0x01 to one that announces runs or a phonetic block that
    // are not there.
    for (quint8 flags : {0x05, 0x04, 0x09}) {
        qsizetype flagAt = 0;
        QByteArray book = continuedStrings(&flagAt);
        ASSERT_EQ(book[flagAt], '\x01');
        book[flagAt] = char(flags);
        cases.push_back({flags == 0x05   ? "option byte 0x05"
                         : flags == 0x04 ? "option byte 0x04"
                                         : "option byte 0x09",
                         test::compoundFile({{QStringLiteral("Workbook"), book}}),
                         "共享文字表有误"});
    }
    // The same in a workbook LibreOffice saved: its first string of four 16-bit characters
    // that begins with 客.
    const QByteArray saved = test::readFile(dataFile("lo-biff8.xls"));
    const qsizetype savedFlag = saved.indexOf(QByteArray::fromHex("040001a25b")) + 2;
    ASSERT_GT(savedFlag, 2);
    for (quint8 flags : {0x05, 0x04, 0x09}) {
        QByteArray bytes = saved;
        bytes[savedFlag] = char(flags);
        cases.push_back({"option byte changed in a saved workbook", bytes, "共享文字表有误"});
    }
    for (const Case& c : cases) {
        const ImportedRows got = read(c.bytes, "damaged.xls");
        EXPECT_TRUE(got.rows.empty()) << c.what;
        EXPECT_TRUE(got.reason.contains(QString::fromUtf8(c.reason)))
            << c.what << ": " << got.reason.toStdString();
    }
}

} // namespace
} // namespace qh
