#pragma once

#include <QList>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace qh {

class EntryGridModel;

// Edits a cell by its column's kind: a date as typed text with a calendar beside it, a drop-down
// of the column's pick-list that takes any text, or a line of text.
class EntryCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The entry grid as a seller's spreadsheet: typing on a cell edits it, Enter goes down and Tab
// right (an edit is kept on the way), Delete empties the selected cells, Ctrl+C copies them as
// tab-separated text and Ctrl+V pastes such text from the current cell on.
class EntryGridView : public QTableView {
    Q_OBJECT
public:
    explicit EntryGridView(QWidget* parent = nullptr);
    void setGridModel(EntryGridModel* model);
    EntryGridModel* gridModel() const { return m_grid; }

    // The selected cells as tab-separated text: their bounding rectangle, one line per row.
    QString selectedCellsText() const;
    // Pastes text from the current cell on. The grid asks pasteRowsNeeded first when the
    // lines reach past its last row, so the owner can let it grow.
    void pasteText(const QString& text);
    void clearSelectedCells();
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }
    // Keeps what the open editor holds and closes it: a button clicked while a cell is still
    // being typed into works on what was typed.
    void commitEditing();

    // Called with the number of data rows a paste needs, when more than the grid has; returns
    // the number of rows the grid has afterwards.
    std::function<int(int rowsNeeded)> pasteRowsNeeded;
    // Told how many pasted lines found no row.
    std::function<void(int written, int dropped)> pasteDone;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveCurrent(int rowStep, int columnStep);

    EntryGridModel* m_grid = nullptr;
    QWidget* m_corner = nullptr;
    // The column last worked in: a paste into a grid whose rows were all saved starts there.
    int m_lastColumn = 1;
};

} // namespace qh
