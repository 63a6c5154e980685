/*
 * Decides how a text cell is protected when written to CSV, and undoes such protection on a field
 * that was read. csvTextForm only classifies the UTF-8 bytes and changes nothing, looking past the
 * characters that cleaning will remove. csvShownText works on the field's decoded text.
 */
#include "base/csv_cells.h"

namespace qh {

namespace {

// What the CSV cleaning takes out of a field (see cleanCsvField); a comma stays, as "，".
bool isCleanedAway(char c) {
    return c == '\t' || c == '\r' || c == '\n' || c == '"';
}

bool startsFormula(char c) {
    return c == '=' || c == '+' || c == '-' || c == '@';
}

bool startsFormula(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@';
}

} // namespace

CsvTextForm csvTextForm(QByteArrayView utf8, bool longNumbersAsText) {
    qsizetype i = 0;
    const qsizetype n = utf8.size();
    while (i < n && isCleanedAway(utf8[i]))
        ++i;
    if (i == n)
        return CsvTextForm::Plain;
    qsizetype j = i;
    while (j < n && utf8[j] == '\'')
        ++j;
    while (j < n && isCleanedAway(utf8[j]))
        ++j;
    // A tab before "=1" doesn't hide the formula, and "'=1" is Marked as well, to be written as
    // "''=1".
    if (j < n && startsFormula(utf8[j]) && (j == i || utf8[i] == '\''))
        return CsvTextForm::Marked;
    if (!longNumbersAsText)
        return CsvTextForm::Plain;
    // Digits with cleaned-away characters among them are the digits once cleaned.
    qsizetype digits = 0;
    bool leadingZero = false;
    for (qsizetype k = i; k < n; ++k) {
        const char c = utf8[k];
        if (isCleanedAway(c))
            continue;
        if (c < '0' || c > '9')
            return CsvTextForm::Plain;
        if (digits == 0)
            leadingZero = c == '0';
        ++digits;
    }
    // So "007" is Quoted, while a single "0" and an eleven-digit number without a leading zero
    // stay Plain.
    return digits >= 12 || (digits >= 2 && leadingZero) ? CsvTextForm::Quoted : CsvTextForm::Plain;
}

QString csvShownText(QString field) {
    qsizetype tabs = 0;
    while (tabs < field.size() && field[tabs] == u'\t')
        ++tabs;
    // Tabs go first, so that a wrapped number or a "'" behind them is still recognised below.
    if (tabs > 0)
        field.remove(0, tabs);
    // ="…": a formula whose whole content is one text literal, quotes inside doubled.
    if (field.size() >= 3 && field.startsWith(QLatin1String("=\"")) && field.endsWith(u'"')) {
        QString inner;
        inner.reserve(field.size() - 3);
        bool literal = true;
        // Runs between the outer quotes: ="a""b" gives a"b. The minimum size of 3 keeps one quote
        // from serving as both ends.
        for (qsizetype i = 2; i < field.size() - 1; ++i) {
            if (field[i] != u'"') {
                inner += field[i];
            } else if (i + 1 < field.size() - 1 && field[i + 1] == u'"') {
                inner += u'"';
                ++i;
            } else {
                literal = false; // ="a"&"b": more than a text
                break;
            }
        }
        if (literal)
            return inner;
    }
    if (field.startsWith(u'\'')) {
        qsizetype quotes = 0;
        while (quotes < field.size() && field[quotes] == u'\'')
            ++quotes;
        // Only one "'" comes off, and only before a formula character: "''=1" becomes "'=1", while
        // "'abc" keeps its quote.
        if (quotes < field.size() && startsFormula(field[quotes]))
            field.remove(0, 1);
    }
    return field;
}

} // namespace qh
