#pragma once

#include "base/customer_fields.h"
#include "base/result.h"
#include "db/customer_database.h"
#include "import/file_columns.h"
#include "import/sheet_source.h"

#include <QList>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qh {

// The captions a header row is matched by, for the grid's columns 1..12 in order: those of the
// list and the export, so a file this program exported reads back unchanged.
QStringList importCaptions();

// The reason given for a file without a header row: it names what is looked for.
QString noHeaderReason();

// The grid column (1..12) a header cell names by its caption, or -1: spaces around it and the
// sort arrow the list adds to one caption (" ↓", " ↑") do not count.
int columnForCaption(const QString& headerText);

// What a file's cell becomes in a grid column (1..12): dates as the grid shows them (day numbers
// converted in the date column), numbers without exponent or a trailing ".0" (13800000000) —
// in a text column as their number format shows them (007, 50%), and one of more than fifteen
// digits as a spreadsheet shows it (7.73012345678901E+17: the digits after the fifteenth are not
// in the file) —, true and false as TRUE and FALSE (1 and 0 in a number column), texts unchanged.
// A formula saved without its result has no text.
QString importedCellText(int column, const SheetCell& cell, bool date1904);
// Whether a cell of a text column holds a number of more than fifteen digits, which no
// spreadsheet keeps whole.
bool isOverlongNumber(int column, const SheetCell& cell);

// Cells counted as a file's rows are read, with the file's row numbers of the first of them.
struct CountedCells {
    static constexpr int kRowsNamed = 5;
    qint64 count = 0;
    QList<qint64> rows;
    bool moreRows = false; // rows past the ones named
    void add(qint64 row) {
        ++count;
        if (!rows.isEmpty() && rows.back() == row)
            return;
        if (rows.size() < kRowsNamed)
            rows << row;
        else
            moreRows = true;
    }
};
// "文件第 3、5 行" (with "等" after more rows than are named).
QString countedRowsText(const CountedCells& cells);

// Cells of the date and number columns that a save cannot read as such (it stores them as
// 100-01-01 and 0), counted as a file's rows with a customer name are read, with the file's row
// numbers of the first.
struct UnreadableCells {
    static constexpr int kRowsNamed = 5;
    qint64 numbers = 0; // deductions and amounts
    QList<qint64> numberRows;
    qint64 dates = 0;
    QList<qint64> dateRows;
    // Rows past those named.
    bool moreNumberRows = false;
    bool moreDateRows = false;
    bool any() const { return numbers > 0 || dates > 0; }
};

// "有 2 个扣减或金额不是数字（文件第 3、5 行），保存为 0；…"; empty when there are none.
QString unreadableCellsText(const UnreadableCells& cells);

// What a file's reading left out or could not take as the file meant it, besides unreadable
// dates and numbers: told after the rows.
struct ReadRemarks {
    // Numbers of more than fifteen digits in a text field, per field.
    std::array<CountedCells, field::kCount> overlongNumbers;
    CountedCells formulasWithoutResult;
};

// The customers of a spreadsheet file, one entry row per data row. The header row is the first
// row with a cell naming the customer's name ("客户姓名", or a title other programs give that
// column: "收货人", "收件人", …), in the first worksheet that has one; what is above it is a
// title and not read, and rows below it with no field at all are passed over. Its columns go
// into the fields their titles name (file_columns.h) unless told otherwise.
class CustomerFileReader {
public:
    explicit CustomerFileReader(const std::atomic<bool>* cancel = nullptr);
    ~CustomerFileReader();
    CustomerFileReader(const CustomerFileReader&) = delete;
    CustomerFileReader& operator=(const CustomerFileReader&) = delete;

    // Opens the file and reads down to its header row and the first rows after it (for their
    // values, FileColumn::samples). False (error() says why) when the file cannot be read or has
    // no header row.
    bool open(const QString& path);
    const FileHeader& header() const { return m_header; }
    // The fields the titles name, a field possibly claimed by two columns.
    const ColumnFields& proposedFields() const { return m_proposed; }
    // The fields the columns go into: the proposal with a field taken by one column only, until
    // setFields chooses others. Only before the first next().
    const ColumnFields& fields() const { return m_fields; }
    void setFields(const ColumnFields& fields);
    // The next data row (column 0 empty); false at the end or on a failure.
    bool next(EntryRow& row);
    // Passes over the next data rows, uncounted; false when the file ended first.
    bool skip(qint64 rows);
    // The file's number (from 1) of the row next() gave last, as a spreadsheet program shows it.
    qint64 rowNumber() const;
    // Unreadable dates and numbers of the rows next() gave.
    const UnreadableCells& unreadable() const { return m_unreadable; }
    // What the file's reader noticed besides its rows (sheet_source.h), and, once next() has
    // returned false, what was left out: the columns not imported, a second column of a field,
    // the other sheets holding anything; numbers of more than fifteen digits, formulas without
    // their results.
    QStringList notes() const;
    const ReadRemarks& remarks() const { return m_remarks; }
    // Titled columns (or ones with values) that go into no field, 序号 aside.
    int columnsLeftOut() const;

    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Texts cut to the length of a cell so far.
    qint64 cutCells() const;
    // The header row had cells past the last column read: a caption there was not seen.
    bool headerCut() const { return m_headerCut; }

private:
    bool nextCells();
    bool readSourceRow(SheetRow& into);
    bool isHeaderRow() const;
    void readHeader();
    void applyFields(const ColumnFields& fields);
    // After the last row: the sheets not read that hold anything.
    void lookThroughOtherSheets();

