#include "export/xlsx_export.h"

#include "base/customer_fields.h"
#include "base/failure_reason.h"
#include "base/gbk.h"
#include "base/safe_file.h"
#include "base/thread_post.h"
#include "list/customer_list_model.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <sys/stat.h>
#endif
#include <unistd.h>

namespace qh {

namespace {

constexpr qsizetype kXlsxMaxRows = LXW_ROW_MAX;

// Shares measured on a million rows: writing the rows takes about 30 % of the job, closing the
// workbook the rest; of the closing, the library's copy of its scratch file into the sheet's part
// takes about a tenth, compressing that part into the workbook the rest.
constexpr double kRowsShare = 0.30;
constexpr double kCopyShare = 0.10;

// List columns whose texts become numbers (the running number, deductions, amounts) and dates.
FieldKind kindOfListColumn(int listColumn) {
    const int f = fieldOfListColumn(listColumn);
    return f >= 0 && f < field::kCount ? fieldKind(f) : FieldKind::Text;
}

bool isNumberColumn(int listColumn) {
    const FieldKind kind = kindOfListColumn(listColumn);
    return kind == FieldKind::Id || kind == FieldKind::Number;
}

bool isDateColumn(int listColumn) {
    return kindOfListColumn(listColumn) == FieldKind::Date;
}

// The whole text as a finite number, as the list writes them ("12", "1.5", "1e+15").
bool parseNumber(QByteArrayView text, double* value) {
    if (text.isEmpty())
        return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc() && stop == end && std::isfinite(*value);
}

// A trade date as stored ("2024-03-07"; a one-digit month or day is taken too) that a spreadsheet
// can hold: its dates start in 1900.
bool parseDate(QByteArrayView text, lxw_datetime* date) {
    int parts[3] = {0, 0, 0};
    qsizetype i = 0;
    for (int k = 0; k < 3; ++k) {
        const qsizetype start = i;
        while (i < text.size() && i - start < 4 && text[i] >= '0' && text[i] <= '9')
            parts[k] = parts[k] * 10 + (text[i++] - '0');
        const qsizetype digits = i - start;
        if (k == 0 ? digits != 4 : (digits < 1 || digits > 2))
            return false;
        if (k < 2) {
            if (i >= text.size() || text[i] != '-')
                return false;
            ++i;
        }
    }
    if (i != text.size() || parts[0] < 1900 || !QDate(parts[0], parts[1], parts[2]).isValid())
        return false;
    *date = {parts[0], parts[1], parts[2], 0, 0, 0.0};
    return true;
}

// The text as the list shows it, in the form every reader returns alike: malformed stored bytes
// as the replacement characters the list displays, a leading byte-order mark dropped as the list
// drops it, NUL bytes (which end a C string) dropped. The library stores a CR as "_x000D_", which
// some readers hand back literally, so line breaks are written as spreadsheets write them: LF.
void shownText(QByteArrayView utf8, std::string& out) {
    if (isWellFormedUtf8(utf8) && !utf8.contains('\0') && !utf8.startsWith("\xEF\xBB\xBF")) {
        out.assign(utf8.data(), size_t(utf8.size()));
    } else {
        QByteArray shown = QString::fromUtf8(utf8).toUtf8();
        shown.replace('\0', QByteArray());
        out.assign(shown.constData(), size_t(shown.size()));
    }
    if (out.find('\r') == std::string::npos)
        return;
    std::string lines;
    lines.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\r') {
            lines += out[i];
            continue;
        }
        lines += '\n';
        if (i + 1 < out.size() && out[i + 1] == '\n')
            ++i;
    }
    out.swap(lines);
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

qsizetype codePoints(const std::string& utf8) {
    qsizetype n = 0;
    for (const char c : utf8)
        n += (quint8(c) & 0xC0) != 0x80;
    return n;
}

// A caption without the sort mark the list puts behind the sorted column.
QByteArray plainCaption(const QString& title) {
    QString t = title;
    if (t.endsWith(QStringLiteral(" ↑")) || t.endsWith(QStringLiteral(" ↓")))
        t.chop(2);
    return t.toUtf8();
}

// The library's failure in Chinese. Its file errors leave the system's errno behind, which says
// the real cause (a full disk, a read-only disk).
QString describeXlsxError(lxw_error error, int err) {
    switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("内存不足");
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        return QStringLiteral("临时文件夹 %1 无法使用：%2")
            .arg(QDir::toNativeSeparators(QDir::tempPath()),
                 err ? describeSystemError(err) : QStringLiteral("读写磁盘时出错"));
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
        return err ? describeSystemError(err) : QStringLiteral("读写磁盘时出错");
    default:
        break;
    }
    return QStringLiteral("工作簿出错（%1）").arg(QString::fromUtf8(lxw_strerror(error)));
}

