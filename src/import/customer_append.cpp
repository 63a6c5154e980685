/*
 * Writes new customers in one transaction that ends either in commit or with nothing kept. begin
 * opens the transaction and prepares one insert statement, append and appendValues run it once per
 * row, and commit records the added rows in the bin before it makes everything final. m_open
 * guards this order: without a begin, rows and commit are refused and rollback does nothing.
 */
#include "import/customer_append.h"

#include "db/customer_rows.h"
#include "db/recycle_bin.h"

namespace qh {

CustomerAppender::~CustomerAppender() {
    rollback();
}

DbStatus CustomerAppender::begin() {
    const DbStatus st = m_db.beginTransaction();
    if (!st)
        return st;
    m_open = true;
    m_appended = 0;
    m_binEntry = 0;
    if (m_db.hasBin()) {
        // Read before the first insert: commit passes this id to keepAddedInBin as the mark above
        // which the added rows lie.
        if (const DbStatus highest = m_db.highestId(&m_highestBefore); !highest) {
            rollback();
            return highest;
        }
    }
    m_statement = m_db.prepareAppend(insertCustomerSql());
    if (!m_statement.isValid()) {
        // The status is taken out first, because rollback closes the statement it comes from.
        const DbStatus failed = m_statement.prepareStatus();
        rollback();
        return failed;
    }
    return st;
}

DbStatus CustomerAppender::append(const EntryRow& row) {
    customerValues(row, m_values);
    return appendValues(m_values);
}

DbStatus CustomerAppender::appendValues(const SqlValues& values) {
    if (!m_open)
        return DbStatus::failure(DbErrorKind::NotOpen, QStringLiteral("no transaction"));
    const DbStatus st = m_statement.run(values);
    if (st)
        ++m_appended;
    return st;
}

DbStatus CustomerAppender::commit() {
    if (!m_open)
        return DbStatus::failure(DbErrorKind::NotOpen, QStringLiteral("no transaction"));
    m_statement.close();
    qint64 entry = 0;
    if (m_appended > 0) {
        DbStatus kept = m_db.beginBinEntry(BinAction::Import, &entry);
        if (kept)
            kept = m_db.keepAddedInBin(entry, m_highestBefore);
        if (!kept) {
            rollback();
            return kept;
        }
    }
    m_open = false;
    // A failed commit rolls back what it could not write.
    const DbStatus committed = m_db.commitTransaction();
    if (committed)
        m_binEntry = entry;
    return committed;
}

void CustomerAppender::rollback() {
    if (!m_open)
        return;
    m_statement.close();
    m_open = false;
    m_appended = 0;
    m_db.rollbackTransaction();
}

} // namespace qh
