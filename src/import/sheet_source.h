#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace qh {

class NumberFormat;

// One cell as a spreadsheet file holds it: the kind decides how a customer field reads it.
struct SheetCell {
    // NoResult: a formula saved without the value it gives (as programs that write files without
    // computing them leave it); the cell has nothing to import.
    enum class Kind : unsigned char { Empty, Text, Number, Bool, Date, NoResult };
    Kind kind = Kind::Empty;
    double number = 0; // Number; Bool as 1 or 0; Date as its day number where it has one
    QString text;      // Text; Date as the day the cell shows, 2024-03-07 or 2024-03-07 09:05:03
    // The number format of a Number or Date cell that has one other than General: what the cell
    // shows. Owned by the source, valid while it lives.
    const NumberFormat* format = nullptr;
};

// One row's cells by 0-based column. Only the cells the file holds are kept: a row whose one cell
// is in its last column (XFD) costs one cell, not sixteen thousand empty ones. A column the row
// holds no cell in reads as an empty cell.
class SheetRow {
public:
    struct Placed {
        int column;
        SheetCell cell;
    };

    // One past the last column of the row (its last cell's, or what resize made it).
    size_t size() const { return m_width; }
    bool empty() const { return m_width == 0; }
    // Keeps the room for the next row.
    void clear() {
        m_cells.clear();
        m_width = 0;
    }
    // The cell of a column; an empty one where the row holds none.
    const SheetCell& operator[](size_t column) const {
        // Rows mostly hold a cell in every column up to their last: a cell's place is its column.
        if (column < m_cells.size() && size_t(m_cells[column].column) == column)
            return m_cells[column].cell;
        return find(column);
    }
    // The cell of a column, made (empty) where the row holds none: how a reader fills a row.
    SheetCell& operator[](size_t column) {
        m_width = std::max(m_width, column + 1);
        if (m_cells.empty() || size_t(m_cells.back().column) < column) {
            m_cells.push_back({int(column), SheetCell()});
            return m_cells.back().cell;
        }
        return place(column);
    }
    // Makes the row width columns wide; its cells from there on are dropped.
    void resize(size_t width);
    // A cell after the last column.
    void push_back(SheetCell&& cell) {
        if (cell.kind != SheetCell::Kind::Empty)
            m_cells.push_back({int(m_width), std::move(cell)});
        ++m_width;
    }
    void push_back(const SheetCell& cell) { push_back(SheetCell(cell)); }
    // The cells the row holds (some may be empty), in column order.
    const std::vector<Placed>& cells() const { return m_cells; }

private:
    const SheetCell& find(size_t column) const;
    SheetCell& place(size_t column);

    std::vector<Placed> m_cells;
    size_t m_width = 0;
};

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

// The worksheets of a file, each read row by row from the top, the first one to begin with.
// Sources never throw: a failure ends the rows and error() says why, in Chinese.
class SheetSource {
public:
    virtual ~SheetSource() = default;

    // The next row's cells by 0-based column; cells after the last one the file holds are
    // missing. False at the end of the sheet or on a failure (failed() tells which).
    virtual bool nextRow(SheetRow& cells) = 0;
    // Moves on to the file's next worksheet, whose rows nextRow gives from then on; false when
    // there is none (a CSV text has one). Worksheets are visited in the workbook's order, hidden
    // ones after the others.
    virtual bool nextSheet() { return false; }

    // The number (from 1) of the row nextRow gave last, as a spreadsheet program shows it: rows
    // a file leaves out still count. 0 from a source that does not know it.
    qint64 rowNumber() const { return m_rowNumber; }
    // The name of the worksheet being read; empty for a text file.
    QString sheetName() const { return m_sheetName; }
    // What the user should hear of the file's reading besides its rows, in Chinese (bytes that
    // were no text of its encoding, say).
    const QStringList& notes() const { return m_notes; }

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

    void addNote(const QString& note) { m_notes.append(note); }

    const std::atomic<bool>* m_cancel = nullptr;
    bool m_date1904 = false;
    qint64 m_rowNumber = 0;
    QString m_sheetName;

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
    QStringList m_notes;
    QString m_error;
    qint64 m_cutCells = 0;
    qint64 m_rowsWithColumnsCut = 0;
};

// Opens an XLSX workbook (at its first worksheet), an XLS file (a compound document, or a sheet of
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
