#pragma once

#include "base/background.h"
#include "base/safe_file.h"
#include "export/xls_writer.h"
#include "export/xlsx_export.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <functional>

class QIODevice;

namespace qh {

class CustomerListModel;
class CustomerListSnapshot;
class DialogSeam;
class ListRowSource;

enum class TableFormat { Xls, Csv, Xlsx };

// Only the name decides: ".xlsx" (any case) is a workbook, a name whose last three bytes are
// exactly "xls" is a sheet of BIFF records, anything else is CSV under that very name.
TableFormat tableFormatForName(const QString& fileName);

// How the texts of a table go into a CSV file.
struct CsvTextOptions {
    // "长数字按文本保存": long numbers of the text columns written as ="…" (csv_cells.h).
    bool longNumbersAsText = true;
};

// The CSV text as GBK bytes (GB18030 beyond GBK, so nothing is lost), no byte-order mark: a
// header line of the captions of columns 1..13, then one line per row, every line ending in
// CR LF. Fields are cleaned instead of quoted; a text a spreadsheet would take for a formula
// gets a "'" in front, and long numbers may be written as ="…" (csv_cells.h). No rows give no
// bytes at all. Written to the device a megabyte at a time as the rows come; the hook, if any,
// gets the share of the rows done. Fails with the reason the rows could not be read, or the
// device's.
WriteResult writeCsvRows(ListRowSource& rows, QIODevice& device, const ProgressHook& progress = {},
                         const CsvTextOptions& options = {});
// The same for the rows of a list, whole.
QByteArray buildCsvText(const CustomerListModel& list, const ProgressHook& progress = {},
                        const CsvTextOptions& options = {});

// Columns 1..13 of the list, the captions first, as a sheet (limits of the format enforced
// before the file is touched). The hook gets the share done every few milliseconds while the
// table is written.
WriteResult writeXlsFromList(const CustomerListModel& list, const QString& fileName,
                             ProgressHook progress = {});
// The same from rows handed out a chunk at a time, record by record as they come: the row limit
// is checked by their count before any is read.
WriteResult writeXlsRows(ListRowSource& rows, const QString& fileName, ProgressHook progress = {});

// Writes the list in the format its name chooses, first clearing away what killed exports left
// in that folder. The hook gets the share done (see ProgressHook), on the writing thread; a
// negative share means the writer cannot tell for a while. A snapshot of the list may be written
// on another thread while the list goes on.
WriteResult writeTableFile(const CustomerListSnapshot& list, const QString& fileName,
                           const ProgressHook& progress = {}, const CsvTextOptions& csv = {});
WriteResult writeTableFile(const CustomerListModel& list, const QString& fileName,
                           const ProgressHook& progress = {}, const CsvTextOptions& csv = {});
// The same from rows handed out a chunk at a time (a book's, read as the file is written).
WriteResult writeTableFile(ListRowSource& rows, const QString& fileName,
                           const ProgressHook& progress = {}, const CsvTextOptions& csv = {});

// "客户信息_" + the date as yyyyMMdd: the name the export dialog proposes, before the extension.
QString proposedExportName(const QDate& today);
// Where the export dialog opens: the folder of the last export (kept in the settings file),
// else the user's documents folder, else the home folder.
QString exportStartFolder(const QString& settingsFile);
void rememberExportFolder(const QString& settingsFile, const QString& exportedFile);

// The export command: asks for a name (and, for a CSV file, whether long numbers are kept as
// text: "长数字按文本保存", kept in the settings file), writes the list as it is then (with
// runAside: beside the caller, see RunAside), says whether the file was written. The hook is
// told how far the writing has come, on the writing thread; writingEnded runs on the caller's
// thread once the writing is over, before the result is shown; ended once the command is over,
// whichever way (cancelled too). dialogs must be there until then.
void exportTable(const CustomerListModel& list, DialogSeam& dialogs, const QString& settingsFile,
                 const QDate& today, const ProgressHook& progress = {},
                 const std::function<void()>& writingEnded = {}, const RunAside& runAside = {},
                 const std::function<void()>& ended = {});

} // namespace qh
