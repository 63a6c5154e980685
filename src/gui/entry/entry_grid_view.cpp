/*
 * Provides a table view that behaves like a spreadsheet, and the delegate that creates and fills
 * its cell editors. Edited text goes from the editor through setModelData() into the model, and
 * the view's closeEditor() then turns the closing hint into a cell move. Copy and paste work on
 * tab-separated text, with paste handing rows and target columns to the model. Column 0 is hidden,
 * so column 1 is the first one the user works in. setGridModel() has to run before the
 * grid-specific actions do anything, as they return early without a model.
 */
#include "gui/entry/entry_grid_view.h"

#include "base/tab_separated.h"
#include "db/customer_database.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_values.h"
#include "gui/entry/date_cell_edit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionHeader>

#include <algorithm>

namespace qh {

namespace {

using Kind = EntryGridModel::ColumnKind;

Kind kindOf(const QModelIndex& index) {
    return EntryGridModel::columnKind(index.column());
}

} // namespace

// ------------------------------------------------------------------ delegate

QWidget* EntryCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    switch (kindOf(index)) {
    case Kind::Date: {
        auto* edit = new DateCellEdit(parent);
        // A day picked in the calendar is kept at once, as if typed and confirmed.
        connect(edit, &DateCellEdit::datePicked, this, [this, edit] {
            // createEditor() is const but these signals are not, hence the casts. The commit must
            // come first, as closing the editor alone would not store the picked day. The close
            // carries no hint, so the current cell stays where it is.
            Q_EMIT const_cast<EntryCellDelegate*>(this)->commitData(edit);
            Q_EMIT const_cast<EntryCellDelegate*>(this)->closeEditor(edit);
        });
        return edit;
    }
    case Kind::PickList: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        // Text typed and confirmed with Enter is not added to the drop-down's own list.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setFrame(false);
        const auto* grid = qobject_cast<const EntryGridModel*>(index.model());
        // With another type of model behind the index the drop-down stays empty but still takes
        // typed text.
        if (grid)
            combo->addItems(grid->pickList(index.column()));
        // A popup of the names that contain what is typed; typed text that is no name stays.
        auto* completer = new QCompleter(combo->model(), combo);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        completer->setFilterMode(Qt::MatchContains);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        combo->setCompleter(completer);
        return combo;
    }
    default: {
        QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(w))
            line->setFrame(false);
        return w;
    }
    }
}

void EntryCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // A date cell is edited as its text, like any other: leaving it untouched leaves it as it was.
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // Sets the text rather than an entry, so a value missing from the pick-list is shown
        // unchanged.
        combo->setEditText(text);
        return;
    }
    // This branch serves the date editor too, since DateCellEdit is a QLineEdit.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(text);
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

// Mirrors setEditorData(): the text is passed on as typed, and what it means is left to the
// model's setData().
void EntryCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        model->setData(index, line->text(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void EntryCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    // Date boxes and drop-downs need their arrow: at least their own height.
    if (kindOf(index) == Kind::Date || kindOf(index) == Kind::PickList) {
        QRect r = option.rect;
        // The editor is centred on the row and may overlap its neighbours. For a row 24 high with
        // its top at 100 and an editor that wants 30, the centre is 111, so the top becomes 96 and
        // the height 30. setTop() keeps the bottom edge and so changes the height, which is why
        // setHeight() follows.
        const int h = std::max(r.height(), editor->sizeHint().height());
        r.setTop(r.center().y() - h / 2);
        r.setHeight(h);
        editor->setGeometry(r);
    }
}

void EntryCellDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Both colours are set because a selected cell is drawn with HighlightedText, where Text has
    // no effect.
    if (index.data(EntryGridModel::UnreadableRole).toBool()) {
        option->palette.setColor(QPalette::Text, Qt::red);
        option->palette.setColor(QPalette::HighlightedText, QColor(255, 200, 200));
    }
}

// ------------------------------------------------------------------ view

EntryGridView::EntryGridView(QWidget* parent) : QTableView(parent) {
    // The view does not take ownership of a delegate; the parent given here is what deletes it.
    setItemDelegate(new EntryCellDelegate(this));
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // With this on, Tab arrives in keyPressEvent() instead of moving the focus to the next widget.
    setTabKeyNavigation(true);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 10);
    rows->setDefaultAlignment(Qt::AlignCenter);
    rows->setMinimumWidth(48);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(true);
    // The corner is the grid's header cell (0, 0): "行号" or "ID".
    if (auto* corner = findChild<QAbstractButton*>()) {
        m_corner = corner;
        // The filter lets eventFilter() paint the corner without a button class of its own.
        corner->installEventFilter(this);
    }
}

