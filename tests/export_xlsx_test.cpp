// The workbook export: its sheet made in pieces on several threads, read back the way other
// programs read it (unzip, which checks every CRC; the XML; the program's own importer).

#include "export/parallel_deflate.h"
#include "export/table_export.h"
#include "export/xlsx_export.h"
#include "import/customer_file.h"
#include "list/customer_list_model.h"
#include "list/list_rows.h"

#include "export_fixture.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qh {
namespace {

using test::fillList;
using test::ListRow;
using test::readFile;
using test::sampleRow;
using test::writeFile;

bool haveUnzip() {
    return !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty();
}

QByteArray sheetBytes(const QString& workbook) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), workbook, QStringLiteral("xl/worksheets/sheet1.xml")});
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0)
        return {};
    return unzip.readAllStandardOutput();
}

// unzip's test of the archive: every part inflates to its size and CRC.
bool unzipFindsNoError(const QString& workbook) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), workbook});
    return unzip.waitForFinished(30000) && unzip.exitStatus() == QProcess::NormalExit &&
           unzip.exitCode() == 0;
}

// What the program's importer reads from the file: fields 1..12 of each row (序号 is not read).
std::vector<QStringList> importedRows(const QString& path, QString* reason) {
    const ImportedRows got = readCustomerFile(path, 1000000);
    *reason = got.reason;
    std::vector<QStringList> rows;
    for (const EntryRow& row : got.rows) {
        QStringList fields;
        for (int f = 1; f < field::kCount; ++f)
            fields << row[size_t(f)];
        rows.push_back(fields);
    }
    return rows;
}

std::vector<QStringList> shownRows(const std::vector<ListRow>& rows) {
    std::vector<QStringList> out;
    for (const ListRow& row : rows) {
        QStringList fields;
        for (int f = 1; f < field::kCount; ++f)
            fields << row[size_t(f)];
        out.push_back(fields);
    }
    return out;
}

// Rows whose texts hold what the sheet escapes, many of them, so a piece of a few rows ends on
// every kind of cell.
std::vector<ListRow> variedRows(int count) {
    const QString texts[] = {
        QStringLiteral("送货,上门"),
        QStringLiteral("a\x01<b>&c\"'"),
        QStringLiteral("_x0041_ 字面"),
        QStringLiteral(" 前后空格 "),
        QStringLiteral("一\n二"),
        QStringLiteral("😀 喜欢"),
        QStringLiteral("007"),
        QString(QChar(0xFFFF)) + QStringLiteral("结尾"),
        QString(),
        QStringLiteral("制表\t符"),
    };
    std::vector<ListRow> rows;
    for (int i = 0; i < count; ++i) {
        ListRow row = sampleRow(i + 1, texts[size_t(i) % std::size(texts)]);
        row[2] = texts[size_t(i + 3) % std::size(texts)];
        row[8] = i % 3 == 0 ? QStringLiteral("12元") : QString::number(i * 0.25);
        row[1] = i % 5 == 0 ? QStringLiteral("2024-02-30") : QStringLiteral("2024-03-07");
        rows.push_back(row);
    }
    return rows;
}

TEST(XlsxPieces, AnyPiecesOnAnyThreadsMakeTheSameSheetAndItReadsBack) {
    const std::vector<ListRow> rows = variedRows(157);
    CustomerListModel list;
    fillList(list, rows);
    QTemporaryDir dir;
    const QString reference = dir.filePath(QStringLiteral("一块.xlsx"));
    XlsxWriteOptions whole;
    whole.threads = 1;
    ASSERT_TRUE(writeXlsxFromList(list, reference, {}, whole).ok);
    if (!haveUnzip())
        GTEST_SKIP() << "unzip is not installed; the sheets were not compared";
    const QByteArray expected = sheetBytes(reference);
    ASSERT_TRUE(expected.endsWith("</worksheet>"));

    struct Case {
        int threads;
        int rowsPerPiece;
    };
    // One row to a piece; pieces that end inside the data and one that holds a single row; more
    // threads than pieces.
    const Case cases[] = {{1, 1}, {2, 1}, {4, 3}, {8, 10}, {3, 156}, {16, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.rowsPerPiece << " rows");
        const QString name = dir.filePath(QStringLiteral("分块.xlsx"));
        XlsxWriteOptions options;
        options.threads = c.threads;
        options.rowsPerPiece = c.rowsPerPiece;
        const WriteResult r = writeXlsxFromList(list, name, {}, options);
        ASSERT_TRUE(r.ok) << r.reason.toStdString();
        EXPECT_TRUE(unzipFindsNoError(name));
        EXPECT_EQ(sheetBytes(name), expected);
        QString reason;
        EXPECT_EQ(importedRows(name, &reason), shownRows(rows));
        EXPECT_EQ(reason, QString());
    }
}

