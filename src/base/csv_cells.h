#pragma once

#include <QByteArrayView>
#include <QString>

namespace qh {

// How a text cell goes into a CSV file so that a spreadsheet opening it shows the text and
// nothing else, and how the import reads such a cell back.

// What a text cell is written as (its characters cleaned as every CSV field is):
//   Plain  as it is;
//   Marked with a "'" in front: a text that starts with = + - or @ once cleaned, which a
//          spreadsheet would run as a formula (a text that starts with "'" and then one of those
//          gets one more, so that the import's taking one off gives it back as it was);
//   Quoted as ="…", when asked for: a long number (digits only, twelve or more of them, or
//          more than one with a leading zero: order numbers, phone numbers, codes), which a
//          spreadsheet would show as 2.2269370164412E+18 or without its leading zeros.
enum class CsvTextForm : unsigned char { Plain, Marked, Quoted };
CsvTextForm csvTextForm(QByteArrayView utf8, bool longNumbersAsText);

// A field of a CSV file as a spreadsheet would show it: tabs in front (how shop platforms keep a
// long number from becoming one) taken off, ="…" (the other way they do it) unwrapped to its text,
// and the "'" that Marked puts in front taken off again.
QString csvShownText(QString field);
// The same in place; a field that starts otherwise (nearly all) is only looked at.
inline void showCsvText(QString& field) {
    // at(), not front(): a look must not detach the text from the one it was copied from.
    const QChar first = field.isEmpty() ? QChar() : field.at(0);
    if (first == u'\t' || first == u'=' || first == u'\'')
        field = csvShownText(std::move(field));
}

} // namespace qh
