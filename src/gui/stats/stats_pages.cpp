/*
 * Splits a printout into pages and paints them on a paged device, which the PDF export sets up as
 * an A4 writer. Measuring and painting go through the same helpers: the chart's pixel size gives
 * its height on paper, that height gives the table's top, and the top gives the number of rows
 * that fit. The row counts of the pages are settled before anything is drawn, because each footer
 * names the total. No state is kept between calls, so measurements match the painted pages only
 * for the same printout and page size.
 */
#include "gui/stats/stats_pages.h"

#include "base/safe_file.h"
#include "gui/stats/stats_chart.h"
#include "print/report_layout.h"

#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>

namespace qh {

namespace {

// Lengths in 0.1 mm, as every report of the program lays out its pages.
constexpr double kTitleHeight = 90;
constexpr double kScopeHeight = 70;
constexpr double kGap = 40;
constexpr double kFooterHeight = 70;
constexpr int kTitleFont = 60;
constexpr int kTextFont = 34;

// The share of the width of each column: the group, then the five figures; with the weeks' days
// as a seventh column.
constexpr double kColumnShares[] = {0.30, 0.12, 0.145, 0.16, 0.11, 0.145};
constexpr double kWeekColumnShares[] = {0.19, 0.09, 0.12, 0.14, 0.09, 0.12, 0.25};

// Measuring and drawing share these options; with others the picture's proportions could differ
// from the room reserved for it.
StatsChartOptions paperChart() {
    StatsChartOptions options;
    options.paper = true;
    return options;
}

QSize chartPixels(const StatsTable& table) {
    return StatsChartView::pictureSize(table, paperChart());
}

// The limit is four fifths of the picture's width: 576 for 720 pixels. A time chart, 540 high,
// shares the page with the table; 17 bars at 30 pixels plus 70 make 580 and take it alone.
bool chartHasFirstPage(const StatsPrintout& p) {
    if (!p.chart)
        return false;
    const QSize px = chartPixels(*p.chart);
    return px.height() > px.width() * 4 / 5;
}

// The chart takes the full width unless that makes it higher than its room. On a page of 1800 by
// 2670, a picture of 720 by 540 becomes 1350 high, below the cap of 1468.5 that leaves space for
// rows.
double chartHeight(const StatsPrintout& p, double width, double height) {
    if (!p.chart)
        return 0;
    const QSize px = chartPixels(*p.chart);
    const double aspect = double(px.height()) / double(px.width());
    const double room = chartHasFirstPage(p)
                            ? height - kFooterHeight - kTitleHeight - kScopeHeight - kGap
                            : height * 0.55;
    return std::min(width * aspect, room);
}

// More than six cells select the week columns, and cells past the seventh are not drawn. The font
// is set first because the cutting of long texts measures with the painter's current font.
void drawRow(QPainter& painter, const QStringList& cells, double top, double width, bool bold,
             bool ruleAbove) {
    painter.setFont(reportFont(QStringLiteral("宋体"), kTextFont, bold ? FontBold : 0));
    double left = 0;
    const bool week = cells.size() > 6;
    for (int c = 0; c < cells.size() && c < 7; ++c) {
        const double w = width * (week ? kWeekColumnShares[c] : kColumnShares[c]);
        const QRectF cell(left + 12, top, w - 24, kStatsRowHeight);
        const int align = (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
        painter.drawText(
            cell, align,
            painter.fontMetrics().elidedText(cells[c], Qt::ElideRight, int(cell.width())));
        left += w;
    }
    QPen pen(QColor(0x99, 0x99, 0x99));
    pen.setWidthF(ruleAbove ? 4 : 2);
    painter.setPen(pen);
    if (ruleAbove)
        painter.drawLine(QPointF(0, top), QPointF(width, top));
    painter.drawLine(QPointF(0, top + kStatsRowHeight), QPointF(width, top + kStatsRowHeight));
    // Text is drawn with the pen too, so the grey of the rules must not carry over to the next row
    // or the footer.
    painter.setPen(Qt::black);
}

} // namespace

double statsChartScale(const StatsPrintout& p, double width, double height) {
    if (!p.chart)
        return 0;
    return chartHeight(p, width, height) / chartPixels(*p.chart).height();
}

double statsTableTop(const StatsPrintout& p, double width, double height, int page) {
    if (page > 0)
        return 0;
    // Starting the table at its own bottom line leaves negative room, so statsPageRows gives this
    // page 0 rows.
    if (chartHasFirstPage(p))
        return statsTableBottom(height);
    return kTitleHeight + kScopeHeight + chartHeight(p, width, height) + kGap;
}

double statsTableBottom(double height) {
    return height - kFooterHeight;
}

// Without a chart, a page 2670 high has its table top at 200 and bottom at 2600: less the header,
// 2338 remain, which is 37 rows. Later pages start at 0 and hold 40, so 100 rows fall as 37, 40,
// 23. The loop runs once even without rows, so there is always a page.
QList<int> statsPageRows(const StatsPrintout& p, double width, double height) {
    QList<int> pages;
    const int body = std::max(0, int(p.rows.size()) - 1);
    int done = 0;
    do {
        const double top = statsTableTop(p, width, height, int(pages.size()));
        // Below the header, which every page repeats.
        const double room = statsTableBottom(height) - top - kStatsRowHeight;
        // A page after the first takes one row at least, so the pages come to an end.
        const int fit = std::max(room >= kStatsRowHeight ? int(room / kStatsRowHeight) : 0,
                                 pages.isEmpty() ? 0 : 1);
        const int take = std::min(fit, body - done);
        pages << take;
        done += take;
    } while (done < body);
    return pages;
}

bool paintStatsPages(QPagedPaintDevice& device, const StatsPrintout& p) {
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const double dpi = device.logicalDpiX();
    // An inch has 254 tenths of a millimetre; at 600 dpi one unit is about 2.36 device pixels. The
    // page size is divided by the same factor that scales the painter.
    const double unit = dpi / 254.0;
    painter.scale(unit, unit);
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = device.width() / unit;
    const double height = device.height() / unit;
    const QList<int> pages = statsPageRows(p, width, height);

    // Row 0 is the header, repeated separately; this index runs on across the pages.
    int row = 1;
    for (int page = 0; page < pages.size(); ++page) {
        if (page > 0 && !device.newPage()) {
            painter.end();
            return false;
        }
        double top = statsTableTop(p, width, height, page);
        if (page == 0) {
            painter.setFont(reportFont(QStringLiteral("黑体"), kTitleFont, FontBold));
            painter.drawText(QRectF(0, 0, width, kTitleHeight), Qt::AlignCenter, p.title);
            painter.setFont(reportFont(QStringLiteral("宋体"), kTextFont, 0));
            painter.drawText(QRectF(0, kTitleHeight, width, kScopeHeight), Qt::AlignCenter,
                             p.scope);
            const double h = chartHeight(p, width, height);
            if (h > 0) {
                const QSize px = chartPixels(*p.chart);
                // When the height was capped, the width shrinks with it and the picture is
                // centred: 990 high at 720 by 540 gives 1320 wide.
                const double w = h * px.width() / px.height();
                StatsChartView::drawPicture(
                    painter, *p.chart, QRectF((width - w) / 2, kTitleHeight + kScopeHeight, w, h),
                    {}, paperChart());
            }
        }
        // A first page that the chart fills holds no part of the table.
        if (!p.rows.isEmpty() && !(page == 0 && chartHasFirstPage(p))) {
            drawRow(painter, p.rows.first(), top, width, true, true);
            top += kStatsRowHeight;
        }
        for (int k = 0; k < pages[page] && row < p.rows.size(); ++k, ++row) {
            const bool total = row == p.rows.size() - 1;
            drawRow(painter, p.rows[row], top, width, total, total);
            top += kStatsRowHeight;
        }
        painter.setFont(reportFont(QStringLiteral("宋体"), 30, 0));
        painter.drawText(QRectF(0, height - kFooterHeight, width, kFooterHeight),
                         Qt::AlignHCenter | Qt::AlignBottom,
                         QStringLiteral("第 %1 页，共 %2 页").arg(page + 1).arg(pages.size()));
    }
    return painter.end();
}

WriteResult saveStatsPdf(const QString& fileName, const StatsPrintout& printout) {
    return saveWhole(fileName, [&](QIODevice& out) -> WriteResult {
        QPdfWriter pdf(&out);
        // Resolution and page layout come before painting, which reads its scale and page size
        // from the device.
        pdf.setResolution(600);
        pdf.setTitle(printout.title);
        pdf.setCreator(QStringLiteral("青禾客户管理系统"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        if (!paintStatsPages(pdf, printout))
            return WriteResult::failure(QStringLiteral("PDF没有写完"));
        return WriteResult::success();
    });
}

} // namespace qh
