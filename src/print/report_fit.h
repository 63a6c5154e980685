#pragma once

#include "print/report_layout.h"
#include "print/report_table.h"

namespace qh {

// Lays a report out for a sheet before it is paginated: the columns of its content fit (when it
// asks for that) share out the width the sheet leaves them by their texts, its rows (when it asks)
// grow to their tallest cell, and the whole report is scaled to the sheet's width when its columns
// are wider than the sheet, at full size again when they fit.
void fitReportToPage(ReportTable& table, const PageGeometry& page);

// The widths the columns of the fit's range would get for a printable width: each column wants
// its header and nine in ten of its texts on one line, and never less than its header and its
// widest word or number; a width between the two is shared out in proportion.
std::vector<int> contentColumnWidths(const ReportTable& table, double printableWidth);

// The height each row of the fit's range needs for its texts in the columns' present widths,
// the fit's least row height at least.
void fitRowHeights(ReportTable& table);

} // namespace qh