// model must not be null. setModel() comes before the column calls because the header has no
// sections to hide or resize until then.
void EntryGridView::setGridModel(EntryGridModel* model) {
    m_grid = model;
    setModel(model);
    setColumnHidden(0, true);
    for (int c = 1; c < model->columnCount(); ++c)
        horizontalHeader()->resizeSection(c, EntryGridModel::columnWidth(c));
    connect(model, &QAbstractItemModel::headerDataChanged, this,
            [this](Qt::Orientation o, int first, int) {
                // Section 0 is hidden, so the header's own repaint does not show its new text; the
                // corner has to be told.
                if (o == Qt::Horizontal && first == 0 && m_corner)
                    m_corner->update();
            });
}

bool EntryGridView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_corner && event->type() == QEvent::Paint && m_grid) {
        // Drawn as a header section with the corner text, like the column titles beside it.
        auto* button = static_cast<QAbstractButton*>(watched);
        QPainter painter(button);
        QStyleOptionHeader opt;
        opt.initFrom(button);
        opt.state |= QStyle::State_Raised | QStyle::State_Enabled;
        opt.rect = button->rect();
        opt.position = QStyleOptionHeader::OnlyOneSection;
        opt.text = m_grid->cornerText();
        opt.textAlignment = Qt::AlignCenter;
        style()->drawControl(QStyle::CE_Header, &opt, &painter, button);
        // Stops the button's own painting, which would draw over the text.
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

void EntryGridView::moveCurrent(int rowStep, int columnStep) {
    if (!m_grid)
        return;
    // A valid current cell also means there is at least one row, which the clamp below needs: with
    // none its upper limit would be -1.
    QModelIndex at = currentIndex();
    if (!at.isValid())
        return;
    const int row = std::clamp(at.row() + rowStep, 0, m_grid->rowCount() - 1);
    int column = at.column() + columnStep;
    int r = row;
    // Tab walks on to the next row's first field at the end of a row, as spreadsheets do.
    if (column >= m_grid->columnCount()) {
        // With 5 columns, a step right from column 4 gives 5 and lands in column 1 of the next
        // row. On the last row it lands in column 1 of that same row.
        column = 1;
        r = std::min(row + 1, m_grid->rowCount() - 1);
    } else if (column < 1) {
        column = m_grid->columnCount() - 1;
        r = std::max(row - 1, 0);
    }
    const QModelIndex next = m_grid->index(r, column);
    setCurrentIndex(next);
    scrollTo(next);
}

void EntryGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // The delegate asks for the next cell's editor on Tab; a spreadsheet only moves there.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    // The hint does not say whether Shift was held, so the keyboard state is asked.
    const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    switch (hint) {
    case QAbstractItemDelegate::EditNextItem:
        moveCurrent(0, 1);
        break;
    case QAbstractItemDelegate::EditPreviousItem:
        moveCurrent(0, -1);
        break;
    // The delegate sends this hint when Enter confirms an edit. Esc sends another one, which falls
    // to the default and leaves the current cell in place.
    case QAbstractItemDelegate::SubmitModelCache:
        moveCurrent(shift ? -1 : 1, 0);
        break;
    default:
        break;
    }
}

void EntryGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // An invalid index leaves m_lastColumn alone, so pasteText() still knows the column after the
    // current cell is gone.
    if (current.isValid() && current.column() >= 1)
        m_lastColumn = current.column();
}

