#include "import/customer_file.h"

#include "base/customer_fields.h"
#include "base/date_text.h"
#include "base/number_text.h"
#include "db/customer_rows.h"
#include "import/number_format.h"

#include <QLocale>

#include <condition_variable>
#include <deque>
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
    return QStringLiteral("文件中没有找到标题行。导入时把含有“客户姓名”的第一行当作标题行，"
                          "按标题认列：%1（“序号”和其他标题的列不导入）。")
        .arg(importCaptions().join(QStringLiteral("、")));
}

int columnForCaption(const QString& headerText) {
    // 序号 names the list's running number, which is no field of a new record.
    const int f = fieldForCaption(headerText);
    return f > field::kId ? f : -1;
}

namespace {

QString numberText(double v) {
    QString s = QString::number(v + 0.0, 'f', QLocale::FloatingPointShortest);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

} // namespace

QString importedCellText(int column, const SheetCell& cell, bool date1904) {
    const bool dateColumn =
        column > 0 && column < field::kCount && fieldKind(column) == FieldKind::Date;
    const bool numberColumn =
        column > 0 && column < field::kCount && fieldKind(column) == FieldKind::Number;
    // In a text column a number is what its cell shows: 007, 50%, SF000123, 09:05:03.
    if (cell.format && !dateColumn && !numberColumn) {
        if (const std::optional<QString> shown = cell.format->text(cell.number, date1904))
            return *shown;
    }
    switch (cell.kind) {
    case SheetCell::Kind::Empty:
        return {};
    case SheetCell::Kind::Text:
        return dateColumn ? normalizedTradeDate(cell.text) : cell.text;
    case SheetCell::Kind::Date:
        return dateColumn ? normalizedTradeDate(cell.text) : cell.text;
    case SheetCell::Kind::Bool:
        if (numberColumn)
            return cell.number != 0 ? QStringLiteral("1") : QStringLiteral("0");
        return cell.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case SheetCell::Kind::Number:
        if (dateColumn) {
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
        }
        return numberText(cell.number);
    }
    return {};
}

QString unreadableCellsText(const UnreadableCells& cells) {
    auto rows = [](const QList<qint64>& numbers, qint64 count) {
        QStringList named;
        for (const qint64 n : numbers)
            named << QString::number(n);
        return QStringLiteral("文件第 %1 行%2")
            .arg(named.join(QStringLiteral("、")),
                 count > numbers.size() ? QStringLiteral("等") : QString());
    };
    QStringList parts;
    if (cells.numbers > 0)
        parts << QStringLiteral("有 %1 个扣减或金额不是数字（%2），保存为 0")
                     .arg(cells.numbers)
                     .arg(rows(cells.numberRows, cells.numbers));
    if (cells.dates > 0)
        parts << QStringLiteral("有 %1 个交易日期读不出来（%2），保存为 100-01-01")
                     .arg(cells.dates)
                     .arg(rows(cells.dateRows, cells.dates));
    return parts.join(QStringLiteral("；"));
}

CustomerFileReader::CustomerFileReader(const std::atomic<bool>* cancel) : m_cancel(cancel) {
    m_columnOf.fill(-1);
}

CustomerFileReader::~CustomerFileReader() = default;

qint64 CustomerFileReader::cutCells() const {
    return m_source ? m_source->cutCells() : 0;
}

QStringList CustomerFileReader::notes() const {
    return m_source ? m_source->notes() : QStringList();
}

qint64 CustomerFileReader::rowNumber() const {
    const qint64 own = m_source ? m_source->rowNumber() : 0;
    return own > 0 ? own : m_rowsRead;
}

bool CustomerFileReader::nextCells() {
    if (!m_source->nextRow(m_cells))
        return false;
    ++m_rowsRead;
    return true;
}

bool CustomerFileReader::open(const QString& path) {
    m_error.clear();
    m_columnOf.fill(-1);
    m_unreadable = {};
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
        while (nextCells()) {
            bool isHeader = false;
            for (const SheetRow::Placed& p : m_cells.cells()) {
                if (p.cell.kind == SheetCell::Kind::Text &&
                    columnForCaption(p.cell.text) == col::kName) {
                    isHeader = true;
                    break;
                }
            }
            if (!isHeader)
                continue;
            m_headerCut = m_source->rowsWithColumnsCut() > 0;
            // The first column with a caption takes it; later ones of the same caption are
            // ignored.
            for (const SheetRow::Placed& p : m_cells.cells()) {
                if (p.cell.kind != SheetCell::Kind::Text)
                    continue;
                const int c = columnForCaption(p.cell.text);
                if (c > 0 && m_columnOf[size_t(c)] < 0)
                    m_columnOf[size_t(c)] = p.column;
            }
            return true;
        }
    } while (!m_source->failed() && m_source->nextSheet());
    m_error = m_source->failed() ? m_source->error() : noHeaderReason();
    return false;
}

