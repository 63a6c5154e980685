#pragma once

#include "base/result.h"

#include <QList>
#include <QString>
#include <QStringList>

class QChartView;
class QPagedPaintDevice;

namespace qh {

// What goes on paper: a title, the line that says which list was counted, the chart as it is on
// screen, and its table (header first, the totals row last).
struct StatsPrintout {
    QString title;
    QString scope;
    QChartView* chart = nullptr;
    QList<QStringList> rows;
};

// How the pages fall: how many table rows (after the header) each page holds.
QList<int> statsPageRows(const StatsPrintout& printout, double pageWidth, double pageHeight);

// Paints the printout onto the device's pages, from the one it is on: the chart and the start of
// the table on the first, the table going on below its header on the next, "第 n 页，共 m 页" at
// the foot of each. The lengths of the page are the device's own; the fonts are the printing
// fonts. False when the device would not take the pages.
bool paintStatsPages(QPagedPaintDevice& device, const StatsPrintout& printout);

// The printout as an A4 PDF, replacing fileName only when every page was written.
WriteResult saveStatsPdf(const QString& fileName, const StatsPrintout& printout);

} // namespace qh
