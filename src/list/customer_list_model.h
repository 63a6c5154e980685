#pragma once

#include "base/customer_fields.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qh {

// A list cell holds at most this many characters of a field (a spreadsheet cell's own limit): a
// text of millions written by another program would hold up the window for minutes. The rest stays
// in the book; the cell then ends with listCellCutMark(), and the Edit window reads the record
// whole.
inline constexpr qsizetype kMaxListCellChars = 32767;
QString listCellCutMark();
// The cell as the list keeps it: the text itself, or its first kMaxListCellChars characters and
// the mark, made in scratch.
QByteArrayView listCell(QByteArrayView utf8, QByteArray& scratch);
// A text the list cut short (as a list cell decoded).
bool isCutListCell(const QString& text);

// Rows packed for the hand-over from a loading task to the list: each row is a header of its 14
// cells' lengths (a byte each where they are short, as nearly all are) followed by the cells'
// UTF-8 bytes.
class RowBatch {
public:
    // The hidden record id, then the running number and the fields (customer_fields.h).
    static constexpr int kColumns = field::kCount + 1;
    // The longest text of a double in its shortest exact form ("-2.2250738585072014e-308").
    static constexpr int kStoredTextBytes = 24;
    // A number cell whose text in the list rounds the number stored (listTextLosesDigits): the
    // stored one's text, for the row that begins at byte rowAt of bytes().
    struct StoredCell {
        qsizetype rowAt = 0;
        quint8 column = 0;
        quint8 length = 0;
        char text[kStoredTextBytes];
    };
    // stored: by list column, such texts of the row's number cells (empty where the list's text
    // is enough), or none.
    void appendRow(const std::array<QByteArrayView, kColumns>& cells,
                   const std::array<QByteArrayView, kColumns>* stored = nullptr);
    // Calls fn with the cells of each row, in order.
    void
    forEachRow(const std::function<void(const std::array<QByteArrayView, kColumns>&)>& fn) const;
    int rowCount() const { return m_rows; }
    bool isEmpty() const { return m_rows == 0; }
    const QByteArray& bytes() const { return m_bytes; }
    const std::vector<StoredCell>& storedCells() const { return m_stored; }
    void clear() {
        m_bytes.clear();
        m_stored.clear();
        m_rows = 0;
    }
    // Gives back the unused capacity before the hand-over: the list keeps these very bytes.
    void squeeze() { m_bytes.squeeze(); }
    void reserve(qsizetype bytes) { m_bytes.reserve(bytes); }

private:
    QByteArray m_bytes;
    std::vector<StoredCell> m_stored;
    int m_rows = 0;
};

// Beside a list's rows, the stored numbers of the few rows whose number cells show fewer digits
// than a spreadsheet keeps (listTextLosesDigits): a workbook's cells take them from here, while
// every other row costs nothing more. Keyed by where a row's bytes lie, which a sort or a new
// position never changes and no other row of the same list ever takes: a row rewritten (an edit)
// lies elsewhere, so it never meets a text it no longer shows.
class StoredNumbers {
public:
    // A row's bytes where they were, and where the same row lies now.
    using Move = std::pair<const char*, const char*>;

    bool isEmpty() const { return m_cells.empty(); }
    // The row has a stored number.
    bool holds(const char* row) const;
    // The stored number's text of the cell, or empty when the list's own text is it.
    QByteArrayView text(const char* row, int column) const;
    // The cells of batch's rows, whose bytes (the batch's own, shared) begin at base.
    void addBatch(const RowBatch& batch, const char* base);
    // Those of the rows of other that moved, for them where they are now, but for column
    // skipped.
    void addMoved(const StoredNumbers& other, const std::vector<Move>& moves, int skipped = -1);
    size_t memoryBytes() const { return m_cells.capacity() * sizeof(Cell); }

private:
    struct Cell {
        const char* row = nullptr;
        quint8 column = 0;
        quint8 length = 0;
        char text[RowBatch::kStoredTextBytes];
    };
    // Sorted after rows added from sorted at on.
    void sortFrom(size_t sorted);

    std::vector<Cell> m_cells; // by row, then column
};

