#include "export/xlsx_export.h"

#include "base/safe_file.h"
#include "export/parallel_deflate.h"
#include "export/xlsx_package.h"
#include "export/xlsx_sheet.h"
#include "export/zip_writer.h"
#include "list/customer_list_model.h"
#include "list/list_rows.h"

#include <QThread>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

namespace qh {

namespace {

// The most rows a sheet holds, the header row included.
constexpr qsizetype kXlsxMaxRows = 1048576;
// Up to here every thread added takes its share off the time (a million rows: 6.8 s on one
// thread, 3.1 s on two, 1.1 s on eight); past it, the gain is small while the machine is taken
// whole.
constexpr int kMaxThreads = 8;
// The share of the export the rows are; the rest is closing the package and forcing it to disk.
constexpr double kRowsShare = 0.98;
// zlib's fastest level: on this sheet it compresses a little less than the default level, at
// about three times its speed.
constexpr int kSheetLevel = 1;

const char* const kSheetName = "客户信息";

// The cell styles the sheet names by index: 0 plain, 1 the bold header, 2 the date.
QByteArray styles() {
    static_assert(XlsxSheetXml::kHeaderStyle == 1 && XlsxSheetXml::kDateStyle == 2);
    return xlsxStyles("<numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>", 1,
                      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                      "applyFont=\"1\"/>"
                      "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                      "applyNumberFormat=\"1\"/>",
                      3);
}

} // namespace

int xlsxWriterThreads() {
    return std::clamp(QThread::idealThreadCount(), 1, kMaxThreads);
}

WriteResult writeXlsxFromList(const CustomerListModel& list, const QString& fileName,
                              ProgressHook progress, const XlsxWriteOptions& options) {
    ListModelRows rows(list);
    return writeXlsxRows(rows, fileName, std::move(progress), options);
}

WriteResult writeXlsxFromList(const CustomerListSnapshot& list, const QString& fileName,
                              ProgressHook progress, const XlsxWriteOptions& options) {
    ListModelRows rows(list);
    return writeXlsxRows(rows, fileName, std::move(progress), options);
}

WriteResult writeXlsxRows(ListRowSource& source, const QString& fileName, ProgressHook progress,
                          const XlsxWriteOptions& options) {
    const int columns = CustomerListSnapshot::kColumns - 1;
    const qint64 rows = source.rowCount();
    if (rows + 1 > kXlsxMaxRows)
        return {false, QStringLiteral("表格共 %1 行（含标题行），超过了 XLSX 格式最多 %2 行的上限，"
                                      "无法写成 XLSX 文件。请改用 CSV 格式导出。")
                           .arg(rows + 1)
                           .arg(kXlsxMaxRows)};
    if (!progress)
        progress = [](double) {};
    // A cell holds the 15 digits a spreadsheet keeps, more than the list shows.
    source.preferStoredNumbers();

    const XlsxSheetXml sheet([&source](int c) { return source.columnTitle(c); }, columns, rows);

    // The pieces of rows as they are read, each whole rows of one snapshot; once written, they
    // are let go of.
    struct Piece {
        std::shared_ptr<const CustomerListSnapshot> rows;
        int first = 0;
        int end = 0;
        qint64 at = 0; // the sheet's index of its first row
    };
    std::mutex mutex;
    std::deque<Piece> pieces;
    int firstKept = 0; // the number of pieces.front()
    int planned = 0;   // pieces planned so far, not counting the one being filled
    qint64 rowsPlanned = 0;
    XlsxSheetXml::Planner planner(columns, options.rowsPerPiece);
    // The piece being filled began at row pieceFirst of chunk; when it goes on into later chunks
    // its rows so far are joined into one snapshot.
    bool filling = false;
    std::shared_ptr<const CustomerListSnapshot> chunk;
    int pieceFirst = 0;
    qint64 pieceAt = 0;
    std::shared_ptr<CustomerListSnapshot> joined;
    auto plan = [&](Piece p) {
        std::lock_guard lock(mutex);
        pieces.push_back(std::move(p));
        ++planned;
    };
    auto join = [&](const CustomerListSnapshot& more, int first, int end) {
        if (!joined) {
            joined = std::make_shared<CustomerListSnapshot>();
            joined->appendRows(*chunk, pieceFirst, chunk->rowCount());
        }
        joined->appendRows(more, first, end);
    };
    // The piece being filled is complete.
    auto close = [&](const std::shared_ptr<const CustomerListSnapshot>& current, int end) {
        if (chunk == current) {
            plan({chunk, pieceFirst, end, pieceAt});
            return;
        }
        join(*current, 0, end);
        plan({joined, 0, joined->rowCount(), pieceAt});
    };

    double shown = 0;
    const WriteResult result = writeWorkbookPackage(
        fileName, kSheetName, styles(), sheet.columnCount() > 0 ? sheet.range() : QByteArray(),
        [&](ZipWriter& zip) {
            PieceStream stream;
            stream.pieces = 0;
            stream.threads = options.threads > 0 ? options.threads : xlsxWriterThreads();
            stream.level = kSheetLevel;
            stream.produce = [&](int* count, bool* complete) {
                CustomerListSnapshot rowsRead;
                if (!source.next(rowsRead)) {
                    if (!source.failure().isEmpty())
                        return WriteResult::failure(source.failure());
                    if (filling && joined)
                        plan({joined, 0, joined->rowCount(), pieceAt});
                    else if (filling)
                        plan({chunk, pieceFirst, chunk->rowCount(), pieceAt});
                    else if (planned == 0) // a sheet without rows is one piece all the same
                        plan({std::make_shared<CustomerListSnapshot>(), 0, 0, 0});
                    *count = planned;
                    *complete = true;
                    return WriteResult::success();
                }
                const auto current =
                    std::make_shared<const CustomerListSnapshot>(std::move(rowsRead));
                const int n = current->rowCount();
                for (int r = 0; r < n; ++r) {
                    if (!planner.startsPiece(*current, r))
                        continue;
                    if (filling)
                        close(current, r);
                    filling = true;
                    chunk = current;
                    pieceFirst = r;
                    pieceAt = rowsPlanned + r;
                    joined.reset();
                }
                // A piece begun earlier goes on through the whole chunk.
                if (filling && chunk != current)
                    join(*current, 0, n);
                rowsPlanned += n;
                *count = planned;
                *complete = false;
                return WriteResult::success();
            };
            // Whether the part may pass 4 GiB is written before its first byte. Rows held whole
            // are planned into pieces at once, which counts their texts on the way.
            progress(0);
            std::optional<quint64> textBytes;
            if (source.holdsAllRows()) {
                bool complete = false;
                if (WriteResult r = stream.produce(&stream.pieces, &complete); !r)
                    return r;
                textBytes = planner.textBytes();
            } else {
                textBytes = source.textBytes();
            }
            if (!textBytes)
                return WriteResult::failure(source.failure());
            // The deflated sheet is a little longer than the sheet at worst.
            const bool mayPass4GiB = options.zip64 != XlsxWriteOptions::Zip64::WhereNeeded ||
                                     sheet.sizeBound(*textBytes) >= 0xFF000000ull;
            if (WriteResult r = zip.beginStreamedPart("xl/worksheets/sheet1.xml", mayPass4GiB); !r)
                return r;
            stream.make = [&](int piece, QByteArray& out) {
                Piece p;
                {
                    std::lock_guard lock(mutex);
                    p = pieces[size_t(piece - firstKept)];
                }
                return sheet.appendPiece(*p.rows, p.first, p.end, p.at, out);
            };
            stream.write = [&](QByteArrayView deflated) { return zip.appendStreamed(deflated); };
            stream.finish = [&](quint32 crc, quint64 inflatedBytes) {
                return zip.endStreamedPart(crc, inflatedBytes);
            };
            stream.waiting = [&](int written) {
                qint64 done = 0;
                {
                    std::lock_guard lock(mutex);
                    // Pieces written are let go of: their rows are not needed any more.
                    while (firstKept < written && !pieces.empty()) {
                        pieces.pop_front();
                        ++firstKept;
                    }
                    done = pieces.empty() ? rowsPlanned : pieces.front().at;
                }
                shown = std::max(shown,
                                 kRowsShare * (double(done) / double(std::max<qint64>(1, rows))));
                progress(shown);
            };
            return writePieceStream(stream);
        },
        options.zip64 == XlsxWriteOptions::Zip64::Everywhere);
    if (result)
        progress(std::max(shown, kRowsShare));
    return result;
}

} // namespace qh
