#pragma once

#include "export/xls_writer.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

namespace qh {

class CustomerListModel;
class DialogSeam;

enum class TableFormat { Xls, Csv, Xlsx };

// Only the name decides: ".xlsx" (any case) is a workbook, a name whose last three bytes are
// exactly "xls" is a sheet of BIFF records, anything else is CSV under that very name.
TableFormat tableFormatForName(const QString& fileName);

// The whole CSV file as GBK bytes (GB18030 beyond GBK, so nothing is lost), no byte-order mark:
// a header line of the captions of columns 1..13, then one line per list row, every line ending
// in CR LF. Fields are cleaned instead of quoted. An empty list gives no bytes at all.
QByteArray buildCsvText(const CustomerListModel& list);

// Writes bytes to a file through a temporary file renamed into place.
WriteResult writeWholeFile(const QString& fileName, const QByteArray& bytes);
// The same for any open device (tests hand in one that fails).
WriteResult writeBytes(QIODevice& device, const QByteArray& bytes);

// Columns 1..13 of the list, the captions first, as a sheet (limits of the format enforced
// before the file is touched). The hook runs every few milliseconds while the table is filled
// and written; without one the thread's pending events run.
WriteResult writeXlsFromList(const CustomerListModel& list, const QString& fileName,
                             std::function<void()> progress = {});

// The same rows as a real workbook, every cell a text, through libxlsxwriter's constant-memory
// mode; the file appears under its name only once the workbook closed without error. The hook
// is called as for writeXlsFromList.
WriteResult writeXlsxFromList(const CustomerListModel& list, const QString& fileName,
                              std::function<void()> progress = {});

// Writes the list in the format its name chooses.
WriteResult writeTableFile(const CustomerListModel& list, const QString& fileName);

// The export command: asks for a name, writes the list, says whether the file was written.
void exportTable(const CustomerListModel& list, DialogSeam& dialogs);

} // namespace qh
