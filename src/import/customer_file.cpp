/*
 * Turns the first sheet with a customer name title into rows of field texts. open walks the sheets
 * to that title row, and readHeader reads some rows behind it so that columns can be matched with
 * samples in hand; nextCells gives those rows back before reading on. setFields may replace the
 * matching, and next converts one row at a time while it tallies what notes reports afterwards.
 * CustomerFilePrefetch runs next on a thread of its own and passes rows over in batches, while
 * takeCustomerRows collects a limited number of rows in one call.
 */
#include "import/customer_file.h"

#include "base/customer_fields.h"
#include "base/date_text.h"
#include "base/number_text.h"
#include "base/typed_text.h"
#include "db/customer_rows.h"
#include "import/number_format.h"

#include <QLocale>

#include <cmath>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qh {

namespace col = field;

QStringList importCaptions() {
    QStringList captions;
    for (int f = field::kId + 1; f < field::kCount; ++f)
        captions << fieldCaption(f);
    return captions;
}

QString noHeaderReason() {
    QStringList others;
    // The message already names “客户姓名” itself, so titles that count as the field's own caption are
    // passed over and just the alternatives are listed.
    for (const char16_t* title : headerTitles(field::kName)) {
        if (!isFieldCaption(field::kName, QStringView(title)))
            others << QStringLiteral("“%1”").arg(QStringView(title));
    }
    return QStringLiteral("文件中没有找到标题行。导入时把含有“客户姓名”（或%1）的第一行当作"
                          "标题行，按标题认列：%2，以及其他表格常用的标题（如“收货地址”“实付款”"
                          "“订单编号”）。")
        .arg(others.join(QString()), importCaptions().join(QStringLiteral("、")));
}

int columnForCaption(const QString& headerText) {
    // 序号 names the list's running number, which is no field of a new record.
    const int f = fieldForCaption(headerText);
    return f > field::kId ? f : -1;
}

