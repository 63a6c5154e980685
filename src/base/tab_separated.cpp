/*
 * Converts between rows of cells and the tab-separated text of the clipboard. parseTabSeparated()
 * walks the text once, collecting a cell, then a row, and undoes the quoting that
 * formatTabSeparated() applies. tabSeparatedRows() takes its cells from a model instead and needs
 * no quoting for separators, since it replaces them with spaces.
 */
#include "base/tab_separated.h"

#include <QAbstractItemModel>

namespace qh {

QList<QStringList> parseTabSeparated(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // True once the cell has content or was quoted; a double quote met after that is plain text.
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
                    // A doubled quote stands for one and does not close the cell: "a""b" in quotes
                    // gives a"b.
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
            // If this fails, nothing read ahead is kept: i still points at the opening quote,
            // which is then added as text. So "ab"c stays as typed, quotes included.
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
            // CR LF is one line end; stepping over the CR alone would make the LF add an empty
            // row.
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
    // Empty text gives no rows, "a" with a line end gives one, and "a" with a TAB gives one row of
    // two cells, the second empty.
    return rows;
}

QString formatTabSeparated(const QList<QStringList>& rows) {
    QString out;
    for (const QStringList& row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += u'\t';
            const QString& cell = row[c];
            // A quote further inside needs no quoting, since the parser takes it as text; a
            // leading one would be read as an opening quote.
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

QString tabSeparatedRows(const QAbstractItemModel& model, const QList<int>& rows,
                         const QList<int>& columns) {
    QStringList lines;
    lines.reserve(rows.size());
    for (int r : rows) {
        QStringList cells;
        cells.reserve(columns.size());
        for (int c : columns) {
            QString text = model.index(r, c).data(Qt::DisplayRole).toString();
            for (QChar& ch : text) {
                if (ch == u'\t' || ch == u'\n' || ch == u'\r')
                    ch = u' ';
            }
            cells << text;
        }
        lines << cells.join(u'\t');
    }
    // Joined, so no line break follows the last row, unlike in formatTabSeparated().
    return lines.join(u'\n');
}

} // namespace qh
