/*
 * Shows a frameless line edit whose text can also be filled from a popup calendar. The popup is
 * built on first use and kept for later openings, when its selected day is set again from the
 * current text. Picking a day goes through pick(), which writes the text and then emits
 * datePicked, on which the owner can commit the cell.
 */
#include "gui/entry/date_cell_edit.h"

#include "base/date_text.h"

#include <QAction>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace qh {

DateCellEdit::DateCellEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    QAction* open =
        addAction(QIcon(QStringLiteral(":/icons/calendar.svg")), QLineEdit::TrailingPosition);
    open->setToolTip(QStringLiteral("从日历中选择日期（Alt+↓）"));
    connect(open, &QAction::triggered, this, [this] { showCalendar(); });
}

bool DateCellEdit::isCalendarShown() const {
    return m_popup && m_popup->isVisible();
}

void DateCellEdit::showCalendar() {
    if (!m_popup) {
        // A child of the editor: while the calendar has the keyboard, the grid sees the focus
        // still inside its editor and keeps it open.
        m_popup = new QWidget(this, Qt::Popup);
        auto* layout = new QVBoxLayout(m_popup);
        layout->setContentsMargins(1, 1, 1, 1);
        m_calendar = new QCalendarWidget(m_popup);
        m_calendar->setLocale(QLocale(QLocale::Chinese, QLocale::China));
        m_calendar->setGridVisible(true);
        m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        m_calendar->setMinimumDate(QDate(100, 1, 1));
        layout->addWidget(m_calendar);
        m_popup->installEventFilter(this);
        // clicked covers the mouse and activated the Enter key, so a day can be picked either way.
        connect(m_calendar, &QCalendarWidget::clicked, this, [this](QDate d) { pick(d); });
        connect(m_calendar, &QCalendarWidget::activated, this, [this](QDate d) { pick(d); });
    }
    const std::optional<QDate> shown = parseEntryDate(text());
    m_calendar->setSelectedDate(shown.value_or(QDate::currentDate()));
    m_popup->adjustSize();
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* s = screen()) {
        const QRect room = s->availableGeometry();
        // The popup goes below the editor, or above it when it would pass the screen's bottom.
        // With the editor's top at 1000, a height of 24, a popup of 200 and a bottom of 1079, 1024
        // + 200 is too far, so it starts at 800.
        if (at.y() + m_popup->height() > room.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - m_popup->height());
        // The inner max() keeps the upper limit from falling below the lower one, which std::clamp
        // requires, when the popup is wider than the screen.
        at.setX(std::clamp(at.x(), room.left(),
                           std::max(room.left(), room.right() - m_popup->width())));
    }
    m_popup->move(at);
    m_popup->show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}

void DateCellEdit::pick(const QDate& date) {
    if (!date.isValid())
        return;
    // The text is set before the signal because a receiver reads it from the editor. The signal
    // comes last because its receiver may close this editor.
    setText(formatTradeDate(date));
    if (m_popup)
        m_popup->hide();
    setFocus(Qt::PopupFocusReason);
    Q_EMIT datePicked(date);
}

void DateCellEdit::keyPressEvent(QKeyEvent* event) {
    const bool altDown = event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier);
    if (altDown || event->key() == Qt::Key_F4) {
        showCalendar();
        // Returning here keeps the key from QLineEdit and from the view around it.
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool DateCellEdit::eventFilter(QObject* watched, QEvent* event) {
    // Esc closes the calendar only: the text and the cell's editor stay as they were.
    if (watched == m_popup && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_popup->hide();
        setFocus(Qt::PopupFocusReason);
        // The key counts as handled, so the popup does not process it as well.
        return true;
    }
    return QLineEdit::eventFilter(watched, event);
}

} // namespace qh
