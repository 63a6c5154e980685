#include "list/customer_list_model.h"

#include "base/background.h"
#include "base/customer_fields.h"
#include "base/freed_memory.h"
#include "list/list_sort.h"
#include "list/search_statement.h"

#include <QThread>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <thread>

namespace qh {

namespace {

// A row is its cells' lengths, then their bytes. A row whose every cell is shorter than 255 bytes
// (nearly all) gives each length one byte; any other starts with 0xFF and gives each the end of
// the cell in four bytes. A million rows are held in memory, and this header is most of what a
// row costs beside its text.
constexpr int kColumnCount = RowBatch::kColumns;
constexpr size_t kNarrowHeader = kColumnCount;
constexpr size_t kWideHeader = 1 + sizeof(quint32) * kColumnCount;
constexpr quint8 kWideMark = 0xFF;
// For rows rewritten in place; loads bring their own buffers.
constexpr size_t kBlockBytes = size_t(1) << 18;

size_t alignedSize(size_t n) {
    return (n + 7) & ~size_t(7);
}

bool isWide(const char* row) {
    return quint8(row[0]) == kWideMark;
}

quint32 wideEnd(const char* row, int column) {
    quint32 v;
    std::memcpy(&v, row + 1 + sizeof(quint32) * size_t(column), sizeof v);
    return v;
}

size_t blobSize(const char* row) {
    if (isWide(row))
        return kWideHeader + wideEnd(row, kColumnCount - 1);
    size_t total = kNarrowHeader;
    for (int c = 0; c < kColumnCount; ++c)
        total += quint8(row[c]);
    return total;
}

QByteArrayView cellOfRow(const char* row, int column) {
    if (isWide(row)) {
        const quint32 begin = column == 0 ? 0 : wideEnd(row, column - 1);
        return QByteArrayView(row + kWideHeader + begin, wideEnd(row, column) - begin);
    }
    size_t begin = 0;
    for (int c = 0; c < column; ++c)
        begin += quint8(row[c]);
    return QByteArrayView(row + kNarrowHeader + begin, quint8(row[column]));
}

// The bytes a row of these cells takes.
size_t packedSize(const std::array<QByteArrayView, kColumnCount>& cells) {
    size_t text = 0;
    bool narrow = true;
    for (const QByteArrayView& cell : cells) {
        text += size_t(cell.size());
        narrow = narrow && cell.size() < kWideMark;
    }
    return (narrow ? kNarrowHeader : kWideHeader) + text;
}

// Writes the row at out, which has packedSize(cells) bytes.
void packRow(const std::array<QByteArrayView, kColumnCount>& cells, char* out) {
    bool narrow = true;
    for (const QByteArrayView& cell : cells)
        narrow = narrow && cell.size() < kWideMark;
    if (narrow) {
        for (int c = 0; c < kColumnCount; ++c)
            out[c] = char(quint8(cells[size_t(c)].size()));
        out += kNarrowHeader;
    } else {
        *out++ = char(kWideMark);
        quint32 end = 0;
        for (int c = 0; c < kColumnCount; ++c) {
            end += quint32(cells[size_t(c)].size());
            std::memcpy(out, &end, sizeof end);
            out += sizeof end;
        }
    }
    for (const QByteArrayView& cell : cells) {
        if (!cell.isEmpty())
            std::memcpy(out, cell.data(), size_t(cell.size()));
        out += cell.size();
    }
}

std::array<QByteArrayView, kColumnCount> cellsOfRow(const char* row) {
    std::array<QByteArrayView, kColumnCount> cells;
    if (isWide(row)) {
        for (int c = 0; c < kColumnCount; ++c)
            cells[size_t(c)] = cellOfRow(row, c);
        return cells;
    }
    const char* text = row + kNarrowHeader;
    for (int c = 0; c < kColumnCount; ++c) {
        const quint8 length = quint8(row[c]);
        cells[size_t(c)] = QByteArrayView(text, length);
        text += length;
    }
    return cells;
}

} // namespace

void RowBatch::appendRow(const std::array<QByteArrayView, kColumns>& cells,
                         const std::array<QByteArrayView, kColumns>* stored) {
    // One resize and plain copies: this runs once per loaded record.
    const qsizetype at = m_bytes.size();
    m_bytes.resize(at + qsizetype(packedSize(cells)));
    packRow(cells, m_bytes.data() + at);
    ++m_rows;
    if (!stored)
        return;
    for (int c = 0; c < kColumns; ++c) {
        const QByteArrayView text = (*stored)[size_t(c)];
        if (text.isEmpty())
            continue;
        StoredCell cell;
        cell.rowAt = at;
        cell.column = quint8(c);
        cell.length = quint8(std::min<qsizetype>(text.size(), kStoredTextBytes));
        std::memcpy(cell.text, text.data(), cell.length);
        m_stored.push_back(cell);
    }
}

namespace {

template <typename Cell> bool cellBefore(const Cell& a, const Cell& b) {
    return a.row != b.row ? std::less<const char*>()(a.row, b.row) : a.column < b.column;
}

} // namespace

bool StoredNumbers::holds(const char* row) const {
    const auto it = std::partition_point(m_cells.begin(), m_cells.end(), [row](const Cell& c) {
        return std::less<const char*>()(c.row, row);
    });
    return it != m_cells.end() && it->row == row;
}

QByteArrayView StoredNumbers::text(const char* row, int column) const {
    auto it = std::partition_point(m_cells.begin(), m_cells.end(), [row](const Cell& c) {
        return std::less<const char*>()(c.row, row);
    });
    for (; it != m_cells.end() && it->row == row; ++it) {
        if (it->column == column)
            return QByteArrayView(it->text, it->length);
    }
    return {};
}

void StoredNumbers::sortFrom(size_t sorted) {
    std::sort(m_cells.begin() + qsizetype(sorted), m_cells.end(), cellBefore<Cell>);
    std::inplace_merge(m_cells.begin(), m_cells.begin() + qsizetype(sorted), m_cells.end(),
                       cellBefore<Cell>);
}

void StoredNumbers::addBatch(const RowBatch& batch, const char* base) {
    const size_t sorted = m_cells.size();
    for (const RowBatch::StoredCell& from : batch.storedCells()) {
        Cell cell;
        cell.row = base + from.rowAt;
        cell.column = from.column;
        cell.length = from.length;
        std::memcpy(cell.text, from.text, from.length);
        m_cells.push_back(cell);
    }
    sortFrom(sorted);
}

void StoredNumbers::addMoved(const StoredNumbers& other, const std::vector<Move>& moves,
                             int skipped) {
    const size_t sorted = m_cells.size();
    for (const auto& [from, to] : moves) {
        auto it =
            std::partition_point(other.m_cells.begin(), other.m_cells.end(), [from](const Cell& c) {
                return std::less<const char*>()(c.row, from);
            });
        for (; it != other.m_cells.end() && it->row == from; ++it) {
            if (it->column == skipped)
                continue;
            Cell cell = *it;
            cell.row = to;
            m_cells.push_back(cell);
        }
    }
    sortFrom(sorted);
}

void RowBatch::forEachRow(
    const std::function<void(const std::array<QByteArrayView, kColumns>&)>& fn) const {
    const char* p = m_bytes.constData();
    for (int i = 0; i < m_rows; ++i) {
        fn(cellsOfRow(p));
        p += blobSize(p);
    }
}

std::shared_ptr<const RowNumbers> RowNumbers::counting(int rows) {
    auto numbers = std::make_shared<RowNumbers>();
    numbers->m_counting = true;
    numbers->m_size = std::max(0, rows);
    // The numbers' digits one after the other, without room between them: where each begins
    // follows from the number (see at()).
    size_t digits = 0;
    for (qint64 from = 1, width = 1; from <= numbers->m_size; from *= 10, ++width)
        digits +=
            size_t(std::min<qint64>(numbers->m_size, from * 10 - 1) - from + 1) * size_t(width);
    numbers->m_text.resize(digits);
    char* at = numbers->m_text.data();
    for (int i = 1; i <= numbers->m_size; ++i)
        at = std::to_chars(at, numbers->m_text.data() + digits, i).ptr;
    return numbers;
}

std::shared_ptr<const RowNumbers> RowNumbers::make(int count,
                                                   const std::function<QByteArrayView(int)>& text) {
    auto numbers = std::make_shared<RowNumbers>();
    numbers->m_size = std::max(0, count);
    qsizetype width = 1;
    for (int i = 0; i < numbers->m_size; ++i)
        width = std::max(width, text(i).size());
    numbers->m_width = int(width);
    numbers->m_text.assign(size_t(numbers->m_size) * size_t(width), '\0');
    for (int i = 0; i < numbers->m_size; ++i) {
        const QByteArrayView t = text(i);
        if (!t.isEmpty())
            std::memcpy(numbers->m_text.data() + size_t(i) * size_t(width), t.data(),
                        size_t(t.size()));
    }
    return numbers;
}

QByteArrayView RowNumbers::at(int position) const {
    if (position < 0 || position >= m_size)
        return {};
    if (m_counting) {
        // Position p holds p + 1: the numbers of fewer digits come first.
        const qint64 number = qint64(position) + 1;
        size_t offset = 0;
        qint64 from = 1;
        int width = 1;
        for (; from * 10 <= number; from *= 10, ++width)
            offset += size_t(from * 10 - from) * size_t(width);
        offset += size_t(number - from) * size_t(width);
        return QByteArrayView(m_text.data() + offset, width);
    }
    // Slots are padded with zero bytes, which no number text holds.
    const char* slot = m_text.data() + size_t(position) * size_t(m_width);
    return QByteArrayView(slot, qsizetype(::strnlen(slot, size_t(m_width))));
}

void releaseGradually(std::vector<QByteArray> buffers, bool thenReturnMemory) {
    runInBackground([buffers = std::move(buffers), thenReturnMemory]() mutable {
        while (!buffers.empty()) {
            for (int i = 0; i < 8 && !buffers.empty(); ++i)
                buffers.pop_back();
            QThread::msleep(1);
        }
        if (thenReturnMemory)
            returnFreedMemory();
    });
}

CustomerListModel::CustomerListModel(QObject* parent) : QAbstractTableModel(parent) {
    m_titles[0] = QStringLiteral("id");
    for (int c = 1; c < kColumns; ++c)
        m_titles[c] = baseColumnTitles()[c - 1];
}

CustomerListModel::~CustomerListModel() = default;

int CustomerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CustomerListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

int CustomerListModel::columnWidth(int column) {
    // Column 0 is the record id, never shown.
    return column > 0 && column < kColumns ? customerField(fieldOfListColumn(column)).listWidth : 0;
}

Qt::Alignment CustomerListModel::columnAlignment(int column) {
    if (column > 0 && column < kColumns)
        return customerField(fieldOfListColumn(column)).listAlignment;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

QVariant CustomerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns)
        return {};
    if (role == Qt::DisplayRole)
        return cellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columnAlignment(index.column()));
    return {};
}

