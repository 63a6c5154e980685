/*
 * Checks how a customer list becomes a CSV, XLS or XLSX file, from the bytes of a single field up
 * to the export command with its dialogs. Lists are filled from sample rows; the builders and
 * writers are called directly, or exportTable runs with scripted dialogs that supply the file name
 * and record the messages shown. Results are read back independently: CSV through the codec, XLS
 * through a test parser, XLSX by unzipping its XML. The later tests provoke full, read-only and
 * locked targets, where the message must name the cause. Tests that need unzip, mounting or a
 * lockable folder are skipped or cut short where the system lacks them.
 */
#include "base/dialog_seam.h"
#include "base/gbk.h"
#include "export/table_export.h"
#include "import/customer_file.h"
#include "list/customer_list_model.h"

#include "export_fixture.h"
#include "qt_printers.h"
#include "scripted_dialogs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qh {
namespace {

using test::fillList;
using test::ListRow;
using test::readFile;
using test::sampleRow;

// A fixed day, because the proposed file name contains the date; the dialog test expects 20240307
// in it.
const QDate kToday(2024, 3, 7);

// The export command as the window runs it, its settings kept where the test leaves no trace.
void exportList(const CustomerListModel& list, DialogSeam& dialogs,
                const ProgressHook& progress = {}) {
    // Static, so calls in this process share one settings file and its folder lives until the
    // process ends. The test that examines the proposed folder uses a settings file of its own
    // instead.
    static QTemporaryDir settings;
    exportTable(list, dialogs, settings.filePath(QStringLiteral("settings.ini")), kToday, progress);
}

// The 13 captions in column order. Tests split this text at the commas, so a caption must not
// contain one.
const QString kCaptions = QStringLiteral(
    "序号,交易日期,客服,编号,客户姓名,联系电话,通讯地址,产品名称,扣减,金额,单号,状态,备注");

// Two rows whose texts hold everything the CSV form must clean.
std::vector<ListRow> awkwardRows() {
    // The indexes are zero-based columns: 4 is the name, 5 the phone, 6 the address, 7 the product
    // and 12 the remark. The rows cover a tab, quotes, a line break, plain commas, an emoji and an
    // empty cell.
    ListRow first = sampleRow(1, QStringLiteral("送货,上门"));
    first[4] = QStringLiteral("张\t三");
    first[6] = QStringLiteral("北京\"朝阳\"区");
    ListRow second = sampleRow(2, QStringLiteral("😀 喜欢,再来"));
    second[5] = QStringLiteral("138\r\n0013");
    second[7] = QString(); // empty cells stay empty fields
    return {first, second};
}

// Lets unzip print one part of the archive to its standard output. A missing tool, a missing part
// or a timeout gives an empty text, so callers that need the content check for the tool first.
QString zipPart(const QString& workbook, const QString& part) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), workbook, part});
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0)
        return {};
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

QString sheetXml(const QString& workbook) {
    return zipPart(workbook, QStringLiteral("xl/worksheets/sheet1.xml"));
}

// Looks for the tool on the PATH, so a test can be skipped and not fail on empty XML.
bool haveUnzip() {
    return !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty();
}

// A workbook read back from its XML, as a spreadsheet program reads it.
struct WorkbookXml {
    struct Cell {
        QString type; // the t attribute: "inlineStr" for text, empty for a number
        // A cell without a style attribute has style 0, the workbook's default.
        int style = 0;
        QString value; // <v>
        QString text;  // <is><t>
    };
    std::map<QString, Cell> cells; // by reference, "A1"
    // The attributes of the pane element, where the frozen header row is described.
    QXmlStreamAttributes pane;
    QString autoFilter;
    std::map<int, double> widths; // by 1-based column
    QString sheetName;
    // Per cell style (cellXfs index): bold font, number format code.
    std::vector<bool> bold;
    std::vector<QString> numberFormat;

    // A reference the sheet does not contain gives a shared empty cell, so a test can check for an
    // absent cell without looking it up first.
    const Cell& at(const char* ref) const {
        static const Cell none;
        const auto it = cells.find(QString::fromLatin1(ref));
        return it == cells.end() ? none : it->second;
    }
    // The range check comes before the index, so a style number the styles part does not define
    // reads as not bold. format() below treats it the same way and gives an empty text.
    bool isBold(const char* ref) const {
        const int s = at(ref).style;
        return s >= 0 && size_t(s) < bold.size() && bold[size_t(s)];
    }
    QString format(const char* ref) const {
        const int s = at(ref).style;
        return s >= 0 && size_t(s) < numberFormat.size() ? numberFormat[size_t(s)] : QString();
    }
};

