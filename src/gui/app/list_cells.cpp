/*
 * Draws list cells without a focus frame and shows a tooltip only for cut text, measuring with the
 * same style option the cell is painted from.
 */
#include "gui/app/list_cells.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace qh {

void ListCellDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
}

bool ListCellDelegate::isTextCut(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // A copy, because initStyleOption fills in the index's text and font, which the measuring
    // below needs.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty())
        return false;
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // The style draws the text inside this margin on either side and elides what is left over.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // With a margin of 3, a text rectangle 100 wide leaves 94: a text of 95 is cut, one of 94 is
    // not.
    return opt.fontMetrics.horizontalAdvance(opt.text) > textRect.width() - 2 * margin;
}

bool ListCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (isTextCut(option, index)) {
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(),
                           view->viewport(), view->visualRect(index));
    } else {
        // Removes a tip still showing from a cell visited before.
        QToolTip::hideText();
    }
    // Handled either way, so the base class shows no tip of its own.
    return true;
}

} // namespace qh