// The running numbers (序号) of the rows as the list shows them after it was sorted in memory,
// one fixed-width slot per row position. Never changed once made: a change makes a new one, so a
// snapshot keeps reading the numbers it was taken with.
class RowNumbers {
public:
    // 1, 2, 3 … rows.
    static std::shared_ptr<const RowNumbers> counting(int rows);
    // count texts, the i-th from text(i).
    static std::shared_ptr<const RowNumbers> make(int count,
                                                  const std::function<QByteArrayView(int)>& text);

    int size() const { return m_size; }
    QByteArrayView at(int position) const;
    size_t memoryBytes() const { return m_text.capacity(); }
    // Made by counting(): position i holds i + 1.
    bool isCounting() const { return m_counting; }

private:
    bool m_counting = false;
    int m_width = 1;
    int m_size = 0;
    std::vector<char> m_text;
};

struct ColumnSortKeys;
struct ListOrder;

// Lets go of buffers a few at a time on a pool thread: handing hundreds of megabytes back to the
// system in one go holds up the page faults of every other thread, the window's included.
// thenReturnMemory: the memory freed is handed back to the system once they are gone.
void releaseGradually(std::vector<QByteArray> buffers, bool thenReturnMemory = false);

// The list's rows and titles at one moment. It shares the list's bytes instead of copying them,
// and whatever the list does afterwards (a new load, an edit, a removal) leaves it as it was: the
// list only ever appends to its buffers and never rewrites bytes a row already points at.
class CustomerListSnapshot {
public:
    static constexpr int kColumns = RowBatch::kColumns;

    int rowCount() const { return int(m_rows.size()); }
    QByteArrayView cellUtf8(int row, int column) const;
    // Every cell of a row at once (cheaper than one at a time); empty views outside the rows.
    std::array<QByteArrayView, kColumns> rowCells(int row) const;
    // The same, with the stored number in place of a number cell's text where that rounds it
    // (see StoredNumbers): what a workbook's cells hold.
    std::array<QByteArrayView, kColumns> storedRowCells(int row) const;
    QString cellText(int row, int column) const;
    QString columnTitle(int column) const;
    // What the snapshot holds beyond the bytes it shares with the list.
    size_t memoryBytes() const;
    // The running numbers the list shows instead of those its rows were read with, if any.
    const std::shared_ptr<const RowNumbers>& rowNumbers() const { return m_numbers; }
    // The rows in another order (order[i]: the row that goes to position i), for
    // CustomerListModel::applyOrder to take as they are.
    std::vector<const char*> reordered(const std::vector<quint32>& order) const;
    // Rows read and put in order beside a list: the buffers they are packed in (RowBatch's
    // bytes, shared) and the rows in order, each the start of one in those buffers.
    // stored: the stored numbers of rows in those buffers, if any.
    static CustomerListSnapshot of(std::vector<QByteArray> buffers, std::vector<const char*> rows,
                                   std::shared_ptr<const RowNumbers> numbers,
                                   std::shared_ptr<const StoredNumbers> stored = {});
    // Rows [first, end) of from after this one's, sharing their bytes (not their running
    // numbers, which only a list's own snapshot has).
    void appendRows(const CustomerListSnapshot& from, int first, int end);
    // The same rows copied into buffers of their own, one after the other in their order: rows
    // read in one order and put in another are then read through in the list's order as they
    // lie in memory.
    CustomerListSnapshot packedInOrder() const;

private:
    friend class CustomerListModel;
    std::vector<const char*> m_rows;
    std::vector<QByteArray> m_batches;
    std::vector<std::shared_ptr<const char[]>> m_blocks;
    std::shared_ptr<const RowNumbers> m_numbers;
    std::shared_ptr<const StoredNumbers> m_stored;
    std::array<QString, kColumns> m_titles;
};

