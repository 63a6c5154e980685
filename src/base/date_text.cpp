#include "base/date_text.h"

#include "base/typed_text.h"

#include <algorithm>
#include <charconv>

namespace qh {

namespace {

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Reads 1..maxDigits ASCII digits at pos.
bool readNumber(QStringView t, qsizetype& pos, int maxDigits, int* value) {
    int v = 0, digits = 0;
    while (pos < t.size() && isDigit(t[pos]) && digits < maxDigits) {
        v = v * 10 + (t[pos].unicode() - u'0');
        ++pos;
        ++digits;
    }
    *value = v;
    return digits > 0 && !(pos < t.size() && isDigit(t[pos]));
}

void skipSpaces(QStringView t, qsizetype& pos) {
    while (pos < t.size() && t[pos].isSpace())
        ++pos;
}

} // namespace

std::optional<QDate> parseEntryDate(QStringView text) {
    QString scratch;
    const QStringView t = halfWidthTrimmed(text, scratch);
    // The earliest date, as the program stores a cell that held no date, reads back as itself.
    if (t == u"100-01-01")
        return QDate(100, 1, 1);
    int y = 0, m = 0, d = 0;
    if (t.size() == 8 && std::all_of(t.begin(), t.end(), isDigit)) {
        y = t.left(4).toInt();
        m = t.mid(4, 2).toInt();
        d = t.mid(6, 2).toInt();
    } else {
        qsizetype pos = 0;
        auto separator = [&](char16_t word) {
            skipSpaces(t, pos);
            if (pos >= t.size())
                return false;
            const QChar c = t[pos];
            if (c != u'-' && c != u'/' && c != u'.' && c != QChar(word))
                return false;
            ++pos;
            skipSpaces(t, pos);
            return true;
        };
        // The year is written whole: "24-3-7" would otherwise be the year 24, and a seller who
        // typed it meant no such thing.
        const qsizetype yearStart = pos;
        if (!readNumber(t, pos, 4, &y) || pos - yearStart != 4 || !separator(u'年') ||
            !readNumber(t, pos, 2, &m) || !separator(u'月') || !readNumber(t, pos, 2, &d))
            return std::nullopt;
        qsizetype end = pos;
        skipSpaces(t, pos);
        if (pos < t.size() && t[pos] == QChar(u'日')) {
            end = ++pos;
            skipSpaces(t, pos);
        }
        // A time of day may follow, after spaces or a T.
        if (pos < t.size()) {
            if (pos == end && t[pos] == u'T')
                ++pos;
            else if (pos == end)
                return std::nullopt;
            if (pos >= t.size() || !isDigit(t[pos]))
                return std::nullopt;
        }
    }
    const QDate date(y, m, d);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString formatTradeDate(const QDate& date) {
    // Written by hand: a save formats one date per row, and QString::arg is costly at that rate.
    char buf[24];
    char* p = std::to_chars(buf, buf + 16, date.year()).ptr;
    const int parts[2] = {date.month(), date.day()};
    for (int v : parts) {
        *p++ = '-';
        *p++ = char('0' + v / 10 % 10);
        *p++ = char('0' + v % 10);
    }
    return QString::fromLatin1(buf, p - buf);
}

bool isStoredTradeDate(QStringView t) {
    // A four-digit year, then -MM-DD; or the earliest date, which is what a cell that held no date
    // was stored as. A shorter year is no trade date anyone wrote.
    const qsizetype n = t.size();
    if (n == 9)
        return t == u"100-01-01";
    if (n != 10 || t[n - 3] != u'-' || t[n - 6] != u'-' || t[0] == u'0')
        return false;
    int y = 0;
    for (qsizetype i = 0; i < n - 6; ++i) {
        if (!isDigit(t[i]))
            return false;
        y = y * 10 + (t[i].unicode() - u'0');
    }
    if (!isDigit(t[n - 5]) || !isDigit(t[n - 4]) || !isDigit(t[n - 2]) || !isDigit(t[n - 1]))
        return false;
    const int m = (t[n - 5].unicode() - u'0') * 10 + (t[n - 4].unicode() - u'0');
    const int d = (t[n - 2].unicode() - u'0') * 10 + (t[n - 1].unicode() - u'0');
    return QDate(y, m, d).isValid();
}

QString normalizedTradeDate(const QString& text) {
    if (isStoredTradeDate(text))
        return text;
    if (const std::optional<QDate> d = parseEntryDate(text))
        return formatTradeDate(*d);
    return text;
}

QString storedTradeDate(const QString& cellText) {
    // The grid keeps its dates in the stored form already: shared, not formatted again.
    if (isStoredTradeDate(cellText))
        return cellText;
    const std::optional<QDate> date = parseEntryDate(cellText);
    return formatTradeDate(date ? *date : QDate(100, 1, 1));
}

} // namespace qh