QVariant CustomerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return m_titles[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columnAlignment(section));
    return {};
}

void CustomerListModel::setColumnTitles(const std::array<QString, 13>& titles) {
    for (int c = 1; c < kColumns; ++c)
        m_titles[c] = titles[c - 1];
    Q_EMIT headerDataChanged(Qt::Horizontal, 1, kColumns - 1);
}

QString CustomerListModel::columnTitle(int column) const {
    return column >= 0 && column < kColumns ? m_titles[column] : QString();
}

char* CustomerListModel::allocate(size_t size) {
    const size_t need = alignedSize(size);
    if (need > m_left) {
        const size_t block = std::max(kBlockBytes, need);
        m_blocks.push_back(std::make_shared_for_overwrite<char[]>(block));
        m_blockBytes += block;
        m_cursor = m_blocks.back().get();
        m_left = block;
    }
    char* at = m_cursor;
    m_cursor += need;
    m_left -= need;
    return at;
}

const char* CustomerListModel::store(const char* blob, size_t size) {
    char* at = allocate(size);
    std::memcpy(at, blob, size);
    return at;
}

void CustomerListModel::appendBatch(const RowBatch& batch) {
    if (batch.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + batch.rowCount() - 1);
    // Shares the batch's buffer (no copy); the rows point into it for as long as the list lives.
    m_batches.push_back(batch.bytes());
    const QByteArray& bytes = m_batches.back();
    // The heap block behind a QByteArray: its header, the capacity and the terminating zero.
    m_batchBytes += sizeof(QArrayData) + size_t(bytes.capacity()) + 1;
    const char* p = bytes.constData();
    for (int i = 0; i < batch.rowCount(); ++i) {
        m_rows.push_back(p);
        p += blobSize(p);
    }
    if (!batch.storedCells().empty())
        ownStoredNumbers().addBatch(batch, bytes.constData());
    rowsChanged();
    // Rows added after a sort keep their own numbers beside the sorted ones.
    if (m_numbers) {
        const auto old = m_numbers;
        m_numbers = RowNumbers::make(int(m_rows.size()), [&](int i) {
            return i < old->size() ? old->at(i)
                                   : cellOfRow(m_rows[size_t(i)], listColumnOf(field::kId));
        });
    }
    endInsertRows();
}

