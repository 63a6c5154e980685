/*
 * Builds a sheet of BIFF records in GBK and writes it to a device. XlsWriter keeps a table whose
 * cells are only offsets and sizes into one shared byte buffer, filled by the setters as texts
 * come in. Saving checks the limits first, then writeBody walks the rows and hands each cell to
 * XlsSheetRecords, which frames it as a record. The records pass through Sink, which buffers them
 * and remembers the first write error. XlsSheetRecords needs begin, then the cells, then end,
 * since only end pushes out what is still buffered.
 */
#include "export/xls_writer.h"

#include "base/gbk.h"
#include "base/safe_file.h"

#include <QIODevice>

#include <cstring>
#include <memory>

namespace qh {

namespace {

// Record images; every word little-endian.
constexpr quint8 kBof[] = {0x09, 0x08, 0x08, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
// Without it a reader falls back to its own code page and every Chinese text turns to mojibake.
constexpr quint8 kCodePage936[] = {0x42, 0x00, 0x02, 0x00, 0xA8, 0x03};
constexpr quint8 kEof[] = {0x0A, 0x00, 0x00, 0x00};

// Low byte first whatever the machine's own order: 936 is 0x03A8 and goes out as A8 03.
inline void putWord(quint8* at, quint16 value) {
    at[0] = quint8(value & 0xFF);
    at[1] = quint8(value >> 8);
}

} // namespace

// Gathers the small records into large writes: one system call per record is what makes a naive
// writer slow, not the format.
class XlsSheetRecords::Sink {
public:
    static constexpr qsizetype kCapacity = 256 * 1024;

    explicit Sink(QIODevice& device) : m_device(device), m_buffer(new char[kCapacity]) {}

    // Keeps the bytes in call order. With 262,140 bytes taken, a 12-byte label would pass the
    // 262,144 of the buffer, so the buffer is written out first and the label starts the next one.
    void put(const void* data, qsizetype size) {
        if (m_used + size > kCapacity) {
            drain();
            // Larger than the whole buffer, so it goes straight to the device; the drain above has
            // already sent everything that must come before it.
            if (size > kCapacity) {
                writeOut(static_cast<const char*>(data), size);
                return;
            }
        }
        if (size > 0)
            std::memcpy(m_buffer.get() + m_used, data, size_t(size));
        m_used += size;
    }

    bool drain() {
        writeOut(m_buffer.get(), m_used);
        // Emptied even after a failed write, so put still has room for later records; writeOut
        // then drops them.
        m_used = 0;
        return m_error.isEmpty();
    }

    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    // Once an error is kept nothing more reaches the device, so the first reason survives and no
    // bytes follow a gap.
    void writeOut(const char* data, qsizetype size) {
        if (size == 0 || failed())
            return;
        // A short write counts as a failure too, not only a negative result.
        if (m_device.write(data, size) != size) {
            m_error = m_device.errorString();
            if (m_error.isEmpty())
                m_error = QStringLiteral("写入失败");
        }
    }

