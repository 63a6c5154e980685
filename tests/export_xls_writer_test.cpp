/*
 * Checks the bytes XlsWriter produces, its table of cells and its saving. Tests build a writer
 * with sized(), fill cells by 1-based row and column, and take the output from memory through
 * body() or from a file in a temporary directory. That output is compared with hand-built records
 * or with what parseSheet reads back, where rows and columns count from 0. Two small devices play
 * a full disk and a slow one, to show error reports and progress calls. Setup order matters,
 * because setting the row count without keeping drops the cells.
 */
#include "base/gbk.h"
#include "export/table_export.h"
#include "export/xls_writer.h"
#include "list/customer_list_model.h"

#include "export_fixture.h"
#include "qt_printers.h"

#include <QBuffer>
#include <QDir>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

namespace qh {
namespace {

using test::hexBytes;
using test::parseSheet;
using test::readFile;

// Each record opens with a two-byte type and a two-byte length, low byte first, and the length
// leaves out those four bytes. So 08 00 here means 4 + 8 = 12 bytes in all.
const QByteArray kBof = hexBytes("09 08 08 00 00 00 10 00 00 00 00 00");
const QByteArray kCodePage = hexBytes("42 00 02 00 A8 03");
const QByteArray kEof = hexBytes("0A 00 00 00");

// Uses EXPECT and not ASSERT because ASSERT can only stand in a function that returns void. After
// a failed write the caller therefore still gets whatever bytes reached the buffer.
QByteArray body(const XlsWriter& writer) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const WriteResult r = writer.writeBody(buffer);
    EXPECT_TRUE(r.ok) << r.reason.toStdString();
    return buffer.data();
}

// Rows must come before columns: setRowCount leaves the rows without cells, and setColumnCount
// then gives them theirs. In the other order setCell would find no cells and the body would hold
// none.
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
    // Opens itself, so a test can hand it straight to writeBody.
    explicit FailingDevice(qint64 allow) : m_allow(allow) { open(QIODevice::WriteOnly); }
    QByteArray written;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // A write that would pass the limit is refused whole and nothing of it is kept. With a
        // limit of 100 and 80 bytes already taken, a write of 30 fails and written stays at 80; a
        // write of 20 still fits.
        if (qint64(written.size()) + size > m_allow) {
            // DeviceFailureIsReportedWithItsReason expects this exact text back in
            // WriteResult::reason.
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
        // The length 0C is 8 bytes of row, column, a zero field and text length, plus 4 bytes of
        // text, two for each character. The empty cell is a record of its own with 10 bytes. The
        // total is 12 + 6 + 12 + 4 + 10 + 4 = 48.
        const QByteArray expected =
            kBof + kCodePage + hexBytes("04 02 0C 00 00 00 00 00 00 00 04 00") +
            toGbk(QStringLiteral("序号")) + hexBytes("01 02 06 00 00 00 01 00 17 00") + kEof;
        EXPECT_EQ(expected.size(), 48);
        EXPECT_EQ(body(w), expected);
    }
    {
        SCOPED_TRACE("no rows");
        XlsWriter w = sized(0, 5);
        // Columns without rows make no cells, so only the three fixed records remain: 12 + 6 + 4 =
        // 22 bytes.
        EXPECT_EQ(body(w), kBof + kCodePage + kEof);
        EXPECT_EQ(body(w).size(), 22);
    }
    {
        SCOPED_TRACE("abc in row 1, column 1");
        XlsWriter w = sized(1, 1);
        w.setCell(1, 1, QStringLiteral("abc"));
        // Three ASCII letters take one byte each, so the record length is 8 + 3 = 0B.
        EXPECT_EQ(body(w), kBof + kCodePage +
                               hexBytes("04 02 0B 00 00 00 00 00 00 00 03 00 61 62 63") + kEof);
    }
}