// A list's rows handed out a few at a time, as rows read from a book come, failing after the
// given number of chunks (-1: never).
class ChunkedRows : public ListRowSource {
public:
    ChunkedRows(const CustomerListModel& list, int chunkRows, int failAfter = -1)
        : m_all(list.snapshot()), m_chunkRows(chunkRows), m_failAfter(failAfter) {}
    QString columnTitle(int column) const override { return m_all.columnTitle(column); }
    qint64 rowCount() const override { return m_all.rowCount(); }
    std::optional<quint64> textBytes() override {
        quint64 bytes = 0;
        for (int r = 0; r < m_all.rowCount(); ++r) {
            for (int c = 1; c < CustomerListSnapshot::kColumns; ++c)
                bytes += quint64(m_all.cellUtf8(r, c).size());
        }
        return bytes;
    }
    bool next(CustomerListSnapshot& chunk) override {
        if (m_failAfter >= 0 && m_chunks == m_failAfter) {
            m_failure = QStringLiteral("读到一半坏了");
            return false;
        }
        if (m_at >= m_all.rowCount())
            return false;
        chunk = CustomerListSnapshot();
        chunk.appendRows(m_all, m_at, m_at + m_chunkRows);
        m_at += m_chunkRows;
        ++m_chunks;
        return true;
    }
    QString failure() const override { return m_failure; }

private:
    CustomerListSnapshot m_all;
    int m_chunkRows;
    int m_failAfter;
    int m_at = 0;
    int m_chunks = 0;
    QString m_failure;
};

// Rows that come a chunk at a time (a book's, read as the file is written) make the very file
// the list's rows make, in every format, whichever way chunks and pieces fall; rows that cannot be
// read to the end leave no file.
TEST(XlsxPieces, RowsHandedInChunksMakeTheSameFiles) {
    const std::vector<ListRow> rows = variedRows(157);
    CustomerListModel list;
    fillList(list, rows);
    QTemporaryDir dir;
    struct Case {
        int chunkRows;
        int rowsPerPiece;
        int threads;
    };
    const Case cases[] = {{1, 0, 4},   {1, 1, 2},  {2, 3, 3},   {5, 7, 1},    {7, 5, 8},
                          {64, 10, 4}, {64, 0, 2}, {200, 2, 4}, {156, 157, 3}};
    for (const char* format : {"xlsx", "csv", "xls"}) {
        const QString reference = dir.filePath(QStringLiteral("整表.%1").arg(format));
        ASSERT_TRUE(writeTableFile(list, reference).ok);
        const QByteArray wanted = QByteArrayView(format) == "xlsx" && haveUnzip()
                                      ? sheetBytes(reference)
                                      : readFile(reference);
        ASSERT_FALSE(wanted.isEmpty());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << format << ": chunks of " << c.chunkRows << ", pieces of "
                         << c.rowsPerPiece << " rows, " << c.threads << " threads");
            ChunkedRows chunked(list, c.chunkRows);
            const QString name = dir.filePath(QStringLiteral("分批.%1").arg(format));
            WriteResult r;
            if (QByteArrayView(format) == "xlsx") {
                XlsxWriteOptions options;
                options.rowsPerPiece = c.rowsPerPiece;
                options.threads = c.threads;
                r = writeXlsxRows(chunked, name, {}, options);
            } else {
                r = writeTableFile(chunked, name);
            }
            ASSERT_TRUE(r.ok) << r.reason.toStdString();
            if (QByteArrayView(format) == "xlsx" && haveUnzip()) {
                EXPECT_TRUE(unzipFindsNoError(name));
                EXPECT_EQ(sheetBytes(name), wanted);
            } else if (QByteArrayView(format) != "xlsx") {
                EXPECT_EQ(readFile(name), wanted);
            }
        }
        // Failing at the start, in the middle, and just before the end.
        for (const int failAfter : {0, 3, 78}) {
            SCOPED_TRACE(testing::Message() << format << ": failing after " << failAfter);
            const QString name = dir.filePath(QStringLiteral("坏了.%1").arg(format));
            ASSERT_TRUE(writeFile(name, "older"));
            const QStringList before = QDir(dir.path()).entryList(QDir::Files);
            ChunkedRows failing(list, 2, failAfter);
            const WriteResult r = writeTableFile(failing, name);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.reason, QStringLiteral("读到一半坏了"));
            EXPECT_EQ(readFile(name), QByteArray("older"));
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
        }
    }
}

