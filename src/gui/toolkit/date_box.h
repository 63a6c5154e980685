#pragma once

#include <QDateEdit>

namespace qh {

// A date box of the search bar. It reaches back to 100-01-01, the earliest trade date the
// database can hold (Qt's own floor of 1752 would keep older records out of every date range),
// and a date can be typed whole: with the box's text selected, typing 2024-01-01 (or 2024-1-1,
// 2024/1/1, 20240101) gives that date. Qt's own editing takes a digit at a time into the
// section under the cursor, so typing over the whole text loses the year.
class DateBox : public QDateEdit {
    Q_OBJECT
public:
    explicit DateBox(QWidget* parent = nullptr);

    // The date a typed text stands for (read as every date the program is given), or an invalid
    // date.
    static QDate parseTypedDate(const QString& text);
    // True while a date typed whole is still being typed (not yet taken).
    bool isTypingWholeDate() const { return m_typing; }

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool wholeTextSelected() const;
    void showTyped();
    // Takes the typed date if it is one the box accepts; otherwise the box shows its date again.
    void finishTyping();

    bool m_typing = false;
    QString m_typed;
};

} // namespace qh
