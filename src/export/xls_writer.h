#pragma once

#include "base/progress.h"
#include "base/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace qh {

// A table of texts, rows and columns addressed from 1, saved as a sheet of BIFF records: BOF,
// CODEPAGE 936, one LABEL or BLANK per cell, EOF. Texts are kept as the GBK bytes they will be
// written as, so a character without a GBK form is already "?" in the table.
class XlsWriter {
public:
    // The record fields are 16 bits wide: a row or column counter past these would wrap round
    // and a LABEL's length (text + 8) would overflow.
    static constexpr qsizetype kMaxRows = 65536;
    static constexpr qsizetype kMaxColumns = 65536;
    static constexpr qsizetype kMaxTextBytes = 65527;

    using Table = std::vector<std::vector<QString>>;

    XlsWriter();
    XlsWriter clone() const { return *this; }

    // With keep false every row loses its cells; rows added by a larger count have no cells until
    // setColumnCount gives every row its cells.
    void setRowCount(qsizetype count, bool keep);
    void setColumnCount(qsizetype count, bool keep);
    // False (and nothing changed) for a row or column below 1 or a column past the column count.
    bool setCell(qsizetype row, qsizetype column, QStringView text);
    // The same for stored UTF-8 text, converted without passing through QString.
    bool setCellUtf8(qsizetype row, qsizetype column, QByteArrayView utf8);
    // The empty text outside the rows or columns.
    QString getCell(qsizetype row, qsizetype column) const;
    // Appends a row of column-count empty cells; returns its row number.
    qsizetype addRow();

    qsizetype rowCount() const { return qsizetype(m_rows.size()); }
    qsizetype columnCount() const { return m_columnCount; }

    // Writes the file through a temporary file renamed into place: on any failure, including a
    // table past the format's limits, an older file of that name stays as it was.
    WriteResult save(const QString& fileName);
    // Replaces the table by the given one (the column count is kept), then saves.
    WriteResult saveTable(const Table& table, const QString& fileName);
    WriteResult saveTableAs(const Table& table, const QString& fileName) {
        return saveTable(table, fileName);
    }

    // Why the table cannot be written as this format, or the empty text when it can.
    QString limitError() const;
    // Writes the sheet's records to an open device; fails on the first write the device refuses.
    WriteResult writeBody(QIODevice& device) const;

    // Called every few milliseconds while a long sheet is written, with the share of the rows
    // written, on the writing thread; none by default.
    void setProgressHook(ProgressHook hook) { m_progress = std::move(hook); }

private:
    struct Cell {
        qsizetype offset = 0;
        qsizetype size = 0;
    };
    using Row = std::vector<Cell>;

    bool cellFor(qsizetype row, qsizetype column, Cell** cell);
    void clearBytes();
    char* roomFor(qsizetype size);
    void storeBytes(Cell* cell, QByteArrayView bytes);

    std::vector<Row> m_rows;
    // The bytes of all cells, appended as they are set; a cell set twice leaves its old bytes
    // behind until the table is emptied. Only the first m_used bytes are taken.
    QByteArray m_bytes;
    qsizetype m_used = 0;
    qsizetype m_columnCount = 0;
    ProgressHook m_progress;
};

// The records of a sheet written straight to a device as its cells come, row by row: what
// XlsWriter::writeBody writes for a table, without the table. Writes are gathered into large ones.
class XlsSheetRecords {
public:
    explicit XlsSheetRecords(QIODevice& device);
    ~XlsSheetRecords();
    XlsSheetRecords(const XlsSheetRecords&) = delete;
    XlsSheetRecords& operator=(const XlsSheetRecords&) = delete;

    // BOF and CODEPAGE.
    void begin();
    // A LABEL of the GBK text, or a BLANK for an empty one (the text must fit a cell).
    void cell(quint16 row, quint16 column, QByteArrayView gbk);
    // EOF, then every record out; fails on the first write the device refused.
    WriteResult end();
    bool failed() const;

private:
    class Sink;
    std::unique_ptr<Sink> m_sink;
};

// The refusal of a cell text too long for a sheet's cell (row and column from 1, as a sheet
// program counts them).
QString xlsTextLimitError(qsizetype row, qsizetype column, qsizetype bytes);

// The bytes a sheet keeps of a text: GBK, "?" for what GBK lacks.
QByteArray xlsCellBytes(QStringView text);

// The longest text a workbook (XLSX) cell holds, in characters.
constexpr qsizetype kXlsxMaxCellCharacters = 32767;

// The refusal for a sheet of this size, or the empty text when the format holds it.
QString xlsSizeLimitError(qsizetype rows, qsizetype columns);

} // namespace qh
