#pragma once

#include "entry/entry_state.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace qh {

// The entry grid's cells: the only store of the rows being entered until they are saved. Model
// row r is the grid's data row r + 1; the grid's header row is the horizontal header (its cell 0
// the corner, "行号" or "ID"), and grid column 0 — the row number or the record id — is shown as
// the vertical header, so it stays in view while the fields scroll. Cells keep the text they were
// given or typed; number cells only show it as the list shows the stored number.
class EntryGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class ColumnKind { Fixed, Date, PickList, Text, Number };
    // True for a date or number cell whose text the save would not read as one (it would store
    // 100-01-01 or 0): the grid marks it before it is saved.
    static constexpr int UnreadableRole = Qt::UserRole + 1;
    static ColumnKind columnKind(int column);
    // The pick-list columns, in the order of the lists: agents, products, statuses.
    static constexpr std::array<int, 3> kPickListColumns = {field::kAgent, field::kProduct,
                                                            field::kStatus};
    static QString headerText(int column); // columns 1..12
    static int columnWidth(int column);    // columns 1..12

    explicit EntryGridModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Header cell (0, 0).
    void setCornerText(const QString& text);
    QString cornerText() const { return m_corner; }

    // Data rows (the grid's row count less the header row). Rows that stay keep their cells,
    // added rows are empty, rows beyond the new end are dropped.
    void setDataRowCount(int rows);
    // New rows, typed or imported: every text in them is still to be saved.
    void setRows(std::vector<EntryRow> rows);
    // Rows as the database holds them (Edit mode): the grid remembers the texts it was filled
    // with, so that a save writes only the fields whose text was changed since.
    void setFilledRows(std::vector<EntryRow> rows);
    bool remembersFill() const { return m_remembersFill; }
    // The texts the rows were filled with, shared like sharedRows (empty without a fill).
    QList<EntryRow> sharedFilledRows() const { return m_filled; }
    const EntryRow& row(int dataRow) const { return m_rows[dataRow]; }
    // Copies of count rows from first on (QString shares its text, so this is cheap).
    std::vector<EntryRow> rows(int first, int count) const;
    // Every row at once, shared rather than copied: the grid copies its rows only when it is
    // changed while someone (a save) still holds them.
    QList<EntryRow> sharedRows() const { return m_rows; }

    // The fields of a row (bit f for field f, 1..12) that hold what is not saved: those whose
    // text differs from what the row was filled with, or, without a fill, those holding any text.
    static quint32 changedFields(const EntryRow& row, const EntryRow* filled);
    quint32 changedFields(int dataRow) const;
    // How many of the first `rows` data rows hold anything that is not saved.
    int unsavedRowCount(int rows) const;

    // The date and number cells a save of the first `rows` data rows would write although they
    // are no date or number (they would be stored as 100-01-01 or 0): only rows with a customer
    // name, only fields the save writes.
    struct UnreadableCells {
        int dates = 0;
        int numbers = 0;
        int firstRow = -1; // the first of them, row by row
        int firstColumn = -1;
    };
    UnreadableCells unreadableCellsToSave(int rows) const;

    QString cellText(int dataRow, int column) const;
    void setCellText(int dataRow, int column, const QString& text);

    // Removes the given data rows (ascending, no repeats): in a few contiguous blocks, highest
    // first, or in one reset when they are scattered. The removed rows are handed back, in no
    // particular order, so that a caller can free a hundred thousand of them off this thread.
    std::vector<EntryRow> removeDataRows(const std::vector<int>& ascendingRows);

    // The first n data rows show their cells centred (and, in Add mode, numbers 1..n in column 0).
    void setCentredRows(int n);
    void numberRows(int n);

    // While a save writes the rows, nothing in them changes: an edit made then would be lost
    // with the saved row it was made in.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }

    void setPickList(int column, const QStringList& names);
    QStringList pickList(int column) const;

    // Empties the cells (column 0 is kept).
    void clearCells(const QModelIndexList& cells);

    // Writes the lines from (dataRow, column) on, one line per row, cells to the right; cells
    // past the last column are dropped. Rows past the end are only written when the grid has
    // grown to hold them (the caller decides). Returns the number of rows written.
    int pasteCells(int dataRow, int column, const QList<QStringList>& lines);
    // The same with each pasted column going to the field given for it (-1: left out).
    int pasteFields(int dataRow, const std::vector<int>& fieldOfColumn,
                    const QList<QStringList>& lines);

    // When the cells of a pasted first line are column titles (客户姓名, 联系电话, … in any order,
    // 序号 and empty cells among them), the field each column goes to (-1 for none): the line is a
    // header, not a customer. Nothing when it is an ordinary line.
    static std::optional<std::vector<int>> headerFields(const QStringList& line);

    // The text a cell of the column keeps for the given one: a date in another common form is
    // kept in the grid's own year-month-day.
    static QString normalizedCellText(int column, const QString& text);

private:
    // False for a date or number cell whose text the save would not read as one.
    static bool readable(int column, const QString& text);

    QList<EntryRow> m_rows;
    // With a fill: the texts each row was filled with, row for row beside m_rows.
    QList<EntryRow> m_filled;
    bool m_remembersFill = false;
    QString m_corner;
    int m_centredRows = 0;
    bool m_readOnly = false;
    std::array<QStringList, field::kCount> m_pickLists;
};

} // namespace qh
