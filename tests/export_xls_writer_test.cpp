#include "export/xls_writer.h"
#include "text/gbk.h"

#include "export_fixture.h"
#include "qt_printers.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace qh {
namespace {

using test::hexBytes;
using test::parseSheet;
using test::readFile;

const QByteArray kBof = hexBytes("09 08 08 00 00 00 10 00 00 00 00 00");
const QByteArray kCodePage = hexBytes("42 00 02 00 A8 03");
const QByteArray kEof = hexBytes("0A 00 00 00");

QByteArray body(const XlsWriter& writer) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const WriteResult r = writer.writeBody(buffer);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    return buffer.data();
}

XlsWriter sized(qsizetype rows, qsizetype columns) {
    XlsWriter w;
    w.setProgressHook({});
    w.setRowCount(rows, false);
    w.setColumnCount(columns, false);
    return w;
}

// A device that takes a given number of bytes and then fails as a full disk does.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 allow) : m_allow(allow) { open(QIODevice::WriteOnly); }
    QByteArray written;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (qint64(written.size()) + size > m_allow) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        written.append(data, size);
        return size;
    }

private:
    qint64 m_allow;
};

TEST(XlsWriterBytes, ExamplesCarryTheCodePageAfterBof) {
    {
        SCOPED_TRACE("one row: 序号 and an empty cell");
        XlsWriter w = sized(1, 2);
        ASSERT_TRUE(w.setCell(1, 1, QStringLiteral("序号")));
        const QByteArray expected =
            kBof + kCodePage + hexBytes("04 02 0C 00 00 00 00 00 00 00 04 00") +
            toGbk(QStringLiteral("序号")) + hexBytes("01 02 06 00 00 00 01 00 17 00") + kEof;
        EXPECT_EQ(expected.size(), 48);
        EXPECT_EQ(body(w), expected);
    }
    {
        SCOPED_TRACE("no rows");
        XlsWriter w = sized(0, 5);
        EXPECT_EQ(body(w), kBof + kCodePage + kEof);
        EXPECT_EQ(body(w).size(), 22);
    }
    {
        SCOPED_TRACE("abc in row 1, column 1");
        XlsWriter w = sized(1, 1);
        w.setCell(1, 1, QStringLiteral("abc"));
        EXPECT_EQ(body(w), kBof + kCodePage +
                               hexBytes("04 02 0B 00 00 00 00 00 00 00 03 00 61 62 63") + kEof);
    }
}

TEST(XlsWriterBytes, CellsLandInZeroBasedRowsAndColumnsAndBytesAreGbk) {
    XlsWriter w = sized(3, 3);
    const QString texts[3][3] = {{QStringLiteral("客户姓名"), {}, QStringLiteral("x")},
                                 {{}, QStringLiteral("送货,上门"), {}},
                                 {QStringLiteral("张😀三"), QStringLiteral("a\"b\r\nc"), {}}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            ASSERT_TRUE(w.setCell(r + 1, c + 1, texts[r][c]));
    const test::ParsedSheet sheet = parseSheet(body(w));
    ASSERT_TRUE(sheet.ok) << sheet.problem.toStdString();
    EXPECT_TRUE(sheet.codePage936);
    ASSERT_EQ(sheet.cells.size(), 3u);
    for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(sheet.cells[size_t(r)].size(), 3u);
        for (int c = 0; c < 3; ++c) {
            // Texts are written unchanged, except that a character without a GBK form is "?".
            const QByteArray expected =
                texts[r][c].isEmpty() ? QByteArray("<blank>") : toGbk(replaceNonGbk(texts[r][c]));
            EXPECT_EQ(sheet.cells[size_t(r)][size_t(c)], expected) << r << "," << c;
        }
    }
    EXPECT_EQ(sheet.cells[2][0], toGbk(QStringLiteral("张")) + "?" + toGbk(QStringLiteral("三")));
    // The UTF-8 entry point stores the same bytes.
    XlsWriter u = sized(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            u.setCellUtf8(r + 1, c + 1, texts[r][c].toUtf8());
    EXPECT_EQ(body(u), body(w));
}

TEST(XlsWriterTable, CellAccessStaysWithinRowsAndColumns) {
    XlsWriter w = sized(2, 3);
    struct Case {
        qsizetype row, column;
        bool accepted;
    };
    const Case cases[] = {{1, 1, true},  {2, 3, true},  {0, 1, false},
                          {1, 0, false}, {1, 4, false}, {3, 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(w.setCell(c.row, c.column, QStringLiteral("值")), c.accepted)
            << c.row << "," << c.column;
        EXPECT_EQ(w.getCell(c.row, c.column), c.accepted ? QStringLiteral("值") : QString())
            << c.row << "," << c.column;
    }
}

TEST(XlsWriterTable, ResizingKeepsOrEmptiesCells) {
    XlsWriter w = sized(2, 2);
    w.setCell(1, 1, QStringLiteral("a"));
    w.setCell(2, 2, QStringLiteral("b"));

    w.setRowCount(3, true);
    EXPECT_EQ(w.getCell(1, 1), QStringLiteral("a"));
    // A new row has no cells until the column count is set again.
    EXPECT_EQ(parseSheet(body(w)).cells.size(), 2u);
    w.setColumnCount(3, true);
    EXPECT_EQ(w.getCell(2, 2), QStringLiteral("b"));
    const test::ParsedSheet grown = parseSheet(body(w));
    ASSERT_EQ(grown.cells.size(), 3u);
    EXPECT_EQ(grown.cells[2].size(), 3u);

    w.setColumnCount(3, false);
    EXPECT_EQ(w.getCell(1, 1), QString());
    w.setCell(1, 1, QStringLiteral("c"));
    w.setRowCount(3, false);
    EXPECT_EQ(w.getCell(1, 1), QString());
    EXPECT_EQ(body(w), kBof + kCodePage + kEof) << "rows without cells write nothing";

    EXPECT_EQ(w.addRow(), 4);
    EXPECT_TRUE(w.setCell(4, 3, QStringLiteral("d")));
    EXPECT_EQ(parseSheet(body(w)).cells.at(3).size(), 3u);
}

TEST(XlsWriterTable, CloneIsDeepAndSaveTableReplacesTheTable) {
    XlsWriter w = sized(1, 2);
    w.setCell(1, 1, QStringLiteral("原"));
    XlsWriter copy = w.clone();
    copy.setCell(1, 1, QStringLiteral("改"));
    copy.setCell(1, 2, QStringLiteral("新"));
    EXPECT_EQ(w.getCell(1, 1), QStringLiteral("原"));
    EXPECT_EQ(w.getCell(1, 2), QString());
    EXPECT_EQ(copy.getCell(1, 1), QStringLiteral("改"));

    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("t.xls"));
    ASSERT_TRUE(w.saveTable({{QStringLiteral("甲"), QString()}, {QStringLiteral("乙")}}, name).ok);
    EXPECT_EQ(w.getCell(2, 1), QStringLiteral("乙"));
    const test::ParsedSheet sheet = parseSheet(readFile(name));
    ASSERT_TRUE(sheet.ok);
    ASSERT_EQ(sheet.cells.size(), 2u);
    EXPECT_EQ(sheet.cells[0][1], "<blank>");
    EXPECT_EQ(sheet.cells[1].size(), 1u);
}

TEST(XlsWriterSave, ReplacesAnOlderLongerFileCompletely) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("报表.xls"));
    ASSERT_TRUE(test::writeFile(name, QByteArray(5000, 'x')));
    XlsWriter w = sized(1, 1);
    w.setCell(1, 1, QStringLiteral("abc"));
    const WriteResult r = w.save(name);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(readFile(name), body(w));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left behind";
}