// libxlsxwriter reports its failures on standard error itself, in English, while the user gets
// the reason in Chinese from its error code. While it works, standard error goes to a scratch
// file; whatever else was written there meanwhile is passed on afterwards.
class LibraryMessagesHeld {
public:
    LibraryMessagesHeld() {
        std::fflush(stderr);
        m_scratch = std::tmpfile();
        if (!m_scratch)
            return;
        m_saved = ::dup(STDERR_FILENO);
        if (m_saved < 0 || ::dup2(fileno(m_scratch), STDERR_FILENO) < 0) {
            if (m_saved >= 0)
                ::close(m_saved);
            m_saved = -1;
        }
    }

    ~LibraryMessagesHeld() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            passOnOthers();
        }
        if (m_scratch)
            std::fclose(m_scratch);
    }

    LibraryMessagesHeld(const LibraryMessagesHeld&) = delete;
    LibraryMessagesHeld& operator=(const LibraryMessagesHeld&) = delete;

private:
    void passOnOthers() {
        std::rewind(m_scratch);
        char piece[4096];
        bool lineStart = true;
        bool held = false;
        while (std::fgets(piece, sizeof piece, m_scratch)) {
            if (lineStart)
                held = std::strncmp(piece, "[ERROR]", 7) == 0 ||
                       std::strncmp(piece, "[WARNING]", 9) == 0;
            const size_t length = std::strlen(piece);
            lineStart = length > 0 && piece[length - 1] == '\n';
            if (!held)
                std::fputs(piece, stderr);
        }
        std::fflush(stderr);
    }

    FILE* m_scratch = nullptr;
    int m_saved = -1;
};

// How far the library has come in closing the workbook. It copies the rows' scratch file into the
// sheet's part, then compresses that part into the workbook; both files lie in the scratch folder
// given to it, and the system shows how far each has been read (/proc/self/fdinfo). Elsewhere the
// share stays unknown.
class PackingProgress {
public:
    explicit PackingProgress(QByteArray folder) : m_folder(std::move(folder)) {
        if (m_folder.isEmpty())
            return;
        m_folder += '/';
        const OpenFile rows = largest(nullptr);
        m_rowsFile = rows.inode;
        m_rowsSize = rows.size;
    }

    // The share of the closing done, 0..1, or negative where it cannot tell.
    double share() {
        if (!m_visible)
            return -1;
        // A few rows still sit in the library's buffer: closing is a matter of moments.
        if (m_rowsSize <= 0)
            return m_last;
        if (m_clock.isValid() && m_clock.elapsed() < 40)
            return m_last;
        m_clock.start();
        const OpenFile rows = find(m_rowsFile);
        const OpenFile part = largest(&m_rowsFile);
        double now = m_last;
        if (part.size > 0 && part.position < part.size && part.size >= m_rowsSize) {
            now = kCopyShare + (1 - kCopyShare) * double(part.position) / double(part.size);
        } else if (rows.size > 0) {
            now = kCopyShare * double(rows.position) / double(rows.size);
        }
        m_last = std::max(m_last, std::min(now, 1.0));
        return m_last;
    }

private:
    struct OpenFile {
        quint64 inode = 0;
        qint64 size = 0;
        qint64 position = 0;
    };

