#pragma once

#include "db/customer_database.h"
#include "entry/entry_state.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qh {

// A trade date as a seller may type or paste it: 2024-03-07, 2024-3-7, 2024/3/7, 2024.3.7,
// 2024年3月7日, 20240307, with or without a time of day after it, digits half- or full-width.
std::optional<QDate> parseEntryDate(const QString& text);

// The stored form of a date cell: formatTradeDate of the parsed date; a text that is no date
// gives the earliest date value, 100-01-01.
QString storedTradeDate(const QString& cellText);

// A number cell's value: decimal with optional sign, fraction and exponent; spaces around it,
// a leading plus, thousands separators (1,234.5) and full-width digits are accepted. Nothing
// else is a number.
std::optional<double> parseEntryNumber(const QString& text);

// The stored value of a number cell: 0 for a text that is no number.
double storedNumber(const QString& cellText);

// What a number cell shows: the value with 3 decimals, or the text itself when it is no number.
QString displayedNumber(const QString& cellText);

// The row count the box asks for: the number rounded to the nearest whole number (a text that
// is no number counts as 0), at least 2 and at most kMaxEntryRows. boxText is set when the box
// is to show another text than it does (the limit that was applied).
struct RowCountChoice {
    int rows = 2;
    std::optional<QString> boxText;
};
RowCountChoice parseEntryRowCount(const QString& boxText);

// The values one grid row is written with, in the column order of the save's statements:
// ttime, kf, bh, xm, dh, dz, cpname, x1, x2, kddh, zt, bs. Written into values (emptied first),
// so a save of many rows reuses one vector.
void customerValues(const EntryRow& row, SqlValues& values);
SqlValues customerValues(const EntryRow& row);

// True when the text is a date in the stored form already (2024-03-07, 100-01-01).
bool isStoredTradeDate(QStringView text);

// Tab-separated text as spreadsheets put it on the clipboard: lines end in LF or CR LF (a final
// line end is not a line), cells are separated by TAB, and a cell that starts with a double quote
// is quoted (it may then hold TABs, line ends and "" for a quote).
QList<QStringList> parseTabSeparated(const QString& text);
QString formatTabSeparated(const QList<QStringList>& rows);

} // namespace qh
