#include "export/gbk_bytes.h"
#include "export/table_export.h"
#include "search/customer_list_model.h"
#include "text/gbk.h"
#include "ui/dialog_seam.h"

#include "export_fixture.h"
#include "qt_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace qh {
namespace {

using test::fillList;
using test::ListRow;
using test::readFile;
using test::sampleRow;

const QString kCaptions = QStringLiteral(
    "序号,交易日期,客服,编号,客户姓名,联系电话,通讯地址,产品名称,扣减,金额,单号,状态,备注");

// Two rows whose texts hold everything the CSV form must clean.
std::vector<ListRow> awkwardRows() {
    ListRow first = sampleRow(1, QStringLiteral("送货,上门"));
    first[4] = QStringLiteral("张\t三");
    first[6] = QStringLiteral("北京\"朝阳\"区");
    ListRow second = sampleRow(2, QStringLiteral("😀 喜欢,再来"));
    second[5] = QStringLiteral("138\r\n0013");
    second[7] = QString(); // empty cells stay empty fields
    return {first, second};
}

QString sheetXml(const QString& workbook) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), workbook, QStringLiteral("xl/worksheets/sheet1.xml")});
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0)
        return {};
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

TEST(TableFormat, OnlyTheNameDecides) {
    struct Case {
        const char* name;
        TableFormat format;
    };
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
    EXPECT_EQ(fromGbk(csv), expected);
    EXPECT_FALSE(csv.startsWith("\xEF\xBB\xBF"));

    const QList<QByteArray> lines = csv.split('\n');
    ASSERT_EQ(lines.size(), 4); // three lines and nothing after the last line break
    EXPECT_TRUE(lines.last().isEmpty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lines[i].endsWith('\r')) << i;
        EXPECT_EQ(lines[i].count(',') + 1, 13) << i;
    }
}

TEST(CsvText, EmptyListGivesNoBytesAndCaptionsComeFromTheList) {
    CustomerListModel list;
    EXPECT_TRUE(buildCsvText(list).isEmpty());

    std::array<QString, 13> titles;
    for (int c = 0; c < 13; ++c)
        titles[size_t(c)] = list.columnTitle(c + 1);
    titles[1] = QStringLiteral("交易日期 ↓");
    list.setColumnTitles(titles);
    fillList(list, {sampleRow(1)});
    EXPECT_TRUE(fromGbk(buildCsvText(list)).startsWith(QStringLiteral("序号,交易日期 ↓,客服,")));
}

// The direct UTF-8 to GBK conversion must agree with the program's codec path on every input,
// malformed bytes included.
TEST(CsvText, DirectConversionMatchesTheCodec) {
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
    QRandomGenerator random(20240307);
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        const int n = int(random.bounded(8));
        for (int i = 0; i < n; ++i)
            text += pieces[random.bounded(int(pieces.size()))];
        for (const NonGbk mode : {NonGbk::FourByte, NonGbk::Question}) {
            for (const bool clean : {false, true}) {
                QByteArray fast = "prefix";
                appendGbkFromUtf8(fast, text, mode, clean);
                const QString shown = QString::fromUtf8(text);
                QString reference = clean ? cleanCsvField(shown) : shown;
                if (mode == NonGbk::Question)
                    reference = replaceNonGbk(reference);
                ASSERT_EQ(fast, "prefix" + toGbk(reference))
                    << text.toHex(' ').toStdString() << " mode " << int(mode) << " clean " << clean;
            }
        }
    }
    EXPECT_EQ(cleanCsvField(QStringLiteral("a,b\t\"c\"\r\nd")),
              QStringLiteral("a，b cd").remove(u' '));
}

TEST(XlsFromList, CaptionsThenRowsWithTextsUnchanged) {
    CustomerListModel list;
    fillList(list, awkwardRows());
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("客户.xls"));
    const WriteResult r = writeXlsFromList(list, name);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const test::ParsedSheet sheet = test::parseSheet(readFile(name));
    ASSERT_TRUE(sheet.ok) << sheet.problem.toStdString();
    EXPECT_TRUE(sheet.codePage936);
    ASSERT_EQ(sheet.cells.size(), 3u);
    const QStringList captions = kCaptions.split(u',');
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(sheet.cells[0].at(size_t(c)), toGbk(captions[c])) << c;
    const std::vector<ListRow> rows = awkwardRows();
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(sheet.cells[r + 1].size(), 13u);
        for (size_t c = 0; c < 13; ++c) {
            const QByteArray expected =
                rows[r][c].isEmpty() ? QByteArray("<blank>") : toGbk(replaceNonGbk(rows[r][c]));
            EXPECT_EQ(sheet.cells[r + 1][c], expected) << r << "," << c;
        }
    }
    EXPECT_EQ(sheet.cells[1][12], toGbk(QStringLiteral("送货,上门")));
    EXPECT_EQ(sheet.cells[2][12], toGbk(QStringLiteral("? 喜欢,再来")));
}

