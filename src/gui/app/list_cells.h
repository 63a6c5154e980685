#pragma once

#include <QList>
#include <QString>
#include <QStyledItemDelegate>

class QAbstractItemModel;

namespace qh {

// How the main list draws its cells: rows are selected whole, so a focus frame around one cell
// only distracts; a cell whose text is cut shows the whole text as its tooltip.
class ListCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Whether the cell's text is wider than the room it is drawn in.
    bool isTextCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The cells of the given rows and columns as a spreadsheet takes them from the clipboard: cells
// separated by tabs, rows by line breaks. Tabs and line breaks inside a cell become spaces, so
// every row stays one line and every cell one field.
QString tabSeparatedRows(const QAbstractItemModel& model, const QList<int>& rows,
                         const QList<int>& columns);

} // namespace qh
