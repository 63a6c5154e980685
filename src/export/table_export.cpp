#include "export/table_export.h"

#include "export/file_replace.h"
#include "export/gbk_bytes.h"
#include "search/customer_list_model.h"
#include "text/gbk.h"
#include "ui/dialog_seam.h"
#include "ui/thread_post.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace qh {

namespace {

constexpr qsizetype kXlsxMaxRows = LXW_ROW_MAX;

// The list's visible columns: 1 .. column count - 1 (column 0 is the hidden record id).
int visibleColumns(const CustomerListModel& list) {
    return std::max(0, list.columnCount() - 1);
}

QString xlsxError(lxw_error error) {
    return QString::fromUtf8(lxw_strerror(error));
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A workbook keeps control characters as _xHHHH_ (the library writes them so), and readers turn
// every such pattern back into its character: a text that holds one literally gets its
// underscore escaped as _x005F_, or it would not read back as written.
void escapeLiteralEscapes(std::string& text) {
    if (text.find("_x") == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && isHex(text[i + 2]) &&
            isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) && text[i + 6] == '_')
            out += "_x005F";
        out += text[i];
    }
    text.swap(out);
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

QByteArray buildCsvText(const CustomerListModel& list) {
    const int columns = visibleColumns(list);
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
        std::memcpy(room(bytes.size()), bytes.data(), size_t(bytes.size()));
        used += bytes.size();
    };
    // The list's text blocks are about the size of the UTF-8 text; GBK is no longer.
    out.resize(qsizetype(list.memoryBytes()) + 4096);

    for (int c = 1; c <= columns; ++c) {
        if (c > 1)
            append(",");
        append(toGbk(list.columnTitle(c)));
    }
    append("\r\n");

    std::array<QByteArrayView, CustomerListModel::kColumns> cells;
    for (int r = 0; r < rows; ++r) {
        qsizetype need = columns + 2;
        for (int c = 1; c <= columns; ++c) {
            cells[size_t(c)] = list.cellUtf8(r, c);
            need += gbkRoomFor(cells[size_t(c)].size());
        }
        char* at = room(need);
        for (int c = 1; c <= columns; ++c) {
            if (c > 1)
                *at++ = ',';
            char* end = writeGbkFast(at, cells[size_t(c)], NonGbk::FourByte, true);
            if (!end) {
                // A rare text the fast table does not cover.
                used = at - out.constData();
                append(gbkSlow(cells[size_t(c)], NonGbk::FourByte, true));
                end = room(need);
            }
            at = end;
        }
        *at++ = '\r';
        *at++ = '\n';
        used = at - out.constData();
    }
    out.truncate(used);
    return out;
}

WriteResult writeBytes(QIODevice& device, const QByteArray& bytes) {
    if (device.write(bytes) != bytes.size()) {
        const QString reason = device.errorString();
        return {false, reason.isEmpty() ? QStringLiteral("写入失败") : reason};
    }
    return {true, {}};
}

WriteResult writeWholeFile(const QString& fileName, const QByteArray& bytes) {
    return saveWhole(fileName, [&](QIODevice& file) { return writeBytes(file, bytes); });
}

WriteResult writeXlsFromList(const CustomerListModel& list, const QString& fileName,
                             std::function<void()> progress) {
    const int columns = visibleColumns(list);
    const int rows = list.rowCount();
    // Refused before the table is filled: a long list would be copied only to be turned down.
    const QString limit = xlsSizeLimitError(qsizetype(rows) + 1, columns);
    if (!limit.isEmpty())
        return {false, limit};

    if (!progress)
        progress = processPendingEvents;
    XlsWriter writer;
    writer.setProgressHook(progress);
    writer.setRowCount(qsizetype(rows) + 1, false);
    writer.setColumnCount(columns, false);
    ThrottledHook tick(progress);
    for (int c = 1; c <= columns; ++c)
        writer.setCell(1, c, list.columnTitle(c));
    for (int r = 0; r < rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            writer.setCellUtf8(qsizetype(r) + 2, c, list.cellUtf8(r, c));
            tick.tick();
        }
    }
    return writer.save(fileName);
}

