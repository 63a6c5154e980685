#pragma once

#include "base/customer_fields.h"
#include "db/customer_database.h"

namespace qh {

// Appends customers to the table in one transaction, all or none: with the statement and the
// value conversion of the entry grid's save, so a row of a file is stored exactly as the same
// row typed into the grid would be. Rows stream through it; none is kept, so a file of any
// length can be appended. Touches no control.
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

private:
    CustomerDatabase& m_db;
    PreparedStatement m_statement;
    SqlValues m_values;
    bool m_open = false;
    qint64 m_appended = 0;
};

} // namespace qh
