/*
 * Measures a report's cell texts to settle its column widths, zoom and row heights, and stores
 * them in the table. fitReportToPage runs the steps in that order, because the zoom depends on the
 * total width and the line breaks depend on each column's width. contentColumnWidths computes
 * without changing the table, while fitRowHeights writes each height as it goes. Both walk down
 * the rows through RowFonts, which keeps the glyph advances of a row's cells until a format break
 * is passed.
 */
#include "print/report_fit.h"

#include "print/cell_text.h"

#include <algorithm>
#include <cmath>

namespace qh {

namespace {

// Widths are judged on this many rows at most, taken evenly through the report.
constexpr int kWidthSampleRows = 20000;
// The share of a column's texts that its wanted width shows on one line.
constexpr double kWantedShare = 0.9;

// The fonts of one row's cells, looked up again only where a format may change.
class RowFonts {
public:
    RowFonts(const ReportTable& table, int firstColumn, int lastColumn)
        : m_table(table), m_first(firstColumn), m_breaks(table.formatBreaks()),
          m_cells(size_t(lastColumn - firstColumn + 1)) {}

    // advances stays null for a font height of 0 or less, and both fitting passes skip such a
    // cell.
    struct Cell {
        GlyphAdvances* advances = nullptr;
        int height = 0;
    };

