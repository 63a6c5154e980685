#pragma once

#include "base/result.h"
#include "print/report_table.h"

#include <QFont>
#include <QPageLayout>
#include <QPageSize>

#include <functional>
#include <vector>

class QIODevice;
class QPainter;

namespace qh {

// The sheet a report is laid out on: paper, orientation and margins (0.1 mm).
struct PageGeometry {
    QPageSize paper{QPageSize::A4};
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    int leftMargin = 0;
    int topMargin = 0;
    int rightMargin = 0;
    int bottomMargin = 0;

    // The sheet as it lies, in 0.1 mm.
    double width() const;
    double height() const;
    double printableWidth() const { return width() - leftMargin - rightMargin; }
    double printableHeight() const { return height() - topMargin - bottomMargin; }
    // The whole sheet without margins, for devices: the report places everything itself.
    QPageLayout deviceLayout() const;

    bool operator==(const PageGeometry&) const = default;
};

// Paper codes 1..8 through the Windows paper numbers they have always meant (8, 9, 11, 12, 13,
// 15, 93, 94), so B4 and B5 are the JIS sizes; any other code is the printer's own paper.
QPageSize paperForCode(int code, const QPageSize& printerPaper);
PageGeometry pageGeometryFor(const PrintSettings& settings, const QPageSize& printerPaper);

// True when all columns together are wider than the page leaves room for.
bool columnsWiderThanPage(const ReportTable& table, const PageGeometry& page);

// Which body rows each page holds, and the scale everything is drawn at.
struct ReportPagination {
    double scale = 1.0;
    std::vector<int> firstRows; // first body row (from 1) of each page
    int endRow = 1;             // one past the last row
    // When the rows per page asked for did not fit every page: what was asked, and the fewest and
    // most rows the pages that ran out of room took instead. All 0 when every page held them.
    int askedRowsPerPage = 0;
    int fewestFitting = 0;
    int mostFitting = 0;

    int pageCount() const { return int(firstRows.size()); }
    int pageFirstRow(int page) const { return firstRows[size_t(page)]; }
    int pageEndRow(int page) const {
        return page + 1 < pageCount() ? firstRows[size_t(page) + 1] : endRow;
    }
};

// Every page starts with the repeating rows. Body rows are added below them while they fit, up to
// the rows per page r when r > 0; a page that cannot hold r rows holds those that fit, so every row
// reaches paper whole. A page always holds at least one body row, however tall, so a report always
// comes to an end.
ReportPagination paginateReport(const ReportTable& table, const PageGeometry& page);

// Draws one page (from 0). The painter's unit is 0.1 mm and its origin the sheet's top-left
// corner, on whatever device: screen, printer, PDF or image.
void paintReportPage(QPainter& painter, const ReportTable& table, const PageGeometry& page,
                     const ReportPagination& pages, int pageIndex);

// The whole report as a PDF; progress(done, total) may stop it by returning false.
WriteResult writeReportPdf(QIODevice& out, const ReportTable& table, const PageGeometry& page,
                           const ReportPagination& pages, const QString& title,
                           const std::function<bool(int, int)>& progress = {});
// The same, replacing fileName only when every page was written.
WriteResult saveReportPdf(const QString& fileName, const ReportTable& table,
                          const PageGeometry& page, const ReportPagination& pages,
                          const QString& title, const std::function<bool(int, int)>& progress = {});

// Fonts of a report: height is the font's height in 0.1 mm, as a pixel size on a painter whose
// unit is 0.1 mm (point sizes would follow each device's resolution). 宋体 and 黑体, which reports
// name, are given WenQuanYi's faces where the system has no font of that name.
QFont reportFont(const QString& name, int height, int style);
void installReportFontSubstitutes();

} // namespace qh