TEST(XlsWriterBytes, CellsLandInZeroBasedRowsAndColumnsAndBytesAreGbk) {
    XlsWriter w = sized(3, 3);
    // The empty texts leave gaps in every row, so a cell written under the wrong index shows up as
    // a blank or a text out of place.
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
    // The emoji is two UTF-16 units but one character, so it gives a single question mark.
    EXPECT_EQ(sheet.cells[2][0], toGbk(QStringLiteral("张")) + "?" + toGbk(QStringLiteral("三")));
    // The UTF-8 entry point stores the same bytes.
    XlsWriter u = sized(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            u.setCellUtf8(r + 1, c + 1, texts[r][c].toUtf8());
    EXPECT_EQ(body(u), body(w));
}

// Why a cell's bytes are not what a code-page-936 reader decodes, or the empty text. The bytes
// must have GBK's shape (ASCII, or a lead byte 81..FE and a trail byte 40..FE other than 7F) and
// Qt's GBK codec must read them back without error and without a private-use character (that
// codec parks GBK's user-defined rows there; strict readers refuse them).
QString notGbk(const QByteArray& bytes) {
    // Walks character by character and not byte by byte, because a trail byte may lie in the ASCII
    // range and must not be judged on its own.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = quint8(bytes[i]);
        if (b < 0x80)
            continue;
        // A lead byte at the very end gets 0 as its trail, which the next test refuses as below
        // 40. A text cut in the middle of a character is caught that way, without reading past the
        // end.
        const auto t = i + 1 < bytes.size() ? quint8(bytes[i + 1]) : 0;
        if (b == 0x80 || b == 0xFF || t < 0x40 || t == 0x7F || t == 0xFF)
            return QStringLiteral("byte %1 at %2").arg(b, 2, 16).arg(i);
        ++i;
    }
    // The right shape is not enough: a pair can lie in range and still have no character assigned,
    // which only the codec can tell.
    QStringDecoder gbk("GBK");
    const QString text = gbk.decode(bytes);
    if (gbk.hasError())
        return QStringLiteral("the GBK codec refuses the bytes");
    for (QChar c : text) {
        if (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF)
            return QStringLiteral("private-use U+%1").arg(c.unicode(), 4, 16);
    }
    return {};
}

// Every BMP character through both ways into a sheet: program text (captions, setCell) and the
// list's stored UTF-8. A reader then decodes every cell, and each character is itself or "?".
TEST(XlsGbkBytes, EveryBmpCharacterBecomesBytesThatGbkReadersDecode) {
    ASSERT_TRUE(QStringDecoder("GBK").isValid());
    QStringList chunks;
    QString all;
    // From U+0020 up, without the 2,048 surrogates, there are 63,456 characters. They make 63
    // chunks of 1,000 and a last one of 456, each short enough for one cell even at two bytes a
    // character.
    for (char32_t u = 0x20; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        all.append(QChar(char16_t(u)));
        if (all.size() == 1000) {
            chunks.append(all);
            all.clear();
        }
    }
    chunks.append(all);
    // Halves of pairs, each on its own as a cut text may hold them.
    QString surrogates;
    // The step of 3F gives 33 samples from both the high and the low halves. The letter after each
    // keeps a high half from joining the low half that follows into a valid pair.
    for (char16_t u = 0xD800; u <= 0xDFFF; u += 0x3F) {
        surrogates.append(QChar(u));
        surrogates.append(u'a');
    }

    XlsWriter writer = sized(qsizetype(chunks.size()) + 1, 1);
    for (qsizetype i = 0; i < chunks.size(); ++i)
        ASSERT_TRUE(writer.setCell(i + 1, 1, chunks[i]));
    writer.setCell(chunks.size() + 1, 1, surrogates);
    const test::ParsedSheet direct = parseSheet(body(writer));
    ASSERT_TRUE(direct.ok) << direct.problem.toStdString();

    CustomerListModel list;
    std::vector<test::ListRow> rows;
    for (const QString& chunk : chunks) {
        test::ListRow row;
        // The same chunk goes into each field, so every column of the list export is put to the
        // test, whatever its writer does with that column.
        row.fill(chunk);
        rows.push_back(row);
    }
    test::fillList(list, rows);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("全部字符.xls"));
    const WriteResult written = writeXlsFromList(list, name, [](double) {});
    ASSERT_TRUE(written.ok) << written.reason.toStdString();
    const test::ParsedSheet fromList = parseSheet(readFile(name));
    ASSERT_TRUE(fromList.ok) << fromList.problem.toStdString();
    // The extra row is the header, which is why the list's chunk i is looked up in row i + 1
    // below.
    ASSERT_EQ(fromList.cells.size(), size_t(chunks.size()) + 1);

    qsizetype kept = 0;
    // A failed ASSERT in here leaves only the lambda, so the remaining cells are still checked and
    // reported.
    auto check = [&](const QByteArray& bytes, const QString& input, const char* way) {
        const QString problem = notGbk(bytes);
        ASSERT_TRUE(problem.isEmpty()) << way << ": " << problem.toStdString();
        const QString read = QStringDecoder("GBK").decode(bytes);
        // Equal lengths are needed before read[i] and input[i] may be compared: one lost or
        // doubled character would shift all that follow.
        ASSERT_EQ(read.size(), input.size()) << way;
        for (qsizetype i = 0; i < input.size(); ++i) {
            ASSERT_TRUE(read[i] == input[i] || read[i] == u'?')
                << way << ": U+" << QString::number(input[i].unicode(), 16).toStdString();
            // ASCII is left out, so the count shows only characters that needed a two-byte form. A
            // "?" put in for another character does not count either.
            kept += read[i] == input[i] && input[i].unicode() >= 0x80;
        }
    };
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        check(direct.cells[size_t(i)][0], chunks[i], "setCell");
        for (int c = 0; c < 13; ++c)
            check(fromList.cells[size_t(i) + 1][size_t(c)], chunks[i], "list");
    }
    check(direct.cells.back()[0], surrogates, "lone surrogates");
    // GBK holds 21,886 characters; all but the few it shares with ASCII must come through.
    EXPECT_GT(kept / 14, 21500);

    struct Named {
        char16_t ch;
        bool kept;
    };
    // These pin single characters down, since the loop above would accept a "?" for any of them.
    // The euro sign is expected as "?", because its one-byte form 80 is among those notGbk
    // refuses.
    const Named named[] = {{u'张', true},   {u'。', true},   {u'ㄅ', true},   {u'€', false},
                           {0x3447, false}, {0x1E3F, false}, {0x2E81, false}, {0xE000, false}};
    for (const Named& n : named) {
        const QByteArray bytes = toGbk(replaceNonGbk(QString(QChar(n.ch))));
        XlsWriter one = sized(1, 1);
        one.setCellUtf8(1, 1, QString(QChar(n.ch)).toUtf8());
        EXPECT_EQ(parseSheet(body(one)).cells[0][0], n.kept ? toGbk(QString(QChar(n.ch))) : "?")
            << std::hex << int(n.ch);
        // Checks replaceNonGbk by itself, next to the writer's own UTF-8 path above, so that the
        // two cannot drift apart.
        EXPECT_EQ(bytes == "?", !n.kept) << std::hex << int(n.ch);
    }
}

