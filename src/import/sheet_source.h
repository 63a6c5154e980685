#pragma once

#include <QString>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace qh {

class NumberFormat;

// One cell as a spreadsheet file holds it: the kind decides how a customer field reads it.
struct SheetCell {
    enum class Kind : unsigned char { Empty, Text, Number, Bool, Date };
    Kind kind = Kind::Empty;
    double number = 0; // Number; Bool as 1 or 0; Date as its day number where it has one
    QString text;      // Text; Date as the day the cell shows, 2024-03-07 or 2024-03-07 09:05:03
    // The number format of a Number or Date cell that has one other than General: what the cell
    // shows. Owned by the source, valid while it lives.
    const NumberFormat* format = nullptr;
};
using SheetRow = std::vector<SheetCell>;

// What a file may hold before it is cut or refused: nothing it contains may make the program
// run out of memory or time.
namespace sheet_limits {
// Longer texts are cut to this many characters, the most a spreadsheet cell holds itself.
constexpr qsizetype kMaxCellChars = 32767;
// Cells right of this column (a workbook's own last column, XFD) are not read.
constexpr int kMaxColumns = 16384;
// The texts of one row together: past this many characters its further texts are cut, so no row
// of cells can take more memory than this whatever the file holds.
constexpr qsizetype kMaxRowChars = qsizetype(1) << 20;
// A workbook's shared strings together: a table larger than this is refused.
constexpr qsizetype kMaxSharedChars = qsizetype(128) << 20;
// A text run between two tags is cut at this many bytes before the XML reader buffers it.
constexpr qsizetype kMaxXmlTextRunBytes = 256 * 1024;
// A part of a workbook that unpacks to more than this is refused, and so is one that unpacks
// to more than kMaxPackRatio times its packed size once past kPackRatioFloor bytes.
constexpr qint64 kMaxPartBytes = qint64(4) << 30;
constexpr qint64 kPackRatioFloor = qint64(64) << 20;
constexpr qint64 kMaxPackRatio = 200;
// Small parts of a workbook (its sheet list, relations, styles) are read whole up to this size.
constexpr qint64 kMaxSmallPartBytes = qint64(64) << 20;
// A sheet of bare BIFF records is read whole; one this large is no sheet a seller keeps.
constexpr qint64 kMaxBiffStreamBytes = qint64(256) << 20;
// ... and this many cells of it are kept, a sheet of 65,536 rows and 61 columns.
constexpr qsizetype kMaxBiffCells = qsizetype(4) << 20;
} // namespace sheet_limits

// The first worksheet of a file, read row by row from the top. Sources never throw: a failure
// ends the rows and error() says why, in Chinese.
class SheetSource {
public:
    virtual ~SheetSource() = default;

    // The next row's cells by 0-based column; cells after the last one the file holds are
    // missing. False at the end of the sheet or on a failure (failed() tells which).
    virtual bool nextRow(SheetRow& cells) = 0;

    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Texts cut to kMaxCellChars so far.
    qint64 cutCells() const { return m_cutCells; }
    // Rows so far that had cells past kMaxColumns.
    qint64 rowsWithColumnsCut() const { return m_rowsWithColumnsCut; }
    // Day numbers count from 1904 rather than 1900 (a workbook setting).
    bool date1904() const { return m_date1904; }

protected:
    void fail(const QString& reason) {
        if (m_error.isEmpty())
            m_error = reason;
    }
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    // Cuts a text that is too long for a cell, and counts it.
    void limitText(QString& text) { cutTo(text, sheet_limits::kMaxCellChars); }
    // The same for a cell of the row being read, which also gets no more than what is left of
    // the row's room (kMaxRowChars).
    void beginRow() { m_rowChars = 0; }
    void fitRow(QString& text) {
        cutTo(text, std::min(sheet_limits::kMaxCellChars,
                             std::max<qsizetype>(0, sheet_limits::kMaxRowChars - m_rowChars)));
        m_rowChars += text.size();
    }
    void countCutCell() { ++m_cutCells; }
    void countColumnsCut() { ++m_rowsWithColumnsCut; }

    const std::atomic<bool>* m_cancel = nullptr;
    bool m_date1904 = false;

private:
    void cutTo(QString& text, qsizetype room) {
        if (text.size() <= room)
            return;
        qsizetype n = room;
        // Not between the two halves of a surrogate pair.
        if (n > 0 && text[n - 1].isHighSurrogate())
            --n;
        text.truncate(n);
        ++m_cutCells;
    }

    qsizetype m_rowChars = 0;
    QString m_error;
    qint64 m_cutCells = 0;
    qint64 m_rowsWithColumnsCut = 0;
};

// Opens the first worksheet of an XLSX workbook, an XLS file (a compound document, or a sheet of
// bare BIFF records as this program writes it) or a CSV text, chosen by what the file holds, not
// by its name. On failure returns nothing and says why in error. A set cancel flag makes a long
// open or read stop soon with a failure.
std::unique_ptr<SheetSource> openSheetSource(const QString& path, QString* error,
                                             const std::atomic<bool>* cancel = nullptr);

// The reason every source gives when its cancel flag was set.
QString cancelledReason();

// The date a spreadsheet's day number stands for (1900 or 1904 date system), as 2024-03-07, with
// the time of day after a space when it is not midnight; empty for a number that is no date.
QString dateFromSerial(double serial, bool date1904);

// Builders of the sources, for openSheetSource and the tests.
std::unique_ptr<SheetSource> openXlsxSource(const QString& path, QString* error,
                                            const std::atomic<bool>* cancel);
std::unique_ptr<SheetSource> openXlsSource(const QString& path, QString* error,
                                           const std::atomic<bool>* cancel);
std::unique_ptr<SheetSource> openBiffStreamSource(const QString& path, QString* error,
                                                  const std::atomic<bool>* cancel);
std::unique_ptr<SheetSource> openCsvSource(const QString& path, QString* error,
                                           const std::atomic<bool>* cancel);

} // namespace qh
