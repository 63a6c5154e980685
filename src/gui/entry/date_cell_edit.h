#pragma once

#include <QDate>
#include <QLineEdit>

class QCalendarWidget;

namespace qh {

// The editor of a trade-date cell: a line of text, so that what is typed reaches the cell as it
// was typed and is read like pasted text (a date in another form shows in the grid's own form, a
// text that is no date stays and is marked). The calendar behind the button at its end, or Alt+Down
// and F4, picks a day instead; it changes the text only when a day is picked.
class DateCellEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DateCellEdit(QWidget* parent = nullptr);

    // Opens the calendar on the day the text names, or on today for a text that is no date.
    void showCalendar();
    bool isCalendarShown() const;
    QCalendarWidget* calendar() const { return m_calendar; }

Q_SIGNALS:
    // A day was picked in the calendar: the text is that day, to be kept in the cell.
    void datePicked(const QDate& date);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pick(const QDate& date);

    QWidget* m_popup = nullptr;
    QCalendarWidget* m_calendar = nullptr;
};

} // namespace qh