TEST(XlsxPieces, AnEmptyListIsTheHeaderRowAlone) {
    CustomerListModel list;
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("空.xlsx"));
    XlsxWriteOptions options;
    options.threads = 4;
    const WriteResult r = writeXlsxFromList(list, name, {}, options);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    if (!haveUnzip())
        GTEST_SKIP() << "unzip is not installed; the workbook was not read back";
    EXPECT_TRUE(unzipFindsNoError(name));
    const QByteArray xml = sheetBytes(name);
    EXPECT_TRUE(xml.contains("<dimension ref=\"A1:M1\"/>"));
    EXPECT_TRUE(xml.contains("<autoFilter ref=\"A1:M1\"/>"));
    EXPECT_EQ(xml.count("<row "), 1);
    EXPECT_EQ(xml.count("<c r=\""), 13);
    // The importer finds the header row, and nothing under it.
    QString reason;
    EXPECT_TRUE(importedRows(name, &reason).empty());
    EXPECT_EQ(reason, QStringLiteral("标题行下面没有客户数据"));
}

// Characters XML cannot hold as they are (U+FFFE, U+FFFF, control characters) go into the
// workbook's _xHHHH_ form: the sheet stays well-formed and the text reads back as the list
// shows it. Written raw, one such character made the whole sheet unreadable.
TEST(XlsxText, CharactersXmlCannotHoldReadBackAsTheListShowsThem) {
    const QString texts[] = {
        QString(QChar(0xFFFF)) + QStringLiteral("开头"),
        QStringLiteral("结尾") + QChar(0xFFFE),
        QStringLiteral("控制\x01字符\x1F"),
        QStringLiteral("_x0041_ 像转义"),
        QStringLiteral("_xFFFF_ 也像"),
    };
    std::vector<ListRow> rows;
    for (const QString& t : texts) {
        ListRow row = sampleRow(int(rows.size()) + 1, t);
        row[4] = t;
        rows.push_back(row);
    }
    CustomerListModel list;
    fillList(list, rows);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("字符.xlsx"));
    const WriteResult r = writeXlsxFromList(list, name);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    if (!haveUnzip())
        GTEST_SKIP() << "unzip is not installed; the workbook was not read back";
    QXmlStreamReader xml(sheetBytes(name));
    while (!xml.atEnd())
        xml.readNext();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    QString reason;
    EXPECT_EQ(importedRows(name, &reason), shownRows(rows));
    EXPECT_EQ(reason, QString());
}