void EntryGridView::commitEditing() {
    if (state() != QAbstractItemView::EditingState)
        return;
    if (QWidget* editor = indexWidget(currentIndex())) {
        // Commits before closing, or the typed text would be lost. The base class's closeEditor()
        // is called by name so that the current cell does not move.
        commitData(editor);
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void EntryGridView::keyPressEvent(QKeyEvent* event) {
    // While an editor is open these shortcuts are skipped, so that Delete or Ctrl+V cannot act on
    // whole cells in the middle of typing.
    if (state() != QAbstractItemView::EditingState) {
        if (event->matches(QKeySequence::Copy)) {
            QApplication::clipboard()->setText(selectedCellsText());
            return;
        }
        if (event->matches(QKeySequence::Paste)) {
            pasteText(QApplication::clipboard()->text());
            return;
        }
        switch (event->key()) {
        case Qt::Key_Delete:
            clearSelectedCells();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            moveCurrent(event->modifiers() & Qt::ShiftModifier ? -1 : 1, 0);
            return;
        case Qt::Key_Tab:
            moveCurrent(0, 1);
            return;
        case Qt::Key_Backtab:
            moveCurrent(0, -1);
            return;
        default:
            break;
        }
    }
    // Other keys go to the base class, which among other things opens an editor when a character
    // is typed.
    QTableView::keyPressEvent(event);
}

QString EntryGridView::selectedCellsText() const {
    if (!m_grid)
        return {};
    const QModelIndexList cells = selectionModel()->selectedIndexes();
    if (cells.isEmpty())
        return {};
    // The limits start inverted so that the first cell replaces them. If only cells of the hidden
    // column are selected, bottom stays -1 and the result is empty.
    int top = m_grid->rowCount(), bottom = -1, left = m_grid->columnCount(), right = -1;
    for (const QModelIndex& i : cells) {
        if (i.column() == 0)
            continue;
        top = std::min(top, i.row());
        bottom = std::max(bottom, i.row());
        left = std::min(left, i.column());
        right = std::max(right, i.column());
    }
    if (bottom < 0)
        return {};
    // Filled with empty texts first, so unselected cells inside the rectangle copy as blanks.
    // Selecting only (2, 3) and (4, 5) gives 3 lines of 3 values, two of them filled.
    QList<QStringList> rows(bottom - top + 1, QStringList(right - left + 1));
    for (const QModelIndex& i : cells) {
        if (i.column() > 0)
            rows[i.row() - top][i.column() - left] = m_grid->cellText(i.row(), i.column());
    }
    return formatTabSeparated(rows);
}

// Rows copied from the main list start with its running number (序号) before the twelve fields:
// pasted at the first field they would put every value one column off.
static bool isListCopy(const QList<QStringList>& lines) {
    // One line that does not fit makes the whole block count as ordinary text. The size is tested
    // first, so line[0] exists when it is read; the comma then runs the conversion before its
    // result in number is tested.
    for (const QStringList& line : lines) {
        bool number = false;
        if (line.size() != field::kCount || (line[0].toLongLong(&number), !number))
            return false;
    }
    return true;
}

// Finds the target columns, lets the owner add rows, writes through the model, then selects the
// block and reports the counts. Text without lines, or with a title row alone, ends early without
// calling pasteDone.
void EntryGridView::pasteText(const QString& text) {
    if (!m_grid)
        return;
    QList<QStringList> lines = parseTabSeparated(text);
    if (lines.isEmpty())
        return;
    // From the current cell on; into an empty grid (every row saved) from the column last
    // worked in.
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : 0;
    const int column = current.isValid() && current.column() >= 1 ? current.column() : m_lastColumn;
    std::vector<int> fields;
    if (const std::optional<std::vector<int>> header =
            EntryGridModel::headerFields(lines.front())) {
        // A block copied with its header row: each column goes under its own title, and the
        // titles are no customer.
        fields = *header;
        lines.removeFirst();
        if (lines.isEmpty())
            return;
    } else {
        // The running number is dropped only for a paste at the first field; further right the
        // lines are taken as they are.
        if (column == 1 && isListCopy(lines)) {
            for (QStringList& line : lines)
                line.removeFirst();
        }
        // Value k of a line goes to fields[k]. Starting at column 3 of 13 the list is 3 to 12, and
        // it ends at the grid's last column.
        for (int c = column; c < m_grid->columnCount(); ++c)
            fields.push_back(c);
    }
    // Five lines pasted at row 8 need 13 rows, so a grid of 10 asks its owner to grow. This must
    // happen before pasteFields() writes.
    const int needed = row + int(lines.size());
    if (needed > m_grid->rowCount() && pasteRowsNeeded)
        pasteRowsNeeded(needed);
    const int written = m_grid->pasteFields(row, fields, lines);
    // The pasted block stays selected, as a spreadsheet shows what it pasted.
    if (written > 0) {
        int widest = 0;
        for (const QStringList& l : lines)
            widest = std::max(widest, int(l.size()));
        int left = m_grid->columnCount(), right = 0;
        // Only columns that some line had a value for count, and entries below 1 are passed over.
        // Titles may come in any order, so the smallest and largest are searched: 4, -1, 2 selects
        // columns 2 to 4, including 3.
        for (int k = 0; k < std::min(widest, int(fields.size())); ++k) {
            if (fields[size_t(k)] >= 1) {
                left = std::min(left, fields[size_t(k)]);
                right = std::max(right, fields[size_t(k)]);
            }
        }
        if (right >= left) {
            // Done before select(), because setting the current cell changes the selection itself.
            if (!current.isValid())
                setCurrentIndex(m_grid->index(row, left));
            selectionModel()->select(
                QItemSelection(m_grid->index(row, left), m_grid->index(row + written - 1, right)),
                QItemSelectionModel::ClearAndSelect);
        }
    }
    // Also called when nothing was written, so the owner can report lines that found no place.
    if (pasteDone)
        pasteDone(written, int(lines.size()) - written);
}

void EntryGridView::clearSelectedCells() {
    if (m_grid)
        m_grid->clearCells(selectionModel()->selectedIndexes());
}

} // namespace qh