// The main customer list: 14 columns, column 0 the hidden record id, 1 the running number, then
// the record's fields as displayed. Texts are kept as UTF-8 in the batches' own buffers, which the
// list shares instead of copying, so a list of a million records costs little more than its text
// and appending a batch on the window's thread touches no fresh memory.
class CustomerListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = RowBatch::kColumns;

    explicit CustomerListModel(QObject* parent = nullptr);
    ~CustomerListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Titles of columns 1..13 (column 0 keeps "id").
    void setColumnTitles(const std::array<QString, 13>& titles);
    QString columnTitle(int column) const;

    void appendBatch(const RowBatch& batch);
    void clearRows();
    void removeRowAt(int row);
    // Tells the views to read the list afresh; no row moves, so the layout version stays. A view
    // drops its selection with it, which for many scattered selected rows is several times
    // cheaper than clearing the selection (that repaints every range).
    void refreshViews();
    // Takes the given rows out (ascending, each once) in one pass, announced as one reset: taking
    // them out one by one shifts the rest once per row, and the view lays itself out each time.
    void removeRowsAt(const std::vector<int>& ascendingRows);

    // Changes whenever rows may have moved to other indices (cleared or taken out; appending
    // moves none), so that a row index read earlier can be trusted while it is unchanged.
    quint64 layoutVersion() const { return m_layoutVersion; }

    // The given rows' cells packed into one batch: a copy other threads may read while the list
    // goes on changing. Rows out of range are left out.
    RowBatch copyRows(const QList<int>& rows) const;

    QString cellText(int row, int column) const;
    QByteArrayView cellUtf8(int row, int column) const;
    void setCellText(int row, int column, const QString& text);
    // The same text into one column of many rows (ascending), announced as one change.
    void setColumnText(const std::vector<int>& ascendingRows, int column, const QString& text);

    // Bytes held for the rows: text blocks plus the row index, and what a sort keeps.
    size_t memoryBytes() const;
    // What the last sort keeps beside the rows: its keys and the running numbers.
    size_t sortMemoryBytes() const;

    CustomerListSnapshot snapshot() const;

    // Changes with every change of the rows, their order or their texts: a sort worked out on a
    // snapshot applies only while it is unchanged.
    quint64 contentVersion() const { return m_contentVersion; }
    // The keys of the last sort, in the list's order, while no row has changed since.
    std::shared_ptr<const ColumnSortKeys> sortKeys() const { return m_sortKeys; }
    // Puts the rows in the given order (order.rows[i] is the position of the row that goes to
    // position i), numbers them 1, 2, 3 … and keeps the order's keys for the next sort.
    void applyOrder(ListOrder order);
    // Replaces the rows by those of rows (read and put in order beside the list), numbered 1, 2,
    // 3 … and with the keys of the sort that ordered them, if any. Where the list's rows are
    // the first of the new ones (shown while the rest was read), they stay and the rest is
    // inserted after them, so that a view keeps its place; else the list is reset.
    void takeRows(CustomerListSnapshot rows, std::shared_ptr<const ColumnSortKeys> keys = {});

    static int columnWidth(int column);
    static Qt::Alignment columnAlignment(int column);

private:
    char* allocate(size_t size);
    const char* store(const char* blob, size_t size);
    // A change of rows or texts: the sort's keys no longer hold.
    void rowsChanged();
    // The stored numbers of row from go with its rewritten bytes at to, but for a column
    // written anew.
    void carryStoredNumbers(const char* from, const char* to, int rewrittenColumn);
    // The stored numbers, to be changed here: shared with no snapshot.
    StoredNumbers& ownStoredNumbers();
    // Lets go of every row and buffer (off this thread when they are many), without a word to
    // the views.
    void releaseRows();

    std::vector<const char*> m_rows;
    // Buffers of appended batches, shared with (and filled by) whoever built them; never changed.
    std::vector<QByteArray> m_batches;
    size_t m_batchBytes = 0;
    // Rows rewritten by setCellText; shared with snapshots, which keep them alive.
    std::vector<std::shared_ptr<char[]>> m_blocks;
    size_t m_blockBytes = 0;
    char* m_cursor = nullptr;
    size_t m_left = 0;
    std::array<QString, kColumns> m_titles;
    quint64 m_layoutVersion = 0;
    quint64 m_contentVersion = 0;
    // Set by a sort: the running numbers in the sorted order, the keys it sorted by.
    std::shared_ptr<const RowNumbers> m_numbers;
    std::shared_ptr<const ColumnSortKeys> m_sortKeys;
    // The stored numbers of the few rows whose texts round them; none for most lists.
    std::shared_ptr<const StoredNumbers> m_stored;
};

} // namespace qh