void CustomerListModel::rowsChanged() {
    ++m_contentVersion;
    m_sortKeys.reset();
}

StoredNumbers& CustomerListModel::ownStoredNumbers() {
    // Snapshots read theirs on other threads: a shared table is copied before it changes. (Only
    // this thread adds owners; one let go of elsewhere meanwhile leaves a copy made for nothing.)
    if (!m_stored || m_stored.use_count() > 1) {
        m_stored = m_stored ? std::make_shared<StoredNumbers>(*m_stored)
                            : std::make_shared<StoredNumbers>();
    }
    // Made here without const, so changing it is changing what it is.
    return const_cast<StoredNumbers&>(*m_stored);
}

void CustomerListModel::carryStoredNumbers(const char* from, const char* to, int rewrittenColumn) {
    if (!m_stored || m_stored->isEmpty())
        return;
    bool any = false;
    for (int c = 0; c < kColumns && !any; ++c)
        any = c != rewrittenColumn && !m_stored->text(from, c).isEmpty();
    if (!any)
        return;
    // The old bytes keep their entry: they stay where they are, and no other row takes them.
    const std::shared_ptr<const StoredNumbers> old = m_stored;
    ownStoredNumbers().addMoved(*old, {{from, to}}, rewrittenColumn);
}

void CustomerListModel::applyOrder(ListOrder order) {
    if (order.rows.size() != m_rows.size())
        return;
    beginResetModel();
    ++m_layoutVersion;
    ++m_contentVersion;
    std::vector<const char*> rows = std::move(order.pointers);
    if (rows.size() != m_rows.size()) {
        rows.resize(m_rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = m_rows[order.rows[i]];
    }
    m_rows.swap(rows);
    m_numbers = order.numbers && order.numbers->size() == int(m_rows.size())
                    ? order.numbers
                    : RowNumbers::counting(int(m_rows.size()));
    m_sortKeys = order.keys;
    endResetModel();
    // The old index goes the way of a cleared list's rows: off this thread when it is large.
    if (rows.size() > 10000)
        runInBackground([old = std::move(rows)]() mutable { old = {}; });
}

void CustomerListModel::takeRows(CustomerListSnapshot rows,
                                 std::shared_ptr<const ColumnSortKeys> keys) {
    const size_t n = rows.m_rows.size();
    const size_t shown = m_rows.size();
    // The rows shown are the first of the new ones when they are the same records.
    bool keep = shown > 0 && shown <= n && m_blocks.empty();
    for (size_t i = 0; keep && i < shown; ++i)
        keep = cellOfRow(m_rows[i], 0) == cellOfRow(rows.m_rows[i], 0);
    if (!keep && shown > 0)
        clearRows();
    else if (!keep)
        releaseRows(); // rows taken out before: no view shows them
    for (QByteArray& bytes : rows.m_batches) {
        m_batchBytes += sizeof(QArrayData) + size_t(bytes.capacity()) + 1;
        m_batches.push_back(std::move(bytes));
    }
    auto numbers = rows.m_numbers && size_t(rows.m_numbers->size()) == n
                       ? std::move(rows.m_numbers)
                       : RowNumbers::counting(int(n));
    // Every row shown from now on is one of these, with their stored numbers.
    m_stored = std::move(rows.m_stored);
    // The index is taken as it is: made beside the list, it is let go of there as well.
    std::vector<const char*> index = std::move(rows.m_rows);
    if (keep) {
        // Their texts were read by another statement: the same records may read otherwise now.
        for (size_t i = 0; i < shown; ++i)
            m_rows[i] = index[i];
        m_numbers = numbers;
        Q_EMIT dataChanged(this->index(0, 0), this->index(int(shown) - 1, kColumns - 1),
                           {Qt::DisplayRole});
    }
    if (n > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(n) - 1);
        m_rows.swap(index);
        m_numbers = std::move(numbers);
        rowsChanged();
        m_sortKeys = std::move(keys);
        endInsertRows();
    } else {
        rowsChanged();
        m_sortKeys = std::move(keys);
    }
}