TEST(XlsWriterTable, CellAccessStaysWithinRowsAndColumns) {
    XlsWriter w = sized(2, 3);
    struct Case {
        qsizetype row, column;
        bool accepted;
    };
    // Each refused case breaks one limit by exactly one while the other index is valid, so every
    // bound is tested alone.
    const Case cases[] = {{1, 1, true},  {2, 3, true},  {0, 1, false},
                          {1, 0, false}, {1, 4, false}, {3, 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(w.setCell(c.row, c.column, QStringLiteral("值")), c.accepted)
            << c.row << "," << c.column;
        // Reading outside the table gives a null text, the same as an empty cell; only setCell
        // tells the two apart by its result.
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

    // The count does not change here, yet without keeping the texts are emptied all the same.
    w.setColumnCount(3, false);
    EXPECT_EQ(w.getCell(1, 1), QString());
    w.setCell(1, 1, QStringLiteral("c"));
    // Goes further than the column call above: the cells themselves are gone, not just their
    // texts, as the empty body shows.
    w.setRowCount(3, false);
    EXPECT_EQ(w.getCell(1, 1), QString());
    EXPECT_EQ(body(w), kBof + kCodePage + kEof) << "rows without cells write nothing";

    // addRow returns the new row's 1-based number and gives the row the current three columns, so
    // column 3 can be set at once although rows 1 to 3 have no cells.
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
    // Both directions matter: the text changed in the copy must stay as it was here, and the text
    // added there must not appear.
    EXPECT_EQ(w.getCell(1, 1), QStringLiteral("原"));
    EXPECT_EQ(w.getCell(1, 2), QString());
    EXPECT_EQ(copy.getCell(1, 1), QStringLiteral("改"));

    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("t.xls"));
    // The new table has more rows than the old one and rows of unequal length. Each row keeps its
    // own length, so the second has one cell and is not filled up with a blank.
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
    // The new file has only 37 bytes. Were it written over the old one without cutting it, 4,963
    // old bytes would remain behind the end record.
    ASSERT_TRUE(test::writeFile(name, QByteArray(5000, 'x')));
    XlsWriter w = sized(1, 1);
    w.setCell(1, 1, QStringLiteral("abc"));
    const WriteResult r = w.save(name);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    EXPECT_EQ(readFile(name), body(w));
    // Hidden files are listed too, as a temporary file may have a name that starts with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left behind";
}

TEST(XlsWriterSave, RefusesPastTheSixteenBitLimitsWithoutTouchingTheFile) {
    struct Case {
        const char* what;
        // Row and column indexes are 16-bit and start at 0, so 65,536 rows end at index 65535. A
        // text shares its record's 16-bit length with 8 other bytes: 65,527 + 8 = 65,535 still
        // fits, one byte more does not.
        qsizetype rows, columns, textBytes;
        bool accepted;
        const char* limit;
        const char* advice; // what the refusal proposes instead
    };
    // Too many rows fit a CSV or a workbook; a text too long for a sheet's cell is longer than a
    // workbook's cell may be too (32,767 characters), so only CSV is proposed, and why.
    const Case cases[] = {
        {"65536 rows", 65536, 1, 1, true, "", ""},
        {"65537 rows", 65537, 1, 1, false, "65536", "请改用 CSV 或 XLSX 格式导出"},
        {"65537 columns", 1, 65537, 1, false, "65536", "请改用 CSV 或 XLSX 格式导出"},
        {"text of 65527 bytes", 1, 1, 65527, true, "", ""},
        {"text of 65528 bytes", 1, 1, 65528, false, "65527",
         "请改用 CSV 格式导出（XLSX 格式的单元格最多也只能有 32767 个字符）"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = dir.filePath(QStringLiteral("limit.xls"));
        // Written anew for each case, so a refused save can be seen to leave it alone and an
        // accepted one to replace it.
        ASSERT_TRUE(test::writeFile(name, "older file"));
        XlsWriter w = sized(c.rows, c.columns);
        // The text goes into the last cell, which makes the writer use the highest index. Each
        // letter is one byte in GBK, so characters and bytes are the same number.
        w.setCell(c.rows, c.columns, QString(c.textBytes, u'a'));
        const WriteResult r = w.save(name);
        EXPECT_EQ(r.ok, c.accepted) << r.reason.toStdString();
        if (c.accepted) {
            const test::ParsedSheet sheet = parseSheet(readFile(name));
            ASSERT_TRUE(sheet.ok) << sheet.problem.toStdString();
            EXPECT_EQ(sheet.cells.size(), size_t(c.rows));
            EXPECT_EQ(sheet.cells.back().back().size(), c.textBytes);
        } else {
            EXPECT_EQ(readFile(name), "older file");
            EXPECT_TRUE(r.reason.contains(QLatin1String(c.limit))) << r.reason.toStdString();
            EXPECT_TRUE(r.reason.contains(QString::fromUtf8(c.advice))) << r.reason.toStdString();
        }
    }
}

TEST(XlsWriterSave, DeviceFailureIsReportedWithItsReason) {
    XlsWriter w = sized(2000, 13);
    for (int r = 1; r <= 2000; ++r)
        for (int c = 1; c <= 13; ++c)
            w.setCell(r, c, QStringLiteral("客户%1").arg(r));
    const QByteArray full = body(w);
    // The device fails at the first write, early on, and at the very last write. In the last case
    // everything before the final write fits, so an error met only at the end must be reported
    // too.
    for (const qint64 allow : {qint64(0), qint64(100), full.size() - 1}) {
        FailingDevice device(allow);
        const WriteResult r = w.writeBody(device);
        EXPECT_FALSE(r.ok) << allow;
        EXPECT_EQ(r.reason, QStringLiteral("No space left on device"));
    }
    // Room for exactly the whole body must be enough.
    FailingDevice enough(full.size());
    EXPECT_TRUE(w.writeBody(enough).ok);
    EXPECT_EQ(enough.written, full);
}

TEST(XlsWriterSave, LetsEventsRunAndTellsTheShareWhileALongSheetIsWritten) {
    XlsWriter w = sized(20000, 13);
    for (int r = 1; r <= 20000; ++r)
        for (int c = 1; c <= 13; ++c)
            w.setCell(r, c, QStringLiteral("x"));
    int calls = 0;
    std::vector<double> shares;
    // The hook keeps references to calls and shares, so the writer may write only while both
    // exist.
    w.setProgressHook([&](double share) {
        ++calls;
        shares.push_back(share);
    });
    // A slow disk: every large write takes a while, so the writer must come up for air.
    class SlowDevice : public QIODevice {
    public:
        SlowDevice() { open(QIODevice::WriteOnly); }
        int writes = 0;

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char*, qint64 size) override {
            ++writes;
            // Makes the time pass in the writes, where a real disk would take it, so the test does
            // not depend on how fast cells are encoded.
            QThread::msleep(10);
            return size;
        }
    } device;
    ASSERT_TRUE(w.writeBody(device).ok);
    EXPECT_GE(device.writes, 5);
    // Ties the calls to the writes and not to a fixed number, so the writer may change its block
    // size: 10 writes need at least 5 calls.
    EXPECT_GE(calls, device.writes / 2);
    // The share of the rows written: rising, inside 0..1, and most of the way by the last call.
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_GE(shares.front(), 0.0);
    EXPECT_LE(shares.back(), 1.0);
    EXPECT_GT(shares.back(), 0.5);
    // The bound is the number of rows, 13 times lower than the 260,000 cells, so even one call for
    // each row would fail.
    EXPECT_LT(calls, 20000) << "not once per cell";
}

} // namespace
} // namespace qh
