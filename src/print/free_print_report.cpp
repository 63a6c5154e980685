/*
 * Builds the table for a free print from the dialog's choices and the staging grid. A blank
 * template supplies five rows and one narrow column; the build inserts a column per ticked entry,
 * fills in title, header and data, then sets page, lines and fonts. The order counts: the row
 * total behind the borders is read after the data rows are appended, and the optional fit to
 * content comes last, once texts, fonts and page settings are in place.
 */
#include "print/free_print_report.h"

#include "base/number_text.h"
#include "print/report_fit.h"
#include "print/report_layout.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace qh {

ReportTable freePrintTemplate() {
    ReportTable t(5, 1);
    const int heights[5] = {25, 25, 153, 25, 59};
    for (int r = 1; r <= 5; ++r)
        t.setRowHeight(r, 1, heights[r - 1]);
    t.setColumnWidth(1, 1, 1);
    t.setDefaultFormat({QStringLiteral("宋体"), 40, 0, 1});
    PrintSettings s;
    s.leftMargin = s.topMargin = s.rightMargin = s.bottomMargin = 230;
    s.pageNumberPosition = 0;
    s.zoom = 100;
    // The template's own paper was Letter; every print sets a paper of its own.
    s.paper = 0;
    s.orientation = 0;
    t.setPageSettings(s);
    return t;
}

ReportTable buildFreePrintTable(const FreePrintChoices& choices, const StagingGrid& source,
                                const QPageSize& printerPaper) {
    const int n = int(choices.sourceColumns.size());

    // Title font: name and size from "name,size"; without a size the default size stays.
    QString fontName = QStringLiteral("黑体");
    QString fontSize = QStringLiteral("22");
    if (!choices.titleFont.isEmpty()) {
        const QStringList parts = choices.titleFont.split(u',');
        fontName = parts.value(0).trimmed();
        if (parts.size() > 1)
            fontSize = parts[1];
    }

    ReportTable t = freePrintTemplate();

    // The spacer stays column 1, so source entry j (from 0) lands in table column j + 2.
    t.insertColumns(1, n);
    t.merge({3, 2, 1, n});
    t.setCellText(3, 2, choices.title);
    t.setFontStyle({3, 2, 1, 1}, FontBold);
    t.setAlignment({3, 2, 1, n}, 5);

    // The sum leaves out the spacer: 序号 and three other columns give 120 + 3 * 265 = 915, to be
    // compared with the printable width below.
    long long totalWidth = 0;
    for (int j = 1; j <= n; ++j) {
        const QString& title = choices.titles.at(j - 1);
        t.setCellText(5, j + 1, title);
        const int width = title == QStringLiteral("序号") ? 120 : 265;
        t.setColumnWidth(j + 1, 1, width);
        totalWidth += width;
    }

    // Grid row 0 is not printed as data, so four grid rows give d = 3; the max keeps an empty grid
    // from giving -1.
    const int d = std::max(source.rowCount() - 1, 0);
    const int rowHeight = roundedNumber(choices.rowHeight);
    t.setRowHeight(5, 1, rowHeight);
    t.reserveRows(5 + d);
    std::vector<QByteArrayView> cells(static_cast<size_t>(n));
    for (int k = 1; k <= d; ++k) {
        t.appendRows(1);
        const int last = t.rowCount();
        t.setRowHeight(last, 1, rowHeight);
        for (int j = 0; j < n; ++j)
            cells[size_t(j)] = source.cellUtf8(k, choices.sourceColumns[size_t(j)]);
        t.setRowTextsUtf8(last, 2, cells.data(), n);
    }

    t.setColumnWidth(1, 1, 1);
    // A copy: the changes below reach the table only through setPageSettings.
    PrintSettings s = t.pageSettings();
    s.paper = choices.paper;
    s.orientation = choices.orientation;
    s.leftMargin = 50;
    s.topMargin = 0;
    s.rightMargin = 50;
    s.bottomMargin = 100;
    s.pageNumberPosition = 5;
    if (!choices.rowsPerPage.isEmpty())
        s.rowsPerPage = roundedNumber(choices.rowsPerPage);
    // Measured on the page the user chose, so a table is only ever scaled down to fit.
    if (double(totalWidth) > pageGeometryFor(s, printerPaper).printableWidth())
        s.zoom = -1;
    t.setPageSettings(s);

    t.setRepeatingRows(5);

    const int rows = t.rowCount();
    const int cols = t.columnCount();
    // The block starts at row 5, so rows - 4 equals d + 1, the header and the data. Style 0 draws
    // no lines.
    switch (choices.lineStyle) {
    case 1:
        t.setBorders({5, 2, rows - 4, cols}, 63);
        break;
    case 2:
        t.setBorders({5, 2, 1, cols}, 15);
        t.setBorders({5, 2, rows - 4, cols}, 15);
        break;
    case 3:
        t.setBorders({5, 2, rows - 4, cols}, 31);
        break;
    case 4:
        t.setBorders({5, 2, 1, cols}, 63);
        t.setBorders({6, 2, d, cols}, 47);
        break;
    default:
        break;
    }

    t.setFontName({3, 1, 1, cols}, fontName);
    // The typed title size is multiplied by 5: 22 becomes 110.
    t.setFontHeight({3, 1, 1, cols}, roundedInt(leadingNumber(fontSize) * 5));

    if (!choices.fontSize.isEmpty())
        t.setFontHeight({5, 2, d + 1, n}, roundedNumber(choices.fontSize));
    t.setAlignment({5, 2, d + 1, n}, 5);

    if (choices.autoRowHeight || choices.contentWidths) {
        ContentFit fit;
        fit.cells = {5, 2, d + 1, n};
        fit.rowHeights = choices.autoRowHeight;
        fit.columnWidths = choices.contentWidths;
        // The typed row height becomes the lower limit for fitted rows.
        fit.minRowHeight = rowHeight;
        t.setContentFit(fit);
        fitReportToPage(t, pageGeometryFor(t.pageSettings(), printerPaper));
    }
    return t;
}

} // namespace qh