void CustomerListModel::clearRows() {
    beginResetModel();
    ++m_layoutVersion;
    releaseRows();
    endResetModel();
}

void CustomerListModel::releaseRows() {
    // Handing a million rows' memory back takes tens of milliseconds; a pool thread does it, so
    // the window's thread goes on painting while the next load starts.
    struct Released {
        std::vector<const char*> rows;
        std::vector<QByteArray> batches;
        std::vector<std::shared_ptr<char[]>> blocks;
        std::shared_ptr<const RowNumbers> numbers;
        std::shared_ptr<const ColumnSortKeys> keys;
        std::shared_ptr<const StoredNumbers> stored;
    };
    const bool large = m_rows.size() > 10000 || m_batchBytes + m_blockBytes > (size_t(4) << 20);
    // Only a very large list's memory is worth handing back to the system.
    const bool huge = m_batchBytes + m_blockBytes > (size_t(64) << 20);
    auto released = std::make_shared<Released>(
        Released{std::move(m_rows), std::move(m_batches), std::move(m_blocks), std::move(m_numbers),
                 std::move(m_sortKeys), std::move(m_stored)});
    m_rows.clear();
    m_batches.clear();
    m_blocks.clear();
    m_batchBytes = 0;
    m_blockBytes = 0;
    m_cursor = nullptr;
    m_left = 0;
    m_numbers.reset();
    m_stored.reset();
    rowsChanged();
    if (large) {
        runInBackground([released, huge]() mutable {
            // A few buffers at a time: returning hundreds of megabytes to the system in one go
            // holds up the page faults of every other thread, the window's included.
            released->rows = {};
            while (!released->batches.empty()) {
                for (int i = 0; i < 8 && !released->batches.empty(); ++i)
                    released->batches.pop_back();
                QThread::msleep(1);
            }
            released.reset();
            if (huge)
                returnFreedMemory();
        });
    }
}