    std::unique_ptr<SheetSource> m_source;
    const std::atomic<bool>* m_cancel;
    std::array<int, field::kCount> m_columnOf{}; // file column per grid column, -1 for none
    FileHeader m_header;
    ColumnFields m_proposed;
    ColumnFields m_fields;
    // Columns that lost their field to another column of the same field (header place, field).
    std::vector<std::pair<int, int>> m_lostFields;

    SheetRow m_cells;
    // The rows after the header read for their values, given by next() first.
    std::vector<SheetRow> m_ahead;
    size_t m_aheadAt = 0;
    std::vector<qint64> m_aheadNumbers;
    qint64 m_rowNumber = 0; // of the row read last
    // The place in m_header.columns of each sheet column up to its last (-1: none).
    std::vector<int> m_placeOfSheetColumn;
    QString m_error;
    bool m_headerCut = false;
    // Rows read from the sheet so far, for a source that does not number them itself.
    qint64 m_rowsRead = 0;
    UnreadableCells m_unreadable;
    ReadRemarks m_remarks;
    // Sheets holding something that were not read: before the header's, and after it.
    QStringList m_sheetsBefore;
    QStringList m_sheetsAfter;
    QStringList m_damagedSheets;
    bool m_atEnd = false;
    // Header columns without a field whose cells held something in the rows read, and columns
    // the header does not have that did.
    std::vector<bool> m_leftOutWithValues;
    QList<int> m_untitledWithValues;
};

// Reads an opened file's rows on a thread of its own, a few batches ahead of the caller, so that
// parsing the file and storing its rows overlap. The reader is used by that thread only until
// next() has returned false; then its failed(), error() and cutCells() are the caller's again.
class CustomerFilePrefetch {
public:
    // A row, and what the caller's prepare made of it on the reading thread.
    struct Row {
        EntryRow row;
        SqlValues values;
        int mark = 0; // what else prepare noted of the row
    };

    explicit CustomerFilePrefetch(CustomerFileReader& reader,
                                  std::function<void(Row&)> prepare = {});
    // Stops the thread (rows not taken are dropped) and waits for it.
    ~CustomerFilePrefetch();
    CustomerFilePrefetch(const CustomerFilePrefetch&) = delete;
    CustomerFilePrefetch& operator=(const CustomerFilePrefetch&) = delete;

    // The next row, as the reader's next() would give it. The caller's row is swapped for it:
    // what it held goes back to the reading thread to be let go of (or reused) there.
    bool next(Row& row);
    bool next(EntryRow& row);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The texts of the rows taken into the grid together: a file holding more stops there, as it
// does at the grid's row limit.
constexpr qsizetype kMaxImportChars = qsizetype(64) << 20;

// A file's rows for the entry grid: at most maxRows of them, after the first skipRows data rows
// (taken by an earlier import); when none could be taken, the reason.
struct ImportedRows : Result {
    std::vector<EntryRow> rows;
    bool moreRows = false;    // the file holds more data rows than were taken
    bool tooMuchText = false; // ... and they were left because of kMaxImportChars
    qint64 cutCells = 0;
    bool headerCut = false;
    std::vector<qint64> rowNumbers; // the file's row number of each row taken
    UnreadableCells unreadable;
    QStringList notes;
    int columnsLeftOut = 0;
};
// With the fields the titles name.
ImportedRows readCustomerFile(const QString& path, int maxRows,
                              const std::atomic<bool>* cancel = nullptr,
                              qsizetype maxChars = kMaxImportChars, qint64 skipRows = 0);
// The same from a reader that is open, with the fields it was given.
ImportedRows takeCustomerRows(CustomerFileReader& reader, int maxRows,
                              qsizetype maxChars = kMaxImportChars, qint64 skipRows = 0);

} // namespace qh
