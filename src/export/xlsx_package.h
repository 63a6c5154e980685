#pragma once

#include "base/result.h"

#include <QByteArray>

#include <functional>

class QDateTime;
class QString;

namespace qh {

class ZipWriter;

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

// A workbook of one sheet, written through a temporary file that takes the target's name only once
// the whole file is on disk: every part but the sheet, then the sheet, which writeSheet adds to
// the zip (whole, or streamed as it is made), then the zip's directory. On a failure the target
// is untouched and the reason is in Chinese. zip64Everywhere gives every record its 64-bit form.
WriteResult writeWorkbookPackage(const QString& fileName, const QByteArray& sheetName,
                                 const QByteArray& styles, const QByteArray& filterRange,
                                 const std::function<WriteResult(ZipWriter& zip)>& writeSheet,
                                 bool zip64Everywhere = false);

// A workbook whose sheet is given whole (a small table).
WriteResult writeSmallWorkbook(const QString& fileName, const QByteArray& sheetName,
                               const QByteArray& styles, const QByteArray& sheet,
                               const QByteArray& filterRange = {});

} // namespace qh