void CustomerListModel::removeRowAt(int row) {
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows({}, row, row);
    ++m_layoutVersion;
    m_rows.erase(m_rows.begin() + row);
    rowsChanged();
    // The rows left keep their numbers.
    if (m_numbers) {
        const auto old = m_numbers;
        m_numbers = RowNumbers::make(int(m_rows.size()),
                                     [&](int i) { return old->at(i < row ? i : i + 1); });
    }
    endRemoveRows();
}

void CustomerListModel::refreshViews() {
    beginResetModel();
    endResetModel();
}

void CustomerListModel::removeRowsAt(const std::vector<int>& ascendingRows) {
    if (ascendingRows.empty())
        return;
    beginResetModel();
    ++m_layoutVersion;
    // One compaction pass; the removed rows' bytes stay in their buffers until the next load.
    size_t out = size_t(ascendingRows.front());
    size_t next = 0;
    std::vector<int> kept; // by new position, the old one: only needed for the numbers
    if (m_numbers) {
        kept.resize(out);
        for (size_t r = 0; r < out; ++r)
            kept[r] = int(r);
    }
    for (size_t r = out; r < m_rows.size(); ++r) {
        if (next < ascendingRows.size() && size_t(ascendingRows[next]) == r) {
            ++next;
            continue;
        }
        if (m_numbers)
            kept.push_back(int(r));
        m_rows[out++] = m_rows[r];
    }
    m_rows.resize(out);
    rowsChanged();
    // The rows left keep their numbers; they are not counted again.
    if (m_numbers) {
        const auto old = m_numbers;
        m_numbers =
            RowNumbers::make(int(kept.size()), [&](int i) { return old->at(kept[size_t(i)]); });
    }
    endResetModel();
}

