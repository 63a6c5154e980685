/*
 * Hands out customer rows for writing elsewhere, either from a list snapshot already in memory or
 * straight from the database. For the database, open() settles the row count first, textBytes()
 * may then read every row once for its size, and next() reads them again in list order, a chunk
 * per call. The count is the yardstick for both reads: a read that yields another number of rows
 * fails. Once a failure text is set, next() gives no more rows.
 */
#include "list/list_rows.h"

#include "db/customer_database.h"
#include "list/pinyin_function.h"
#include "list/row_packer.h"

namespace qh {

namespace {

// The texts of list columns 1..13 of a row.
quint64 visibleBytes(const std::array<QByteArrayView, RowBatch::kColumns>& cells) {
    quint64 bytes = 0;
    for (size_t c = 1; c < cells.size(); ++c)
        bytes += quint64(cells[c].size());
    return bytes;
}

// Rows that came in otherwise than counted: the book changed between the two reads.
QString changedWhileRead() {
    return QStringLiteral("导出时客户数据被改动了，请重新导出");
}

} // namespace

ListModelRows::ListModelRows(const CustomerListModel& list) : m_rows(list.snapshot()) {}

std::optional<quint64> ListModelRows::textBytes() {
    quint64 bytes = 0;
    for (int r = 0; r < m_rows.rowCount(); ++r)
        bytes += visibleBytes(m_rows.rowCells(r));
    return bytes;
}

bool ListModelRows::next(CustomerListSnapshot& chunk) {
    if (m_given || m_rows.rowCount() == 0)
        return false;
    m_given = true;
    chunk = m_rows;
    return true;
}

BookListRows::BookListRows(CustomerDatabase& db, const SearchCriteria& criteria)
    : m_db(db), m_st(buildSearchStatement(criteria, SortPlace::Statement, db.dialect())),
      m_unordered(buildSearchStatement(criteria, SortPlace::Memory, db.dialect())) {
    if (m_st.pinyinColumn >= 0)
        m_pinyin.emplace(m_st.pinyinQuery);
}

BookListRows::~BookListRows() = default;

QString BookListRows::columnTitle(int column) const {
    return column >= 1 && column <= 13 ? m_st.titles[size_t(column - 1)] : QString();
}

// The reason is copied before the resets because rs may be the very result set that m_rows or
// m_counted owns. Returns false so that callers can pass it straight on.
bool BookListRows::fail(const ResultSet& rs) {
    m_failure = rs.reason();
    m_rows.reset();
    m_counted.reset();
    return false;
}

bool BookListRows::open() {
    if (m_st.matchesNothing)
        return true;
    if (m_st.usesPinyin && m_st.pinyinColumn < 0)
        ensurePinyinFunction(m_db);
    // With m_count still 0 here, textBytes() sets it as a side effect; its size is not needed.
    if (m_st.countSql.isEmpty()) {
        // Matched as the rows are read: counted by reading them.
        if (!textBytes())
            return false;
        return true;
    }
    // The count's statement stays open until the rows are read: on a SQLite file every
    // statement of the connection then reads the state the count saw.
    m_counted = std::make_unique<ResultSet>(m_db.query(m_st.countSql, m_st.values));
    if (m_counted->failed())
        return fail(*m_counted);
    m_count = m_counted->integer64At(0);
    return true;
}

std::optional<quint64> BookListRows::textBytes() {
    if (m_st.matchesNothing)
        return 0;
    // In the order the book reads fastest: only their sizes are wanted.
    ResultSet rs = m_db.query(m_unordered.sql, m_unordered.values);
    RowPacker packer(m_unordered, m_pinyin);
    packer.setStoredNumbers(m_storedNumbers);
    quint64 bytes = 0;
    qint64 rows = 0;
    for (; !rs.atEnd(); rs.next()) {
        if (!packer.accepts(rs))
            continue;
        double x1 = 0, x2 = 0;
        // Only accepted rows advance the number, counted from 1 as next() does, so number texts
        // have the same total length in both reads.
        bytes += visibleBytes(packer.pack(rs, int(++rows), &x1, &x2));
    }
    if (rs.failed()) {
        fail(rs);
        return std::nullopt;
    }
    if (m_st.countSql.isEmpty()) {
        m_count = rows;
    } else if (rows != m_count) {
        m_failure = changedWhileRead();
        return std::nullopt;
    }
    return bytes;
}

bool BookListRows::next(CustomerListSnapshot& chunk) {
    if (!m_failure.isEmpty() || m_st.matchesNothing)
        return false;
    if (!m_rows) {
        m_rows = std::make_unique<ResultSet>(m_db.query(m_st.sql, m_st.values));
        m_packer = std::make_unique<RowPacker>(m_st, m_pinyin);
        m_packer->setStoredNumbers(m_storedNumbers);
        // Released only after the rows' statement has been opened, so that the two overlap and no
        // change can slip in between them.
        m_counted.reset();
    }
    ResultSet& rs = *m_rows;
    RowBatch batch;
    std::vector<qsizetype> starts;
    starts.reserve(kChunkRows);
    while (!rs.atEnd() && batch.rowCount() < kChunkRows) {
        if (m_packer->accepts(rs)) {
            double x1 = 0, x2 = 0;
            // Offsets, not pointers: the buffer may move as it grows, so addresses are formed only
            // once the batch is complete.
            starts.push_back(batch.bytes().size());
            batch.appendRow(m_packer->pack(rs, int(m_read + batch.rowCount() + 1), &x1, &x2));
        }
        rs.next();
    }
    if (rs.failed())
        return fail(rs);
    m_read += batch.rowCount();
    // With 5000 counted, the chunks bring m_read to 4096 and then 5000, which must coincide with
    // the end. A 5001st row, or an end at 4999, fails and that chunk is withheld.
    if (m_read > m_count || (rs.atEnd() && m_read != m_count)) {
        m_failure = changedWhileRead();
        m_rows.reset();
        return false;
    }
    // The last rows go out with true; the call after them finds nothing left and ends here.
    if (batch.isEmpty()) {
        m_rows.reset();
        return false;
    }
    std::vector<const char*> rows;
    rows.reserve(starts.size());
    const char* base = batch.bytes().constData();
    for (const qsizetype at : starts)
        rows.push_back(base + at);
    chunk = CustomerListSnapshot::of({batch.bytes()}, std::move(rows), {});
    return true;
}

} // namespace qh
