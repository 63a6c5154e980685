#pragma once

#include "base/result.h"
#include "list/customer_list_model.h"

#include <QByteArray>

#include <array>
#include <functional>
#include <vector>

namespace qh {

// The worksheet of the list's workbook as XML, straight from the list's rows: 序号, 扣减 and 金额
// as numbers, 交易日期 as a date cell (shown yyyy-mm-dd) when it holds a date a spreadsheet can
// hold, every other cell as text; a bold, frozen header row of the captions without the sort
// mark, with an autofilter over the whole table; the list's column widths. It is made in pieces
// of whole rows, several at once on different threads, from rows handed in piece by piece (a
// list's, or those read from a book meanwhile): the object is only read while they work.
class XlsxSheetXml {
public:
    // Cell styles the sheet refers to by index; the package's style sheet defines them so.
    static constexpr int kHeaderStyle = 1;
    static constexpr int kDateStyle = 2;

    // titles: of list columns 1..columns, which are written as sheet columns A...; rows: how many
    // rows the sheet has below its header.
    XlsxSheetXml(const std::function<QString(int column)>& titles, int columns, qint64 rows);

    qint64 rowCount() const { return m_rowCount; }
    int columnCount() const { return m_columns; }

    // Where the pieces begin: pieces of about the same number of bytes, at most maxRows rows
    // each (0: as many as fit). Rows are given in order; the first row always begins one.
    class Planner {
    public:
        Planner(int columns, int maxRows) : m_columns(columns), m_maxRows(maxRows) {}
        // Counts the row in; true when it begins a new piece.
        bool startsPiece(const CustomerListSnapshot& rows, int row);
        // The bytes of all cell texts counted in so far.
        quint64 textBytes() const { return m_textBytes; }

    private:
        int m_columns;
        int m_maxRows;
        qsizetype m_bytes = 0;
        int m_rowsInPiece = 0;
        quint64 m_textBytes = 0;
    };

    // Appends the XML of rows [first, end) of rows, which are the sheet's rows from index at on
    // (0: the first below the header), to out; the first piece also carries the start of the
    // part and the header row, the last one its end. A text longer than a cell holds fails,
    // naming its row and column in the sheet.
    WriteResult appendPiece(const CustomerListSnapshot& rows, int first, int end, qint64 at,
                            QByteArray& out) const;

    // At most how many bytes the whole part has, given the bytes of all cell texts: decides
    // whether its sizes may need 64 bits.
    quint64 sizeBound(quint64 textBytes) const;

    // "A1:M24": the table's range, header included.
    QByteArray range() const;

private:
    void appendStart(QByteArray& out) const;
    void appendEnd(QByteArray& out) const;

    qint64 m_rowCount;
    int m_columns;
    std::vector<QByteArray> m_columnNames; // "A", "B", …
    std::vector<QByteArray> m_captions;
};

// The pieces a cell of any sheet of the program's workbooks is written with, for small sheets
// beside the list's own (a summary table): written exactly as the list's cells are.
// "A", "B", …, "AA" for the 0-based column.
QByteArray xlsxColumnName(int column);
// A column width given in pixels, as the sheet's <col width="…"> keeps it.
QByteArray xlsxColumnWidth(int pixels);
// <v>…</v> of a number cell.
void appendXlsxNumberValue(QByteArray& out, double value);
// <is><t>…</t></is> of an inline text cell (empty for an empty text); false (with why) when the
// text is longer than a cell holds.
bool appendXlsxInlineText(QByteArray& out, QByteArrayView utf8, QString* why);

} // namespace qh