QByteArrayView CustomerListModel::cellUtf8(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return {};
    if (column == listColumnOf(field::kId) && m_numbers)
        return m_numbers->at(row);
    return cellOfRow(m_rows[size_t(row)], column);
}

RowBatch CustomerListModel::copyRows(const QList<int>& rows) const {
    RowBatch batch;
    qsizetype bytes = 0;
    for (int r : rows) {
        if (r >= 0 && r < rowCount())
            bytes += qsizetype(blobSize(m_rows[size_t(r)]));
    }
    batch.reserve(bytes);
    const int number = listColumnOf(field::kId);
    for (int r : rows) {
        if (r < 0 || r >= rowCount())
            continue;
        std::array<QByteArrayView, kColumns> cells = cellsOfRow(m_rows[size_t(r)]);
        if (m_numbers)
            cells[size_t(number)] = m_numbers->at(r);
        batch.appendRow(cells);
    }
    return batch;
}

QString CustomerListModel::cellText(int row, int column) const {
    return QString::fromUtf8(cellUtf8(row, column));
}

void CustomerListModel::setCellText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return;
    std::array<QByteArray, kColumns> owned;
    std::array<QByteArrayView, kColumns> cells;
    for (int c = 0; c < kColumns; ++c) {
        owned[c] = c == column ? text.toUtf8() : cellUtf8(row, c).toByteArray();
        cells[c] = owned[c];
    }
    RowBatch one;
    one.appendRow(cells);
    // The old bytes stay in their block; edits are rare next to loads, which start afresh.
    const char* was = m_rows[size_t(row)];
    m_rows[size_t(row)] = store(one.bytes().constData(), size_t(one.bytes().size()));
    carryStoredNumbers(was, m_rows[size_t(row)], column);
    rowsChanged();
    if (column == listColumnOf(field::kId) && m_numbers) {
        const auto old = m_numbers;
        const QByteArray typed = text.toUtf8();
        m_numbers = RowNumbers::make(int(m_rows.size()), [&](int i) {
            return i == row ? QByteArrayView(typed) : old->at(i);
        });
    }
    const QModelIndex at = index(row, column);
    Q_EMIT dataChanged(at, at, {Qt::DisplayRole});
}

void CustomerListModel::setColumnText(const std::vector<int>& ascendingRows, int column,
                                      const QString& text) {
    if (column < 0 || column >= kColumns)
        return;
    const QByteArray utf8 = text.toUtf8();
    int first = -1, last = -1;
    for (const int row : ascendingRows) {
        if (row < 0 || row >= rowCount())
            continue;
        // The row is written anew next to the others rewritten; its old bytes stay where they
        // were, as with setCellText.
        std::array<QByteArrayView, kColumns> cells = cellsOfRow(m_rows[size_t(row)]);
        cells[size_t(column)] = utf8;
        char* at = allocate(packedSize(cells));
        packRow(cells, at);
        carryStoredNumbers(m_rows[size_t(row)], at, column);
        m_rows[size_t(row)] = at;
        if (first < 0)
            first = row;
        last = row;
    }
    if (first < 0)
        return;
    rowsChanged();
    if (column == listColumnOf(field::kId) && m_numbers) {
        const auto old = m_numbers;
        std::vector<bool> changed(m_rows.size());
        for (const int row : ascendingRows) {
            if (row >= 0 && row < rowCount())
                changed[size_t(row)] = true;
        }
        m_numbers = RowNumbers::make(int(m_rows.size()), [&](int i) {
            return changed[size_t(i)] ? QByteArrayView(utf8) : old->at(i);
        });
    }
    Q_EMIT dataChanged(index(first, column), index(last, column), {Qt::DisplayRole});
}

