#include "entry/entry_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qh {

namespace {

bool isFullWidth(char16_t u) {
    return (u >= 0xFF01 && u <= 0xFF5E) || u == 0x3000;
}

// Chinese input methods type full-width digits and signs; they mean the same numbers. Texts
// without them (nearly all) are looked at in place.
QStringView halfWidthTrimmed(const QString& text, QString& scratch) {
    bool wide = false;
    for (QChar c : text) {
        if (isFullWidth(c.unicode())) {
            wide = true;
            break;
        }
    }
    if (!wide)
        return QStringView(text).trimmed();
    scratch = text;
    for (QChar& c : scratch) {
        const char16_t u = c.unicode();
        if (u == 0x3000)
            c = QChar(u' ');
        else if (isFullWidth(u))
            c = QChar(char16_t(u - 0xFEE0));
    }
    return QStringView(scratch).trimmed();
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A number as the cells take it, read by hand: this runs for two cells of every saved row.
struct ScannedNumber {
    bool valid = false;    // the text has the form of a number
    bool overflow = false; // ... but its value does not fit a double
    bool negativeExponent = false;
    double value = 0;
};

ScannedNumber scanNumber(const QString& text) {
    ScannedNumber out;
    QString scratch;
    QStringView t = halfWidthTrimmed(text, scratch);
    if (t.startsWith(u'+') && t.size() > 1 && t[1] != u'-' && t[1] != u'+')
        t = t.mid(1);
    // Only ASCII from here; a copy without thousands separators, which must group by three.
    char buf[80];
    qsizetype n = 0, i = 0;
    const qsizetype len = t.size();
    if (len == 0 || len >= qsizetype(sizeof buf))
        return out;
    if (t[0] == u'-' || t[0] == u'+')
        buf[n++] = char(t[i++].unicode());
    const qsizetype intStart = i;
    bool grouped = false;
    qsizetype run = 0;
    while (i < len && (isDigit(t[i]) || t[i] == u',')) {
        if (t[i] == u',') {
            // 1,234 and 12,345,678: 1 to 3 digits first, then groups of exactly 3.
            if ((!grouped && (run < 1 || run > 3)) || (grouped && run != 3))
                return out;
            grouped = true;
            run = 0;
        } else {
            buf[n++] = char(t[i].unicode());
            ++run;
        }
        ++i;
    }
    if (grouped && run != 3)
        return out;
    const bool intDigits = n > (intStart > 0 ? 1 : 0);
    bool fracDigits = false;
    if (i < len && t[i] == u'.') {
        buf[n++] = '.';
        ++i;
        while (i < len && isDigit(t[i])) {
            buf[n++] = char(t[i++].unicode());
            fracDigits = true;
        }
    }
    if (!intDigits && !fracDigits)
        return out;
    if (i < len && (t[i] == u'e' || t[i] == u'E')) {
        buf[n++] = 'e';
        ++i;
        if (i < len && (t[i] == u'+' || t[i] == u'-')) {
            out.negativeExponent = t[i] == u'-';
            buf[n++] = char(t[i++].unicode());
        }
        if (i >= len || !isDigit(t[i]))
            return out;
        while (i < len && isDigit(t[i]))
            buf[n++] = char(t[i++].unicode());
    }
    if (i != len)
        return out;
    out.valid = true;
    const char* first = buf[0] == '+' ? buf + 1 : buf;
    const std::from_chars_result r = std::from_chars(first, buf + n, out.value);
    out.overflow = r.ec == std::errc::result_out_of_range;
    if (r.ec != std::errc() || r.ptr != buf + n)
        out.value = 0;
    return out;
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

std::optional<QDate> parseEntryDate(const QString& text) {
    QString scratch;
    const QStringView t = halfWidthTrimmed(text, scratch);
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
        if (!readNumber(t, pos, 4, &y) || !separator(u'年') || !readNumber(t, pos, 2, &m) ||
            !separator(u'月') || !readNumber(t, pos, 2, &d))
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

QString storedTradeDate(const QString& cellText) {
    // The grid keeps its dates in the stored form already: shared, not formatted again.
    if (isStoredTradeDate(cellText))
        return cellText;
    const std::optional<QDate> date = parseEntryDate(cellText);
    return formatTradeDate(date ? *date : QDate(100, 1, 1));
}

std::optional<double> parseEntryNumber(const QString& text) {
    const ScannedNumber n = scanNumber(text);
    if (!n.valid || n.overflow || !std::isfinite(n.value))
        return std::nullopt;
    return n.value + 0.0; // no negative zero
}

double storedNumber(const QString& cellText) {
    return parseEntryNumber(cellText).value_or(0.0);
}

QString displayedNumber(const QString& cellText) {
    const std::optional<double> v = parseEntryNumber(cellText);
    if (!v)
        return cellText;
    QString s = QString::number(*v, 'f', 3);
    return s == QStringLiteral("-0.000") ? QStringLiteral("0.000") : s;
}

RowCountChoice parseEntryRowCount(const QString& boxText) {
    const ScannedNumber n = scanNumber(boxText);
    double v = 0;
    // 1e400 rows is simply too many rows; 1e-400 is none.
    if (n.valid)
        v = n.overflow ? (n.negativeExponent ? 0.0 : HUGE_VAL) : n.value;
    v = std::round(v);
    RowCountChoice c;
    if (!(v >= 2)) {
        c.rows = 2;
        c.boxText = QStringLiteral("2");
    } else if (v > kMaxEntryRows) {
        c.rows = kMaxEntryRows;
        c.boxText = QString::number(kMaxEntryRows);
    } else {
        c.rows = int(v);
    }
    return c;
}

SqlValues customerValues(const EntryRow& row) {
    SqlValues v;
    customerValues(row, v);
    return v;
}

void customerValues(const EntryRow& row, SqlValues& v) {
    namespace col = entry_column;
    v.clear();
    v.reserve(13);
    v.emplace_back(storedTradeDate(row[col::kDate]));
    for (int c = col::kAgent; c <= col::kProduct; ++c)
        v.emplace_back(row[c]);
    v.emplace_back(storedNumber(row[col::kDeduction]));
    v.emplace_back(storedNumber(row[col::kAmount]));
    for (int c = col::kOrder; c <= col::kRemark; ++c)
        v.emplace_back(row[c]);
}

bool isStoredTradeDate(QStringView t) {
    // year without leading zeros, then -MM-DD
    const qsizetype n = t.size();
    if (n < 7 || n > 10 || t[n - 3] != u'-' || t[n - 6] != u'-' || t[0] == u'0')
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

QList<QStringList> parseTabSeparated(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool cellStarted = false;
    auto endCell = [&] {
        row.append(cell);
        cell.clear();
        cellStarted = false;
    };
    auto endRow = [&] {
        endCell();
        rows.append(row);
        row.clear();
    };
    while (i < n) {
        const QChar c = text[i];
        if (!cellStarted && c == u'"') {
            // Quoted only when the closing quote ends the cell; otherwise the quote is text.
            qsizetype j = i + 1;
            QString quoted;
            bool closed = false;
            while (j < n) {
                if (text[j] == u'"') {
                    if (j + 1 < n && text[j + 1] == u'"') {
                        quoted += u'"';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                quoted += text[j++];
            }
            if (closed && (j == n || text[j] == u'\t' || text[j] == u'\n' || text[j] == u'\r')) {
                cell = quoted;
                cellStarted = true;
                i = j;
                continue;
            }
        }
        if (c == u'\t') {
            endCell();
            ++i;
        } else if (c == u'\n' || c == u'\r') {
            endRow();
            i += (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
        } else {
            cell += c;
            cellStarted = true;
            ++i;
        }
    }
    // A final line end closes the last line; text after it is one more line.
    if (cellStarted || !row.isEmpty() || (n > 0 && text[n - 1] != u'\n' && text[n - 1] != u'\r'))
        endRow();
    return rows;
}

QString formatTabSeparated(const QList<QStringList>& rows) {
    QString out;
    for (const QStringList& row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += u'\t';
            const QString& cell = row[c];
            if (cell.contains(u'\t') || cell.contains(u'\n') || cell.contains(u'\r') ||
                cell.startsWith(u'"')) {
                QString q = cell;
                q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
                out += u'"' + q + u'"';
            } else {
                out += cell;
            }
        }
        out += u'\n';
    }
    return out;
}

} // namespace qh
