#include "export/table_export.h"

#include "base/background.h"
#include "base/csv_cells.h"
#include "base/customer_fields.h"
#include "base/dialog_seam.h"
#include "base/gbk.h"
#include "base/safe_file.h"
#include "base/settings.h"
#include "list/customer_list_model.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>
#include <cstring>

namespace qh {

namespace {

// The list's visible columns: 1 .. column count - 1 (column 0 is the hidden record id).
constexpr int kVisibleColumns = CustomerListSnapshot::kColumns - 1;

// About the bytes of the rows' text, from a sample of them: what the CSV text is made in.
qsizetype textBytesOf(const CustomerListSnapshot& list) {
    const int rows = list.rowCount();
    if (rows == 0)
        return 0;
    constexpr int kSample = 1024;
    const int step = std::max(1, rows / kSample);
    qsizetype bytes = 0;
    int sampled = 0;
    for (int r = 0; r < rows; r += step, ++sampled) {
        for (int c = 1; c <= kVisibleColumns; ++c)
            bytes += list.cellUtf8(r, c).size() + 1;
    }
    return bytes / sampled * rows + bytes / sampled * rows / 16;
}

// Shares of a CSV export: building the text, then writing and syncing it.
constexpr double kCsvBuildShare = 0.6;
// Shares of an XLS export: filling the table, then writing its records.
constexpr double kXlsFillShare = 0.5;

// Maps a part's 0..1 onto [begin, begin + width] of the whole.
ProgressHook partOf(const ProgressHook& whole, double begin, double width) {
    if (!whole)
        return {};
    return
        [whole, begin, width](double share) { whole(share < 0 ? share : begin + width * share); };
}

} // namespace

TableFormat tableFormatForName(const QString& fileName) {
    if (fileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        return TableFormat::Xlsx;
    // Lower case only: "报表.XLS" has always been written as CSV, and users rely on the name.
    if (fileName.endsWith(QLatin1String("xls"), Qt::CaseSensitive))
        return TableFormat::Xls;
    return TableFormat::Csv;
}

QByteArray buildCsvText(const CustomerListModel& list, const ProgressHook& progress,
                        const CsvTextOptions& options) {
    return buildCsvText(list.snapshot(), progress, options);
}

QByteArray buildCsvText(const CustomerListSnapshot& list, const ProgressHook& progress,
                        const CsvTextOptions& options) {
    const int columns = kVisibleColumns;
    const int rows = list.rowCount();
    if (columns == 0 || rows == 0)
        return {};

    QByteArray out;
    qsizetype used = 0;
    // out is kept longer than what is written, so the rows are converted straight into it.
    auto room = [&](qsizetype size) {
        if (out.size() - used < size)
            out.resize(std::max(out.size() + out.size() / 2, used + size));
        return out.data() + used;
    };
    auto append = [&](QByteArrayView bytes) {
        char* at = room(bytes.size());
        if (!bytes.isEmpty())
            std::memcpy(at, bytes.data(), size_t(bytes.size()));
        used += bytes.size();
    };
    // GBK is no longer than the UTF-8 text.
    out.resize(textBytesOf(list) + 4096);

    for (int c = 1; c <= columns; ++c) {
        if (c > 1)
            append(",");
        append(toGbk(list.columnTitle(c)));
    }
    append("\r\n");

    std::array<QByteArrayView, CustomerListSnapshot::kColumns> cells;
    // The columns of texts, whose cells a spreadsheet must show as texts.
    std::array<bool, CustomerListSnapshot::kColumns> textColumn{};
    for (int c = 1; c <= columns && c < CustomerListSnapshot::kColumns; ++c) {
        const int f = fieldOfListColumn(c);
        textColumn[size_t(c)] =
            f > field::kId && f < field::kCount && fieldKind(f) == FieldKind::Text;
    }
    int rowsDone = 0;
    std::function<void()> report;
    if (progress)
        report = [&] { progress(double(rowsDone) / rows); };
    ThrottledHook tick(report);
    for (int r = 0; r < rows; ++r) {
        // Room for each field and the three characters its form may add.
        qsizetype need = 4 * qsizetype(columns) + 2;
        for (int c = 1; c <= columns; ++c) {
            cells[size_t(c)] = list.cellUtf8(r, c);
            need += gbkRoomFor(cells[size_t(c)].size());
        }
        char* at = room(need);
        for (int c = 1; c <= columns; ++c) {
            if (c > 1)
                *at++ = ',';
            const CsvTextForm form = textColumn[size_t(c)]
                                         ? csvTextForm(cells[size_t(c)], options.longNumbersAsText)
                                         : CsvTextForm::Plain;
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
                append(gbkSlow(cells[size_t(c)], NonGbk::FourByte, true));
                end = room(need);
            }
            at = end;
            if (form == CsvTextForm::Quoted)
                *at++ = '"';
        }
        *at++ = '\r';
        *at++ = '\n';
        used = at - out.constData();
        rowsDone = r + 1;
        tick.tick();
    }
    out.truncate(used);
    return out;
}

WriteResult writeXlsFromList(const CustomerListModel& list, const QString& fileName,
                             ProgressHook progress) {
    return writeXlsFromList(list.snapshot(), fileName, std::move(progress));
}

WriteResult writeXlsFromList(const CustomerListSnapshot& list, const QString& fileName,
                             ProgressHook progress) {
    const int columns = kVisibleColumns;
    const int rows = list.rowCount();
    // Refused before the table is filled: a long list would be copied only to be turned down.
    const QString limit = xlsSizeLimitError(qsizetype(rows) + 1, columns);
    if (!limit.isEmpty())
        return {false, limit};

    if (!progress)
        progress = [](double) {};
    XlsWriter writer;
    writer.setProgressHook(partOf(progress, kXlsFillShare, 1 - kXlsFillShare));
    writer.setRowCount(qsizetype(rows) + 1, false);
    writer.setColumnCount(columns, false);
    int rowsDone = 0;
    ThrottledHook tick([&] { progress(kXlsFillShare * rowsDone / std::max(1, rows)); });
    for (int c = 1; c <= columns; ++c)
        writer.setCell(1, c, list.columnTitle(c));
    for (int r = 0; r < rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            writer.setCellUtf8(qsizetype(r) + 2, c, list.cellUtf8(r, c));
            tick.tick();
        }
        rowsDone = r + 1;
    }
    return writer.save(fileName);
}

