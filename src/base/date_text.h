#pragma once

#include <QDate>
#include <QString>
#include <QStringView>

#include <optional>

namespace qh {

// Trade dates as the program reads and writes them. One parser reads every date a seller types
// or a file holds: the grid, the search bar's date boxes and the import read dates alike.

// 2024-03-07, 2024-3-7, 2024/3/7, 2024.3.7, 2024年3月7日, 20240307, with or without a time of day
// after it, digits half- or full-width. The year has four digits ("24-3-7" is no date), and a day
// that does not exist is no date.
std::optional<QDate> parseEntryDate(QStringView text);

// The stored form of a trade date: year without leading zeros, two-digit month and day.
QString formatTradeDate(const QDate& date);

// True when the text is a date in the stored form already: a four-digit year (2024-03-07), or the
// earliest date 100-01-01.
bool isStoredTradeDate(QStringView text);

// A date in another common form, in the stored form; any other text as it is.
QString normalizedTradeDate(const QString& text);

// The stored form of a date cell: a text that is no date gives the earliest date value, 100-01-01.
QString storedTradeDate(const QString& cellText);

} // namespace qh
