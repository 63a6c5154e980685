#pragma once

#include <QList>
#include <QString>
#include <QStyledItemDelegate>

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

} // namespace qh