// A number cell holds the number the list shows, in the shortest form that reads back as the
// same double; whole numbers are plain digits, which readers give back as integers.
TEST(XlsxText, NumbersAreWrittenAsTheListShowsThem) {
    const struct {
        const char* shown;
        const char* written;
    } cases[] = {
        {"98.49", "98.49"}, {"538.44", "538.44"}, {"0.1", "0.1"},
        {"-0.25", "-0.25"}, {"100", "100"},       {"1e+15", "1000000000000000"},
        {"1e+16", "1E+16"}, {"1e-05", "1E-05"},   {"1234567.89", "1234567.89"},
    };
    std::vector<ListRow> rows;
    for (const auto& c : cases) {
        ListRow row = sampleRow(int(rows.size()) + 1);
        row[9] = QString::fromLatin1(c.shown); // 金额
        rows.push_back(row);
    }
    CustomerListModel list;
    fillList(list, rows);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("数.xlsx"));
    ASSERT_TRUE(writeXlsxFromList(list, name).ok);
    if (!haveUnzip())
        GTEST_SKIP() << "unzip is not installed; the workbook was not read back";
    const QByteArray xml = sheetBytes(name);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QByteArray cell = "<c r=\"J" + QByteArray::number(qsizetype(i) + 2) + "\"><v>" +
                                cases[i].written + "</v></c>";
        EXPECT_TRUE(xml.contains(cell)) << cell.toStdString();
    }
}

// A raw deflate stream inflated, or empty where it is not one that ends.
QByteArray inflateRaw(const QByteArray& deflated) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return {};
    QByteArray out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.constData()));
    z.avail_in = uInt(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int r = inflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : QByteArray();
}

// While the threads work, the calling thread hears how many pieces are written, again and again:
// a piece that takes long is waited out with the count where it stands, never going back.
TEST(XlsxPieces, TheCallingThreadHearsHowFarTheStreamIsWhileItWorks) {
    std::mutex mutex;
    std::condition_variable heardTwo;
    std::vector<int> heard;
    PieceStream stream;
    stream.pieces = 4;
    stream.threads = 2;
    stream.make = [&](int piece, QByteArray& out) {
        if (piece == 2) {
            // Piece 2 is done only once the caller has heard that the two before it are written.
            std::unique_lock lock(mutex);
            if (!heardTwo.wait_for(lock, std::chrono::seconds(30), [&] {
                    return std::find(heard.begin(), heard.end(), 2) != heard.end();
                }))
                return WriteResult::failure(QStringLiteral("never heard of two pieces"));
        }
        out = QByteArray(1000, char('a' + piece));
        return WriteResult::success();
    };
    QByteArray deflated;
    stream.write = [&](QByteArrayView bytes) {
        deflated.append(bytes.data(), bytes.size());
        return WriteResult::success();
    };
    stream.finish = [](quint32, quint64) { return WriteResult::success(); };
    const std::thread::id caller = std::this_thread::get_id();
    bool onCaller = true;
    stream.waiting = [&](int written) {
        onCaller = onCaller && std::this_thread::get_id() == caller;
        {
            std::lock_guard lock(mutex);
            heard.push_back(written);
        }
        heardTwo.notify_all();
    };
    const WriteResult r = writePieceStream(stream);
    ASSERT_TRUE(r) << r.reason.toStdString();
    EXPECT_TRUE(onCaller);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_NE(std::find(heard.begin(), heard.end(), 2), heard.end());
    EXPECT_LE(heard.back(), 4);
    // The pieces are one deflate stream of the four pieces' bytes, in order.
    QByteArray expected;
    for (char c : {'a', 'b', 'c', 'd'})
        expected += QByteArray(1000, c);
    EXPECT_EQ(inflateRaw(deflated), expected);
}

TEST(XlsxPieces, TheFirstTooLongCellIsReportedWhicheverThreadMeetsIt) {
    std::vector<ListRow> rows(300, sampleRow(1));
    rows[250][12] = QString(32768, u'长');
    rows[40][4] = QString(32768, u'长');
    CustomerListModel list;
    fillList(list, rows);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("长.xlsx"));
    ASSERT_TRUE(test::writeFile(name, "older export"));
    XlsxWriteOptions options;
    options.threads = 4;
    options.rowsPerPiece = 8;
    // Which thread meets which cell first differs from run to run; the answer may not.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const WriteResult r = writeXlsxFromList(list, name, {}, options);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason,
                  QStringLiteral("第 42 行第 5 列：文字有 32768 个字符，超过了 XLSX 格式单元格最多 "
                                 "32767 个字符的上限，无法写成 XLSX 文件。请改用 CSV 格式导出。"));
        EXPECT_EQ(readFile(name), "older export");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

