#pragma once

#include "base/customer_fields.h"
#include "db/customer_database.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <atomic>
#include <vector>

namespace qh {

// Whether a row of a file is a customer the book has already, or one the file has given before:
// the same 单号, or, for a row without one, the same 交易日期, 客户姓名, 联系电话 and 金额 as
// they are stored. A row without a customer name is never saved and never a duplicate.
enum class Duplicate : unsigned char {
    No,
    SameOrder,  // a record of the book has its 单号
    SameFields, // a record of the book has its date, name, phone and amount
    InFile,     // an earlier row of the file is the same
};

struct DuplicateCounts {
    qint64 sameOrder = 0;
    qint64 sameFields = 0;
    qint64 inFile = 0;
    qint64 total() const { return sameOrder + sameFields + inFile; }
};

// "有 300 行与已有客户重复（单号相同）" and the other kinds, joined by "；"; empty when there are
// none.
QString duplicatesText(const DuplicateCounts& counts);

// Rows are added as a file gives them (only their keys are kept, so a file of any length can be
// checked); then one look through the book finds those it has.
class DuplicateFinder {
public:
    void add(const EntryRow& row);
    size_t size() const { return m_rows.size(); }

    // Reads the book's records once. A set cancel flag stops it with a failure.
    DbStatus findInBook(CustomerDatabase& db, const std::atomic<bool>* cancel = nullptr);

    // The i-th row added (after findInBook).
    Duplicate at(size_t i) const;
    DuplicateCounts counts() const;

private:
    struct Key {
        int row; // the first row added with it
        bool inBook = false;
    };
    struct Row {
        int key;      // into m_orders or m_fields; -1: no key (no name)
        bool byOrder; // m_orders, else m_fields
    };

    QHash<QByteArray, int> m_orderKeys;
    QHash<QByteArray, int> m_fieldKeys;
    std::vector<Key> m_orders;
    std::vector<Key> m_fields;
    std::vector<Row> m_rows;
    QByteArray m_scratch;
};

// The same for rows checked one by one as they are stored (a file of any length, streamed): the
// book's keys are read first, once; each row is then told at once. Memory follows the book's
// records and the file's distinct rows.
class DuplicateFilter {
public:
    // A set cancel flag stops it with a failure.
    DbStatus readBook(CustomerDatabase& db, const std::atomic<bool>* cancel = nullptr);
    // The row against the book, then against the rows checked before it (it counts as checked).
    Duplicate check(const EntryRow& row);
    const DuplicateCounts& counts() const { return m_counts; }

private:
    QSet<QByteArray> m_bookOrders;
    QSet<QByteArray> m_bookFields;
    QSet<QByteArray> m_fileOrders;
    QSet<QByteArray> m_fileFields;
    DuplicateCounts m_counts;
    QByteArray m_scratch;
};

// The key of a record's date, name, phone and amount as stored, written into out.
void duplicateFieldsKey(QByteArrayView storedDate, QByteArrayView name, QByteArrayView phone,
                        double amount, QByteArray& out);

} // namespace qh
