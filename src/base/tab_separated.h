#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QAbstractItemModel;

namespace qh {

// Tab-separated text as spreadsheets put it on the clipboard: lines end in LF or CR LF (a final
// line end is not a line), cells are separated by TAB, and a cell that starts with a double quote
// is quoted (it may then hold TABs, line ends and "" for a quote).
QList<QStringList> parseTabSeparated(const QString& text);
QString formatTabSeparated(const QList<QStringList>& rows);

// The cells of the given rows and columns as a spreadsheet takes them from the clipboard: cells
// separated by tabs, rows by line breaks. Tabs and line breaks inside a cell become spaces, so
// every row stays one line and every cell one field.
QString tabSeparatedRows(const QAbstractItemModel& model, const QList<int>& rows,
                         const QList<int>& columns);

} // namespace qh