// The threads read the list while the window's events run, and an event may change the list:
// the file holds the list as it was when the export began.
TEST(XlsxPieces, AListChangedWhileTheWorkbookIsWrittenIsWrittenAsItWas) {
    std::vector<ListRow> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(sampleRow(i + 1, QStringLiteral("原来的备注%1").arg(i)));
    CustomerListModel list;
    fillList(list, rows);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("当时.xlsx"));
    XlsxWriteOptions options;
    options.threads = 4;
    options.rowsPerPiece = 20;
    bool changed = false;
    const WriteResult r = writeXlsxFromList(
        list, name,
        [&](double) {
            if (changed)
                return;
            changed = true;
            list.clearRows();
            fillList(list, {sampleRow(1, QStringLiteral("后来的"))});
        },
        options);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    ASSERT_TRUE(changed);
    QString reason;
    EXPECT_EQ(importedRows(name, &reason), shownRows(rows));
    EXPECT_EQ(reason, QString());
}

// Where a field of 16 or 32 bits sits in a zip record.
quint32 u32At(const QByteArray& b, qsizetype at) {
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
           quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24;
}
quint16 u16At(const QByteArray& b, qsizetype at) {
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

// The 64-bit forms a workbook past 4 GiB needs, written for a small one: the sheet's local
// header alone (as when the sheet may pass 4 GiB), or every record. Readers take both; the usual
// package has none, since LibreOffice 7.4 reads no archive with a 64-bit central directory.
TEST(XlsxZip, The64BitFormsReadBackAndTheUsualPackageHasNone) {
    using Zip64 = XlsxWriteOptions::Zip64;
    const std::vector<ListRow> rows = variedRows(40);
    CustomerListModel list;
    fillList(list, rows);
    QTemporaryDir dir;
    const struct {
        const char* name;
        Zip64 zip64;
        bool sheetHeader64;
        bool end64;
    } cases[] = {
        {"usual.xlsx", Zip64::WhereNeeded, false, false},
        {"header.xlsx", Zip64::SheetHeader, true, false},
        {"everywhere.xlsx", Zip64::Everywhere, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = dir.filePath(QString::fromLatin1(c.name));
        XlsxWriteOptions options;
        options.zip64 = c.zip64;
        options.rowsPerPiece = 7;
        ASSERT_TRUE(writeXlsxFromList(list, name, {}, options).ok);
        const QByteArray bytes = readFile(name);
        // The sheet's local header: its sizes stand in the 64-bit field that follows its name.
        const qsizetype sheet = bytes.indexOf("xl/worksheets/sheet1.xml") - 30;
        ASSERT_GE(sheet, 0);
        ASSERT_EQ(u32At(bytes, sheet), 0x04034b50u);
        EXPECT_EQ(u16At(bytes, sheet + 28), c.sheetHeader64 ? 20 : 0);
        EXPECT_EQ(u32At(bytes, sheet + 18) == 0xFFFFFFFFu, c.sheetHeader64);
        // The end record closes the file; the 64-bit one's locator stands right before it.
        ASSERT_GT(bytes.size(), 42);
        EXPECT_EQ(u32At(bytes, bytes.size() - 22), 0x06054b50u);
        EXPECT_EQ(u32At(bytes, bytes.size() - 42) == 0x07064b50u, c.end64);
        QString reason;
        EXPECT_EQ(importedRows(name, &reason), shownRows(rows));
        EXPECT_EQ(reason, QString());
        if (haveUnzip()) {
            EXPECT_TRUE(unzipFindsNoError(name));
        }
    }
}

} // namespace
} // namespace qh