WriteResult writeXlsxFromList(const CustomerListModel& list, const QString& fileName,
                              std::function<void()> progress) {
    const int columns = visibleColumns(list);
    const int rows = list.rowCount();
    if (qsizetype(rows) + 1 > kXlsxMaxRows)
        return {false, QStringLiteral("表格共 %1 行（含标题行），超过了 XLSX 格式最多 %2 行的上限，"
                                      "无法写成 XLSX 文件。请改用 CSV 格式导出。")
                           .arg(qsizetype(rows) + 1)
                           .arg(kXlsxMaxRows)};

    const QString temporary = siblingTemporaryName(fileName);
    const QByteArray temporaryPath = QFile::encodeName(temporary);
    {
        // The library only opens its file when it closes the workbook, and then says why on
        // standard error: a folder that cannot be written is found out here first.
        QFile probe(temporary);
        if (!probe.open(QIODevice::WriteOnly))
            return {false, probe.errorString()};
    }
    lxw_workbook_options options{};
    // Rows go to disk as they are written: a million rows never sit in memory twice.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(temporaryPath.constData(), &options);
    lxw_worksheet* sheet = workbook ? workbook_add_worksheet(workbook, nullptr) : nullptr;
    if (!sheet) {
        if (workbook)
            workbook_close(workbook);
        QFile::remove(temporary);
        return {false, QStringLiteral("无法创建工作簿")};
    }

    QString failure;
    std::string text;
    auto put = [&](int row, int column, QByteArrayView utf8) {
        if (utf8.isEmpty())
            return true;
        // The cells are written as the list shows them: malformed stored bytes as the
        // replacement characters the list displays, a leading byte-order mark dropped as the
        // list drops it, NUL bytes (which end a C string) dropped.
        if (isWellFormedUtf8(utf8) && !utf8.contains('\0') && !utf8.startsWith("\xEF\xBB\xBF")) {
            text.assign(utf8.data(), size_t(utf8.size()));
        } else {
            QByteArray shown = QString::fromUtf8(utf8).toUtf8();
            shown.replace('\0', QByteArray());
            text.assign(shown.constData(), size_t(shown.size()));
        }
        escapeLiteralEscapes(text);
        const lxw_error error =
            worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), text.c_str(), nullptr);
        if (error != LXW_NO_ERROR) {
            failure = QStringLiteral("第 %1 行第 %2 列：%3")
                          .arg(row + 1)
                          .arg(column + 1)
                          .arg(xlsxError(error));
            return false;
        }
        return true;
    };

    if (!progress)
        progress = processPendingEvents;
    ThrottledHook tick(progress);
    bool ok = true;
    for (int c = 1; c <= columns && ok; ++c)
        ok = put(0, c - 1, list.columnTitle(c).toUtf8());
    for (int r = 0; r < rows && ok; ++r) {
        for (int c = 1; c <= columns && ok; ++c) {
            ok = put(r + 1, c - 1, list.cellUtf8(r, c));
            tick.tick();
        }
    }
    // The workbook is only assembled and compressed here, which takes longer than writing the
    // rows did. It touches nothing but the workbook, so it runs on a thread of its own while this
    // one keeps the window's events going. A full disk shows up as its error.
    std::atomic<bool> finished{false};
    lxw_error closed = LXW_NO_ERROR;
    std::thread closer([&] {
        closed = workbook_close(workbook);
        finished = true;
    });
    while (!finished.load()) {
        progress();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    closer.join();
    if (ok && closed != LXW_NO_ERROR)
        failure = xlsxError(closed);
    if (!failure.isEmpty()) {
        QFile::remove(temporary);
        return {false, failure};
    }
    if (!syncFile(temporary)) {
        QFile::remove(temporary);
        return {false, QStringLiteral("无法把文件写入磁盘")};
    }
    return moveIntoPlace(temporary, fileName);
}

WriteResult writeTableFile(const CustomerListModel& list, const QString& fileName) {
    switch (tableFormatForName(fileName)) {
    case TableFormat::Xls:
        return writeXlsFromList(list, fileName);
    case TableFormat::Xlsx:
        return writeXlsxFromList(list, fileName);
    case TableFormat::Csv:
        break;
    }
    return writeWholeFile(fileName, buildCsvText(list));
}

void exportTable(const CustomerListModel& list, DialogSeam& dialogs) {
    // The XLS branch lets the window's events run; a second click on the button meanwhile must
    // not start a second export over the first.
    static bool running = false;
    if (running)
        return;
    running = true;
    struct Reset {
        ~Reset() { running = false; }
    } reset;

    FileDialogRequest request;
    request.title = QStringLiteral("导出客户信息表格");
    request.filter = QStringLiteral("XLS表格 (*.xls);;CSV表格 (*.csv);;XLSX表格 (*.xlsx)");
    const std::optional<QString> chosen = dialogs.saveFileName(request);
    if (!chosen || chosen->isEmpty())
        return;

    const WriteResult result = writeTableFile(list, *chosen);
    if (result) {
        dialogs.messageBox({QStringLiteral("导出表格成功！"), QStringLiteral("云帆恭喜您："),
                            MessageButtons::Ok, MessageIcon::None});
        return;
    }
    dialogs.messageBox({QStringLiteral("导出表格失败，文件没有写成：%1\n原因：%2")
                            .arg(QDir::toNativeSeparators(*chosen), result.error),
                        QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error});
}

} // namespace qh
