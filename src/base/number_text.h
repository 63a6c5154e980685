#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace qh {

// Numbers as the program reads and writes them. One scanner reads every number text; what it
// takes around the digits depends on where the text comes from.

// A decimal number in the plain form a search compares with: optional sign, digits with an
// optional fraction ("12." and ".5" count), optional exponent; nothing else, no spaces.
bool parseDecimalNumber(QStringView text, double* value);

// A number as a seller types it into a cell or a file holds it: the plain form, with spaces
// around it, a leading plus, thousands separators (1,234.5) and full-width digits, and an amount's
// money signs: ¥ or ￥ in front, 元 behind, accounting parentheses for a negative one ((12.50) is
// -12.5). Nothing else is a number.
std::optional<double> parseEntryNumber(QStringView text);

// The stored value of a number cell: 0 for a text that is no number.
double storedNumber(QStringView cellText);

// What a number cell shows: the value as the list shows a stored number (formatNumberText: 268,
// 12.5, 0.126), or the text itself when it is no number.
QString displayedNumber(const QString& cellText);

// The number a typed setting starts with ("12.5mm" is 12.5; spaces and tabs before it are
// skipped); 0 when it does not start with one.
double leadingNumber(QStringView text);
// The same, rounded to a whole number (halves away from zero) within the range of int.
int roundedNumber(QStringView text);
// A value rounded so (halves away from zero), within the range of int; 0 for no number.
int roundedInt(double value);

// A row count as typed: the number rounded to a whole number, with what a text that is too large
// or too small for a double means (huge, or nothing).
struct CountNumber {
    bool valid = false; // the text is a number in the typed form
    double value = 0;   // rounded, +inf for a number past the range of a double
};
CountNumber parseCountNumber(QStringView text);

// "%.13g" as printf writes it: how the list shows a stored number.
QString formatNumberText(double value);
// Writes the same into buf (at least 32 bytes) and returns its length.
int formatNumberChars(double value, char* buf, int size);
// The value rounded to the 15 significant digits a spreadsheet keeps of a number (0.1 + 0.2 is
// 0.3); zero and what is not finite as they are.
double spreadsheetDigits(double value);
// The list's text of the value (formatNumberText) reads back as another number than those 15
// digits: a spreadsheet would show more of it than the list does (123456789012.345 is shown as
// 123456789012.3). Never for an amount in cents below 10^11.
bool listTextLosesDigits(double value);
// Rounded to two decimals and padded to exactly two: 0.00, 12.50, 100.13.
QString formatTotalText(double value);

} // namespace qh