    template <typename Take> void eachOpenFile(Take take) const {
#ifdef Q_OS_LINUX
        DIR* fds = m_folder.isEmpty() ? nullptr : ::opendir("/proc/self/fd");
        if (!fds) {
            m_visible = false;
            return;
        }
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string fd = std::string("/proc/self/fd/") + entry->d_name;
            char target[4096];
            const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
            if (n <= 0 || !QByteArrayView(target, n).startsWith(m_folder))
                continue;
            struct stat st {};
            if (::stat(fd.c_str(), &st) != 0)
                continue;
            OpenFile file{quint64(st.st_ino), qint64(st.st_size), 0};
            const std::string info = std::string("/proc/self/fdinfo/") + entry->d_name;
            if (FILE* f = std::fopen(info.c_str(), "r")) {
                long long pos = 0;
                if (std::fscanf(f, "pos: %lld", &pos) == 1)
                    file.position = pos;
                std::fclose(f);
            }
            take(file);
        }
        ::closedir(fds);
#else
        Q_UNUSED(take);
        m_visible = false;
#endif
    }

    OpenFile largest(const quint64* except) const {
        OpenFile best;
        eachOpenFile([&](const OpenFile& f) {
            if ((!except || f.inode != *except) && f.size > best.size)
                best = f;
        });
        return best;
    }

    OpenFile find(quint64 inode) const {
        OpenFile found;
        eachOpenFile([&](const OpenFile& f) {
            if (f.inode == inode)
                found = f;
        });
        return found;
    }

    QByteArray m_folder;
    mutable bool m_visible = true;
    quint64 m_rowsFile = 0;
    qint64 m_rowsSize = 0;
    double m_last = 0;
    QElapsedTimer m_clock;
};

} // namespace