// Reads the sheet first, then the styles, then the workbook's sheet name. Nothing is matched up
// while reading: cells keep their style numbers, and isBold and format resolve them later.
WorkbookXml readWorkbook(const QString& path) {
    WorkbookXml book;
    QXmlStreamReader sheet(sheetXml(path));
    // The cell being read. The value and text elements lie inside their cell element and carry no
    // reference of their own, so they are stored under the last one seen.
    QString ref;
    while (!sheet.atEnd()) {
        if (sheet.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = sheet.name();
        const QXmlStreamAttributes a = sheet.attributes();
        if (name == u"c") {
            ref = a.value(QLatin1String("r")).toString();
            book.cells[ref].type = a.value(QLatin1String("t")).toString();
            book.cells[ref].style = a.value(QLatin1String("s")).toInt();
        } else if (name == u"v") {
            book.cells[ref].value = sheet.readElementText();
        } else if (name == u"t") {
            book.cells[ref].text = sheet.readElementText();
        } else if (name == u"pane") {
            book.pane = a;
        } else if (name == u"autoFilter") {
            book.autoFilter = a.value(QLatin1String("ref")).toString();
        } else if (name == u"col") {
            // Keyed by the first column of the entry. The width check therefore relies on the
            // workbook having a separate entry for each of its 13 columns.
            book.widths[a.value(QLatin1String("min")).toInt()] =
                a.value(QLatin1String("width")).toDouble();
        }
    }
    QXmlStreamReader styles(zipPart(path, QStringLiteral("xl/styles.xml")));
    // Format 0 is built into the file format and has no entry in the styles part, so its name is
    // supplied here.
    std::map<int, QString> formats = {{0, QStringLiteral("General")}};
    std::vector<bool> fontBold;
    // The same xf element also appears in the list of named styles. Only those inside cellXfs may
    // be counted, because a cell's style number is a position in that list; counting others would
    // shift the numbers.
    bool inCellXfs = false;
    while (!styles.atEnd()) {
        const auto token = styles.readNext();
        if (token == QXmlStreamReader::EndElement && styles.name() == u"cellXfs")
            inCellXfs = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const auto name = styles.name();
        const QXmlStreamAttributes a = styles.attributes();
        if (name == u"numFmt")
            formats[a.value(QLatin1String("numFmtId")).toInt()] =
                a.value(QLatin1String("formatCode")).toString();
        else if (name == u"font")
            fontBold.push_back(false);
        else if (name == u"b" && !fontBold.empty())
            fontBold.back() = true;
        else if (name == u"cellXfs")
            inCellXfs = true;
        else if (name == u"xf" && inCellXfs) {
            // The file format puts the fonts before cellXfs, so the list of bold fonts is complete
            // when a style refers to it by number.
            const size_t font = a.value(QLatin1String("fontId")).toUInt();
            book.bold.push_back(font < fontBold.size() && fontBold[font]);
            // An id without an entry gets an empty text through the map's operator[], and the
            // vector still grows by one, which keeps it in step with the style numbers.
            book.numberFormat.push_back(formats[a.value(QLatin1String("numFmtId")).toInt()]);
        }
    }
    QXmlStreamReader workbook(zipPart(path, QStringLiteral("xl/workbook.xml")));
    while (!workbook.atEnd()) {
        if (workbook.readNext() == QXmlStreamReader::StartElement && workbook.name() == u"sheet")
            book.sheetName = workbook.attributes().value(QLatin1String("name")).toString();
    }
    return book;
}

TEST(TableFormat, OnlyTheNameDecides) {
    struct Case {
        const char* name;
        TableFormat format;
    };
    // Capital XLS gives CSV while capital XLSX still gives XLSX. A name that merely ends in "xls"
    // without a dot counts as XLS, and with "xls.csv" the ending decides.
    const Case cases[] = {
        {"客户.xls", TableFormat::Xls},     {"客户.XLS", TableFormat::Csv},
        {"客户.csv", TableFormat::Csv},     {"客户.txt", TableFormat::Csv},
        {"客户", TableFormat::Csv},         {"客户.xlsx", TableFormat::Xlsx},
        {"客户.XLSX", TableFormat::Xlsx},   {"客户xls", TableFormat::Xls},
        {"客户.xls.csv", TableFormat::Csv},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tableFormatForName(QString::fromUtf8(c.name)), c.format) << c.name;
}

TEST(CsvText, CleansFieldsAndEndsEveryLineWithCrLf) {
    CustomerListModel list;
    fillList(list, awkwardRows());
    const QByteArray csv = buildCsvText(list);

    const QString expected =
        kCaptions + QStringLiteral("\r\n") +
        QStringLiteral(
            "1,2024-03-07,小王,BH1,张三,13800138000,北京朝阳区,茶叶,1.5,100,SF123,已签收,"
            "送货，上门\r\n") +
        QStringLiteral("2,2024-03-07,小王,BH2,张三,1380013,北京市朝阳区,,1.5,100,SF123,已签收,"
                       "😀 喜欢，再来\r\n");
    // GBK bytes without a byte-order mark; the emoji survives as its GB18030 form.
    EXPECT_EQ(csv, toGbk(expected));
    // Decoding as well as encoding is compared: two texts could encode to the same bytes if a
    // character had been replaced on the way.
    EXPECT_EQ(fromGbk(csv), expected);
    EXPECT_FALSE(csv.startsWith("\xEF\xBB\xBF"));

    // Splitting and counting on encoded bytes is sound here: in GBK and in GB18030's four-byte
    // form, the later bytes of a character are never a line break or a comma.
    const QList<QByteArray> lines = csv.split('\n');
    ASSERT_EQ(lines.size(), 4); // three lines and nothing after the last line break
    EXPECT_TRUE(lines.last().isEmpty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lines[i].endsWith('\r')) << i;
        // Twelve commas make thirteen fields. A comma left inside a text would raise the count,
        // and an empty cell that was dropped would lower it.
        EXPECT_EQ(lines[i].count(',') + 1, 13) << i;
    }
}

TEST(CsvText, EmptyListGivesNoBytesAndCaptionsComeFromTheList) {
    CustomerListModel list;
    // An empty list gives not even the caption line.
    EXPECT_TRUE(buildCsvText(list).isEmpty());

    std::array<QString, 13> titles;
    // columnTitle counts columns from 1, and the array that setColumnTitles takes starts at 0.
    for (int c = 0; c < 13; ++c)
        titles[size_t(c)] = list.columnTitle(c + 1);
    // The arrow that marks the sorted column is part of the title and is kept in the CSV; the XLSX
    // test below expects it to be left out.
    titles[1] = QStringLiteral("交易日期 ↓");
    list.setColumnTitles(titles);
    fillList(list, {sampleRow(1)});
    EXPECT_TRUE(fromGbk(buildCsvText(list)).startsWith(QStringLiteral("序号,交易日期 ↓,客服,")));
}