TEST(XlsxFromList, IsAZipWorkbookWithTheSameTexts) {
    CustomerListModel list;
    std::vector<ListRow> rows = awkwardRows();
    rows[0][7] = QStringLiteral("a\x01<b>&c");
    fillList(list, rows);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("客户.xlsx"));
    const WriteResult r = writeXlsxFromList(list, name);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(readFile(name).startsWith("PK\x03\x04"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        GTEST_SKIP() << "unzip is not installed; the sheet's texts were not read back";
    const QString xml = sheetXml(name);
    ASSERT_FALSE(xml.isEmpty());
    for (const QString& caption : kCaptions.split(u','))
        EXPECT_TRUE(xml.contains(QStringLiteral(">%1<").arg(caption))) << caption.toStdString();
    // Kept as they are, emoji included: the workbook is UTF-8 throughout.
    EXPECT_TRUE(xml.contains(QStringLiteral(">送货,上门<")));
    EXPECT_TRUE(xml.contains(QStringLiteral(">😀 喜欢,再来<")));
    EXPECT_TRUE(xml.contains(QStringLiteral("北京\"朝阳\"区")) ||
                xml.contains(QStringLiteral("北京&quot;朝阳&quot;区")));
    EXPECT_TRUE(xml.contains(QStringLiteral("a_x0001_&lt;b&gt;&amp;c")));
    EXPECT_FALSE(xml.contains(QChar(1))) << "a control character is not allowed in XML";
    // Every cell is text, nothing is turned into a number.
    EXPECT_FALSE(xml.contains(QStringLiteral("<v>")));
}

// The export command as the user sees it, for each kind of name.
TEST(ExportTable, WritesTheFormatTheNameChoosesAndSaysSo) {
    CustomerListModel list;
    fillList(list, awkwardRows());
    struct Case {
        const char* name;
        TableFormat format;
    };
    const Case cases[] = {{"客户.xls", TableFormat::Xls}, {"客户.XLS", TableFormat::Csv},
                          {"客户.csv", TableFormat::Csv}, {"客户.txt", TableFormat::Csv},
                          {"客户", TableFormat::Csv},     {"客户.xlsx", TableFormat::Xlsx}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = dir.filePath(QString::fromUtf8(c.name));
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(name);
        exportTable(list, dialogs);

        ASSERT_EQ(dialogs.shownFileDialogs.size(), 1u);
        EXPECT_EQ(dialogs.shownFileDialogs[0].title, QStringLiteral("导出客户信息表格"));
        EXPECT_EQ(dialogs.shownFileDialogs[0].filter,
                  QStringLiteral("XLS表格 (*.xls);;CSV表格 (*.csv);;XLSX表格 (*.xlsx)"));
        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
        EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("导出表格成功！"));
        EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("云帆恭喜您："));
        EXPECT_EQ(dialogs.shownMessages[0].buttons, MessageButtons::Ok);

        const QByteArray bytes = readFile(name);
        switch (c.format) {
        case TableFormat::Xls:
            EXPECT_TRUE(test::parseSheet(bytes).ok);
            break;
        case TableFormat::Csv:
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
    ScriptedDialogs cancelled;
    exportTable(list, cancelled);
    EXPECT_EQ(cancelled.shownFileDialogs.size(), 1u);
    EXPECT_TRUE(cancelled.shownMessages.empty());

    for (const char* name : {"空.csv", "空.xls"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromUtf8(name));
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(path);
        exportTable(list, dialogs);
        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
        EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("导出表格成功！"));
        ASSERT_TRUE(QFileInfo::exists(path));
        if (path.endsWith(QLatin1String(".csv"))) {
            EXPECT_EQ(QFileInfo(path).size(), 0);
        } else {
            const test::ParsedSheet sheet = test::parseSheet(readFile(path));
            ASSERT_EQ(sheet.cells.size(), 1u) << "the caption row only";
            EXPECT_EQ(sheet.cells[0].size(), 13u);
        }
    }
}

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
    std::vector<ListRow> rows(65536, sampleRow(1));
    fillList(list, rows);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("全部.xls"));
    ASSERT_TRUE(test::writeFile(name, "older export"));
    ScriptedDialogs dialogs;
    dialogs.fileAnswers.push_back(name);
    exportTable(list, dialogs);
    expectFailureShown(dialogs, "65536");
    EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("XLSX")));
    EXPECT_EQ(readFile(name), "older export");
}

// A real full disk: a small tmpfs. Needs the right to mount, so it is skipped without it.
class FullDiskExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QByteArray at = QFile::encodeName(m_dir.path());
        if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here";
        m_mounted = true;
    }
    void TearDown() override {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }
    // Takes all the space that is left.
    void fillDisk() {
        QFile filler(path("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }

    QTemporaryDir m_dir;
    bool m_mounted = false;
};

TEST_F(FullDiskExport, LargeExportFailsAndKeepsTheOlderFile) {
    CustomerListModel list;
    fillList(list, std::vector<ListRow>(3000, sampleRow(7)));
    for (const char* name : {"客户.csv", "客户.xls", "客户.xlsx"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(test::writeFile(path(name), "older export"));
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(path(name));
        exportTable(list, dialogs);
        expectFailureShown(dialogs, "");
        EXPECT_EQ(readFile(path(name)), "older export");
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "the temporary file is gone";
        QFile::remove(path(name));
    }
}

TEST_F(FullDiskExport, SmallExportOnAFullDiskIsNotReportedAsWritten) {
    CustomerListModel list;
    fillList(list, {sampleRow(1)});
    for (const char* name : {"小.csv", "小.xls", "小.xlsx"})
        ASSERT_TRUE(test::writeFile(path(name), "older export"));
    fillDisk();
    for (const char* name : {"小.csv", "小.xls", "小.xlsx"}) {
        SCOPED_TRACE(name);
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(path(name));
        exportTable(list, dialogs);
        expectFailureShown(dialogs, "");
        EXPECT_EQ(readFile(path(name)), "older export");
    }
}

TEST(ExportTable, DeviceFailureReachesTheCaller) {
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
    EXPECT_EQ(r.error, QStringLiteral("Input/output error"));
}

} // namespace
} // namespace qh