TEST(XlsWriterSave, RefusesPastTheSixteenBitLimitsWithoutTouchingTheFile) {
    struct Case {
        const char* what;
        qsizetype rows, columns, textBytes;
        bool accepted;
        const char* limit;
    };
    const Case cases[] = {
        {"65536 rows", 65536, 1, 1, true, ""},
        {"65537 rows", 65537, 1, 1, false, "65536"},
        {"65537 columns", 1, 65537, 1, false, "65536"},
        {"text of 65527 bytes", 1, 1, 65527, true, ""},
        {"text of 65528 bytes", 1, 1, 65528, false, "65527"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = dir.filePath(QStringLiteral("limit.xls"));
        ASSERT_TRUE(test::writeFile(name, "older file"));
        XlsWriter w = sized(c.rows, c.columns);
        w.setCell(c.rows, c.columns, QString(c.textBytes, u'a'));
        const WriteResult r = w.save(name);
        EXPECT_EQ(r.ok, c.accepted) << r.error.toStdString();
        if (c.accepted) {
            const test::ParsedSheet sheet = parseSheet(readFile(name));
            ASSERT_TRUE(sheet.ok) << sheet.problem.toStdString();
            EXPECT_EQ(sheet.cells.size(), size_t(c.rows));
            EXPECT_EQ(sheet.cells.back().back().size(), c.textBytes);
        } else {
            EXPECT_EQ(readFile(name), "older file");
            EXPECT_TRUE(r.error.contains(QLatin1String(c.limit))) << r.error.toStdString();
            EXPECT_TRUE(r.error.contains(QLatin1String("CSV")));
            EXPECT_TRUE(r.error.contains(QLatin1String("XLSX")));
        }
    }
}

TEST(XlsWriterSave, DeviceFailureIsReportedWithItsReason) {
    XlsWriter w = sized(2000, 13);
    for (int r = 1; r <= 2000; ++r)
        for (int c = 1; c <= 13; ++c)
            w.setCell(r, c, QStringLiteral("客户%1").arg(r));
    const QByteArray full = body(w);
    for (const qint64 allow : {qint64(0), qint64(100), full.size() - 1}) {
        FailingDevice device(allow);
        const WriteResult r = w.writeBody(device);
        EXPECT_FALSE(r.ok) << allow;
        EXPECT_EQ(r.error, QStringLiteral("No space left on device"));
    }
    FailingDevice enough(full.size());
    EXPECT_TRUE(w.writeBody(enough).ok);
    EXPECT_EQ(enough.written, full);
}

TEST(XlsWriterSave, LetsEventsRunWhileALongSheetIsWritten) {
    XlsWriter w = sized(20000, 13);
    for (int r = 1; r <= 20000; ++r)
        for (int c = 1; c <= 13; ++c)
            w.setCell(r, c, QStringLiteral("x"));
    int calls = 0;
    w.setProgressHook([&] { ++calls; });
    // A slow disk: every large write takes a while, so the writer must come up for air.
    class SlowDevice : public QIODevice {
    public:
        SlowDevice() { open(QIODevice::WriteOnly); }
        int writes = 0;

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char*, qint64 size) override {
            ++writes;
            QThread::msleep(10);
            return size;
        }
    } device;
    ASSERT_TRUE(w.writeBody(device).ok);
    EXPECT_GE(device.writes, 5);
    EXPECT_GE(calls, device.writes / 2);
    EXPECT_LT(calls, 20000) << "not once per cell";
}

} // namespace
} // namespace qh