namespace {

// Gives the shortest plain digits that read back as the same double, never an exponent: 0.1 stays
// 0.1 and 1e20 becomes 100000000000000000000. Adding 0.0 turns a negative zero into a plain one.
QString numberText(double v) {
    QString s = QString::number(v + 0.0, 'f', QLocale::FloatingPointShortest);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

// Past fifteen digits a spreadsheet keeps no more of a number than it shows: 7.73012345678901E+17.
constexpr double kWholeDigitsLimit = 1e15;

bool isTextField(int column) {
    return column > 0 && column < field::kCount && fieldKind(column) == FieldKind::Text;
}

// Fifteen significant digits with a capital E, as a spreadsheet shows them: 773012345678901234
// becomes 7.73012345678901E+17. Writing all the digits out would pass off the lost ones as real.
QString spreadsheetExponentText(double v) {
    QString s = QString::number(v, 'g', 15);
    s.replace(u'e', u'E');
    return s;
}

} // namespace

// Concerns order numbers, phone numbers and the like that were stored as numbers. 999999999999999
// (fifteen digits) still passes; 1000000000000000 is the first that does not. The same digits in a
// text cell are whole and are not meant here.
bool isOverlongNumber(int column, const SheetCell& cell) {
    return cell.kind == SheetCell::Kind::Number && isTextField(column) &&
           std::isfinite(cell.number) && std::fabs(cell.number) >= kWholeDigitsLimit;
}

// Rows 3 and 5 with more to follow give “文件第 3、5 行等”; without more, the 等 is left off.
QString countedRowsText(const CountedCells& cells) {
    QStringList named;
    for (const qint64 n : cells.rows)
        named << QString::number(n);
    return QStringLiteral("文件第 %1 行%2")
        .arg(named.join(QStringLiteral("、")), cells.moreRows ? QStringLiteral("等") : QString());
}

// Converts one cell for the field its column feeds. The same cell can give different texts: a date
// serial becomes a date in a date column, but digits, or what its format shows, in a text column.
// Text that does not suit a number or date field is passed on, not dropped, so that next can count
// it as unreadable.
QString importedCellText(int column, const SheetCell& cell, bool date1904) {
    const bool dateColumn =
        column > 0 && column < field::kCount && fieldKind(column) == FieldKind::Date;
    const bool numberColumn =
        column > 0 && column < field::kCount && fieldKind(column) == FieldKind::Number;
    // In a text column a number is what its cell shows: 007, 50%, SF000123, 09:05:03.
    if (cell.format && !dateColumn && !numberColumn) {
        // A format that yields no text leaves the cell to the conversion by kind below.
        if (const std::optional<QString> shown = cell.format->text(cell.number, date1904))
            return *shown;
    }
    switch (cell.kind) {
    case SheetCell::Kind::Empty:
    case SheetCell::Kind::NoResult:
        return {};
    case SheetCell::Kind::Text:
        return dateColumn ? normalizedTradeDate(cell.text) : cell.text;
    case SheetCell::Kind::Date:
        return dateColumn ? normalizedTradeDate(cell.text) : cell.text;
    case SheetCell::Kind::Bool:
        // A number field needs digits, so true counts as 1 there; other columns get the word a
        // spreadsheet shows.
        if (numberColumn)
            return cell.number != 0 ? QStringLiteral("1") : QStringLiteral("0");
        return cell.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case SheetCell::Kind::Number:
        if (dateColumn) {
            // A number that is no valid serial gives an empty date here and falls through to its
            // plain digits, so the value is still seen and not mistaken for an empty cell.
            const QString date = dateFromSerial(cell.number, date1904);
            if (!date.isEmpty())
                return normalizedTradeDate(date);
        }
        if (numberColumn) {
            // As the list writes numbers (so a file this program exported reads back as the list
            // showed it), unless that form would lose digits of a number made elsewhere.
            const QString listed = formatNumberText(cell.number);
            if (listed.toDouble() == cell.number)
                return listed;
        } else if (isOverlongNumber(column, cell)) {
            return spreadsheetExponentText(cell.number);
        }
        return numberText(cell.number);
    }
    return {};
}

// Empty when nothing was counted. The totals are of cells but the rows named are of rows: one row
// with three bad amounts adds 3 to the total and its number once.
QString unreadableCellsText(const UnreadableCells& cells) {
    auto rows = [](const QList<qint64>& numbers, bool more) {
        QStringList named;
        for (const qint64 n : numbers)
            named << QString::number(n);
        return QStringLiteral("文件第 %1 行%2")
            .arg(named.join(QStringLiteral("、")), more ? QStringLiteral("等") : QString());
    };
    QStringList parts;
    if (cells.numbers > 0)
        parts << QStringLiteral("有 %1 个扣减或金额不是数字（%2），保存为 0")
                     .arg(cells.numbers)
                     .arg(rows(cells.numberRows, cells.moreNumberRows));
    if (cells.dates > 0)
        parts << QStringLiteral("有 %1 个交易日期读不出来（%2），保存为 100-01-01")
                     .arg(cells.dates)
                     .arg(rows(cells.dateRows, cells.moreDateRows));
    return parts.join(QStringLiteral("；"));
}

CustomerFileReader::CustomerFileReader(const std::atomic<bool>* cancel) : m_cancel(cancel) {
    // -1 means that no sheet column feeds the field.
    m_columnOf.fill(-1);
}

CustomerFileReader::~CustomerFileReader() = default;

qint64 CustomerFileReader::cutCells() const {
    return m_source ? m_source->cutCells() : 0;
}

qint64 CustomerFileReader::rowNumber() const {
    return m_rowNumber;
}

// Rows that readHeader read ahead come first, in file order, each with the number saved for it,
// since the source itself already stands behind them. Once the last one is given out the buffers
// are released and reading goes straight to the source.
bool CustomerFileReader::nextCells() {
    if (m_aheadAt < m_ahead.size()) {
        m_cells = std::move(m_ahead[m_aheadAt]);
        m_rowNumber = m_aheadNumbers[m_aheadAt];
        if (++m_aheadAt == m_ahead.size()) {
            m_ahead = {};
            m_aheadNumbers = {};
            m_aheadAt = 0;
        }
        return true;
    }
    return readSourceRow(m_cells);
}

bool CustomerFileReader::readSourceRow(SheetRow& into) {
    if (!m_source->nextRow(into))
        return false;
    ++m_rowsRead;
    // The source's own number wins, as it can count rows that were not delivered. If it has none,
    // the rows read from this sheet are counted, which is why open resets m_rowsRead for each
    // sheet.
    const qint64 own = m_source->rowNumber();
    m_rowNumber = own > 0 ? own : m_rowsRead;
    return true;
}

namespace {

// A formula without a result counts as something; a text cell with an empty text does not. Used to
// decide which unread sheets are worth naming to the user.
bool holdsAnything(const SheetRow& row) {
    for (const SheetRow::Placed& p : row.cells()) {
        if (p.cell.kind != SheetCell::Kind::Empty &&
            (p.cell.kind != SheetCell::Kind::Text || !p.cell.text.isEmpty()))
            return true;
    }
    return false;
}

QString shownSheetName(const QString& name) {
    return name.isEmpty() ? QStringLiteral("（没有名字的工作表）")
                          : QStringLiteral("“%1”").arg(name);
}

// The rows after the header whose values the columns are shown with.
constexpr size_t kRowsAhead = 20;

} // namespace

bool CustomerFileReader::isHeaderRow() const {
    for (const SheetRow::Placed& p : m_cells.cells()) {
        if (p.cell.kind == SheetCell::Kind::Text && fieldForHeader(p.cell.text) == col::kName)
            return true;
    }
    return false;
}

void CustomerFileReader::readHeader() {
    // Asked before the rows below are read ahead, so that a cut in one of those is not taken for a
    // cut in the title row.
    m_headerCut = m_source->rowsWithColumnsCut() > 0;
    m_header = {};
    m_header.sheetName = m_source->sheetName();
    m_header.rowNumber = m_rowNumber;
    // Keyed by sheet column, so that m_header.columns comes out from left to right even when an
    // untitled column is first met in a later row.
    std::map<int, FileColumn> columns;
    for (const SheetRow::Placed& p : m_cells.cells()) {
        if (p.cell.kind == SheetCell::Kind::Text && !trimSpaces(p.cell.text).isEmpty())
            columns[p.column] = FileColumn{p.column, p.cell.text, {}};
    }
    const qint64 headerNumber = m_rowNumber;
    const bool date1904 = m_source->date1904();
    SheetRow row;
    while (m_ahead.size() < kRowsAhead && readSourceRow(row)) {
        for (const SheetRow::Placed& p : row.cells()) {
            // No column has a field yet, so samples are converted as for the remark field, which
            // leaves them close to what the sheet shows.
            const QString text = importedCellText(col::kRemark, p.cell, date1904);
            if (text.isEmpty())
                continue;
            // A column with values but no title gets an entry with an empty title here, so it can
            // still be shown and given a field. A titled column keeps the entry it has.
            FileColumn& c =
                columns.try_emplace(p.column, FileColumn{p.column, {}, {}}).first->second;
            if (c.samples.size() < FileHeader::kSamples)
                c.samples << text;
        }
        m_ahead.push_back(std::move(row));
        m_aheadNumbers.push_back(m_rowNumber);
        row = SheetRow();
    }
    // Reading ahead moved the number on to the last row buffered; until the first next it has to
    // be the title row's again.
    m_rowNumber = headerNumber;
    for (auto& [column, c] : columns)
        m_header.columns.push_back(std::move(c));
    m_proposed = qh::proposedFields(m_header);
    // settledFields fills this anew with the columns that gave up their field to another one.
    m_lostFields.clear();
    applyFields(settledFields(m_header, m_proposed, &m_lostFields));
}

// Builds the lookups that next works with from one field per header column. A list that is too
// short is filled up with -1, and fields out of range become -1. With {2, 2}, the first column
// feeds field 2 and the second is left out. Call it before rows are read, as it also resets the
// marks next sets for left out columns.
void CustomerFileReader::applyFields(const ColumnFields& fields) {
    m_fields = fields;
    m_fields.resize(m_header.columns.size(), -1);
    m_columnOf.fill(-1);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const int f = m_fields[i];
        if (f <= col::kId || f >= col::kCount)
            m_fields[i] = -1;
        else if (m_columnOf[size_t(f)] < 0)
            m_columnOf[size_t(f)] = m_header.columns[i].column;
        else
            m_fields[i] = -1; // one column to a field: the first keeps it
    }
    int widest = 0;
    for (const FileColumn& c : m_header.columns)
        widest = std::max(widest, c.column + 1);
    // Maps a sheet column back to its place in m_header.columns: header columns 0 and 3 give {0,
    // -1, -1, 1}.
    m_placeOfSheetColumn.assign(size_t(widest), -1);
    for (size_t i = 0; i < m_fields.size(); ++i)
        m_placeOfSheetColumn[size_t(m_header.columns[i].column)] = int(i);
    m_leftOutWithValues.assign(m_header.columns.size(), false);
    // The samples show values only in the rows read ahead; next sets the mark for columns whose
    // first value comes later.
    for (size_t i = 0; i < m_header.columns.size(); ++i)
        m_leftOutWithValues[i] = m_fields[i] < 0 && !m_header.columns[i].samples.isEmpty();
}

