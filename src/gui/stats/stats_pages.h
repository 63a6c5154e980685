#pragma once

#include "base/result.h"
#include "stats/sales_stats.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QPagedPaintDevice;

namespace qh {

// What goes on paper: a title, the line that says which list was counted, the chart of a view's
// table (drawn for the paper, not copied off the screen) and the table as shown (header first,
// the totals row last).
struct StatsPrintout {
    QString title;
    QString scope;
    std::optional<StatsTable> chart;
    QList<QStringList> rows;
};

// Lengths on paper are in 0.1 mm, as every report of the program lays out its pages.
inline constexpr double kStatsRowHeight = 62;

// How the pages of a printable area this wide and high fall: how many table rows (after the
// header) each page holds; where the table's header row begins on a page, and the line its rows
// stay above (the page number is below it).
QList<int> statsPageRows(const StatsPrintout& printout, double pageWidth, double pageHeight);
double statsTableTop(const StatsPrintout& printout, double pageWidth, double pageHeight, int page);
double statsTableBottom(double pageHeight);
// How long on paper (in 0.1 mm) one pixel of the chart's picture is: the chart is drawn for paper
// (narrower than for a file, and with fewer bars) and scaled into its room on the first page.
double statsChartScale(const StatsPrintout& printout, double pageWidth, double pageHeight);

// Paints the printout onto the device's pages, from the one it is on: the chart and the start of
// the table on the first (a chart taller than wide has the first page to itself), the table going
// on below its header on the next, "第 n 页，共 m 页" at
// the foot of each. The lengths of the page are the device's own; the fonts are the printing
// fonts. False when the device would not take the pages.
bool paintStatsPages(QPagedPaintDevice& device, const StatsPrintout& printout);

// The printout as an A4 PDF, replacing fileName only when every page was written.
WriteResult saveStatsPdf(const QString& fileName, const StatsPrintout& printout);

} // namespace qh
