#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace qh {

// A cell of a small workbook sheet: a number shown in a format ("#,##0.00", "0.00%"; empty for as
// it is), or a text.
struct XlsBookCell {
    QString text;
    std::optional<double> number;
    QString numberFormat;
    bool bold = false;
};

struct XlsBookSheet {
    QString name; // the sheet's tab, at most 31 characters
    std::vector<int> columnWidthsPixels;
    std::vector<std::vector<XlsBookCell>> rows;
    // The first row stays in sight while the rest scrolls.
    bool frozenHeader = true;
};

// The sheet as an XLS workbook of the kind spreadsheets save (BIFF8 in a compound document):
// texts in Unicode, numbers as number cells with their formats, the sheet's own name. Unlike the
// list's XLS export, which keeps its sheet of texts, this is for small tables of figures.
QByteArray buildXlsWorkbook(const XlsBookSheet& sheet);

// Writes it through a temporary file that takes the name only once complete; a sheet past the
// format's limits is refused with the reason in Chinese.
WriteResult writeXlsWorkbook(const XlsBookSheet& sheet, const QString& fileName);

} // namespace qh