// The direct UTF-8 to GBK conversion must agree with the program's codec path on every input,
// malformed bytes included.
TEST(CsvText, DirectConversionMatchesTheCodec) {
    // Complete characters stand beside bytes that are not valid UTF-8, some of them cut off in the
    // middle. Joined at random, they also put a broken sequence directly before an ordinary
    // character or at the end of the text.
    const std::vector<QByteArray> pieces = {"a",
                                            ",",
                                            "\"",
                                            "\t",
                                            "\r",
                                            "\n",
                                            " ",
                                            "0",
                                            QStringLiteral("张").toUtf8(),
                                            QStringLiteral("，").toUtf8(),
                                            QStringLiteral("€").toUtf8(),
                                            QStringLiteral("한").toUtf8(),
                                            QStringLiteral("😀").toUtf8(),
                                            QStringLiteral("\uFFFD").toUtf8(),
                                            QStringLiteral("ā").toUtf8(),
                                            QStringLiteral("\u00A0").toUtf8(),
                                            QStringLiteral("\uFEFF").toUtf8(),
                                            "\xEF\xBF\xBF",
                                            "\xFF",
                                            "\xC0\x80",
                                            "\xED\xA0\x80",
                                            "\xE4\xB8",
                                            "\xF0\x9F\x98",
                                            "\x80",
                                            "\xF4\x90\x80\x80"};
    // The fixed seed makes each run test the same texts, so a failure can be repeated.
    QRandomGenerator random(20240307);
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        // From 0 to 7 pieces, so the empty text is among the inputs.
        const int n = int(random.bounded(8));
        for (int i = 0; i < n; ++i)
            text += pieces[random.bounded(int(pieces.size()))];
        for (const NonGbk mode : {NonGbk::FourByte, NonGbk::Question}) {
            for (const bool clean : {false, true}) {
                // The function appends to its buffer; starting with some content shows that it
                // leaves those bytes alone.
                QByteArray fast = "prefix";
                appendGbkFromUtf8(fast, text, mode, clean);
                const QString shown = QString::fromUtf8(text);
                // The reference takes the slow way in a fixed order: decode, clean, replace what
                // GBK lacks, encode. Cleaning comes before the replacement, so the comma made
                // full-width must itself survive as a GBK character.
                QString reference = clean ? cleanCsvField(shown) : shown;
                if (mode == NonGbk::Question)
                    reference = replaceNonGbk(reference);
                // An ASSERT, so the first difference stops the test and prints its input bytes in
                // hex, where thousands of rounds could otherwise fail alike.
                ASSERT_EQ(fast, "prefix" + toGbk(reference))
                    << text.toHex(' ').toStdString() << " mode " << int(mode) << " clean " << clean;
            }
        }
    }
    // The tab, the quotes and the line break vanish without a space in their place, and the comma
    // becomes full-width: the result is "a，bcd".
    EXPECT_EQ(cleanCsvField(QStringLiteral("a,b\t\"c\"\r\nd")),
              QStringLiteral("a，b cd").remove(u' '));
}

// Unlike the CSV, an XLS cell has no separators to protect, so commas, quotes and line breaks must
// come through untouched. The format's texts here are GBK, which is why the emoji does not.
TEST(XlsFromList, CaptionsThenRowsWithTextsUnchanged) {
    CustomerListModel list;
    fillList(list, awkwardRows());
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("客户.xls"));
    const WriteResult r = writeXlsFromList(list, name);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    const test::ParsedSheet sheet = test::parseSheet(readFile(name));
    ASSERT_TRUE(sheet.ok) << sheet.problem.toStdString();
    EXPECT_TRUE(sheet.codePage936);
    // The caption row and the two records; record r is therefore in row r + 1 below.
    ASSERT_EQ(sheet.cells.size(), 3u);
    const QStringList captions = kCaptions.split(u',');
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(sheet.cells[0].at(size_t(c)), toGbk(captions[c])) << c;
    const std::vector<ListRow> rows = awkwardRows();
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(sheet.cells[r + 1].size(), 13u);
        for (size_t c = 0; c < 13; ++c) {
            // The parser reports an empty cell as "<blank>". Other texts are compared after the
            // same replacement of characters GBK cannot hold.
            const QByteArray expected =
                rows[r][c].isEmpty() ? QByteArray("<blank>") : toGbk(replaceNonGbk(rows[r][c]));
            EXPECT_EQ(sheet.cells[r + 1][c], expected) << r << "," << c;
        }
    }
    EXPECT_EQ(sheet.cells[1][12], toGbk(QStringLiteral("送货,上门")));
    // The emoji takes two UTF-16 units but becomes one question mark. The plain comma stays plain.
    EXPECT_EQ(sheet.cells[2][12], toGbk(QStringLiteral("? 喜欢,再来")));
}

TEST(XlsxFromList, IsAZipWorkbookWithTheSameTexts) {
    CustomerListModel list;
    std::vector<ListRow> rows = awkwardRows();
    // A control character and markup in one text: XML forbids the first and would read the second
    // as a tag if it were written unescaped.
    rows[0][7] = QStringLiteral("a\x01<b>&c");
    fillList(list, rows);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("客户.xlsx"));
    const WriteResult r = writeXlsxFromList(list, name);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    EXPECT_TRUE(readFile(name).startsWith("PK\x03\x04"));
    // The workbook alone is in the folder. Hidden files are counted, because a temporary file with
    // a leading dot would be missed otherwise.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // Comes after the checks on the file itself, so those have run even where the texts cannot be
    // read back.
    if (!haveUnzip())
        GTEST_SKIP() << "unzip is not installed; the sheet's texts were not read back";
    const QString xml = sheetXml(name);
    ASSERT_FALSE(xml.isEmpty());
    for (const QString& caption : kCaptions.split(u','))
        EXPECT_TRUE(xml.contains(QStringLiteral(">%1<").arg(caption))) << caption.toStdString();
    // Kept as they are, emoji included: the workbook is UTF-8 throughout.
    EXPECT_TRUE(xml.contains(QStringLiteral(">送货,上门<")));
    EXPECT_TRUE(xml.contains(QStringLiteral(">😀 喜欢,再来<")));
    // Quotes may stand in XML text either plain or escaped, so both spellings are accepted.
    EXPECT_TRUE(xml.contains(QStringLiteral("北京\"朝阳\"区")) ||
                xml.contains(QStringLiteral("北京&quot;朝阳&quot;区")));
    // A workbook spells a control character as _x followed by four hex digits and an underscore;
    // the markup characters get ordinary XML escapes.
    EXPECT_TRUE(xml.contains(QStringLiteral("a_x0001_&lt;b&gt;&amp;c")));
    EXPECT_FALSE(xml.contains(QChar(1))) << "a control character is not allowed in XML";
}

