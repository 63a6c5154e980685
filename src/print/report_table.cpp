/*
 * Stores a report's cell texts, sizes and range rules, and answers lookups on them. A text write
 * unpacks the row's current cells into views, merges the new ones in, and has storeRow append a
 * fresh packed row to the current block; the row's pointer then moves to it. Packed bytes are
 * never changed afterwards, which is what lets copies share blocks. Formats, borders and merges
 * are clipped to the table and kept as lists in the order they were set, so reading a format means
 * walking its list.
 */
#include "print/report_table.h"

#include <algorithm>
#include <cstring>

namespace qh {

namespace {

// Rows are packed as: first column, cell count, then each cell as its length and its UTF-8 bytes,
// all numbers as base-128 varints. A row of a 13-column report costs its text plus ~15 bytes.
constexpr size_t kBlockBytes = size_t(1) << 20;

// Must agree byte for byte with what putVarint writes, because storeRow reserves its space from
// this count: 127 takes one byte, 128 takes two.
size_t varintSize(quint64 v) {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Low seven bits go first, and the high bit says that more follow: 300 becomes 0xAC 0x02. Returns
// the position after the last byte written.
char* putVarint(char* out, quint64 v) {
    while (v >= 0x80) {
        *out++ = char(quint8(v) | 0x80);
        v >>= 7;
    }
    *out++ = char(v);
    return out;
}

// Reads until a byte with a clear high bit, so the input must be a number putVarint wrote: 0xAC
// 0x02 gives 44 + (2 << 7) = 300.
const char* getVarint(const char* in, quint64* v) {
    quint64 result = 0;
    int shift = 0;
    for (;;) {
        const quint8 b = quint8(*in++);
        result |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
        shift += 7;
    }
    *v = result;
    return in;
}

// The cells of one packed row.
struct RowView {
    int firstColumn = 0;
    int count = 0;
    const char* cells = nullptr;

    // A null row is an empty one: count stays 0, and cell() and all() then return nothing without
    // touching the null pointer.
    explicit RowView(const char* row) {
        if (!row)
            return;
        quint64 first, n;
        row = getVarint(row, &first);
        row = getVarint(row, &n);
        firstColumn = int(first);
        count = int(n);
        cells = row;
    }
    int lastColumn() const { return firstColumn + count - 1; }

    // Cells have no index, so the walk starts at the row's first cell and skips by length; the
    // cost grows with the column's distance from firstColumn. Columns outside the stored span read
    // as empty.
    QByteArrayView cell(int column) const {
        if (count == 0 || column < firstColumn || column > lastColumn())
            return {};
        const char* p = cells;
        for (int c = firstColumn;; ++c) {
            quint64 len;
            p = getVarint(p, &len);
            if (c == column)
                return QByteArrayView(p, qsizetype(len));
            p += len;
        }
    }

    // One pass over the row, cheaper than calling cell() for each column. The views point into the
    // block and copy no text.
    std::vector<QByteArrayView> all() const {
        std::vector<QByteArrayView> out;
        out.reserve(size_t(count));
        const char* p = cells;
        for (int i = 0; i < count; ++i) {
            quint64 len;
            p = getVarint(p, &len);
            out.emplace_back(p, qsizetype(len));
            p += len;
        }
        return out;
    }
};

} // namespace

ReportTable::ReportTable(int rows, int columns) {
    m_rows.assign(size_t(std::max(rows, 0)), nullptr);
    m_heights.assign(size_t(std::max(rows, 0)), kDefaultRowHeight);
    m_widths.assign(size_t(std::max(columns, 0)), kDefaultColumnWidth);
}

ReportTable::ReportTable(const ReportTable& other)
    : m_rows(other.m_rows), m_heights(other.m_heights), m_widths(other.m_widths),
      m_blocks(other.m_blocks), m_blockBytes(other.m_blockBytes), m_merges(other.m_merges),
      m_formats(other.m_formats), m_borders(other.m_borders),
      m_defaultFormat(other.m_defaultFormat), m_repeatingRows(other.m_repeatingRows),
      m_settings(other.m_settings), m_fit(other.m_fit) {
    // The blocks are shared: the copy writes its own rows into blocks of its own, so neither
    // table ever writes where the other one reads.
    m_cursor = nullptr;
    m_left = 0;
}

ReportTable& ReportTable::operator=(const ReportTable& other) {
    if (this != &other) {
        ReportTable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Packs the cells at the cursor and returns where the row starts. The cells may be views of the
// row being replaced: its bytes stay where they are, even when a new block is added. Texts "ab"
// and "" from column 1 need 1 + 1 + (1 + 2) + (1 + 0) = 6 bytes.
const char* ReportTable::storeRow(int firstColumn, const QByteArrayView* cells, int count) {
    size_t need = varintSize(quint64(firstColumn)) + varintSize(quint64(count));
    for (int i = 0; i < count; ++i)
        need += varintSize(quint64(cells[i].size())) + size_t(cells[i].size());
    // A row never spans two blocks. What is left of the old block stays unused, and a row larger
    // than kBlockBytes gets a block of exactly its own size.
    if (need > m_left) {
        const size_t block = std::max(kBlockBytes, need);
        m_blocks.push_back(std::make_shared_for_overwrite<char[]>(block));
        m_blockBytes += block;
        m_cursor = m_blocks.back().get();
        m_left = block;
    }
    char* const at = m_cursor;
    char* out = putVarint(at, quint64(firstColumn));
    out = putVarint(out, quint64(count));
    for (int i = 0; i < count; ++i) {
        out = putVarint(out, quint64(cells[i].size()));
        // Gap cells are default views with a null data pointer, which memcpy must not be given
        // even for zero bytes.
        if (!cells[i].isEmpty())
            std::memcpy(out, cells[i].data(), size_t(cells[i].size()));
        out += cells[i].size();
    }
    m_cursor += need;
    m_left -= need;
    return at;
}

// Inserting 2 columns before column 3 turns a range over columns 2..4 into 2..6, as it straddles
// the spot; before column 2 it moves whole to 4..6. A range that ends left of the spot stays as it
// is.
void ReportTable::shiftColumns(CellRange& range, int before, int count) const {
    if (range.column >= before)
        range.column += count;
    else if (range.lastColumn() >= before)
        range.columnCount += count;
}

void ReportTable::insertColumns(int before, int count) {
    if (count <= 0)
        return;
    before = std::clamp(before, 1, columnCount() + 1);
    m_widths.insert(m_widths.begin() + (before - 1), size_t(count), kDefaultColumnWidth);
    for (const char*& row : m_rows) {
        if (!row)
            continue;
        const RowView v(row);
        // Rows that end left of the insertion keep their packed bytes; only the others are written
        // again.
        if (v.lastColumn() < before)
            continue;
        std::vector<QByteArrayView> cells = v.all();
        int first = v.firstColumn;
        // A row that starts at or after the spot only changes its first column. Otherwise empty
        // cells go in between: with cells in 2..4, before = 3 and count = 2, they enter at index
        // 1, and the old column 3 becomes 5.
        if (first >= before)
            first += count;
        else
            cells.insert(cells.begin() + (before - first), size_t(count), QByteArrayView());
        row = storeRow(first, cells.data(), int(cells.size()));
    }
    for (CellRange& m : m_merges)
        shiftColumns(m, before, count);
    for (FormatRule& f : m_formats)
        shiftColumns(f.range, before, count);
    for (BorderRule& b : m_borders)
        shiftColumns(b.range, before, count);
}

// New rows are null pointers and take no block space until a text is set. Rows and heights must
// grow together, since both are indexed by row - 1.
void ReportTable::appendRows(int count) {
    if (count <= 0)
        return;
    m_rows.insert(m_rows.end(), size_t(count), nullptr);
    m_heights.insert(m_heights.end(), size_t(count), kDefaultRowHeight);
}

void ReportTable::reserveRows(int rows) {
    m_rows.reserve(size_t(std::max(rows, 0)));
    m_heights.reserve(size_t(std::max(rows, 0)));
}

void ReportTable::setCellText(int row, int column, QStringView text) {
    if (row < 1 || row > rowCount() || column < 1 || column > columnCount())
        return;
    // Must outlive the storeRow calls below, which copy from a view of it.
    const QByteArray utf8 = text.toUtf8();
    const char*& packed = m_rows[size_t(row - 1)];
    const RowView v(packed);
    if (v.count == 0) {
        const QByteArrayView one(utf8);
        packed = storeRow(column, &one, 1);
        return;
    }
    // The stored span widens to take in the new column: a row holding 3..4 that gets a text in 7
    // is stored as 3..7, with 5 and 6 empty.
    const int first = std::min(v.firstColumn, column);
    const int last = std::max(v.lastColumn(), column);
    std::vector<QByteArrayView> cells(size_t(last - first + 1));
    const std::vector<QByteArrayView> old = v.all();
    for (int i = 0; i < v.count; ++i)
        cells[size_t(v.firstColumn - first + i)] = old[size_t(i)];
    cells[size_t(column - first)] = utf8;
    packed = storeRow(first, cells.data(), int(cells.size()));
}

void ReportTable::setRowTextsUtf8(int row, int column, const QByteArrayView* texts, int count) {
    if (row < 1 || row > rowCount() || column < 1 || count <= 0)
        return;
    // Texts past the last column are dropped: with 13 columns, 5 texts from column 12 keep 2. A
    // start beyond the table leaves none.
    count = std::min(count, columnCount() - column + 1);
    if (count <= 0)
        return;
    const char*& packed = m_rows[size_t(row - 1)];
    const RowView v(packed);
    if (v.count == 0) {
        packed = storeRow(column, texts, count);
        return;
    }
    const int first = std::min(v.firstColumn, column);
    const int last = std::max(v.lastColumn(), column + count - 1);
    std::vector<QByteArrayView> cells(size_t(last - first + 1));
    const std::vector<QByteArrayView> old = v.all();
    for (int i = 0; i < v.count; ++i)
        cells[size_t(v.firstColumn - first + i)] = old[size_t(i)];
    // Runs after the old cells are placed, so new texts win where both cover a column.
    for (int i = 0; i < count; ++i)
        cells[size_t(column - first + i)] = texts[i];
    packed = storeRow(first, cells.data(), int(cells.size()));
}

// The view points into a block and stays readable after the cell is rewritten, for as long as some
// table holds that block.
QByteArrayView ReportTable::cellUtf8(int row, int column) const {
    if (row < 1 || row > rowCount())
        return {};
    return RowView(m_rows[size_t(row - 1)]).cell(column);
}

QString ReportTable::cellText(int row, int column) const {
    return QString::fromUtf8(cellUtf8(row, column));
}

// Rows -1..2 become 1..2; a range wholly outside gives nullopt, and the callers then store
// nothing. Clipping uses the size at the time of the call, so rows appended later are not covered.
std::optional<CellRange> ReportTable::clipped(CellRange r) const {
    const int r0 = std::max(r.row, 1);
    const int c0 = std::max(r.column, 1);
    const int r1 = std::min(r.lastRow(), rowCount());
    const int c1 = std::min(r.lastColumn(), columnCount());
    if (r.isEmpty() || r0 > r1 || c0 > c1)
        return std::nullopt;
    return CellRange{r0, c0, r1 - r0 + 1, c1 - c0 + 1};
}

void ReportTable::merge(CellRange range) {
    if (const std::optional<CellRange> r = clipped(range))
        m_merges.push_back(*r);
}

// Where merges overlap, the one added first is returned. The pointer refers into m_merges, so a
// later merge() may invalidate it.
const CellRange* ReportTable::mergedRangeAt(int row, int column) const {
    for (const CellRange& m : m_merges) {
        if (m.contains(row, column))
            return &m;
    }
    return nullptr;
}

void ReportTable::addFormat(CellRange range, FormatKind kind, int value, const QString& text) {
    if (const std::optional<CellRange> r = clipped(range))
        m_formats.push_back({*r, kind, value, text});
}

void ReportTable::setFontName(CellRange range, const QString& name) {
    addFormat(range, FormatKind::FontName, 0, name);
}

void ReportTable::setFontHeight(CellRange range, int height) {
    addFormat(range, FormatKind::FontHeight, height);
}

void ReportTable::setFontStyle(CellRange range, int bits) {
    addFormat(range, FormatKind::FontStyle, bits);
}

void ReportTable::setAlignment(CellRange range, int code) {
    addFormat(range, FormatKind::Alignment, code);
}

// Rules apply in the order they were set, each changing one property, so the last one covering the
// cell wins per property: a height set later leaves an earlier font name in place.
CellFormat ReportTable::cellFormat(int row, int column) const {
    CellFormat f = m_defaultFormat;
    for (const FormatRule& rule : m_formats) {
        if (!rule.range.contains(row, column))
            continue;
        switch (rule.kind) {
        case FormatKind::FontName:
            f.fontName = rule.text;
            break;
        case FormatKind::FontHeight:
            f.fontHeight = rule.value;
            break;
        case FormatKind::FontStyle:
            f.fontStyle = rule.value;
            break;
        case FormatKind::Alignment:
            f.alignment = rule.value;
            break;
        }
    }
    return f;
}

// A rule on rows 3..5 gives 1, 3 and 6. A rule reaching the last row adds rowCount() + 1, so the
// final entry may lie past the table.
std::vector<int> ReportTable::formatBreaks() const {
    std::vector<int> rows{1};
    for (const FormatRule& rule : m_formats) {
        rows.push_back(rule.range.row);
        rows.push_back(rule.range.lastRow() + 1);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void ReportTable::setColumnWidth(int first, int count, int width) {
    // The end comes from the unclamped first: first = -1 with count = 3 means columns -1..1, so
    // only column 1 changes.
    for (int c = std::max(first, 1); c < first + count && c <= columnCount(); ++c)
        m_widths[size_t(c - 1)] = width;
}

int ReportTable::columnWidth(int column) const {
    return column >= 1 && column <= columnCount() ? m_widths[size_t(column - 1)] : 0;
}

long long ReportTable::totalWidth() const {
    long long w = 0;
    for (int v : m_widths)
        w += v;
    return w;
}

void ReportTable::setRowHeight(int first, int count, int height) {
    for (int r = std::max(first, 1); r < first + count && r <= rowCount(); ++r)
        m_heights[size_t(r - 1)] = height;
}

int ReportTable::rowHeight(int row) const {
    return row >= 1 && row <= rowCount() ? m_heights[size_t(row - 1)] : 0;
}

void ReportTable::setBorders(CellRange range, int bits) {
    if (const std::optional<CellRange> r = clipped(range))
        m_borders.push_back({*r, bits & 63});
}

// Shared blocks count in full for each copy, as do bytes of replaced rows and unused block ends,
// so sums over copies exceed the real use.
size_t ReportTable::memoryBytes() const {
    size_t bytes = m_blockBytes + m_blocks.capacity() * sizeof(std::shared_ptr<char[]>);
    bytes += m_rows.capacity() * sizeof(const char*) + m_heights.capacity() * sizeof(int) +
             m_widths.capacity() * sizeof(int);
    bytes += m_merges.capacity() * sizeof(CellRange) + m_formats.capacity() * sizeof(FormatRule) +
             m_borders.capacity() * sizeof(BorderRule);
    return bytes;
}

} // namespace qh
