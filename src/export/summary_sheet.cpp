/*
 * Writes a summary table as an xls, xlsx or CSV file, whichever the file name selects.
 * writeSummarySheet makes the choice: xls cells are collected and handed to writeXlsWorkbook, xlsx
 * is built here as sheet XML and packed by writeSmallWorkbook, and CSV is built in memory as GBK
 * bytes. In both workbook formats the captions fill row 1, and a last row marked as total is set
 * apart by its style. The style numbers in writeSummaryXlsx rest on the order in which
 * summaryStyles lists its entries, so the two must change together.
 */
#include "export/summary_sheet.h"

#include "base/gbk.h"
#include "base/safe_file.h"
#include "export/table_export.h"
#include "export/xls_workbook.h"
#include "export/xlsx_package.h"
#include "export/xlsx_sheet.h"

#include <cmath>

namespace qh {

namespace {

// Column widths and captions are gathered in one pass so that they stay in step.
WriteResult writeSummaryXls(const SummarySheet& table, const QString& fileName) {
    XlsBookSheet sheet;
    sheet.name = table.sheetName.isEmpty() ? QStringLiteral("统计") : table.sheetName;
    std::vector<XlsBookCell> header;
    for (const SummaryColumn& column : table.columns) {
        sheet.columnWidthsPixels.push_back(column.widthPixels);
        // The last field is set for captions as it is for the cells of a totals row below.
        header.push_back({column.caption, std::nullopt, {}, true});
    }
    sheet.rows.push_back(std::move(header));
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const bool total = table.lastRowIsTotal && r + 1 == table.rows.size();
        std::vector<XlsBookCell> cells;
        // Bounded by both counts: a short row stays short, and cells beyond the last column are
        // dropped.
        for (size_t c = 0; c < table.columns.size() && c < table.rows[r].size(); ++c) {
            const SummaryCell& cell = table.rows[r][c];
            cells.push_back({cell.text, cell.number, table.columns[c].numberFormat, total});
        }
        sheet.rows.push_back(std::move(cells));
    }
    return writeXlsWorkbook(sheet, fileName);
}

// Styles: 0 plain, 1 the bold header, then for each column its plain and its bold (totals) cell,
// with the column's number format.
QByteArray summaryStyles(const SummarySheet& table) {
    QByteArray formats;
    // Cells refer to these entries by position, so the two fixed ones must stay first.
    QByteArray xfs = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                     "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                     "applyFont=\"1\"/>";
    int formatCount = 0;
    for (const SummaryColumn& column : table.columns) {
        int id = 0;
        if (!column.numberFormat.isEmpty()) {
            // Ids below 164 are reserved for the built-in formats. Only columns with a format of
            // their own take one: for formats "", "0.00" and "0" the ids are 0, 164 and 165.
            id = 164 + formatCount++;
            formats += "<numFmt numFmtId=\"" + QByteArray::number(id) + "\" formatCode=\"" +
                       column.numberFormat.toHtmlEscaped().toUtf8() + "\"/>";
        }
        // Plain before bold, which gives column c the styles 2 + 2c and 3 + 2c. A column without a
        // number format gets its pair too, or the numbers of later columns would shift.
        for (const int font : {0, 1})
            xfs += "<xf numFmtId=\"" + QByteArray::number(id) + "\" fontId=\"" +
                   QByteArray::number(font) +
                   "\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
                   "applyFont=\"1\"/>";
    }
    // The count covers the two fixed entries and a pair for each column: 8 for three columns.
    return xlsxStyles(formats, formatCount, xfs, 2 + 2 * int(table.columns.size()));
}

WriteResult writeSummaryXlsx(const SummarySheet& table, const QString& fileName) {
    const int columns = int(table.columns.size());
    // With no columns the index is held at 0, so the range still names a valid column, A.
    const QByteArray lastColumn = xlsxColumnName(std::max(columns, 1) - 1);
    // One more than the data rows, for the header: three columns and five rows give A1:C6.
    const QByteArray range =
        "A1:" + lastColumn + QByteArray::number(qsizetype(table.rows.size()) + 1);
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                     "main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships\"><dimension ref=\"" +
                     range +
                     "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
                     "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
                     "state=\"frozen\"/><selection pane=\"bottomLeft\"/></sheetView>"
                     "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    // The format does not allow an empty cols element, so it is left out when there are no
    // columns.
    if (columns > 0) {
        xml += "<cols>";
        for (int c = 0; c < columns; ++c) {
            const QByteArray n = QByteArray::number(c + 1);
            xml += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" +
                   xlsxColumnWidth(std::max(table.columns[size_t(c)].widthPixels, 8)) +
                   "\" customWidth=\"1\"/>";
        }
        xml += "</cols>";
    }
    xml += "<sheetData>";
    QString why;
    // Returns false only when the text cannot be written, with the reason in why. The XML then
    // ends inside an open cell, so the caller must give up the whole sheet. Empty text writes no
    // cell and counts as success; the cells after it keep their place through their own reference.
    auto textCell = [&](const QByteArray& ref, const QString& text, int style) {
        if (text.isEmpty())
            return true;
        xml += "<c r=\"" + ref + "\" s=\"" + QByteArray::number(style) + "\" t=\"inlineStr\">";
        if (!appendXlsxInlineText(xml, text.toUtf8(), &why))
            return false;
        xml += "</c>";
        return true;
    };
    xml += "<row r=\"1\">";
    for (int c = 0; c < columns; ++c) {
        if (!textCell(xlsxColumnName(c) + "1", table.columns[size_t(c)].caption, 1))
            return WriteResult::failure(QStringLiteral("第 1 行第 %1 列：%2").arg(c + 1).arg(why));
    }
    xml += "</row>";
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const bool total = table.lastRowIsTotal && r + 1 == table.rows.size();
        // Data row 0 is sheet row 2, below the header; the failure message further down counts the
        // same way.
        const QByteArray rowNumber = QByteArray::number(qsizetype(r) + 2);
        xml += "<row r=\"" + rowNumber + "\">";
        const auto& row = table.rows[r];
        for (int c = 0; c < columns && c < int(row.size()); ++c) {
            const SummaryCell& cell = row[size_t(c)];
            // Follows the order in summaryStyles: column 1 is style 4, and 5 in the totals row.
            const int style = 2 + 2 * c + (total ? 1 : 0);
            const QByteArray ref = xlsxColumnName(c) + rowNumber;
            // A cell value cannot hold infinity or NaN, so such a number falls back to the cell's
            // text.
            if (cell.number && std::isfinite(*cell.number)) {
                xml += "<c r=\"" + ref + "\" s=\"" + QByteArray::number(style) + "\">";
                appendXlsxNumberValue(xml, *cell.number);
                xml += "</c>";
            } else if (!textCell(ref, cell.text, style)) {
                return WriteResult::failure(
                    QStringLiteral("第 %1 行第 %2 列：%3").arg(r + 2).arg(c + 1).arg(why));
            }
        }
        xml += "</row>";
    }
    xml += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
           "bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
    // Escaped because the name goes into the workbook's XML; an empty name gets the same default
    // as in the xls file.
    const QByteArray sheetName =
        (table.sheetName.isEmpty() ? QStringLiteral("统计") : table.sheetName)
            .toHtmlEscaped()
            .toUtf8();
    // Reached only with the XML complete, so a text that cannot be written fails before the
    // workbook is started.
    return writeSmallWorkbook(fileName, sheetName, summaryStyles(table), xml);
}

} // namespace