bool CustomerFileReader::next(EntryRow& row) {
    if (!m_source || failed())
        return false;
    const bool date1904 = m_source->date1904();
    while (nextCells()) {
        bool any = false;
        for (int c = 1; c < field::kCount; ++c) {
            const int at = m_columnOf[size_t(c)];
            if (at >= 0 && size_t(at) < m_cells.size())
                row[size_t(c)] = importedCellText(c, m_cells[size_t(at)], date1904);
            else
                row[size_t(c)].clear();
            any = any || !row[size_t(c)].isEmpty();
        }
        if (!any)
            continue;
        row[col::kId].clear();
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
        if (badNumber && m_unreadable.numberRows.size() < UnreadableCells::kRowsNamed)
            m_unreadable.numberRows << rowNumber();
        if (badDate && m_unreadable.dateRows.size() < UnreadableCells::kRowsNamed)
            m_unreadable.dateRows << rowNumber();
        return true;
    }
    if (m_source->failed())
        m_error = m_source->error();
    return false;
}

bool CustomerFileReader::skip(qint64 rows) {
    EntryRow row;
    const UnreadableCells counted = m_unreadable;
    bool ok = true;
    for (qint64 i = 0; i < rows && ok; ++i)
        ok = next(row);
    m_unreadable = counted;
    return ok;
}

struct CustomerFilePrefetch::State {
    // A batch is handed over at this many rows or characters, whichever comes first, so the
    // rows read ahead never take much memory however long their texts are.
    static constexpr size_t kBatchRows = 2048;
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

CustomerFilePrefetch::CustomerFilePrefetch(CustomerFileReader& reader,
                                           std::function<void(Row&)> prepare)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.thread = std::thread([&s, &reader, prepare = std::move(prepare)] {
        std::vector<Row> batch;
        batch.reserve(State::kBatchRows);
        std::vector<std::vector<Row>> spent;
        size_t used = 0; // rows of batch filled
        auto hand = [&] {
            batch.resize(used);
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock,
                           [&s] { return s.stop || s.batches.size() < State::kBatchesAhead; });
            if (s.stop)
                return false;
            s.batches.push_back(std::move(batch));
            spent.swap(s.spent);
            s.changed.notify_all();
            lock.unlock();
            // A batch taken before comes back to be filled again: its rows' texts are let go
            // of here as they are overwritten.
            batch = {};
            for (std::vector<Row>& old : spent) {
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
            if (used < batch.size())
                std::swap(batch[used], row);
            else
                batch.push_back(std::move(row));
            ++used;
            if (used >= State::kBatchRows || chars >= State::kBatchChars) {
                going = hand();
                chars = 0;
            }
        }
        if (going && used > 0)
            hand();
        std::lock_guard lock(s.mutex);
        s.finished = true;
        s.changed.notify_all();
    });
}

CustomerFilePrefetch::~CustomerFilePrefetch() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
        m_state->changed.notify_all();
    }
    m_state->thread.join();
}

bool CustomerFilePrefetch::next(EntryRow& row) {
    std::swap(m_state->scratch.row, row);
    const bool got = next(m_state->scratch);
    std::swap(m_state->scratch.row, row);
    return got;
}

bool CustomerFilePrefetch::next(Row& row) {
    State& s = *m_state;
    if (s.at >= s.current.size()) {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&s] { return !s.batches.empty() || s.finished; });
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
    std::swap(row, s.current[s.at++]);
    return true;
}

ImportedRows readCustomerFile(const QString& path, int maxRows, const std::atomic<bool>* cancel,
                              qsizetype maxChars, qint64 skipRows) {
    ImportedRows out;
    CustomerFileReader reader(cancel);
    if (!reader.open(path)) {
        out.reason = reader.error();
        return out;
    }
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
    if (reader.failed()) {
        out.rows.clear();
        out.rowNumbers.clear();
        out.moreRows = out.tooMuchText = false;
        out.reason = reader.error();
        return out;
    }
    if (out.rows.empty() && !out.moreRows)
        out.reason = QStringLiteral("标题行下面没有客户数据");
    out.cutCells = reader.cutCells();
    out.headerCut = reader.headerCut();
    out.unreadable = unreadable;
    out.notes = reader.notes();
    out.ok = out.reason.isEmpty();
    return out;
}

} // namespace qh