// What a spreadsheet user sums and filters: number and date cells where the list shows numbers
// and dates, text everywhere else (leading zeros kept), a plain bold frozen header with a filter,
// the list's widths, and line breaks every reader returns alike.
TEST(XlsxFromList, NumbersDatesAndTextAsASpreadsheetUserExpects) {
    CustomerListModel list;
    std::array<QString, 13> titles;
    for (int c = 0; c < 13; ++c)
        titles[size_t(c)] = list.columnTitle(c + 1);
    // Set as the list shows it while sorted by amount. The header check further down expects the
    // plain caption.
    titles[9] = QStringLiteral("金额 ↓");
    list.setColumnTitles(titles);
    // Has the three kinds of line break, a CR LF pair, a lone CR and a lone LF, because an XML
    // reader would otherwise turn them all into LF.
    ListRow first = sampleRow(1, QStringLiteral("一\r\n二\r三\n四"));
    first[3] = QStringLiteral("007");          // 编号
    first[5] = QStringLiteral("013800138000"); // 联系电话
    first[10] = QStringLiteral("00123");       // 单号
    ListRow second = sampleRow(2);
    second[1] = QStringLiteral("2024-02-30"); // no such day
    // Scientific notation and, on the next line, a negative fraction: both are numbers as the list
    // prints them and must become number cells.
    second[8] = QStringLiteral("1e+15");
    second[9] = QStringLiteral("-0.25");
    ListRow third = sampleRow(3);
    third[1] = QStringLiteral("1899-12-31"); // before a spreadsheet's first date
    third[8] = QStringLiteral("12元");       // not a number after all
    third[9] = QString();
    ListRow fourth = sampleRow(4);
    fourth[1] = QStringLiteral("2024-3-7");
    fourth[9] = QStringLiteral("1234567890.123456789"); // more digits than a spreadsheet keeps
    fillList(list, {first, second, third, fourth});
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("客户.xlsx"));
    const WriteResult r = writeXlsxFromList(list, name);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    if (!haveUnzip())
        GTEST_SKIP() << "unzip is not installed; the workbook was not read back";
    const WorkbookXml book = readWorkbook(name);

    struct Expect {
        const char* ref;
        const char* type; // "n" number, "d" date, "s" text, "-" no cell
        const char* content;
    };
    // Row 1 is the header, so the first record is in row 2. The date 2024-03-07 is day 45358 in a
    // spreadsheet's count, also when written 2024-3-7. An impossible or too early date and a
    // number with a unit fall back to text with their characters unchanged.
    const Expect cells[] = {
        {"A2", "n", "1"},          {"B2", "d", "45358"},
        {"D2", "s", "007"},        {"F2", "s", "013800138000"},
        {"I2", "n", "1.5"},        {"J2", "n", "100"},
        {"K2", "s", "00123"},      {"M2", "s", "一_x000D_\n二_x000D_三\n四"},
        {"B3", "s", "2024-02-30"}, {"I3", "n", "1E+15"},
        {"J3", "n", "-0.25"},      {"B4", "s", "1899-12-31"},
        {"I4", "s", "12元"},       {"J4", "-", ""},
        {"B5", "d", "45358"},
    };
    for (const Expect& e : cells) {
        SCOPED_TRACE(e.ref);
        const WorkbookXml::Cell& cell = book.at(e.ref);
        const QString content = QString::fromUtf8(e.content);
        // The first letter selects the check. A number and a date are both stored as plain values
        // without a type attribute; only the number format tells them apart.
        switch (e.type[0]) {
        case 'n':
            EXPECT_TRUE(cell.type.isEmpty()) << cell.type.toStdString();
            // Compared as numbers, since the same value may be spelled 1E+15 or 1e+15. The day
            // number below is compared as text because it must be a whole number.
            EXPECT_DOUBLE_EQ(cell.value.toDouble(), content.toDouble());
            EXPECT_EQ(book.format(e.ref), QStringLiteral("General"));
            break;
        case 'd':
            EXPECT_TRUE(cell.type.isEmpty()) << cell.type.toStdString();
            EXPECT_EQ(cell.value, content);
            EXPECT_EQ(book.format(e.ref), QStringLiteral("yyyy-mm-dd"));
            break;
        case 's':
            EXPECT_EQ(cell.type, QStringLiteral("inlineStr"));
            EXPECT_EQ(cell.text, content);
            break;
        default:
            // Either no cell at all or one without content will do, since at() gives an empty cell
            // for a missing reference.
            EXPECT_TRUE(cell.type.isEmpty() && cell.value.isEmpty() && cell.text.isEmpty());
        }
    }
    // Fifteen significant digits, as a spreadsheet keeps the number.
    EXPECT_EQ(book.at("J5").value, QStringLiteral("1234567890.12346"));
    // Each carriage return is kept, as spreadsheets write it, and reads back as it was.
    const ImportedRows back = readCustomerFile(name, 10);
    // The header is not counted as a record when the file is read back.
    ASSERT_EQ(back.rows.size(), 4u);
    EXPECT_EQ(back.rows[0][field::kRemark], QStringLiteral("一\r\n二\r三\n四"));

    const QStringList captions = kCaptions.split(u',');
    for (int c = 0; c < 13; ++c) {
        // Thirteen columns run from A to M, so one letter is enough for a reference.
        const QByteArray ref = QByteArray(1, char('A' + c)) + "1";
        SCOPED_TRACE(ref.constData());
        EXPECT_EQ(book.at(ref.constData()).text, captions[c]) << "the sort mark is left out";
        EXPECT_TRUE(book.isBold(ref.constData()));
        // Spreadsheets keep widths in characters of about 7 pixels.
        EXPECT_NEAR(book.widths.at(c + 1) * 7, CustomerListModel::columnWidth(c + 1), 1.0);
    }
    EXPECT_FALSE(book.isBold("A2"));
    EXPECT_EQ(book.pane.value(QLatin1String("ySplit")), QLatin1String("1"));
    EXPECT_EQ(book.pane.value(QLatin1String("state")), QLatin1String("frozen"));
    // The filter covers the header and the four records over all 13 columns.
    EXPECT_EQ(book.autoFilter, QStringLiteral("A1:M5"));
    EXPECT_EQ(book.sheetName, QStringLiteral("客户信息"));
}

