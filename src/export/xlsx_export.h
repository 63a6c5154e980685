#pragma once

#include "base/progress.h"
#include "base/result.h"

#include <QString>

namespace qh {

class CustomerListModel;
class CustomerListSnapshot;
class ListRowSource;

// How the workbook is written; the defaults are the program's, the rest is for tests and
// benchmarks.
struct XlsxWriteOptions {
    // Threads that make and compress the sheet; 0: xlsxWriterThreads().
    int threads = 0;
    // At most this many rows to a piece of the sheet; 0: pieces of about a megabyte.
    int rowsPerPiece = 0;
    // Which records of the zip take their 64-bit form: those whose values may need it (the
    // program's way), the sheet's local header too as when the sheet may pass 4 GiB, or every
    // record as in a workbook past 4 GiB.
    enum class Zip64 { WhereNeeded, SheetHeader, Everywhere };
    Zip64 zip64 = Zip64::WhereNeeded;
};

// The threads an export uses by default: one per core the process may run on, up to a few.
int xlsxWriterThreads();

// The list as a workbook a seller can sum and filter (see XlsxSheetXml for its cells), in a
// package of this program's own: the sheet is made straight from the list's rows and compressed
// on several threads while it is written, so the time follows the data and the cores. Written
// into a temporary file beside the target, which takes the target's name only once the whole
// file is on disk; on a failure the target is untouched and the reason is in Chinese.
//
// The hook gets the share of the rows written, every few milliseconds, on the calling thread.
// The rows may be a snapshot of the list, which nothing done to the list meanwhile changes:
// another thread writes them then while the list goes on.
WriteResult writeXlsxFromList(const CustomerListSnapshot& list, const QString& fileName,
                              ProgressHook progress = {}, const XlsxWriteOptions& options = {});
WriteResult writeXlsxFromList(const CustomerListModel& list, const QString& fileName,
                              ProgressHook progress = {}, const XlsxWriteOptions& options = {});
// The same from rows handed out a chunk at a time (a book's, read while the sheet is written):
// never more of them are held than a few pieces' worth.
WriteResult writeXlsxRows(ListRowSource& rows, const QString& fileName, ProgressHook progress = {},
                          const XlsxWriteOptions& options = {});

} // namespace qh
