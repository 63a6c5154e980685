/*
 * Turns the customer list into a CSV, XLS or XLSX file and runs the export command from the
 * question for a name to the message about the outcome. exportTable takes a snapshot of the list
 * and has writeTableFile write it through runAside; writeTableFile picks the writer by the ending
 * of the name. Lists and snapshots are wrapped as a row source, and the CSV and XLS writers pull
 * chunks from it until next() gives false, then ask failure() whether the rows ended or could not
 * be read. The settings file carries the last folder and the choice about long numbers from one
 * export to the next.
 */
#include "export/table_export.h"

#include "base/background.h"
#include "base/csv_cells.h"
#include "base/customer_fields.h"
#include "base/dialog_seam.h"
#include "base/gbk.h"
#include "base/safe_file.h"
#include "base/settings.h"
#include "list/customer_list_model.h"
#include "list/list_rows.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>
#include <cstring>

namespace qh {

namespace {

// The list's visible columns: 1 .. 13 (column 0 is the hidden record id).
constexpr int kVisibleColumns = CustomerListModel::kColumns - 1;

} // namespace

TableFormat tableFormatForName(const QString& fileName) {
    if (fileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        return TableFormat::Xlsx;
    // Lower case only: "报表.XLS" has always been written as CSV, and users rely on the name.
    if (fileName.endsWith(QLatin1String("xls"), Qt::CaseSensitive))
        return TableFormat::Xls;
    // The XLS test above asks for no dot, so a file named plainly "xls" is a sheet too, while
    // "a.XLS" and "a.txt" end up here.
    return TableFormat::Csv;
}

WriteResult writeCsvRows(ListRowSource& rows, QIODevice& device, const ProgressHook& progress,
                         const CsvTextOptions& options) {
    const int columns = kVisibleColumns;
    const qint64 count = rows.rowCount();
    // Written out whenever this much is there; the buffer is reused.
    constexpr qsizetype kFlushBytes = qsizetype(1) << 20;
    // The 64 KiB beyond the flush size let the row that crosses the limit usually fit without
    // growing the buffer. Only the first used bytes hold output; the rest is uninitialized.
    QByteArray out(kFlushBytes + 64 * 1024, Qt::Uninitialized);
    qsizetype used = 0;
    auto flush = [&]() -> WriteResult {
        if (used == 0)
            return WriteResult::success();
        // The array only borrows the buffer's memory, so nothing is copied, and it must not
        // outlive this call: the next rows overwrite the same bytes.
        const WriteResult r = writeBytes(device, QByteArray::fromRawData(out.constData(), used));
        used = 0;
        return r;
    };
    // Makes room for size more bytes and returns the place to write them. Growth is by half or to
    // the exact need, whichever is more: with 1,114,112 bytes of which 1,048,000 are used, a
    // request for 100,000 grows the buffer to 1,671,168. Growing may move the buffer, so a pointer
    // from an earlier call must not be used afterwards.
    auto room = [&](qsizetype size) {
        if (out.size() - used < size)
            out.resize(std::max(out.size() + out.size() / 2, used + size));
        return out.data() + used;
    };
    auto append = [&](QByteArrayView bytes) {
        char* at = room(bytes.size());
        // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
        if (!bytes.isEmpty())
            std::memcpy(at, bytes.data(), size_t(bytes.size()));
        used += bytes.size();
    };

    qint64 rowsDone = 0;
    // Stays empty without a progress hook, and is tested before the direct call further down. The
    // divisor is at least 1, so a count of zero cannot divide by zero; 250 rows done of 1,000
    // report 0.25.
    std::function<void()> report;
    if (progress)
        report = [&] { progress(double(rowsDone) / double(std::max<qint64>(1, count))); };
    ThrottledHook tick(report);
    std::array<QByteArrayView, CustomerListModel::kColumns> cells;
    // The columns of texts, whose cells a spreadsheet must show as texts.
    std::array<bool, CustomerListModel::kColumns> textColumn{};
    // Worked out once per column rather than for each cell. Columns that match no field, or a
    // field of another kind, stay false and are written plain.
    for (int c = 1; c <= columns && c < CustomerListModel::kColumns; ++c) {
        const int f = fieldOfListColumn(c);
        textColumn[size_t(c)] =
            f > field::kId && f < field::kCount && fieldKind(f) == FieldKind::Text;
    }
    CustomerListSnapshot chunk;
    while (rows.next(chunk)) {
        // The header line comes with the first row: a list without rows gives no bytes at all.
        if (rowsDone == 0 && chunk.rowCount() > 0) {
            for (int c = 1; c <= columns; ++c) {
                if (c > 1)
                    append(",");
                append(toGbk(rows.columnTitle(c)));
            }
            append("\r\n");
        }
        // A row is written through a bare pointer with no further checks, so its whole size is
        // reserved first: for each column a comma and up to three marks, plus CR LF, which is 4 *
        // 13 + 2 = 54 bytes for 13 columns, and on top of that the room for the texts.
        for (int r = 0; r < chunk.rowCount(); ++r) {
            // Room for each field and the three characters its form may add.
            qsizetype need = 4 * qsizetype(columns) + 2;
            cells = chunk.rowCells(r);
            for (int c = 1; c <= columns; ++c)
                need += gbkRoomFor(cells[size_t(c)].size());
            char* at = room(need);
            for (int c = 1; c <= columns; ++c) {
                if (c > 1)
                    *at++ = ',';
                const CsvTextForm form =
                    textColumn[size_t(c)] ? csvTextForm(cells[size_t(c)], options.longNumbersAsText)
                                          : CsvTextForm::Plain;
                // Marked adds one character in front. Quoted adds three in all, the closing quote
                // following the text: 00123 becomes ="00123".
                if (form == CsvTextForm::Marked) {
                    *at++ = '\'';
                } else if (form == CsvTextForm::Quoted) {
                    *at++ = '=';
                    *at++ = '"';
                }
                char* end = writeGbkFast(at, cells[size_t(c)], NonGbk::FourByte, true);
                if (!end) {
                    // A rare text the fast table does not cover.
                    used = at - out.constData();
                    // append writes at used, which is why used was just moved up to the end of the
                    // fields so far. It may also move the buffer, so at is stale from here on; the
                    // new pointer comes from room, which reserves a full row's need again and so
                    // covers the remaining fields.
                    append(gbkSlow(cells[size_t(c)], NonGbk::FourByte, true));
                    end = room(need);
                }
                at = end;
                if (form == CsvTextForm::Quoted)
                    *at++ = '"';
            }
            *at++ = '\r';
            *at++ = '\n';
            // Only now does the row count as output. Flushing is considered between rows, so each
            // block handed to the device ends with a complete line.
            used = at - out.constData();
            ++rowsDone;
            tick.tick();
            if (used >= kFlushBytes) {
                if (WriteResult r = flush(); !r)
                    return r;
                // Every megabyte written is told, whatever the clock says.
                if (report)
                    report();
            }
        }
    }
    // next() gives false at the end and on a read failure alike. After a failure the rest of the
    // buffer is dropped, though earlier blocks may already be on the device.
    if (!rows.failure().isEmpty())
        return WriteResult::failure(rows.failure());
    return flush();
}

QByteArray buildCsvText(const CustomerListModel& list, const ProgressHook& progress,
                        const CsvTextOptions& options) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ListModelRows rows(list);
    writeCsvRows(rows, buffer, progress, options);
    return buffer.data();
}

WriteResult writeXlsRows(ListRowSource& rows, const QString& fileName, ProgressHook progress) {
    const int columns = kVisibleColumns;
    // The count plus one takes in the caption row.
    const qint64 count = rows.rowCount();
    // Refused before anything is read or written.
    const QString limit = xlsSizeLimitError(count + 1, columns);
    if (!limit.isEmpty())
        return {false, limit};
    // An empty hook becomes one that does nothing, so the ticks below can call it without a test.
    if (!progress)
        progress = [](double) {};
    return saveWhole(fileName, [&](QIODevice& file) -> WriteResult {
        XlsSheetRecords records(file);
        records.begin();
        // Captions fill sheet row 0. Sheet columns count from 0 while the list's visible ones
        // start at 1, hence c - 1 here and for the cells below.
        for (int c = 1; c <= columns; ++c)
            records.cell(0, quint16(c - 1), xlsCellBytes(rows.columnTitle(c)));
        qint64 rowsDone = 0;
        ThrottledHook tick(
            [&] { progress(double(rowsDone) / double(std::max<qint64>(1, count))); });
        QByteArray scratch;
        CustomerListSnapshot chunk;
        while (rows.next(chunk)) {
            // The row being written goes to sheet row rowsDone + 1. With a limit of 65,536 rows,
            // rowsDone = 65,535 is refused, and the message speaks of 65,537 rows: the captions,
            // those done and this one.
            for (int r = 0; r < chunk.rowCount(); ++r) {
                // The sheet's rows are 16-bit: more rows than counted must not wrap round.
                if (rowsDone + 1 >= XlsWriter::kMaxRows)
                    return WriteResult::failure(xlsSizeLimitError(rowsDone + 2, columns));
                const auto cells = chunk.rowCells(r);
                for (int c = 1; c <= columns; ++c) {
                    const QByteArrayView cell = cells[size_t(c)];
                    scratch.resize(gbkRoomFor(cell.size()));
                    QByteArrayView gbk;
                    // Declared outside the branches because gbk may point into it until the cell
                    // is recorded.
                    QByteArray slow;
                    if (char* end = writeGbkFast(scratch.data(), cell, NonGbk::Question, false)) {
                        gbk = QByteArrayView(scratch.constData(), end - scratch.constData());
                    } else {
                        slow = gbkSlow(cell, NonGbk::Question, false);
                        gbk = slow;
                    }
                    // The limit is on encoded bytes, so it can only be checked after the
                    // conversion. The message counts rows from 1 with the captions as row 1, so
                    // the first data row is reported as row 2.
                    if (gbk.size() > XlsWriter::kMaxTextBytes)
                        return WriteResult::failure(xlsTextLimitError(rowsDone + 2, c, gbk.size()));
                    records.cell(quint16(rowsDone + 1), quint16(c - 1), gbk);
                    tick.tick();
                }
                ++rowsDone;
                if (records.failed())
                    return records.end();
            }
        }
        // Checked before the closing records are written, so a list cut short by a read failure is
        // not passed off as a finished sheet.
        if (!rows.failure().isEmpty())
            return WriteResult::failure(rows.failure());
        return records.end();
    });
}

WriteResult writeXlsFromList(const CustomerListModel& list, const QString& fileName,
                             ProgressHook progress) {
    ListModelRows rows(list);
    return writeXlsRows(rows, fileName, std::move(progress));
}

WriteResult writeTableFile(ListRowSource& rows, const QString& fileName,
                           const ProgressHook& progress, const CsvTextOptions& csv) {
    removeStaleTemporaries(fileName);
    if (progress)
        progress(0);
    WriteResult result;
    switch (tableFormatForName(fileName)) {
    case TableFormat::Xls:
        result = writeXlsRows(rows, fileName, progress);
        break;
    case TableFormat::Xlsx:
        result = writeXlsxRows(rows, fileName, progress);
        break;
    case TableFormat::Csv:
        result = saveWhole(
            fileName, [&](QIODevice& file) { return writeCsvRows(rows, file, progress, csv); });
        break;
    }
    // The full share is told only after success; a failed export stays at the last share reported.
    if (result && progress)
        progress(1.0);
    return result;
}

WriteResult writeTableFile(const CustomerListModel& list, const QString& fileName,
                           const ProgressHook& progress, const CsvTextOptions& csv) {
    // The wrapper can live on the stack because the writing is over when the call below returns.
    ListModelRows rows(list);
    return writeTableFile(rows, fileName, progress, csv);
}

WriteResult writeTableFile(const CustomerListSnapshot& list, const QString& fileName,
                           const ProgressHook& progress, const CsvTextOptions& csv) {
    ListModelRows rows(list);
    return writeTableFile(rows, fileName, progress, csv);
}

// Year, month and day are padded with zeros, so the names sort by day.
QString proposedExportName(const QDate& today) {
    return QStringLiteral("客户信息_%1").arg(today.toString(QStringLiteral("yyyyMMdd")));
}

QString exportStartFolder(const QString& settingsFile) {
    const QString last = Settings(settingsFile).lastExportFolder();
    // The remembered folder may have been deleted or its drive unplugged since, so it counts only
    // if it still exists.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

void rememberExportFolder(const QString& settingsFile, const QString& exportedFile) {
    Settings(settingsFile).setLastExportFolder(QFileInfo(exportedFile).absolutePath());
}

void exportTable(const CustomerListModel& list, DialogSeam& dialogs, const QString& settingsFile,
                 const QDate& today, const ProgressHook& progress,
                 const std::function<void()>& writingEnded, const RunAside& runAside,
                 const std::function<void()>& ended) {
    // The file is written while the window's events go on; a second click on the button
    // meanwhile must not start a second export over the first.
    static bool running = false;
    // One flag serves the whole process and has no lock, so the command and its finishing step
    // belong on one thread. A call turned away here does not run ended.
    if (running)
        return;
    running = true;
    // Holds its own copy of ended, since the finishing step may run after exportTable has
    // returned. The flag is cleared first, so ended may itself start another export.
    auto end = [ended] {
        running = false;
        if (ended)
            ended();
    };

    FileDialogRequest request;
    request.title = QStringLiteral("导出客户信息表格");
    // XLSX first: an XLS sheet ends at 65,536 rows and keeps only what GBK has of the texts.
    request.filter = QStringLiteral("XLSX表格 (*.xlsx);;XLS表格 (*.xls);;CSV表格 (*.csv)");
    request.folder = exportStartFolder(settingsFile);
    // The first filter's extension; the dialog changes it with the filter the user picks.
    request.name = proposedExportName(today) + QStringLiteral(".xlsx");
    request.suffixFollowsFilter = true;
    // XLS and XLSX keep texts as texts; in a CSV file only the ="…" form does.
    CsvTextOptions csv;
    csv.longNumbersAsText = Settings(settingsFile).longNumbersAsText();
    FileDialogCheck longNumbers;
    longNumbers.text = QStringLiteral("长数字按文本保存");
    longNumbers.toolTip = QStringLiteral("CSV 文件中 12 位以上的数字和以 0 开头的数字（单号、电话、"
                                         "编号）写成 =\"…\" 的形式，表格软件打开时照原样显示，"
                                         "不会变成 2.2269370164412E+18 或丢掉开头的 0");
    longNumbers.checked = csv.longNumbersAsText;
    longNumbers.suffixes = {QStringLiteral("csv")};
    // The dialog puts the user's choice straight into csv, which is a local: the pointer is good
    // only while this function runs, and csv is copied into the writing step afterwards.
    longNumbers.result = &csv.longNumbersAsText;
    request.check = longNumbers;
    const std::optional<QString> chosen = dialogs.saveFileName(request);
    // Leaving without end() would keep the flag set and block later exports.
    if (!chosen || chosen->isEmpty()) {
        end();
        return;
    }
    // The choice matters only to CSV files, so it is kept only for them. It is saved before the
    // writing, and therefore also when the writing fails.
    if (tableFormatForName(*chosen) == TableFormat::Csv)
        Settings(settingsFile).setLongNumbersAsText(csv.longNumbersAsText);

    // The rows as the list shows them now: whatever the list does while the file is written
    // leaves them as they are.
    auto result = std::make_shared<WriteResult>();
    (runAside ? runAside : RunAside(runInTurn))(
        [result, rows = list.snapshot(), file = *chosen, progress, csv] {
            *result = writeTableFile(rows, file, progress, csv);
        },
        [result, file = *chosen, &dialogs, settingsFile, writingEnded, end] {
            // Runs after the writing step, which left its outcome in the shared result. Everything
            // is captured by value except dialogs, which must therefore outlive the export.
            if (writingEnded)
                writingEnded();
            if (*result) {
                rememberExportFolder(settingsFile, file);
                dialogs.messageBox({QStringLiteral("导出表格成功！"),
                                    QStringLiteral("青禾恭喜您："), MessageButtons::Ok,
                                    MessageIcon::None});
            } else {
                // Both values go into one arg call, so a "%2" inside the file's path is not taken
                // for the place of the reason.
                dialogs.messageBox({QStringLiteral("导出表格失败，文件没有写成：%1\n原因：%2")
                                        .arg(QDir::toNativeSeparators(file), result->reason),
                                    QStringLiteral("青禾提醒您："), MessageButtons::Ok,
                                    MessageIcon::Error});
            }
            // Comes after the message, so a new export is refused until messageBox has returned.
            end();
        });
}

} // namespace qh