TEST(XlsxFromList, ACellLongerThanAWorkbookHoldsIsRefusedInChinese) {
    CustomerListModel list;
    // The first text is exactly at the limit and must pass; the second is one character over. The
    // message names row 3 because the header is row 1 and the long text belongs to the second
    // record, and column 13 is the remark.
    fillList(list, {sampleRow(1, QString(32767, u'长')), sampleRow(2, QString(32768, u'长'))});
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("长.xlsx"));
    ASSERT_TRUE(test::writeFile(name, "older export"));
    const WriteResult r = writeXlsxFromList(list, name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason,
              QStringLiteral("第 3 行第 13 列：文字有 32768 个字符，超过了 XLSX 格式单元格最多 "
                             "32767 个字符的上限，无法写成 XLSX 文件。请改用 CSV 格式导出。"));
    // The refusal must come before the target is replaced, and the count below shows that no
    // temporary file stays beside it.
    EXPECT_EQ(readFile(name), "older export");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// The export command as the user sees it, for each kind of name.
TEST(ExportTable, WritesTheFormatTheNameChoosesAndSaysSo) {
    CustomerListModel list;
    fillList(list, awkwardRows());
    struct Case {
        const char* name;
        TableFormat format;
    };
    // The same rule as in the TableFormat test, now followed through to the written bytes. The
    // capital .XLS name must really contain CSV.
    const Case cases[] = {{"客户.xls", TableFormat::Xls}, {"客户.XLS", TableFormat::Csv},
                          {"客户.csv", TableFormat::Csv}, {"客户.txt", TableFormat::Csv},
                          {"客户", TableFormat::Csv},     {"客户.xlsx", TableFormat::Xlsx}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = dir.filePath(QString::fromUtf8(c.name));
        // A new object per case, so the counts of dialogs and messages below belong to this export
        // alone.
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(name);
        exportList(list, dialogs);

        ASSERT_EQ(dialogs.shownFileDialogs.size(), 1u);
        EXPECT_EQ(dialogs.shownFileDialogs[0].title, QStringLiteral("导出客户信息表格"));
        EXPECT_EQ(dialogs.shownFileDialogs[0].filter,
                  QStringLiteral("XLSX表格 (*.xlsx);;XLS表格 (*.xls);;CSV表格 (*.csv)"));
        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
        EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("导出表格成功！"));
        EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("青禾恭喜您："));
        EXPECT_EQ(dialogs.shownMessages[0].buttons, MessageButtons::Ok);

        const QByteArray bytes = readFile(name);
        switch (c.format) {
        case TableFormat::Xls:
            EXPECT_TRUE(test::parseSheet(bytes).ok);
            break;
        case TableFormat::Csv:
            // The command adds nothing to what the builder makes, so the file is compared byte for
            // byte.
            EXPECT_EQ(bytes, buildCsvText(list));
            break;
        case TableFormat::Xlsx:
            EXPECT_TRUE(bytes.startsWith("PK\x03\x04"));
            break;
        }
    }
}

TEST(ExportTable, CancelWritesNothingAndEmptyListStillSucceeds) {
    CustomerListModel list;
    QTemporaryDir dir;
    // No answer is queued, which stands for a user who closes the dialog. The dialog must have
    // been shown, but no message may follow.
    ScriptedDialogs cancelled;
    exportList(list, cancelled);
    EXPECT_EQ(cancelled.shownFileDialogs.size(), 1u);
    EXPECT_TRUE(cancelled.shownMessages.empty());

    for (const char* name : {"空.csv", "空.xls"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromUtf8(name));
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(path);
        exportList(list, dialogs);
        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
        EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("导出表格成功！"));
        ASSERT_TRUE(QFileInfo::exists(path));
        if (path.endsWith(QLatin1String(".csv"))) {
            // An empty list gives an empty CSV file that nevertheless exists, while the XLS file
            // below still gets its caption row.
            EXPECT_EQ(QFileInfo(path).size(), 0);
        } else {
            const test::ParsedSheet sheet = test::parseSheet(readFile(path));
            ASSERT_EQ(sheet.cells.size(), 1u) << "the caption row only";
            EXPECT_EQ(sheet.cells[0].size(), 13u);
        }
    }
}

// Checks the single failure box: its title, its icon and that it says the file was not written. An
// ASSERT here leaves only this helper, so a caller that goes on to read the message must check
// again that there is one.
void expectFailureShown(const ScriptedDialogs& dialogs, const char* reasonPart) {
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    const MessageBoxRequest& m = dialogs.shownMessages[0];
    EXPECT_EQ(m.title, QStringLiteral("青禾提醒您："));
    EXPECT_EQ(m.icon, MessageIcon::Error);
    EXPECT_TRUE(m.text.contains(QStringLiteral("没有写成"))) << m.text.toStdString();
    EXPECT_TRUE(m.text.contains(QString::fromUtf8(reasonPart))) << m.text.toStdString();
}