void CustomerFileReader::setFields(const ColumnFields& fields) {
    // The caller's choice replaces the proposal, so a column without a field is now simply left
    // out and no longer lost to another one.
    m_lostFields.clear();
    applyFields(fields);
}

// Returns true with the reader placed on the title row, ready for setFields or next. On false,
// error tells a file that could not be read from one that was read to its end without a title row.
bool CustomerFileReader::open(const QString& path) {
    m_error.clear();
    m_columnOf.fill(-1);
    m_unreadable = {};
    m_remarks = {};
    m_sheetsBefore.clear();
    m_sheetsAfter.clear();
    m_damagedSheets.clear();
    m_untitledWithValues.clear();
    m_atEnd = false;
    m_source = openSheetSource(path, &m_error, m_cancel);
    if (!m_source) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("无法读取文件");
        return false;
    }
    // The customers need not be on the first sheet: a workbook may start with a cover, notes or
    // a hidden sheet of lists.
    do {
        m_rowsRead = 0;
        bool anything = false;
        while (readSourceRow(m_cells)) {
            if (!isHeaderRow()) {
                anything = anything || holdsAnything(m_cells);
                continue;
            }
            readHeader();
            return true;
        }
        // Sheets passed over are named in the notes only if they held something; an empty one
        // would just be noise.
        if (anything && !m_source->failed())
            m_sheetsBefore << m_source->sheetName();
    } while (!m_source->failed() && m_source->nextSheet());
    m_error = m_source->failed() ? m_source->error() : noHeaderReason();
    return false;
}

