#include "export/xlsx_export.h"

#include "base/safe_file.h"
#include "export/parallel_deflate.h"
#include "export/xlsx_package.h"
#include "export/xlsx_sheet.h"
#include "export/zip_writer.h"
#include "list/customer_list_model.h"

#include <QThread>

#include <algorithm>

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
    return writeXlsxFromList(list.snapshot(), fileName, std::move(progress), options);
}

WriteResult writeXlsxFromList(const CustomerListSnapshot& list, const QString& fileName,
                              ProgressHook progress, const XlsxWriteOptions& options) {
    const int columns = CustomerListSnapshot::kColumns - 1;
    const int rows = list.rowCount();
    if (qsizetype(rows) + 1 > kXlsxMaxRows)
        return {false, QStringLiteral("表格共 %1 行（含标题行），超过了 XLSX 格式最多 %2 行的上限，"
                                      "无法写成 XLSX 文件。请改用 CSV 格式导出。")
                           .arg(qsizetype(rows) + 1)
                           .arg(kXlsxMaxRows)};
    if (!progress)
        progress = [](double) {};

    // The threads read a snapshot, which nothing done to the list meanwhile changes.
    const XlsxSheetXml sheet(list, columns);
    double shown = 0;
    const WriteResult result = writeWorkbookPackage(
        fileName, kSheetName, styles(), sheet.columnCount() > 0 ? sheet.range() : QByteArray(),
        [&](ZipWriter& zip) {
            const XlsxSheetXml::Plan plan = sheet.plan(options.rowsPerPiece, [&] { progress(0); });
            const std::vector<int>& starts = plan.starts;
            // The deflated sheet is a little longer than the sheet at worst.
            const bool mayPass4GiB = options.zip64 != XlsxWriteOptions::Zip64::WhereNeeded ||
                                     sheet.sizeBound(plan.textBytes) >= 0xFF000000ull;
            if (WriteResult r = zip.beginStreamedPart("xl/worksheets/sheet1.xml", mayPass4GiB); !r)
                return r;
            PieceStream stream;
            stream.pieces = int(starts.size());
            stream.threads = options.threads > 0 ? options.threads : xlsxWriterThreads();
            stream.level = kSheetLevel;
            stream.make = [&](int piece, QByteArray& out) {
                const int end = size_t(piece) + 1 < starts.size() ? starts[size_t(piece) + 1]
                                                                  : sheet.rowCount();
                return sheet.appendPiece(starts[size_t(piece)], end, out);
            };
            stream.write = [&](QByteArrayView deflated) { return zip.appendStreamed(deflated); };
            stream.finish = [&](quint32 crc, quint64 inflatedBytes) {
                return zip.endStreamedPart(crc, inflatedBytes);
            };
            stream.waiting = [&](int written) {
                shown =
                    std::max(shown, kRowsShare * (double(written) / std::max(1, stream.pieces)));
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