    QIODevice& m_device;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    QString m_error;
};

namespace {

QByteArray xlsBytes(QStringView text) {
    return toGbk(replaceNonGbk(text));
}

} // namespace

QByteArray xlsCellBytes(QStringView text) {
    return xlsBytes(text);
}

XlsSheetRecords::XlsSheetRecords(QIODevice& device) : m_sink(std::make_unique<Sink>(device)) {}

// Defined here because Sink is a complete type only in this file. It does not drain: without end,
// buffered records are lost.
XlsSheetRecords::~XlsSheetRecords() = default;

void XlsSheetRecords::begin() {
    m_sink->put(kBof, sizeof kBof);
    m_sink->put(kCodePage936, sizeof kCodePage936);
}

void XlsSheetRecords::cell(quint16 row, quint16 column, QByteArrayView gbk) {
    if (gbk.isEmpty()) {
        quint8 blank[10] = {0x01, 0x02, 0x06, 0x00, 0, 0, 0, 0, 0x17, 0x00};
        putWord(blank + 4, row);
        putWord(blank + 6, column);
        m_sink->put(blank, sizeof blank);
        return;
    }
    quint8 label[12] = {0x04, 0x02, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0, 0};
    const auto cch = quint16(gbk.size());
    // The record's length covers the 8 bytes after its 4-byte head (row, column, a zero word, text
    // length) plus the text: 4 bytes of GBK give 12. At the limit, 65527 + 8 = 65535 just fits the
    // word.
    putWord(label + 2, quint16(cch + 8));
    putWord(label + 4, row);
    putWord(label + 6, column);
    putWord(label + 10, cch);
    m_sink->put(label, sizeof label);
    m_sink->put(gbk.data(), gbk.size());
}

WriteResult XlsSheetRecords::end() {
    m_sink->put(kEof, sizeof kEof);
    // Also false when an earlier write failed, so callers may leave their checks to this point.
    if (!m_sink->drain())
        return {false, m_sink->error()};
    return {true, {}};
}

bool XlsSheetRecords::failed() const {
    return m_sink->failed();
}

QString xlsTextLimitError(qsizetype row, qsizetype column, qsizetype bytes) {
    // Only CSV is sure to hold it: a workbook's cell ends at 32,767 characters.
    return QStringLiteral("第 %1 行第 %2 列的文字有 %3 字节，超过了 XLS 格式单元格最多 "
                          "%4 字节的上限，无法写成 XLS 文件。请改用 CSV 格式导出"
                          "（XLSX 格式的单元格最多也只能有 %5 个字符）。")
        .arg(row)
        .arg(column)
        .arg(bytes)
        .arg(XlsWriter::kMaxTextBytes)
        .arg(kXlsxMaxCellCharacters);
}

QString xlsSizeLimitError(qsizetype rows, qsizetype columns) {
    if (rows > XlsWriter::kMaxRows)
        return QStringLiteral(
                   "表格共 %1 行（含标题行），超过了 XLS 格式最多 %2 行的上限，无法写成 XLS "
                   "文件。请改用 CSV 或 XLSX 格式导出（行数多时 XLSX 更合适）。")
            .arg(rows)
            .arg(XlsWriter::kMaxRows);
    if (columns > XlsWriter::kMaxColumns)
        return QStringLiteral("表格共 %1 列，超过了 XLS 格式最多 %2 列的上限，无法写成 XLS 文件。"
                              "请改用 CSV 或 XLSX 格式导出。")
            .arg(columns)
            .arg(XlsWriter::kMaxColumns);
    return {};
}

XlsWriter::XlsWriter() = default;

void XlsWriter::setRowCount(qsizetype count, bool keep) {
    count = std::max<qsizetype>(0, count);
    if (keep) {
        // Rows cut off here leave their bytes in m_bytes; the remaining cells' offsets stay valid.
        m_rows.resize(size_t(count));
    } else {
        m_rows.assign(size_t(count), Row());
        clearBytes();
    }
}

void XlsWriter::setColumnCount(qsizetype count, bool keep) {
    count = std::max<qsizetype>(0, count);
    m_columnCount = count;
    for (Row& row : m_rows) {
        if (!keep)
            row.clear();
        row.resize(size_t(count));
    }
    if (!keep)
        clearBytes();
}

void XlsWriter::clearBytes() {
    m_bytes.clear();
    m_used = 0;
}

// Makes room after the used bytes without taking it; the caller advances m_used. Growing by half
// keeps repeated appends cheap: with 100 bytes held, 90 used and 30 asked for, the buffer becomes
// max(150, 120) = 150. The pointer holds only until the buffer next grows.
char* XlsWriter::roomFor(qsizetype size) {
    if (m_bytes.size() - m_used < size)
        m_bytes.resize(std::max(m_bytes.size() + m_bytes.size() / 2, m_used + size));
    return m_bytes.data() + m_used;
}

// The bytes must not lie in m_bytes itself, as roomFor may move it before the copy.
void XlsWriter::storeBytes(Cell* cell, QByteArrayView bytes) {
    char* at = roomFor(bytes.size());
    if (!bytes.isEmpty())
        std::memcpy(at, bytes.data(), size_t(bytes.size()));
    *cell = {m_used, bytes.size()};
    m_used += bytes.size();
}

// Turns 1-based numbers into a cell, so row 3 is m_rows[2]. The pointer is good until the rows or
// their cells are resized.
bool XlsWriter::cellFor(qsizetype row, qsizetype column, Cell** cell) {
    if (row < 1 || column < 1 || column > m_columnCount || row > rowCount())
        return false;
    Row& r = m_rows[size_t(row - 1)];
    // A row added after the column count was set has no cells yet.
    if (qsizetype(r.size()) < column)
        r.resize(size_t(m_columnCount));
    *cell = &r[size_t(column - 1)];
    return true;
}

bool XlsWriter::setCell(qsizetype row, qsizetype column, QStringView text) {
    Cell* cell = nullptr;
    if (!cellFor(row, column, &cell))
        return false;
    storeBytes(cell, xlsBytes(text));
    return true;
}

bool XlsWriter::setCellUtf8(qsizetype row, qsizetype column, QByteArrayView utf8) {
    Cell* cell = nullptr;
    if (!cellFor(row, column, &cell))
        return false;
    // Room comes first because the conversion writes directly into the buffer.
    char* at = roomFor(gbkRoomFor(utf8.size()));
    if (char* end = writeGbkFast(at, utf8, NonGbk::Question, false)) {
        *cell = {m_used, end - at};
        m_used += end - at;
    } else {
        // m_used has not moved, so whatever the fast path left behind is simply overwritten.
        storeBytes(cell, gbkSlow(utf8, NonGbk::Question, false));
    }
    return true;
}

QString XlsWriter::getCell(qsizetype row, qsizetype column) const {
    if (row < 1 || column < 1 || column > m_columnCount || row > rowCount())
        return {};
    const Row& r = m_rows[size_t(row - 1)];
    // A row added by setRowCount may have no cells yet; it reads as empty and, unlike in cellFor,
    // is not filled in.
    if (qsizetype(r.size()) < column)
        return {};
    const Cell& c = r[size_t(column - 1)];
    return fromGbk(QByteArrayView(m_bytes.constData() + c.offset, c.size));
}

qsizetype XlsWriter::addRow() {
    m_rows.emplace_back(size_t(m_columnCount));
    return rowCount();
}

QString XlsWriter::limitError() const {
    // Measured from the rows themselves, since saveTable can leave rows wider than m_columnCount.
    qsizetype widest = 0;
    for (const Row& row : m_rows)
        widest = std::max(widest, qsizetype(row.size()));
    QString error = xlsSizeLimitError(rowCount(), widest);
    if (!error.isEmpty())
        return error;
    // Reports the first text that is too long in row order, counted from 1.
    for (size_t r = 0; r < m_rows.size(); ++r) {
        for (size_t c = 0; c < m_rows[r].size(); ++c) {
            if (m_rows[r][c].size > kMaxTextBytes)
                return xlsTextLimitError(qsizetype(r) + 1, qsizetype(c) + 1, m_rows[r][c].size);
        }
    }
    return {};
}

WriteResult XlsWriter::writeBody(QIODevice& device) const {
    XlsSheetRecords records(device);
    qsizetype rowsWritten = 0;
    // At least 1, so an empty table does not divide by zero.
    const double rows = double(std::max<size_t>(1, m_rows.size()));
    std::function<void()> report;
    if (m_progress)
        report = [&] { m_progress(double(rowsWritten) / rows); };
    ThrottledHook progress(report);
    records.begin();
    // The 16-bit counters rely on limitError having passed: the 65,536th row is written as 65535,
    // and the wrap to 0 comes only after it.
    quint16 row = 0;
    for (const Row& cells : m_rows) {
        quint16 column = 0;
        for (const Cell& cell : cells) {
            records.cell(row, column, QByteArrayView(m_bytes.constData() + cell.offset, cell.size));
            ++column;
            progress.tick();
        }
        ++row;
        ++rowsWritten;
        // Checked once a row; a refused write shows up only when the buffer is drained, and end
        // then returns its reason.
        if (records.failed())
            break;
    }
    return records.end();
}

WriteResult XlsWriter::save(const QString& fileName) {
    // Refused before the file is touched, so an older file of that name stays as it was.
    const QString limit = limitError();
    if (!limit.isEmpty())
        return {false, limit};
    return saveWhole(fileName, [this](QIODevice& file) { return writeBody(file); });
}

WriteResult XlsWriter::saveTable(const Table& table, const QString& fileName) {
    // Rows take their widths from the given table and may differ in length. The old contents are
    // gone even if the save is then refused.
    m_rows.assign(table.size(), Row());
    clearBytes();
    for (size_t r = 0; r < table.size(); ++r) {
        Row& row = m_rows[r];
        row.resize(table[r].size());
        for (size_t c = 0; c < table[r].size(); ++c)
            storeBytes(&row[c], xlsBytes(table[r][c]));
    }
    return save(fileName);
}

} // namespace qh