TEST(ExportTable, TooLongAListForXlsIsRefusedAndTheOldFileStays) {
    CustomerListModel list;
    // With the caption row the table needs 65,537 rows, one more than an XLS sheet holds.
    std::vector<ListRow> rows(65536, sampleRow(1));
    fillList(list, rows);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("全部.xls"));
    ASSERT_TRUE(test::writeFile(name, "older export"));
    ScriptedDialogs dialogs;
    dialogs.fileAnswers.push_back(name);
    exportList(list, dialogs);
    expectFailureShown(dialogs, "65536");
    // The message must also point to the format that can take the list.
    EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("XLSX")));
    EXPECT_EQ(readFile(name), "older export");
}

// The failure box ends with the cause in Chinese, nothing else after it.
void expectReason(const ScriptedDialogs& dialogs, const char* reason) {
    expectFailureShown(dialogs, "");
    // The helper above may have returned early on its failed assertion, and indexing an empty list
    // of messages would stop the whole test program.
    if (dialogs.shownMessages.empty())
        return;
    const QString text = dialogs.shownMessages[0].text;
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n原因：") + QString::fromUtf8(reason)))
        << text.toStdString();
}

// One name per format. The full, read-only and failure tests loop over these so that the three
// writers are held to the same messages.
const char* const kEveryFormat[] = {"客户.csv", "客户.xls", "客户.xlsx"};

