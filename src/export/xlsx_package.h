#pragma once

#include "base/result.h"

#include <QByteArray>

class QDateTime;
class QString;

namespace qh {

// The parts of a workbook of one sheet besides the sheet and its styles, as the program writes
// every workbook: the content types, the relations, the document properties and the workbook
// naming its one sheet (sheetName as UTF-8) and, when filterRange ("A1:M24") is given, the range
// its autofilter works on (spreadsheets keep it as a hidden name).
QByteArray xlsxContentTypes();
QByteArray xlsxPackageRelationships();
QByteArray xlsxWorkbookRelationships();
QByteArray xlsxWorkbook(const QByteArray& sheetName, const QByteArray& filterRange);
QByteArray xlsxCoreProperties(const QDateTime& now);
QByteArray xlsxAppProperties(const QByteArray& sheetName);

// The style sheet of the program's workbooks: Calibri 11 (font 0) and its bold (font 1), with the
// given number formats (numFmt elements, ids from 164) and cell formats (xf elements).
QByteArray xlsxStyles(const QByteArray& numFmts, int numFmtCount, const QByteArray& cellXfs,
                      int cellXfCount);

// A workbook whose sheet is given whole (a small table), written through a temporary file that
// takes the target's name only once it is complete; the reason of a failure is in Chinese.
WriteResult writeSmallWorkbook(const QString& fileName, const QByteArray& sheetName,
                               const QByteArray& styles, const QByteArray& sheet,
                               const QByteArray& filterRange = {});

} // namespace qh
