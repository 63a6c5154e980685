#include "gui/toolkit/date_box.h"

#include "base/date_text.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace qh {

namespace {

bool isDateCharacter(QChar c) {
    return c.isDigit() || c == u'-' || c == u'/' || c == u'.';
}

} // namespace

DateBox::DateBox(QWidget* parent) : QDateEdit(parent) {
    setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    setCalendarPopup(true);
    setMinimumDate(QDate(100, 1, 1));
}

QDate DateBox::parseTypedDate(const QString& text) {
    return parseEntryDate(text).value_or(QDate());
}

QValidator::State DateBox::validate(QString& input, int& pos) const {
    // Part of a date being typed whole is neither a date nor to be corrected into one yet.
    if (m_typing)
        return QValidator::Intermediate;
    return QDateEdit::validate(input, pos);
}

void DateBox::fixup(QString& input) const {
    if (!m_typing)
        QDateEdit::fixup(input);
}

bool DateBox::wholeTextSelected() const {
    const QLineEdit* edit = lineEdit();
    return edit->hasSelectedText() && edit->selectedText() == edit->text();
}

void DateBox::showTyped() {
    // Shown without the box reading it: a part of a date is no date, and the box would put its
    // own text back.
    const QSignalBlocker block(lineEdit());
    lineEdit()->setText(m_typed);
    lineEdit()->setCursorPosition(int(m_typed.size()));
}

void DateBox::finishTyping() {
    if (!m_typing)
        return;
    m_typing = false;
    const QDate typed = parseTypedDate(m_typed);
    m_typed.clear();
    if (typed.isValid() && typed >= minimumDate() && typed <= maximumDate())
        setDate(typed);
    // setDate leaves the text alone when the date did not change.
    const QSignalBlocker block(lineEdit());
    lineEdit()->setText(textFromDateTime(dateTime()));
}

void DateBox::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const bool plain = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    const bool dateCharacter = plain && text.size() == 1 && isDateCharacter(text[0]);
    if (!m_typing) {
        if (dateCharacter && text[0].isDigit() && wholeTextSelected()) {
            m_typing = true;
            m_typed = text;
            showTyped();
            event->accept();
            return;
        }
        QDateEdit::keyPressEvent(event);
        return;
    }
    if (dateCharacter) {
        m_typed += text;
        showTyped();
        // A full year-month-day is taken at once, as if the box had been left.
        static const QRegularExpression complete(QStringLiteral("^\\d{4}[-/.]\\d{2}[-/.]\\d{2}$"));
        if (complete.match(m_typed).hasMatch())
            finishTyping();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace && plain) {
        m_typed.chop(1);
        showTyped();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        m_typed.clear(); // not a date: the box shows its date again
        finishTyping();
        event->accept();
        return;
    }
    // Any other key (Enter, Tab, arrows) first takes what was typed, then does its own work.
    finishTyping();
    QDateEdit::keyPressEvent(event);
}

void DateBox::focusOutEvent(QFocusEvent* event) {
    finishTyping();
    QDateEdit::focusOutEvent(event);
}

void DateBox::mousePressEvent(QMouseEvent* event) {
    finishTyping();
    QDateEdit::mousePressEvent(event);
}

void DateBox::wheelEvent(QWheelEvent* event) {
    finishTyping();
    QDateEdit::wheelEvent(event);
}

} // namespace qh