WriteResult writeTableFile(const CustomerListModel& list, const QString& fileName,
                           const ProgressHook& progress, const CsvTextOptions& csv) {
    return writeTableFile(list.snapshot(), fileName, progress, csv);
}

WriteResult writeTableFile(const CustomerListSnapshot& list, const QString& fileName,
                           const ProgressHook& progress, const CsvTextOptions& csv) {
    removeStaleTemporaries(fileName);
    if (progress)
        progress(0);
    WriteResult result;
    switch (tableFormatForName(fileName)) {
    case TableFormat::Xls:
        result = writeXlsFromList(list, fileName, progress);
        break;
    case TableFormat::Xlsx:
        result = writeXlsxFromList(list, fileName, progress);
        break;
    case TableFormat::Csv:
        // A folder that cannot take the file is told before the whole text is built.
        result = checkTarget(fileName);
        if (result) {
            const QByteArray text = buildCsvText(list, partOf(progress, 0, kCsvBuildShare), csv);
            result = writeWholeFile(fileName, text,
                                    partOf(progress, kCsvBuildShare, 1 - kCsvBuildShare));
        }
        break;
    }
    if (result && progress)
        progress(1.0);
    return result;
}

QString proposedExportName(const QDate& today) {
    return QStringLiteral("客户信息_%1").arg(today.toString(QStringLiteral("yyyyMMdd")));
}

QString exportStartFolder(const QString& settingsFile) {
    const QString last = Settings(settingsFile).lastExportFolder();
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
    if (running)
        return;
    running = true;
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
    longNumbers.result = &csv.longNumbersAsText;
    request.check = longNumbers;
    const std::optional<QString> chosen = dialogs.saveFileName(request);
    if (!chosen || chosen->isEmpty()) {
        end();
        return;
    }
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
            if (writingEnded)
                writingEnded();
            if (*result) {
                rememberExportFolder(settingsFile, file);
                dialogs.messageBox({QStringLiteral("导出表格成功！"),
                                    QStringLiteral("青禾恭喜您："), MessageButtons::Ok,
                                    MessageIcon::None});
            } else {
                dialogs.messageBox({QStringLiteral("导出表格失败，文件没有写成：%1\n原因：%2")
                                        .arg(QDir::toNativeSeparators(file), result->reason),
                                    QStringLiteral("青禾提醒您："), MessageButtons::Ok,
                                    MessageIcon::Error});
            }
            end();
        });
}

} // namespace qh
