#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace qh {

// A small table that is not the customer list (a summary, a report's figures) in the formats the
// list is exported in, chosen by the file's name the same way.
struct SummaryColumn {
    QString caption;
    int widthPixels = 100;
    // How a workbook shows the column's numbers ("#,##0.00", "0.00%"); empty: as they are.
    QString numberFormat;
};

struct SummaryCell {
    QString text;                 // what a CSV or XLS file holds
    std::optional<double> number; // a workbook's number cell instead of the text, when set
};

struct SummarySheet {
    QString sheetName; // a workbook's tab
    std::vector<SummaryColumn> columns;
    std::vector<std::vector<SummaryCell>> rows;
    // The last row sums up the others (a totals row): a workbook shows it in bold.
    bool lastRowIsTotal = false;
};

// The CSV form: a line of the captions, then a line per row, fields cleaned as the list's CSV
// cleans them, GBK bytes (GB18030 beyond GBK), every line ending in CR LF.
QByteArray buildSummaryCsv(const SummarySheet& table);

// Writes the table as XLSX (".xlsx", any case) or XLS (a name ending exactly in "xls"), both with
// number cells, a bold frozen header, widths and the sheet's name, or CSV (any other name). An
// older file of that name stays as it was when the write fails; the reason is in Chinese.
WriteResult writeSummarySheet(const SummarySheet& table, const QString& fileName);

} // namespace qh