// Runs once, after the last customer row, to learn which later sheets hold anything. Each is read
// only up to its first row with content. A failure goes to m_damagedSheets and not to m_error, so
// the customers already read still count.
void CustomerFileReader::lookThroughOtherSheets() {
    while (m_source->nextSheet()) {
        const QString name = m_source->sheetName();
        SheetRow row;
        bool anything = false;
        while (!anything && m_source->nextRow(row))
            anything = holdsAnything(row);
        if (m_source->failed()) {
            // The customers were read; a sheet beyond them that is damaged is only not read.
            m_damagedSheets << name;
            return;
        }
        if (anything)
            m_sheetsAfter << name;
    }
    // A workbook that reads a sheet whole fails in moving on to it: its name is not known.
    if (m_source->failed())
        m_damagedSheets << QString();
}

// Fills row with the next sheet row that has a value in at least one field; other rows are passed
// over. False means the end or a failure, which failed tells apart. A row without a customer name
// is still returned, so callers have to check for that themselves.
bool CustomerFileReader::next(EntryRow& row) {
    if (!m_source || failed() || m_atEnd)
        return false;
    const bool date1904 = m_source->date1904();
    while (nextCells()) {
        bool any = false;
        for (int c = 1; c < field::kCount; ++c) {
            const int at = m_columnOf[size_t(c)];
            // A sheet row may end before the column, and the caller may pass a row that was used
            // before, so a field without a cell is cleared and not left alone.
            if (at >= 0 && size_t(at) < m_cells.size())
                row[size_t(c)] = importedCellText(c, std::as_const(m_cells)[size_t(at)], date1904);
            else
                row[size_t(c)].clear();
            any = any || !row[size_t(c)].isEmpty();
        }
        // Cells no field takes, and formulas that give nothing: told, whether or not the row
        // holds a field.
        for (const SheetRow::Placed& p : m_cells.cells()) {
            // Columns that came up neither in the title row nor in the rows read ahead have no
            // place and are told as untitled ones.
            const int place = size_t(p.column) < m_placeOfSheetColumn.size()
                                  ? m_placeOfSheetColumn[size_t(p.column)]
                                  : -1;
            const bool taken = place >= 0 && m_fields[size_t(place)] > 0;
            if (p.cell.kind == SheetCell::Kind::NoResult) {
                // A formula without a result matters only where its column feeds a field;
                // elsewhere nothing was lost.
                if (taken)
                    m_remarks.formulasWithoutResult.add(rowNumber());
                continue;
            }
            if (taken || (place >= 0 && m_leftOutWithValues[size_t(place)]) ||
                p.cell.kind == SheetCell::Kind::Empty ||
                (p.cell.kind == SheetCell::Kind::Text && p.cell.text.isEmpty()))
                continue;
            if (place >= 0)
                m_leftOutWithValues[size_t(place)] = true;
            else if (m_untitledWithValues.size() < 64 && !m_untitledWithValues.contains(p.column))
                m_untitledWithValues << p.column;
        }
        if (!any)
            continue;
        row[col::kId].clear();
        for (int c = 1; c < field::kCount; ++c) {
            const int at = m_columnOf[size_t(c)];
            // Checked on the cells, because the converted text no longer tells whether it came
            // from a number.
            if (at >= 0 && size_t(at) < m_cells.size() &&
                isOverlongNumber(c, std::as_const(m_cells)[size_t(at)]))
                m_remarks.overlongNumbers[size_t(c)].add(rowNumber());
        }
        // Counted where they are stored: a row without a customer name is not.
        bool badNumber = false, badDate = false;
        for (int c = 1; c < field::kCount && !row[col::kName].isEmpty(); ++c) {
            if (fieldKind(c) == FieldKind::Text || row[size_t(c)].isEmpty() ||
                !isUnreadableFieldText(c, row[size_t(c)]))
                continue;
            if (fieldKind(c) == FieldKind::Date) {
                ++m_unreadable.dates;
                badDate = true;
            } else {
                ++m_unreadable.numbers;
                badNumber = true;
            }
        }
        // Added once per row, however many of its cells were bad. Beyond kRowsNamed rows only the
        // flag is set, so the list stays short while the totals go on counting.
        if (badNumber) {
            if (m_unreadable.numberRows.size() < UnreadableCells::kRowsNamed)
                m_unreadable.numberRows << rowNumber();
            else
                m_unreadable.moreNumberRows = true;
        }
        if (badDate) {
            if (m_unreadable.dateRows.size() < UnreadableCells::kRowsNamed)
                m_unreadable.dateRows << rowNumber();
            else
                m_unreadable.moreDateRows = true;
        }
        return true;
    }
    if (m_source->failed()) {
        m_error = m_source->error();
        return false;
    }
    // Set before the other sheets are visited: the source moves off this sheet there, and a
    // further call to next must not read customers from another one.
    m_atEnd = true;
    lookThroughOtherSheets();
    return false;
}

