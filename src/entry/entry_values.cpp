#include "entry/entry_values.h"

#include "search/search_statement.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdlib>

namespace qh {

namespace {

// Chinese input methods type full-width digits and signs; they mean the same numbers.
QString halfWidth(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E)
            c = QChar(char16_t(u - 0xFEE0));
        else if (u == 0x3000)
            c = QChar(u' ');
    }
    return out;
}

QString trimmedHalfWidth(const QString& text) {
    return halfWidth(text).trimmed();
}

// The number text without what spreadsheets and people add around it: a leading plus and
// thousands separators.
QString plainNumberText(const QString& text) {
    QString t = trimmedHalfWidth(text);
    if (t.startsWith(u'+') && t.size() > 1 && t[1] != u'-' && t[1] != u'+')
        t.remove(0, 1);
    static const QRegularExpression grouped(
        QStringLiteral("^-?[0-9]{1,3}(,[0-9]{3})+(\\.[0-9]*)?([eE][+-]?[0-9]+)?$"));
    if (t.contains(u',') && grouped.match(t).hasMatch())
        t.remove(u',');
    return t;
}

} // namespace

std::optional<QDate> parseEntryDate(const QString& text) {
    const QString t = trimmedHalfWidth(text);
    static const QRegularExpression separated(QStringLiteral(
        "^([0-9]{1,4})\\s*(?:-|/|\\.|年)\\s*([0-9]{1,2})\\s*(?:-|/|\\.|月)\\s*([0-9]{1,2})\\s*日?"
        "(?:(?:\\s+|T)[0-9].*)?$"));
    static const QRegularExpression compact(QStringLiteral("^([0-9]{4})([0-9]{2})([0-9]{2})$"));
    QRegularExpressionMatch m = separated.match(t);
    if (!m.hasMatch())
        m = compact.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString storedTradeDate(const QString& cellText) {
    const std::optional<QDate> date = parseEntryDate(cellText);
    return formatTradeDate(date ? *date : QDate(100, 1, 1));
}

std::optional<double> parseEntryNumber(const QString& text) {
    double v = 0;
    if (!parseDecimalNumber(plainNumberText(text), &v) || !std::isfinite(v))
        return std::nullopt;
    return v + 0.0; // no negative zero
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
    const QString t = plainNumberText(boxText);
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    double v = 0;
    // strtod saturates where toDouble gives up: 1e400 rows is simply too many rows.
    if (number.match(t).hasMatch())
        v = std::strtod(t.toLatin1().constData(), nullptr);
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
    namespace col = entry_column;
    SqlValues v;
    v.reserve(12);
    v.emplace_back(storedTradeDate(row[col::kDate]));
    for (int c = col::kAgent; c <= col::kProduct; ++c)
        v.emplace_back(row[c]);
    v.emplace_back(storedNumber(row[col::kDeduction]));
    v.emplace_back(storedNumber(row[col::kAmount]));
    for (int c = col::kOrder; c <= col::kRemark; ++c)
        v.emplace_back(row[c]);
    return v;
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