// Takes the cells' texts alone: numbers, formats and the totals mark have no part in it.
QByteArray buildSummaryCsv(const SummarySheet& table) {
    QByteArray out;
    auto line = [&out](const QStringList& fields) {
        out += toGbk(fields.join(u','));
        out += "\r\n";
    };
    QStringList captions;
    for (const SummaryColumn& column : table.columns)
        captions << cleanCsvField(column.caption);
    line(captions);
    for (const auto& row : table.rows) {
        QStringList fields;
        // Runs over the columns, not the row's cells, so each line has the same number of fields:
        // with three columns, a row holding only "a" becomes a,, and extra cells are dropped.
        for (size_t c = 0; c < table.columns.size(); ++c)
            fields << (c < row.size() ? cleanCsvField(row[c].text) : QString());
        line(fields);
    }
    return out;
}

WriteResult writeSummarySheet(const SummarySheet& table, const QString& fileName) {
    removeStaleTemporaries(fileName);
    switch (tableFormatForName(fileName)) {
    case TableFormat::Xls:
        return writeSummaryXls(table, fileName);
    case TableFormat::Xlsx:
        return writeSummaryXlsx(table, fileName);
    // Leaves the switch for the plain file path below, which only CSV takes.
    case TableFormat::Csv:
        break;
    }
    // Checked before the table is built, so a refused target returns its reason without that work.
    if (WriteResult refused = checkTarget(fileName); !refused)
        return refused;
    return writeWholeFile(fileName, buildSummaryCsv(table));
}

} // namespace qh