// Counts columns that held values but fed no field. A 序号 column is not counted, as a new record
// takes no number from the file.
int CustomerFileReader::columnsLeftOut() const {
    int n = int(m_untitledWithValues.size());
    for (size_t i = 0; i < m_header.columns.size(); ++i) {
        if (m_leftOutWithValues[i] && fieldForCaption(m_header.columns[i].title) != col::kId)
            ++n;
    }
    return n;
}

// Complete only after next has returned false at the end of the file, since later sheets, late
// columns and the counts are found on the way there.
QStringList CustomerFileReader::notes() const {
    QStringList out = m_source ? m_source->notes() : QStringList();
    // Columns with values that no field took; those that lost their field to another are told
    // with that one.
    QStringList leftOut;
    for (size_t i = 0; i < m_header.columns.size(); ++i) {
        const FileColumn& c = m_header.columns[i];
        const bool lost = std::any_of(m_lostFields.begin(), m_lostFields.end(),
                                      [i](const auto& l) { return size_t(l.first) == i; });
        if (m_leftOutWithValues[i] && !lost && fieldForCaption(c.title) != col::kId)
            leftOut << shownColumnName(c);
    }
    for (const int column : m_untitledWithValues)
        leftOut << shownColumnName(FileColumn{column, {}, {}});
    if (!leftOut.isEmpty())
        out << QStringLiteral("这些列没有导入：%1").arg(leftOut.join(QStringLiteral("、")));
    // Each pair holds a place in m_header.columns and the field it lost, while m_columnOf gives a
    // sheet column, so the column that kept the field has to be searched for by its number.
    for (const auto& [place, f] : m_lostFields) {
        const int keeper = m_columnOf[size_t(f)];
        QString kept;
        for (const FileColumn& c : m_header.columns) {
            if (c.column == keeper)
                kept = shownColumnName(c);
        }
        out << QStringLiteral("%1列没有导入：“%2”取自%3列")
                   .arg(shownColumnName(m_header.columns[size_t(place)]), fieldCaption(f), kept);
    }
    QStringList notRead;
    for (const QString& name : m_sheetsBefore + m_sheetsAfter)
        notRead << shownSheetName(name);
    if (!notRead.isEmpty())
        out << QStringLiteral("只读取了工作表%1，工作表%2没有读取")
                   .arg(shownSheetName(m_header.sheetName), notRead.join(QStringLiteral("、")));
    for (const QString& name : m_damagedSheets)
        out << (name.isEmpty()
                    ? QStringLiteral("后面的工作表已损坏，没有读取")
                    : QStringLiteral("工作表%1已损坏，没有读取").arg(shownSheetName(name)));
    for (int f = 1; f < field::kCount; ++f) {
        const CountedCells& c = m_remarks.overlongNumbers[size_t(f)];
        if (c.count > 0)
            out << QStringLiteral("有 %1 个%2超过 15 位数字，可能不准确（%3）：表格软件只保存数字的"
                                  "前 15 位，请在导出的平台上把这一列设成文本后重新导出")
                       .arg(c.count)
                       .arg(fieldCaption(f), countedRowsText(c));
    }
    if (m_remarks.formulasWithoutResult.count > 0)
        out << QStringLiteral("有 %1 个单元格是没有保存计算结果的公式（%2），导入为空；请在表格"
                              "软件中打开这个文件并保存后再导入")
                   .arg(m_remarks.formulasWithoutResult.count)
                   .arg(countedRowsText(m_remarks.formulasWithoutResult));
    return out;
}