// A file system of the test's own: a small tmpfs, full or read-only. Needs the right to mount, so
// it is skipped without it.
class MountedDiskExport : public ::testing::Test {
protected:
    // Called from SetUp, so a skip here keeps the test's body from running. 64k is sixteen pages
    // of 4 KiB: room for the small older files but not for the large exports.
    void mountTmpfs(unsigned long flags) {
        ASSERT_TRUE(m_dir.isValid());
        const QByteArray at = QFile::encodeName(m_dir.path());
        if (::mount("tmpfs", at.constData(), "tmpfs", flags, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here";
        m_mounted = true;
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is nothing to unmount. The unmount
        // has to come before m_dir is destroyed, because a folder that is still a mount point
        // cannot be removed.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }
    // Takes all the space that is left.
    void fillDisk() {
        // Unbuffered, so a block that does not fit shows in write()'s result at once. The file is
        // left in place and goes away with the file system.
        QFile filler(path("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }

    QTemporaryDir m_dir;
    bool m_mounted = false;
};

class FullDiskExport : public MountedDiskExport {
protected:
    // No flags: the file system can be written to, and the tests fill it themselves.
    void SetUp() override { mountTmpfs(0); }
};

TEST_F(FullDiskExport, LargeExportFailsSaysWhyAndKeepsTheOlderFile) {
    CustomerListModel list;
    // 3000 equal rows are meant to outgrow the 64 KiB in each of the three formats, so the disk
    // fills in the middle of the export.
    fillList(list, std::vector<ListRow>(3000, sampleRow(7)));
    for (const char* name : kEveryFormat) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(test::writeFile(path(name), "older export"));
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(path(name));
        // The library behind the workbook prints its own English errors; they must not reach
        // the terminal, while what else is written there meanwhile still does.
        bool said = false;
        // Starts after the older file is written and ends right after the export, so the captured
        // text is what was printed during the export alone.
        testing::internal::CaptureStderr();
        exportList(list, dialogs, [&](double) {
            // Prints once, from inside the export. This catches a writer that keeps the terminal
            // quiet by silencing the whole error stream and not just the library's messages.
            if (!said)
                std::fputs("progress reported\n", stderr);
            said = true;
        });
        const std::string terminal = testing::internal::GetCapturedStderr();
        expectReason(dialogs, "磁盘空间不足");
        EXPECT_EQ(terminal.find("[ERROR]"), std::string::npos) << terminal;
        EXPECT_NE(terminal.find("progress reported"), std::string::npos) << terminal;
        // The new content must not touch the target until it is complete.
        EXPECT_EQ(readFile(path(name)), "older export");
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "the temporary file is gone";
        // Gives its space back, so the next format starts with the same free room.
        QFile::remove(path(name));
    }
}

TEST_F(FullDiskExport, SmallExportOnAFullDiskIsNotReportedAsWritten) {
    CustomerListModel list;
    fillList(list, {sampleRow(1)});
    // These must be written before the disk is filled; afterwards there would be no room for them.
    for (const char* name : {"小.csv", "小.xls", "小.xlsx"})
        ASSERT_TRUE(test::writeFile(path(name), "older export"));
    fillDisk();
    // A file this small can sit in a write buffer until it is flushed or closed, so success may be
    // reported only after that last step has been checked.
    for (const char* name : {"小.csv", "小.xls", "小.xlsx"}) {
        SCOPED_TRACE(name);
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(path(name));
        exportList(list, dialogs);
        expectReason(dialogs, "磁盘空间不足");
        EXPECT_EQ(readFile(path(name)), "older export");
    }
}

// The disk runs full while many pieces of the sheet are on their way on several threads: the
// export stops at the failed write, with the reason, and leaves nothing behind.
TEST_F(FullDiskExport, AWorkbookInManyPiecesStopsAtTheFailedWrite) {
    CustomerListModel list;
    fillList(list, std::vector<ListRow>(3000, sampleRow(7)));
    ASSERT_TRUE(test::writeFile(path("多块.xlsx"), "older export"));
    XlsxWriteOptions options;
    options.threads = 6;
    // Five rows to a piece makes 600 pieces for six threads, so many are still waiting or in work
    // when the write fails.
    options.rowsPerPiece = 5;
    const WriteResult r = writeXlsxFromList(list, path("多块.xlsx"), {}, options);
    EXPECT_FALSE(r.ok);
    // The writer is called directly here, so this is the bare reason, without the message box's
    // text around it.
    EXPECT_EQ(r.reason, QStringLiteral("磁盘空间不足"));
    EXPECT_EQ(readFile(path("多块.xlsx")), "older export");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

class ReadOnlyDiskExport : public MountedDiskExport {
protected:
    // Read-only from the moment it is mounted, so no older file can be placed there and the test
    // checks the message alone.
    void SetUp() override { mountTmpfs(MS_RDONLY); }
};

TEST_F(ReadOnlyDiskExport, SaysTheDiskIsReadOnly) {
    CustomerListModel list;
    fillList(list, {sampleRow(1)});
    for (const char* name : kEveryFormat) {
        SCOPED_TRACE(name);
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(path(name));
        exportList(list, dialogs);
        expectReason(dialogs, "磁盘是只读的");
    }
}

// A folder this process cannot write to: its mode where that counts, else (for root) the
// immutable attribute where the file system has one. False when neither works here.
bool makeUnwritable(const QString& folder) {
    const QByteArray at = QFile::encodeName(folder);
    ::chmod(at.constData(), 0555);
    auto writable = [&] {
        const QByteArray probe = at + "/probe";
        // O_EXCL makes the probe succeed only if it creates the file itself, so an existing file
        // cannot pass for a writable folder. The probe is deleted again at once.
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
        ::unlink(probe.constData());
        return true;
    };
    if (!writable())
        return true;
    const int fd = ::open(at.constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // The flags are read first and one bit is added, so other attributes of the folder are kept. A
    // file system without such attributes fails this call, and the second probe then returns
    // false.
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0)
        ::close(fd);
    return !writable();
}

// Undoes makeUnwritable in reverse order: the mode of an immutable folder cannot be changed, so
// the attribute is cleared before chmod. Without this step the temporary folder could not be
// removed.
void makeWritable(const QString& folder) {
    const QByteArray at = QFile::encodeName(folder);
    const int fd = ::open(at.constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0)
        ::close(fd);
    ::chmod(at.constData(), 0755);
}

// Every way a chosen name can fail to take the file, in every format: the cause in Chinese.
TEST(ExportTable, EachFailureSaysItsCause) {
    CustomerListModel list;
    fillList(list, {sampleRow(1)});
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("锁住的"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // The folder is locked once for all formats. If that is impossible, its case is left out and
    // the others still run.
    const bool canLock = makeUnwritable(locked);
    struct Case {
        const char* what;
        QString folder;
        bool nameIsFolder;
        const char* reason;
    };
    // The cases differ in what stands at the target: no folder, a folder with the very name of the
    // file, or a folder that takes no new files.
    const Case cases[] = {
        {"missing folder", dir.filePath(QStringLiteral("没有这个文件夹")), false, "文件夹不存在"},
        {"a folder of that name", dir.path(), true, "目标是一个文件夹"},
        {"no right to write", locked, false, "没有写入权限"},
    };
    for (const Case& c : cases) {
        if (QLatin1String(c.reason) == QLatin1String("没有写入权限") && !canLock)
            continue; // reported below
        for (const char* name : kEveryFormat) {
            SCOPED_TRACE(std::string(c.what) + ": " + name);
            const QString target = QDir(c.folder).filePath(QString::fromUtf8(name));
            // Creates a folder named like the export file, so the name is taken by something that
            // a file cannot replace.
            if (c.nameIsFolder) {
                ASSERT_TRUE(QDir().mkpath(target));
            }
            ScriptedDialogs dialogs;
            dialogs.fileAnswers.push_back(target);
            exportList(list, dialogs);
            expectReason(dialogs, c.reason);
            if (c.nameIsFolder) {
                // The refused export must not have removed or replaced the folder.
                EXPECT_TRUE(QFileInfo(target).isDir());
            }
        }
    }
    // Must come before dir is destroyed, or its cleanup could not delete the locked folder.
    makeWritable(locked);
    // The skip stands at the end, so the other cases have already been checked and any failure
    // among them still counts.
    if (!canLock)
        GTEST_SKIP() << "no folder can be made unwritable here; that case was not run";
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old state is read in the initializer list, before the body overwrites the variable. The
    // name is kept as a pointer, so it must outlive the object; the tests pass string literals.
    ScopedEnv(const char* name, const QString& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, QFile::encodeName(value));
    }
    // A variable that was not set is removed again, not left behind as an empty one, since
    // programs can tell the two apart.
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(ExportDialog, OpensInTheLastExportFolderElseDocumentsWithADatedName) {
    QTemporaryDir home;
    // Qt derives the home and documents folders from these variables, so the test never sees the
    // real user's. Being declared after home, both are restored before that folder is deleted.
    const ScopedEnv homeVar("HOME", home.path());
    const ScopedEnv configVar("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")));
    const QString settings = home.filePath(QStringLiteral("程序/data/settings.ini"));
    const QString documents = home.filePath(QStringLiteral("Documents"));
    const QString reports = home.filePath(QStringLiteral("报表"));
    CustomerListModel list;
    fillList(list, {sampleRow(1)});
    // Shows the dialog once with the given answer; returns what it was asked with.
    auto exportAnswering = [&](std::optional<QString> answer) {
        // New dialogs each time but the same settings file, so the only thing one call can hand to
        // the next is what was saved there.
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(answer);
        exportTable(list, dialogs, settings, kToday);
        EXPECT_EQ(dialogs.shownFileDialogs.size(), 1u);
        return dialogs.shownFileDialogs.empty() ? FileDialogRequest() : dialogs.shownFileDialogs[0];
    };

    // nullopt is a cancelled dialog. It shows what would be proposed without writing a file.
    FileDialogRequest asked = exportAnswering(std::nullopt);
    // XLSX is offered first and proposed: XLS ends at 65,536 rows and keeps only GBK's texts.
    EXPECT_EQ(asked.name, QStringLiteral("客户信息_20240307.xlsx"))
        << "the first filter's extension";
    EXPECT_TRUE(asked.suffixFollowsFilter);
    // Compared as QDir objects, so a trailing slash or another spelling of the same path does not
    // matter.
    EXPECT_EQ(QDir(asked.folder), QDir(home.path())) << "no documents folder: the home folder";

    ASSERT_TRUE(QDir().mkpath(documents));
    // The folder is looked up afresh for each dialog: once Documents exists, it is proposed
    // instead of the home folder.
    EXPECT_EQ(QDir(exportAnswering(std::nullopt).folder), QDir(documents));

    ASSERT_TRUE(QDir().mkpath(reports));
    // A successful export into another folder, which is what makes the program remember it.
    exportAnswering(QDir(reports).filePath(QStringLiteral("三月.csv")));
    EXPECT_TRUE(QFileInfo::exists(QDir(reports).filePath(QStringLiteral("三月.csv"))));
    EXPECT_EQ(QDir(exportAnswering(std::nullopt).folder), QDir(reports)) << "kept across runs";

    // A failed export is not where the user will want to start next time.
    exportAnswering(home.filePath(QStringLiteral("没有这个文件夹/三月.csv")));
    // Still the folder of the last success; the failed attempt in between must not have replaced
    // it.
    EXPECT_EQ(QDir(exportAnswering(std::nullopt).folder), QDir(reports));

    // The settings still name this folder, but it no longer exists, so the proposal falls back to
    // Documents.
    ASSERT_TRUE(QDir(reports).removeRecursively());
    EXPECT_EQ(QDir(exportAnswering(std::nullopt).folder), QDir(documents))
        << "a folder that is gone is not offered";
}

// Each format tells how far it has come: from nothing, rising, to the whole, with reports on
// the way. (How often the workbook's share moves while its sheet is compressed depends on how
// long that takes; XlsxPieces shows that it does.)
TEST(ExportProgress, EveryFormatReportsARisingShareUpToTheWhole) {
    CustomerListModel list;
    std::vector<ListRow> rows;
    // 60,000 rows stay below the XLS limit and are enough for reports between start and end. The
    // numbered remarks make the rows differ.
    for (int i = 0; i < 60000; ++i)
        rows.push_back(sampleRow(i + 1, QStringLiteral("备注%1").arg(i)));
    fillList(list, rows);
    QTemporaryDir dir;
    for (const char* name : kEveryFormat) {
        SCOPED_TRACE(name);
        std::vector<double> shares;
        const WriteResult r = writeTableFile(list, dir.filePath(QString::fromUtf8(name)),
                                             [&](double share) { shares.push_back(share); });
        ASSERT_TRUE(r.ok) << r.reason.toStdString();
        ASSERT_GE(shares.size(), 2u);
        // Exact comparisons are meant here: the first report is 0 and the last is 1, not merely
        // close to them. Together with the rising order this keeps every value between the two.
        EXPECT_EQ(shares.front(), 0.0);
        EXPECT_EQ(shares.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << "never back, never unknown";
        // Counts the reports strictly between nothing and the whole, so repeated zeros or ones do
        // not pass for progress.
        const auto between = std::count_if(shares.begin(), shares.end(),
                                           [](double s) { return s > 0.0 && s < 1.0; });
        if (tableFormatForName(QString::fromUtf8(name)) == TableFormat::Xlsx) {
            // The sheet's rows are in before the file is put in place.
            EXPECT_GE(between, 1);
        } else {
            EXPECT_GE(between, 2) << "the table filled, and the file written";
        }
    }
}

TEST(ExportTable, ClearsWhatKilledExportsLeftInTheFolder) {
    CustomerListModel list;
    fillList(list, {sampleRow(1)});
    QTemporaryDir dir;
    struct Leftover {
        const char* name;
        int age;
        bool removed;
    };
    // The removed names have a leading dot, the file's name, a number, eight hex digits and .part,
    // with or without -journal. The second belongs to another file than the one exported, so
    // clearing is not tied to the chosen name. The last lacks the leading dot and must stay.
    const Leftover leftovers[] = {
        {".客户.xls.4242-0badcafe.part", 7200, true},
        {".khb.tolu.99-12345678.part-journal", 7200, true},
        {".客户.csv.%1-deadbeef.part", 600, false}, // a running job's (this one's): still written
        {".笔记.part", 7200, false},                // not a name this program gives
        {"客户.xls.4242-0badcafe.part", 7200, false},
    };
    auto path = [&](const char* name) {
        QString n = QString::fromUtf8(name);
        // Puts in this process's own id, so the name looks like a temporary file of a job that is
        // still running.
        n.replace(QStringLiteral("%1"), QString::number(QCoreApplication::applicationPid()));
        return dir.filePath(n);
    };
    for (const Leftover& l : leftovers)
        ASSERT_TRUE(test::agedFile(path(l.name), l.age));
    ScriptedDialogs dialogs;
    dialogs.fileAnswers.push_back(dir.filePath(QStringLiteral("客户.xls")));
    // Exporting into the folder is what triggers the clearing; there is no separate call for it.
    exportList(list, dialogs);
    for (const Leftover& l : leftovers)
        EXPECT_EQ(QFileInfo::exists(path(l.name)), !l.removed) << l.name;
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("客户.xls"))));
}

TEST(ExportTable, DeviceFailureReachesTheCaller) {
    // A device that opens normally and then refuses each write, so the failure can come only from
    // writing. readData is there because QIODevice requires it.
    class Refusing : public QIODevice {
    public:
        Refusing() { open(QIODevice::WriteOnly); }

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char*, qint64) override {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
    } device;
    const WriteResult r = writeBytes(device, "abc");
    EXPECT_FALSE(r.ok);
    // The device's own error text is handed on as the reason, unchanged.
    EXPECT_EQ(r.reason, QStringLiteral("Input/output error"));
}

} // namespace
} // namespace qh