    // The fonts of row r; rows are asked for in ascending order.
    const std::vector<Cell>& at(int r) {
        // Sampled rows may jump over several breaks at once; they are all passed here and cost one
        // lookup. The cursor never moves back, so an earlier row asked for later would get the
        // wrong fonts.
        while (m_next < m_breaks.size() && m_breaks[m_next] <= r) {
            ++m_next;
            m_stale = true;
        }
        if (m_stale) {
            for (size_t i = 0; i < m_cells.size(); ++i) {
                const CellFormat f = m_table.cellFormat(r, m_first + int(i));
                m_cells[i].height = f.fontHeight;
                m_cells[i].advances =
                    f.fontHeight > 0
                        ? &glyphAdvancesFor(reportFont(f.fontName, f.fontHeight, f.fontStyle))
                        : nullptr;
            }
            m_stale = false;
        }
        // The same vector is refilled for later rows, so a caller must finish with one row before
        // asking for the next.
        return m_cells;
    }

private:
    const ReportTable& m_table;
    int m_first;
    std::vector<int> m_breaks;
    size_t m_next = 0;
    // True at first, so the first row asked for is looked up even when no break lies at or above
    // it.
    bool m_stale = true;
    std::vector<Cell> m_cells;
};

bool inMerge(const ReportTable& table, int row, int column) {
    return !table.mergedRanges().empty() && table.mergedRangeAt(row, column);
}

} // namespace

std::vector<int> contentColumnWidths(const ReportTable& table, double printableWidth) {
    const ContentFit& fit = table.contentFit();
    const int first = std::max(fit.cells.column, 1);
    const int last = std::min(fit.cells.lastColumn(), table.columnCount());
    const int header = std::max(fit.cells.row, 1);
    const int lastRow = std::min(fit.cells.lastRow(), table.rowCount());
    if (first > last || header > lastRow)
        return {};
    const size_t columns = size_t(last - first + 1);

    // The rows judged: the header, then data rows evenly through the report.
    std::vector<int> rows{header};
    const int data = lastRow - header;
    // Rounded up so the sample stays within its limit: 50000 data rows give a step of 3 and 16667
    // rows judged.
    const int step = std::max(1, (data + kWidthSampleRows - 1) / kWidthSampleRows);
    for (int r = header + 1; r <= lastRow; r += step)
        rows.push_back(r);

    std::vector<double> headerWidth(columns, 0), widestPiece(columns, 0);
    std::vector<std::vector<double>> naturals(columns);
    RowFonts fonts(table, first, last);
    std::u32string chars;
    for (int r : rows) {
        const std::vector<RowFonts::Cell>& cells = fonts.at(r);
        for (size_t i = 0; i < columns; ++i) {
            const int c = first + int(i);
            // A merged text belongs to its whole range, so it must not widen a single column.
            if (!cells[i].advances || inMerge(table, r, c))
                continue;
            decodeUtf8(table.cellUtf8(r, c), chars);
            const TextExtent e = measureTextExtent(chars, *cells[i].advances);
            if (r == header) {
                headerWidth[i] = e.natural;
            } else {
                naturals[i].push_back(e.natural);
                widestPiece[i] = std::max(widestPiece[i], e.widestPiece);
            }
        }
    }

    std::vector<double> wanted(columns), least(columns);
    double wantedSum = 0, leastSum = 0;
    for (size_t i = 0; i < columns; ++i) {
        std::vector<double>& v = naturals[i];
        double share = 0;
        if (!v.empty()) {
            // Index of the smallest width that covers the share: for 10 texts it is 8, the ninth
            // narrowest; for one text it is 0.
            const size_t k = std::min(v.size() - 1, size_t(std::ceil(kWantedShare * v.size())) - 1);
            std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
            share = v[k];
        }
        // Room for one character at least, so an empty column stays a column.
        const double body = std::max({headerWidth[i], share, 1.0});
        wanted[i] = body + 2 * kCellPaddingX;
        // Capped at the wanted width, since one long word among the widest tenth can exceed it.
        // The cap also keeps wanted minus least from going negative when the room is shared.
        least[i] =
            std::min(wanted[i], std::max(headerWidth[i], widestPiece[i]) + 2 * kCellPaddingX);
        wantedSum += wanted[i];
        leastSum += least[i];
    }

    std::vector<double> widths(columns);
    for (size_t i = 0; i < columns; ++i) {
        // With least widths 100 and 100, wanted 300 and 200, and room for 350, half of each
        // difference is granted: 200 and 150. That branch cannot divide by zero, as the wanted sum
        // lies above the room and the least sum below it.
        if (wantedSum <= printableWidth)
            widths[i] = wanted[i] * printableWidth / wantedSum;
        else if (leastSum < printableWidth)
            widths[i] = least[i] + (wanted[i] - least[i]) * (printableWidth - leastSum) /
                                       (wantedSum - leastSum);
        else
            widths[i] = least[i]; // too wide even so: the report is scaled to the sheet
    }
    // Whole units that add up to no more than the room: the remainder goes to the widest column.
    std::vector<int> out(columns);
    long long sum = 0;
    for (size_t i = 0; i < columns; ++i) {
        out[i] = std::max(1, int(std::floor(widths[i])));
        sum += out[i];
    }
    // Three widths of 33.3 in a room of 100 floor to 99, and the first of the equally wide columns
    // becomes 34.
    if (leastSum < printableWidth) {
        const size_t widest = size_t(std::max_element(out.begin(), out.end()) - out.begin());
        out[widest] += std::max(0, int(std::floor(printableWidth)) - int(sum));
    }
    return out;
}

void fitRowHeights(ReportTable& table) {
    const ContentFit& fit = table.contentFit();
    const int first = std::max(fit.cells.column, 1);
    const int last = std::min(fit.cells.lastColumn(), table.columnCount());
    const int firstRow = std::max(fit.cells.row, 1);
    const int lastRow = std::min(fit.cells.lastRow(), table.rowCount());
    if (first > last)
        return;
    const size_t columns = size_t(last - first + 1);
    std::vector<double> room(columns);
    for (size_t i = 0; i < columns; ++i)
        room[i] = std::max(table.columnWidth(first + int(i)) - 2 * kCellPaddingX, 1.0);
    RowFonts fonts(table, first, last);
    std::u32string chars;
    std::vector<TextLine> lines;
    for (int r = firstRow; r <= lastRow; ++r) {
        const std::vector<RowFonts::Cell>& cells = fonts.at(r);
        // A row with no measurable text keeps this height.
        double need = fit.minRowHeight;
        for (size_t i = 0; i < columns; ++i) {
            const int c = first + int(i);
            if (!cells[i].advances)
                continue;
            const QByteArrayView utf8 = table.cellUtf8(r, c);
            if (utf8.isEmpty() || inMerge(table, r, c))
                continue;
            decodeUtf8(utf8, chars);
            breakTextLines(chars, *cells[i].advances, room[i], lines);
            need = std::max(need, double(lines.size()) * cells[i].height + 2 * kCellPaddingY);
        }
        // The tiny subtraction stops floating-point noise just above a whole number from adding a
        // unit.
        table.setRowHeight(r, 1, int(std::ceil(need - 1e-9)));
    }
}

void fitReportToPage(ReportTable& table, const PageGeometry& page) {
    const ContentFit& fit = table.contentFit();
    if (fit.columnWidths) {
        // The room the sheet leaves the fitted columns beside the others (the spacer column).
        double room = page.printableWidth();
        for (int c = 1; c <= table.columnCount(); ++c) {
            if (c < fit.cells.column || c > fit.cells.lastColumn())
                room -= table.columnWidth(c);
        }
        const std::vector<int> widths = contentColumnWidths(table, room);
        for (size_t i = 0; i < widths.size(); ++i)
            table.setColumnWidth(fit.cells.column + int(i), 1, widths[i]);
    }
    // Zoom -1 makes paginateReport derive the scale: columns 2500 wide on a printable 2000 give
    // 0.8. A set percentage such as 80 is kept when the columns fit.
    PrintSettings s = table.pageSettings();
    if (columnsWiderThanPage(table, page))
        s.zoom = -1;
    else if (s.zoom == -1)
        s.zoom = 100;
    table.setPageSettings(s);
    if (fit.rowHeights)
        fitRowHeights(table);
}

} // namespace qh