// Goes through next, so rows counts customers as next gives them, not lines of the sheet. The
// tallies are put back afterwards, so that skipped rows are not reported again. False if the file
// ends or fails before that many rows have passed.
bool CustomerFileReader::skip(qint64 rows) {
    EntryRow row;
    const UnreadableCells counted = m_unreadable;
    const ReadRemarks remarked = m_remarks;
    bool ok = true;
    for (qint64 i = 0; i < rows && ok; ++i)
        ok = next(row);
    m_unreadable = counted;
    m_remarks = remarked;
    return ok;
}

// The mutex guards batches, spent, finished and stop, and changed is notified when one of them
// moves on. current, at and scratch belong to the caller's side and are used without the lock, so
// only one thread may call next.
struct CustomerFilePrefetch::State {
    // A batch is handed over at this many rows or characters, whichever comes first, so the
    // rows read ahead never take much memory however long their texts are.
    static constexpr size_t kBatchRows = 2048;
    // 4 << 20 is 4194304 characters. Together with the limits beside it, at most 8 × 2048 = 16384
    // rows wait in the queue.
    static constexpr qsizetype kBatchChars = qsizetype(4) << 20;
    static constexpr size_t kBatchesAhead = 8;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<Row>> batches;
    // Batches whose rows were taken (each row swapped for the caller's last one): their texts
    // are let go of, or their room reused, on the reading thread, which made them. Freed on the
    // caller's thread, a row's texts cost the allocator a lock each.
    std::vector<std::vector<Row>> spent;
    bool finished = false; // the thread has read its last row
    bool stop = false;     // the caller wants no more
    std::vector<Row> current;
    size_t at = 0;
    std::thread thread;
    Row scratch; // the caller's side of next(EntryRow&)
};

