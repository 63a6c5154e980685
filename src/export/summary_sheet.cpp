#include "export/summary_sheet.h"

#include "base/failure_reason.h"
#include "base/gbk.h"
#include "base/safe_file.h"
#include "export/table_export.h"
#include "export/xls_writer.h"

#include <QFile>

#include <xlsxwriter.h>

#include <cerrno>

namespace qh {

namespace {

WriteResult writeSummaryXls(const SummarySheet& table, const QString& fileName) {
    const qsizetype columns = qsizetype(table.columns.size());
    const QString limit = xlsSizeLimitError(qsizetype(table.rows.size()) + 1, columns);
    if (!limit.isEmpty())
        return {false, limit};
    XlsWriter writer;
    writer.setRowCount(qsizetype(table.rows.size()) + 1, false);
    writer.setColumnCount(columns, false);
    for (qsizetype c = 0; c < columns; ++c)
        writer.setCell(1, c + 1, table.columns[size_t(c)].caption);
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const auto& row = table.rows[r];
        for (qsizetype c = 0; c < columns && c < qsizetype(row.size()); ++c)
            writer.setCell(qsizetype(r) + 2, c + 1, row[size_t(c)].text);
    }
    return writer.save(fileName);
}

WriteResult writeSummaryXlsx(const SummarySheet& table, const QString& fileName) {
    if (WriteResult refused = checkTarget(fileName); !refused)
        return refused;
    TemporarySibling temporary(fileName);
    if (WriteResult created = temporary.create(); !created)
        return created;
    const QByteArray path = QFile::encodeName(temporary.path());
    errno = 0;
    lxw_workbook* workbook = workbook_new(path.constData());
    const QByteArray sheetName =
        (table.sheetName.isEmpty() ? QStringLiteral("统计") : table.sheetName).toUtf8();
    lxw_worksheet* sheet =
        workbook ? workbook_add_worksheet(workbook, sheetName.constData()) : nullptr;
    if (!sheet) {
        const int err = errno;
        if (workbook)
            lxw_workbook_free(workbook);
        return {false, err ? describeSystemError(err) : QStringLiteral("无法创建工作簿")};
    }

    lxw_format* header = workbook_add_format(workbook);
    format_set_bold(header);
    std::vector<lxw_format*> plain, bold;
    std::vector<QByteArray> formats;
    for (const SummaryColumn& column : table.columns) {
        formats.push_back(column.numberFormat.toUtf8());
        lxw_format* p = workbook_add_format(workbook);
        lxw_format* b = workbook_add_format(workbook);
        format_set_bold(b);
        if (!formats.back().isEmpty()) {
            format_set_num_format(p, formats.back().constData());
            format_set_num_format(b, formats.back().constData());
        }
        plain.push_back(p);
        bold.push_back(b);
    }
    const int columns = int(table.columns.size());
    for (int c = 0; c < columns; ++c) {
        worksheet_set_column_pixels(sheet, lxw_col_t(c), lxw_col_t(c),
                                    uint32_t(std::max(table.columns[size_t(c)].widthPixels, 8)),
                                    nullptr);
        const QByteArray caption = table.columns[size_t(c)].caption.toUtf8();
        worksheet_write_string(sheet, 0, lxw_col_t(c), caption.constData(), header);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const bool total = table.lastRowIsTotal && r + 1 == table.rows.size();
        const auto& row = table.rows[r];
        for (int c = 0; c < columns && c < int(row.size()); ++c) {
            const SummaryCell& cell = row[size_t(c)];
            lxw_format* format = total ? bold[size_t(c)] : plain[size_t(c)];
            const lxw_row_t at = lxw_row_t(r + 1);
            if (cell.number) {
                worksheet_write_number(sheet, at, lxw_col_t(c), *cell.number, format);
            } else if (!cell.text.isEmpty()) {
                const QByteArray text = cell.text.toUtf8();
                worksheet_write_string(sheet, at, lxw_col_t(c), text.constData(), format);
            }
        }
    }
    errno = 0;
    const lxw_error closed = workbook_close(workbook);
    if (closed != LXW_NO_ERROR) {
        const int err = errno;
        return {
            false,
            err ? describeSystemError(err)
                : QStringLiteral("工作簿出错（%1）").arg(QString::fromUtf8(lxw_strerror(closed)))};
    }
    return temporary.commit();
}

} // namespace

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
    case TableFormat::Csv:
        break;
    }
    if (WriteResult refused = checkTarget(fileName); !refused)
        return refused;
    return writeWholeFile(fileName, buildSummaryCsv(table));
}

} // namespace qh