size_t CustomerListModel::memoryBytes() const {
    return m_batchBytes + m_batches.capacity() * sizeof(QByteArray) + m_blockBytes +
           m_rows.capacity() * sizeof(const char*) + sortMemoryBytes() +
           (m_stored ? m_stored->memoryBytes() : 0);
}

size_t CustomerListModel::sortMemoryBytes() const {
    return (m_numbers ? m_numbers->memoryBytes() : 0) +
           (m_sortKeys ? m_sortKeys->memoryBytes() : 0);
}

CustomerListSnapshot CustomerListModel::snapshot() const {
    CustomerListSnapshot s;
    s.m_rows = m_rows;
    s.m_batches = m_batches;
    s.m_blocks.assign(m_blocks.begin(), m_blocks.end());
    s.m_numbers = m_numbers;
    s.m_stored = m_stored;
    s.m_titles = m_titles;
    return s;
}

QByteArrayView CustomerListSnapshot::cellUtf8(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return {};
    if (column == listColumnOf(field::kId) && m_numbers)
        return m_numbers->at(row);
    return cellOfRow(m_rows[size_t(row)], column);
}

std::array<QByteArrayView, CustomerListSnapshot::kColumns>
CustomerListSnapshot::rowCells(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    std::array<QByteArrayView, kColumns> cells = cellsOfRow(m_rows[size_t(row)]);
    if (m_numbers)
        cells[size_t(listColumnOf(field::kId))] = m_numbers->at(row);
    return cells;
}

std::array<QByteArrayView, CustomerListSnapshot::kColumns>
CustomerListSnapshot::storedRowCells(int row) const {
    std::array<QByteArrayView, kColumns> cells = rowCells(row);
    if (!m_stored || m_stored->isEmpty() || row < 0 || row >= rowCount())
        return cells;
    for (int c = 1; c < kColumns; ++c) {
        const QByteArrayView stored = m_stored->text(m_rows[size_t(row)], c);
        if (!stored.isEmpty())
            cells[size_t(c)] = stored;
    }
    return cells;
}

QString CustomerListSnapshot::cellText(int row, int column) const {
    return QString::fromUtf8(cellUtf8(row, column));
}

QString CustomerListSnapshot::columnTitle(int column) const {
    return column >= 0 && column < kColumns ? m_titles[size_t(column)] : QString();
}