// The thread uses reader until it ends, so reader has to outlive this object and must not be used
// elsewhere in the meantime. prepare runs on that thread too, once per row, so that costly
// conversions are done before the caller asks.
CustomerFilePrefetch::CustomerFilePrefetch(CustomerFileReader& reader,
                                           std::function<void(Row&)> prepare)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.thread = std::thread([&s, &reader, prepare = std::move(prepare)] {
        std::vector<Row> batch;
        batch.reserve(State::kBatchRows);
        std::vector<std::vector<Row>> spent;
        size_t used = 0; // rows of batch filled
        // Passes the filled batch on, waiting while the queue is full, and returns false once the
        // caller wants no more. It then picks a returned batch to fill again.
        auto hand = [&] {
            // A reused batch may hold more old rows than were overwritten; without this they would
            // be delivered a second time.
            batch.resize(used);
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock,
                           [&s] { return s.stop || s.batches.size() < State::kBatchesAhead; });
            if (s.stop)
                return false;
            s.batches.push_back(std::move(batch));
            // Only the exchange happens under the lock; the old rows are let go of after it, so
            // the caller is not held up by that.
            spent.swap(s.spent);
            s.changed.notify_all();
            lock.unlock();
            // A batch taken before comes back to be filled again: its rows' texts are let go
            // of here as they are overwritten.
            batch = {};
            for (std::vector<Row>& old : spent) {
                // Ends with the roomiest of the returned batches in batch; the others are freed by
                // the clear below.
                if (batch.empty() || old.capacity() > batch.capacity())
                    batch.swap(old);
            }
            spent.clear();
            batch.reserve(State::kBatchRows);
            used = 0;
            return true;
        };
        bool going = true;
        qsizetype chars = 0;
        Row row;
        while (going && reader.next(row.row)) {
            for (const QString& field : row.row)
                chars += field.size();
            if (prepare)
                prepare(row);
            // The swap puts the old row of this slot into row, where the next read overwrites its
            // texts on this thread.
            if (used < batch.size())
                std::swap(batch[used], row);
            else
                batch.push_back(std::move(row));
            ++used;
            // Checked after the row is added, so a batch can go over the character limit by one
            // row, and a single huge row still gets through.
            if (used >= State::kBatchRows || chars >= State::kBatchChars) {
                going = hand();
                chars = 0;
            }
        }
        // The last batch is seldom full and has to be handed over as well, unless the caller has
        // stopped.
        if (going && used > 0)
            hand();
        std::lock_guard lock(s.mutex);
        s.finished = true;
        s.changed.notify_all();
    });
}

