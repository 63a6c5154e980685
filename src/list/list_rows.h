#pragma once

#include "list/customer_list_model.h"
#include "list/pinyin.h"
#include "list/search_statement.h"

#include <QString>

#include <memory>
#include <optional>

namespace qh {

class CustomerDatabase;
class ResultSet;
class RowPacker;

// Rows as the list holds them, handed out a chunk at a time in the list's order, for writing them
// somewhere else: the rows a list holds, or those a search finds in the book, read as they are
// written and never all held at once.
class ListRowSource {
public:
    virtual ~ListRowSource() = default;
    // The titles of list columns 1..13 (the sorted column's with its mark).
    virtual QString columnTitle(int column) const = 0;
    // How many rows there are, known before any is read.
    virtual qint64 rowCount() const = 0;
    // The bytes of all the texts of list columns 1..13, before any row is handed out (a book's
    // rows are read once more for it).
    virtual std::optional<quint64> textBytes() = 0;
    // The next rows, in order; false at the end, or once reading failed.
    virtual bool next(CustomerListSnapshot& chunk) = 0;
    // All rows come in the first chunk, which holds them already (nothing is read for it).
    virtual bool holdsAllRows() const { return false; }
    // Why reading failed (empty while it has not).
    virtual QString failure() const { return {}; }
    // Asks for the numbers as stored (every digit a double holds) rather than as the list shows
    // them, before any row or size is read; rows that hold only the list's texts keep those.
    virtual void preferStoredNumbers() {}
};

// The rows a list holds as it is now, in one chunk that shares its bytes.
class ListModelRows : public ListRowSource {
public:
    explicit ListModelRows(const CustomerListModel& list);
    // Rows taken from a list before: they may be written on another thread while it goes on.
    explicit ListModelRows(CustomerListSnapshot rows) : m_rows(std::move(rows)) {}
    QString columnTitle(int column) const override { return m_rows.columnTitle(column); }
    qint64 rowCount() const override { return m_rows.rowCount(); }
    std::optional<quint64> textBytes() override;
    bool next(CustomerListSnapshot& chunk) override;
    bool holdsAllRows() const override { return true; }

private:
    CustomerListSnapshot m_rows;
    bool m_given = false;
};

// The rows a list of these criteria shows, read from the book in its order (with a kept header
// sort by the id only; other sorts are the list's own). The count and every read of the rows
// see one state of a SQLite file; on a server, rows that differ from the count fail the read.
class BookListRows : public ListRowSource {
public:
    // Rows per chunk.
    static constexpr int kChunkRows = 4096;

    BookListRows(CustomerDatabase& db, const SearchCriteria& criteria);
    ~BookListRows() override;
    BookListRows(const BookListRows&) = delete;
    BookListRows& operator=(const BookListRows&) = delete;

    // Counts the rows; false (failure() says why) when the book cannot be read.
    bool open();

    QString columnTitle(int column) const override;
    qint64 rowCount() const override { return m_count; }
    std::optional<quint64> textBytes() override;
    bool next(CustomerListSnapshot& chunk) override;
    QString failure() const override { return m_failure; }
    void preferStoredNumbers() override { m_storedNumbers = true; }
    // The rows handed out so far.
    qint64 rowsRead() const { return m_read; }

private:
    bool fail(const ResultSet& rs);

    CustomerDatabase& m_db;
    SearchStatement m_st;
    SearchStatement m_unordered;
    std::optional<PinyinMatcher> m_pinyin;
    std::unique_ptr<ResultSet> m_counted; // held open: the state the rows are read in
    std::unique_ptr<ResultSet> m_rows;
    std::unique_ptr<RowPacker> m_packer;
    qint64 m_count = 0;
    qint64 m_read = 0;
    bool m_storedNumbers = false;
    QString m_failure;
};

} // namespace qh
