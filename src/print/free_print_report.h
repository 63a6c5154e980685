#pragma once

#include "print/report_table.h"
#include "print/staging_grid.h"

#include <QPageSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace qh {

// What the free-print dialog hands to the page engine, read from its controls as they stand.
struct FreePrintChoices {
    std::vector<int> sourceColumns; // the ticked entries' indices (0-based), in list order
    QStringList titles;             // and their texts
    QString title;                  // trimmed at both ends
    QString titleFont;              // "name,size" as typed; empty means 黑体, 22
    int paper = 0;                  // the paper item's value 1..8; 0 when no item is chosen
    int orientation = -1;           // the orientation item's value 0 or 1; -1 when none
    QString rowsPerPage;            // these three as typed
    QString fontSize;
    QString rowHeight;
    int lineStyle = 1; // 1..4; 0 when no line style is chosen
    // Each row as tall as its tallest cell needs (the row height its least), so no text is cut.
    bool autoRowHeight = false;
    // The page's printable width shared out by the columns' texts instead of 120 and 265.
    bool contentWidths = false;
};

// The layout every free print starts from: five rows (25, 25, 153, 25, 59) of one column of
// width 1, empty cells in 宋体 of height 40 aligned top-left, no repeating rows, margins of 23 mm,
// no page number, zoom 100.
ReportTable freePrintTemplate();

// The report of the chosen columns and all rows of the grid: a spacer column of width 1, then
// rows 1-2 empty, row 3 the merged bold title, row 4 empty, row 5 the header and the data rows
// below it; header and data centred, rows 1-5 repeated on every page, lines by the line style,
// margins 5, 0, 5 and 10 mm, "第 n 页" at the bottom centre. When the columns are wider than the
// chosen page leaves room for, the report is scaled to the page's width. With the choices of
// automatic row heights or widths by content, header and data rows follow their texts on the
// chosen page (fitReportToPage lays them out again for another sheet).
ReportTable buildFreePrintTable(const FreePrintChoices& choices, const StagingGrid& source,
                                const QPageSize& printerPaper);

} // namespace qh