// Wakes the thread if it waits for room, then waits for it to end. stop is looked at only in hand,
// so the thread may first read on until its batch is full or the file ends.
CustomerFilePrefetch::~CustomerFilePrefetch() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
        m_state->changed.notify_all();
    }
    m_state->thread.join();
}

// Lends the caller's row to scratch, so its old texts travel back to the reading thread like those
// of the other next. Whatever prepare added to the Row beyond its fields stays in scratch.
bool CustomerFilePrefetch::next(EntryRow& row) {
    std::swap(m_state->scratch.row, row);
    const bool got = next(m_state->scratch);
    std::swap(m_state->scratch.row, row);
    return got;
}

// Takes rows from current without the lock and locks only to fetch the next batch, once in up to
// 2048 rows. False means the reading is over, by end or by failure; the reader tells which, and
// the thread no longer calls it by then.
bool CustomerFilePrefetch::next(Row& row) {
    State& s = *m_state;
    if (s.at >= s.current.size()) {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&s] { return !s.batches.empty() || s.finished; });
        // The queue is looked at before finished counts, so batches still waiting when the thread
        // ends are delivered.
        if (s.batches.empty())
            return false;
        // The batch taken goes back with the rows this caller gave for its rows.
        if (!s.current.empty())
            s.spent.push_back(std::move(s.current));
        s.current = std::move(s.batches.front());
        s.batches.pop_front();
        s.at = 0;
        s.changed.notify_all();
    }
    // The caller's previous row goes into the slot and is returned with the whole batch.
    std::swap(row, s.current[s.at++]);
    return true;
}

ImportedRows readCustomerFile(const QString& path, int maxRows, const std::atomic<bool>* cancel,
                              qsizetype maxChars, qint64 skipRows) {
    CustomerFileReader reader(cancel);
    if (!reader.open(path)) {
        ImportedRows out;
        out.reason = reader.error();
        return out;
    }
    return takeCustomerRows(reader, maxRows, maxChars, skipRows);
}

// Takes rows up to maxRows and maxChars and reads one more to learn whether the file goes on. With
// maxRows 100 and 101 customers it gives 100 rows and moreRows. If the characters run out after 40
// rows, tooMuchText is set as well.
ImportedRows takeCustomerRows(CustomerFileReader& reader, int maxRows, qsizetype maxChars,
                              qint64 skipRows) {
    ImportedRows out;
    // The result needs no check: after an end or a failure in the skipped rows, the loop below
    // gets no row and the tests after it tell the two apart.
    reader.skip(skipRows);
    EntryRow row;
    qsizetype chars = 0;
    // The counts of unreadable cells are of the rows taken, not of the one that did not fit.
    UnreadableCells unreadable;
    while (reader.next(row)) {
        qsizetype rowChars = 0;
        for (const QString& field : row)
            rowChars += field.size();
        if (int(out.rows.size()) >= maxRows || chars + rowChars > maxChars) {
            out.moreRows = true;
            out.tooMuchText = int(out.rows.size()) < maxRows;
            break;
        }
        chars += rowChars;
        out.rows.push_back(row);
        out.rowNumbers.push_back(reader.rowNumber());
        unreadable = reader.unreadable();
    }
    // A file that breaks off midway gives no rows at all, so that a part of it is never taken for
    // the whole.
    if (reader.failed()) {
        out.rows.clear();
        out.rowNumbers.clear();
        out.moreRows = out.tooMuchText = false;
        out.reason = reader.error();
        return out;
    }
    // No rows with moreRows set is not this case: the first row alone was over a limit, and
    // customers do exist.
    if (out.rows.empty() && !out.moreRows)
        out.reason = QStringLiteral("标题行下面没有客户数据");
    out.cutCells = reader.cutCells();
    out.headerCut = reader.headerCut();
    out.unreadable = unreadable;
    out.notes = reader.notes();
    out.columnsLeftOut = reader.columnsLeftOut();
    out.ok = out.reason.isEmpty();
    return out;
}

} // namespace qh