std::vector<const char*> CustomerListSnapshot::reordered(const std::vector<quint32>& order) const {
    std::vector<const char*> rows(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        rows[i] = order[i] < m_rows.size() ? m_rows[order[i]] : nullptr;
    return rows;
}

CustomerListSnapshot CustomerListSnapshot::of(std::vector<QByteArray> buffers,
                                              std::vector<const char*> rows,
                                              std::shared_ptr<const RowNumbers> numbers,
                                              std::shared_ptr<const StoredNumbers> stored) {
    CustomerListSnapshot s;
    s.m_batches = std::move(buffers);
    s.m_rows = std::move(rows);
    s.m_numbers = std::move(numbers);
    if (stored && !stored->isEmpty())
        s.m_stored = std::move(stored);
    return s;
}

void CustomerListSnapshot::appendRows(const CustomerListSnapshot& from, int first, int end) {
    first = std::clamp(first, 0, from.rowCount());
    end = std::clamp(end, first, from.rowCount());
    m_rows.insert(m_rows.end(), from.m_rows.begin() + first, from.m_rows.begin() + end);
    // Each buffer once: pieces of one chunk come one after the other.
    for (const QByteArray& bytes : from.m_batches) {
        if (m_batches.empty() || m_batches.back().constData() != bytes.constData())
            m_batches.push_back(bytes);
    }
    m_blocks.insert(m_blocks.end(), from.m_blocks.begin(), from.m_blocks.end());
    // Keyed by the rows' bytes, which the other rows' never share: two tables join as they are.
    if (!from.m_stored || from.m_stored->isEmpty() || from.m_stored == m_stored)
        return;
    if (!m_stored || m_stored->isEmpty()) {
        m_stored = from.m_stored;
        return;
    }
    std::vector<StoredNumbers::Move> same;
    for (int r = first; r < end; ++r)
        same.emplace_back(from.m_rows[size_t(r)], from.m_rows[size_t(r)]);
    auto joined = std::make_shared<StoredNumbers>(*m_stored);
    joined->addMoved(*from.m_stored, same);
    m_stored = std::move(joined);
}

CustomerListSnapshot CustomerListSnapshot::packedInOrder() const {
    CustomerListSnapshot packed;
    packed.m_numbers = m_numbers;
    packed.m_titles = m_titles;
    packed.m_rows.resize(m_rows.size());
    // A buffer of exactly the bytes of so many rows at a time: their sizes are read, then the
    // rows copied while they are still in the cache; the buffers side by side on a few threads.
    constexpr size_t kRowsPerBuffer = 4096;
    const size_t buffers = (m_rows.size() + kRowsPerBuffer - 1) / kRowsPerBuffer;
    packed.m_batches.resize(buffers);
    // Rows with stored numbers, by the thread that moved them.
    const bool anyStored = m_stored && !m_stored->isEmpty();
    std::vector<std::vector<StoredNumbers::Move>> moved;
    auto pack = [&](size_t thread, size_t firstBuffer, size_t endBuffer) {
        for (size_t b = firstBuffer; b < endBuffer; ++b) {
            const size_t first = b * kRowsPerBuffer;
            const size_t end = std::min(m_rows.size(), first + kRowsPerBuffer);
            size_t bytes = 0;
            for (size_t r = first; r < end; ++r)
                bytes += blobSize(m_rows[r]);
            QByteArray buffer(qsizetype(bytes), Qt::Uninitialized);
            char* at = buffer.data();
            for (size_t r = first; r < end; ++r) {
                const size_t size = blobSize(m_rows[r]);
                std::memcpy(at, m_rows[r], size);
                if (anyStored && m_stored->holds(m_rows[r]))
                    moved[thread].emplace_back(m_rows[r], at);
                packed.m_rows[r] = at;
                at += size;
            }
            packed.m_batches[b] = std::move(buffer);
        }
    };
    const size_t threads = std::clamp<size_t>(buffers / 16, 1, 4);
    moved.resize(threads);
    std::vector<std::thread> workers;
    const size_t step = (buffers + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t)
        workers.emplace_back(pack, t, std::min(buffers, t * step),
                             std::min(buffers, (t + 1) * step));
    pack(0, 0, std::min(buffers, step));
    for (std::thread& w : workers)
        w.join();
    // The stored numbers go with their rows' new bytes.
    if (anyStored) {
        auto stored = std::make_shared<StoredNumbers>();
        for (const std::vector<StoredNumbers::Move>& moves : moved)
            stored->addMoved(*m_stored, moves);
        if (!stored->isEmpty())
            packed.m_stored = std::move(stored);
    }
    return packed;
}

size_t CustomerListSnapshot::memoryBytes() const {
    return m_rows.capacity() * sizeof(const char*) + m_batches.capacity() * sizeof(QByteArray) +
           m_blocks.capacity() * sizeof(std::shared_ptr<const char[]>);
}

QString listCellCutMark() {
    return QStringLiteral("……（内容太长，列表中只有前 %1 个字；完整的内容请在“修改客户”中查看）")
        .arg(kMaxListCellChars);
}

QByteArrayView listCell(QByteArrayView utf8, QByteArray& scratch) {
    // No more bytes than characters allowed: nothing to count.
    if (utf8.size() <= kMaxListCellChars)
        return utf8;
    qsizetype chars = 0, at = 0;
    for (; at < utf8.size(); ++at) {
        // A character begins at each byte that does not continue one.
        if ((uchar(utf8[at]) & 0xC0) != 0x80 && chars++ == kMaxListCellChars)
            break;
    }
    if (at == utf8.size())
        return utf8;
    static const QByteArray mark = listCellCutMark().toUtf8();
    scratch.resize(at + mark.size());
    std::memcpy(scratch.data(), utf8.data(), size_t(at));
    std::memcpy(scratch.data() + at, mark.constData(), size_t(mark.size()));
    return scratch;
}

bool isCutListCell(const QString& text) {
    static const QString mark = listCellCutMark();
    return text.size() >= kMaxListCellChars && text.endsWith(mark);
}

} // namespace qh
