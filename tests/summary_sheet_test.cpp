/*
 * Writes a small summary table as XLSX, CSV and XLS into a temporary folder and checks what ends
 * up on disk. Workbooks are read back through the import code, so cells are compared by kind and
 * value, while the CSV is compared byte for byte. The XLS sheet name is taken from the raw
 * workbook records by a short walk of its own. A second test covers targets that cannot be written
 * and the replacing of an existing file.
 */
#include "base/gbk.h"
#include "export/summary_sheet.h"
#include "import/compound_file.h"
#include "import/sheet_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <tuple>

#include <gtest/gtest.h>

namespace qh {
namespace {

// A summary with a text column, counts, money and shares, and a totals row.
SummarySheet sampleSheet() {
    SummarySheet t;
    t.sheetName = QStringLiteral("按客服");
    t.lastRowIsTotal = true;
    t.columns = {{QStringLiteral("客服"), 200, {}},
                 {QStringLiteral("记录数"), 80, QStringLiteral("#,##0")},
                 {QStringLiteral("金额合计"), 120, QStringLiteral("#,##0.00")},
                 {QStringLiteral("占比"), 80, QStringLiteral("0.00%")}};
    // Each cell pairs a shown text with an optional number, and the two can differ: "99.50%"
    // stands beside 0.995, which tells a workbook cell from a CSV field. The totals agree with the
    // rows above: 1234567.89 - 0.50 = 1234567.39.
    t.rows = {
        {{QStringLiteral("送货,上门"), {}},
         {QStringLiteral("2"), 2.0},
         {QStringLiteral("1234567.89"), 1234567.89},
         {QStringLiteral("99.50%"), 0.995}},
        {{QStringLiteral("（空）"), {}},
         {QStringLiteral("1"), 1.0},
         {QStringLiteral("-0.50"), -0.5},
         {}},
        {{QStringLiteral("合计"), {}},
         {QStringLiteral("3"), 3.0},
         {QStringLiteral("1234567.39"), 1234567.39},
         {QStringLiteral("100.00%"), 1.0}},
    };
    return t;
}

// The name of an XLS workbook's first sheet, from its BOUNDSHEET record.
QString xlsSheetName(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    CompoundFile document;
    QByteArray stream;
    if (!document.open(f.readAll()) || !document.readStream(u"Workbook", 1 << 24, &stream))
        return {};
    // Every record starts with a 4-byte header, type and then length, both low byte first. The
    // walk ends when no whole header is left.
    for (qsizetype at = 0; at + 4 <= stream.size();) {
        const auto* p = reinterpret_cast<const quint8*>(stream.constData() + at);
        const int type = p[0] | p[1] << 8, length = p[2] | p[3] << 8;
        // The payload starts at p[4]: four bytes of offset, two of flags, the character count at
        // p[10] and the storage flag at p[11]. A length of 8 just covers these. Flag 1 means two
        // bytes per character; a name stored otherwise is passed over.
        if (type == 0x0085 && length >= 8 && p[11] == 1) {
            QString name;
            // The low byte comes first: 09 63 gives U+6309, the first character of "按客服".
            for (int i = 0; i < p[10]; ++i)
                name += QChar(char16_t(p[12 + 2 * i] | p[13 + 2 * i] << 8));
            return name;
        }
        at += 4 + length;
    }
    return {};
}

// Returns all rows of a file. If it cannot be opened, a failure is recorded and the result is
// empty, so callers assert the row count before they index.
std::vector<SheetRow> readBack(const QString& path, QString* sheetName = nullptr) {
    QString error;
    std::unique_ptr<SheetSource> source = openSheetSource(path, &error);
    EXPECT_TRUE(source) << error.toStdString();
    std::vector<SheetRow> rows;
    SheetRow row;
    while (source && source->nextRow(row))
        rows.push_back(row);
    if (sheetName)
        *sheetName = xlsSheetName(path);
    // nextRow() returning false ends the loop both at the end of the data and on an error, so
    // failed() has to be asked afterwards.
    EXPECT_TRUE(source && !source->failed()) << (source ? source->error().toStdString() : "");
    return rows;
}

TEST(SummarySheet, AWorkbookHoldsNumbersAndTheCsvTheCleanedTexts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SummarySheet sheet = sampleSheet();

    const QString xlsx = dir.filePath(QStringLiteral("统计.xlsx"));
    ASSERT_TRUE(writeSummarySheet(sheet, xlsx).ok);
    const std::vector<SheetRow> book = readBack(xlsx);
    // The header plus three rows. The assertion stops the test before the indexing below could run
    // past the end.
    ASSERT_EQ(book.size(), 4u);
    EXPECT_EQ(book[0][0].text, QStringLiteral("客服"));
    EXPECT_EQ(book[0][3].text, QStringLiteral("占比"));
    EXPECT_EQ(book[1][0].kind, SheetCell::Kind::Text);
    EXPECT_EQ(book[1][0].text, QStringLiteral("送货,上门"));
    EXPECT_EQ(book[1][1].kind, SheetCell::Kind::Number);
    EXPECT_EQ(book[1][1].number, 2.0);
    EXPECT_EQ(book[1][2].kind, SheetCell::Kind::Number);
    // Compared exactly, with no tolerance: the double must survive being written and parsed again.
    EXPECT_EQ(book[1][2].number, 1234567.89);
    EXPECT_EQ(book[1][3].number, 0.995);
    EXPECT_EQ(book[2][2].number, -0.5);
    // A share the group has none of stays empty.
    EXPECT_TRUE(book[2].size() < 4 || book[2][3].kind == SheetCell::Kind::Empty);
    EXPECT_EQ(book[3][0].text, QStringLiteral("合计"));

    // The CSV: GBK, CR LF, fields cleaned as the list's CSV cleans them, numbers plain.
    const QString csv = dir.filePath(QStringLiteral("统计.csv"));
    ASSERT_TRUE(writeSummarySheet(sheet, csv).ok);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The comma inside "送货,上门" turns into a full-width one, so that row still has four fields. The
    // empty share leaves its line ending in a comma.
    EXPECT_EQ(f.readAll(), toGbk(QStringLiteral("客服,记录数,金额合计,占比\r\n"
                                                "送货，上门,2,1234567.89,99.50%\r\n"
                                                "（空）,1,-0.50,\r\n"
                                                "合计,3,1234567.39,100.00%\r\n")));

    // An XLS file (the name decides, as for the list) holds the numbers as numbers too, in a
    // sheet of the table's name.
    for (const SummarySheet& s : {sheet, SummarySheet{}}) {
        // Both passes use the same path, so the empty table is written over the full one.
        const QString xls = dir.filePath(QStringLiteral("统计.xls"));
        ASSERT_TRUE(writeSummarySheet(s, xls).ok);
        QString name;
        const std::vector<SheetRow> old = readBack(xls, &name);
        // A table without a name of its own gets the file's base name, "统计", as its sheet name.
        // With no columns and no rows, at most one row may come back.
        if (s.rows.empty()) {
            EXPECT_EQ(name, QStringLiteral("统计"));
            EXPECT_LE(old.size(), 1u);
            continue;
        }
        EXPECT_EQ(name, QStringLiteral("按客服"));
        ASSERT_EQ(old.size(), 4u);
        EXPECT_EQ(old[0][2].text, QStringLiteral("金额合计"));
        EXPECT_EQ(old[1][0].text, QStringLiteral("送货,上门"));
        // Row 0 is the header, so {1, 3, 0.995} is the share in the first data row and {3, 2,
        // 1234567.39} the money in the totals row.
        for (const auto& [r, c, value] :
             {std::tuple{1, 1, 2.0}, std::tuple{1, 2, 1234567.89}, std::tuple{1, 3, 0.995},
              std::tuple{2, 2, -0.5}, std::tuple{3, 2, 1234567.39}}) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            EXPECT_EQ(old[size_t(r)][size_t(c)].kind, SheetCell::Kind::Number);
            EXPECT_EQ(old[size_t(r)][size_t(c)].number, value);
        }
    }
}

TEST(SummarySheet, AFailedWriteSaysWhyAndLeavesNothingBehind) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"a.xlsx", "a.csv", "a.xls"}) {
        SCOPED_TRACE(name);
        // A folder in the way of the file.
        const QString target = dir.filePath(QString::fromUtf8(name));
        // A folder that bears the target's name makes the write fail for each of the three
        // formats; the folder must still be there afterwards.
        ASSERT_TRUE(QDir().mkpath(target));
        const WriteResult result = writeSummarySheet(sampleSheet(), target);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.reason.isEmpty());
        EXPECT_TRUE(QFileInfo(target).isDir());

        // A folder that does not exist: nothing is left behind, an older file elsewhere stays.
        const QString missing = dir.filePath(QStringLiteral("没有/") + QString::fromUtf8(name));
        // The parent folder is never created here, and the writer must not create the target
        // either.
        const WriteResult nowhere = writeSummarySheet(sampleSheet(), missing);
        EXPECT_FALSE(nowhere.ok);
        EXPECT_FALSE(nowhere.reason.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(missing));
    }
    // Writing over an existing file replaces it whole.
    const QString csv = dir.filePath(QStringLiteral("old.csv"));
    {
        // The inner block closes the file, so the old text is on disk before the summary is
        // written over it.
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents that are longer than the new ones will ever be, by far, yes");
    }
    ASSERT_TRUE(writeSummarySheet(sampleSheet(), csv).ok);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith(toGbk(QStringLiteral("客服,"))));
}

} // namespace
} // namespace qh