WriteResult writeXlsxFromList(const CustomerListModel& list, const QString& fileName,
                              ProgressHook progress) {
    const int columns = std::max(0, list.columnCount() - 1);
    const int rows = list.rowCount();
    if (qsizetype(rows) + 1 > kXlsxMaxRows)
        return {false, QStringLiteral("表格共 %1 行（含标题行），超过了 XLSX 格式最多 %2 行的上限，"
                                      "无法写成 XLSX 文件。请改用 CSV 格式导出。")
                           .arg(qsizetype(rows) + 1)
                           .arg(kXlsxMaxRows)};
    if (WriteResult refused = checkTarget(fileName); !refused)
        return refused;
    if (!progress)
        progress = [](double) { processPendingEvents(); };

    TemporarySibling temporary(fileName);
    const QByteArray temporaryPath = QFile::encodeName(temporary.path());
    // The library only opens its file when it closes the workbook: a folder that cannot be
    // written is found out here first, with the system's reason.
    if (WriteResult created = temporary.create(); !created)
        return created;
    // The library's scratch files go where they would anyway (the temporary folder), but into a
    // folder of this export's own, so that PackingProgress finds them.
    QTemporaryDir scratch(QDir::temp().filePath(QStringLiteral("qinghe-xlsx-XXXXXX")));
    QByteArray scratchPath = scratch.isValid() ? QFile::encodeName(scratch.path()) : QByteArray();

    lxw_workbook_options options{};
    // Rows go to disk as they are written: a million rows never sit in memory twice.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = scratchPath.isEmpty() ? nullptr : scratchPath.data();
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    int openError = 0;
    {
        LibraryMessagesHeld quiet;
        errno = 0;
        workbook = workbook_new_opt(temporaryPath.constData(), &options);
        // The sheet's tab is visible text too.
        sheet = workbook ? workbook_add_worksheet(workbook, "客户信息") : nullptr;
        openError = errno;
    }
    if (!sheet) {
        if (workbook)
            lxw_workbook_free(workbook);
        return {false,
                openError ? describeSystemError(openError) : QStringLiteral("无法创建工作簿")};
    }

    lxw_format* header = workbook_add_format(workbook);
    format_set_bold(header);
    lxw_format* dateFormat = workbook_add_format(workbook);
    format_set_num_format(dateFormat, "yyyy-mm-dd");
    for (int c = 1; c <= columns; ++c)
        worksheet_set_column_pixels(sheet, lxw_col_t(c - 1), lxw_col_t(c - 1),
                                    uint32_t(CustomerListModel::columnWidth(c)), nullptr);
    worksheet_freeze_panes(sheet, 1, 0);
    if (columns > 0)
        worksheet_autofilter(sheet, 0, 0, lxw_row_t(rows), lxw_col_t(columns - 1));

    QString failure;
    std::string text;
    auto fail = [&](int row, int column, const QString& why) {
        failure = QStringLiteral("第 %1 行第 %2 列：%3").arg(row + 1).arg(column + 1).arg(why);
        return false;
    };
    auto putText = [&](int row, int column, lxw_format* format) {
        if (text.empty())
            return true;
        const qsizetype length = codePoints(text);
        escapeLiteralEscapes(text);
        if (length > kXlsxMaxCellCharacters)
            return fail(row, column,
                        QStringLiteral("文字有 %1 个字符，超过了 XLSX 格式单元格最多 %2 个字符的"
                                       "上限，无法写成 XLSX 文件。请改用 CSV 格式导出。")
                            .arg(length)
                            .arg(kXlsxMaxCellCharacters));
        const lxw_error error =
            worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), text.c_str(), format);
        return error == LXW_NO_ERROR || fail(row, column, describeXlsxError(error, 0));
    };
    auto putCell = [&](int row, int listColumn, QByteArrayView utf8) {
        const int column = listColumn - 1;
        if (utf8.isEmpty())
            return true;
        double number = 0;
        lxw_datetime date{};
        lxw_error error = LXW_NO_ERROR;
        if (isNumberColumn(listColumn) && parseNumber(utf8, &number)) {
            error =
                worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), number, nullptr);
        } else if (isDateColumn(listColumn) && parseDate(utf8, &date)) {
            error = worksheet_write_datetime(sheet, lxw_row_t(row), lxw_col_t(column), &date,
                                             dateFormat);
        } else {
            shownText(utf8, text);
            return putText(row, column, nullptr);
        }
        return error == LXW_NO_ERROR || fail(row, column, describeXlsxError(error, 0));
    };

    int rowsDone = 0;
    ThrottledHook tick([&] { progress(kRowsShare * rowsDone / std::max(1, rows)); });
    bool ok = true;
    for (int c = 1; c <= columns && ok; ++c) {
        const QByteArray caption = plainCaption(list.columnTitle(c));
        text.assign(caption.constData(), size_t(caption.size()));
        ok = putText(0, c - 1, header);
    }
    for (int r = 0; r < rows && ok; ++r) {
        for (int c = 1; c <= columns && ok; ++c) {
            ok = putCell(r + 1, c, list.cellUtf8(r, c));
            tick.tick();
        }
        rowsDone = r + 1;
    }
    if (!ok) {
        // Nothing of it is kept: freed without assembling the workbook.
        lxw_workbook_free(workbook);
        return {false, failure};
    }

    // The workbook is only assembled and compressed here, which takes longer than writing the
    // rows did. It touches nothing but the workbook, so it runs on a thread of its own while this
    // one reports how far it has come and keeps the window's events going.
    progress(kRowsShare);
    std::atomic<bool> finished{false};
    lxw_error closed = LXW_NO_ERROR;
    int closeError = 0;
    {
        PackingProgress packing(scratchPath);
        LibraryMessagesHeld quiet;
        std::thread closer([&] {
            errno = 0;
            closed = workbook_close(workbook);
            // errno is the closing thread's own: the cause of a failed file write inside it.
            closeError = errno;
            finished = true;
        });
        while (!finished.load()) {
            const double share = packing.share();
            progress(share < 0 ? -1.0 : kRowsShare + (1 - kRowsShare) * share);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        closer.join();
    }
    if (closed != LXW_NO_ERROR)
        return {false, describeXlsxError(closed, closeError)};
    return temporary.commit();
}

} // namespace qh
