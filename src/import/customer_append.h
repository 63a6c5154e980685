#pragma once

#include "base/customer_fields.h"
#include "db/customer_database.h"

namespace qh {

// Appends customers to the table in one transaction, all or none: with the statement and the
// value conversion of the entry grid's save, so a row of a file is stored exactly as the same
// row typed into the grid would be. Rows stream through it; none is kept, so a file of any
// length can be appended. The book's 回收站 keeps which records were appended (an import's), in
// the same transaction, so the import can be taken back. Touches no control.
class CustomerAppender {
public:
    explicit CustomerAppender(CustomerDatabase& db) : m_db(db) {}
    // A transaction still open is rolled back: nothing of it is kept.
    ~CustomerAppender();
    CustomerAppender(const CustomerAppender&) = delete;
    CustomerAppender& operator=(const CustomerAppender&) = delete;

    DbStatus begin();
    // Inserts the row (its customer name must not be empty; column 0 is not read).
    DbStatus append(const EntryRow& row);
    // The same for the values customerValues made of the row (customer_rows.h), made beforehand
    // on another thread.
    DbStatus appendValues(const SqlValues& values);
    DbStatus commit();
    void rollback();

    qint64 appended() const { return m_appended; }
    // The 回收站's entry that holds the appended records once committed (0: none kept).
    qint64 binEntry() const { return m_binEntry; }

private:
    CustomerDatabase& m_db;
    PreparedStatement m_statement;
    SqlValues m_values;
    bool m_open = false;
    qint64 m_appended = 0;
    // The highest id before the first row: the rows above it are the ones appended.
    qint64 m_highestBefore = 0;
    qint64 m_binEntry = 0;
};

} // namespace qh
