/*
 * Finds customers of a file that the book holds already or that the file gives twice, by comparing
 * byte keys built from each row. A row with an order number is keyed by that number alone, any
 * other by date, name, phone and amount; the two kinds are kept in separate tables.
 * DuplicateFinder takes the rows first, then marks their keys in one pass over the book, and works
 * out the answers when asked. DuplicateFilter goes the other way: readBook() fills its sets, then
 * check() answers for each row and remembers it.
 */
#include "import/duplicate_check.h"

#include "base/date_text.h"
#include "base/number_text.h"

#include <cstring>

namespace qh {

QString duplicatesText(const DuplicateCounts& counts) {
    QStringList parts;
    if (counts.sameOrder > 0)
        parts << QStringLiteral("有 %1 行与已有客户重复（单号相同）").arg(counts.sameOrder);
    if (counts.sameFields > 0)
        parts << QStringLiteral("有 %1 行与已有客户重复（没有单号，交易日期、客户姓名、联系电话和"
                                "金额都相同）")
                     .arg(counts.sameFields);
    if (counts.inFile > 0)
        parts << QStringLiteral("有 %1 行与文件中前面的行重复").arg(counts.inFile);
    return parts.join(QStringLiteral("；"));
}

namespace {

void appendPart(QByteArray& out, QByteArrayView bytes) {
    // Each part with its length in front: no text can run into the next.
    const quint32 n = quint32(bytes.size());
    // The parts "ab" and "c" give a key different from "a" and "bc", though their letters run
    // together alike.
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(bytes.data(), bytes.size());
}

} // namespace

void duplicateFieldsKey(QByteArrayView storedDate, QByteArrayView name, QByteArrayView phone,
                        double amount, QByteArray& out) {
    out.clear();
    appendPart(out, storedDate);
    appendPart(out, name);
    appendPart(out, phone);
    // The key holds the amount's bytes, and -0 has a sign bit that 0 lacks, so the two would count
    // as different amounts.
    const double value = amount + 0.0; // -0 is 0
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

namespace {

// The row's key and whether it is one of 单号; false for a row without a customer name.
bool rowKey(const EntryRow& row, QByteArray& key, bool* byOrder) {
    if (row[field::kName].isEmpty())
        return false;
    const QString& order = row[field::kOrder];
    *byOrder = !order.isEmpty();
    // An order number is a single part and needs no length. The other key must come out byte for
    // byte as one built from the book's columns, so the typed date and amount are first brought to
    // their stored form.
    if (*byOrder)
        key = order.toUtf8();
    else
        duplicateFieldsKey(storedTradeDate(row[field::kTradeDate]).toUtf8(),
                           row[field::kName].toUtf8(), row[field::kPhone].toUtf8(),
                           storedNumber(row[field::kAmount]), key);
    return true;
}

} // namespace

DbStatus DuplicateFilter::readBook(CustomerDatabase& db, const std::atomic<bool>* cancel) {
    ResultSet rs = db.query(QStringLiteral("SELECT kddh, ttime, xm, dh, x2 FROM khlist_tolu"));
    qint64 read = 0;
    for (; !rs.atEnd(); rs.next()) {
        // The flag is looked at once in 65536 records.
        if ((++read & 0xFFFF) == 0 && cancel && cancel->load())
            return DbStatus::failure(DbErrorKind::Interrupted);
        const QByteArrayView order = rs.utf8At(0);
        if (!order.isEmpty())
            m_bookOrders.insert(order.toByteArray());
        // Records with an order number get this key too: a file row without a number can still
        // match one of them.
        duplicateFieldsKey(rs.utf8At(1), rs.utf8At(2), rs.utf8At(3), rs.doubleAt(4), m_scratch);
        m_bookFields.insert(m_scratch);
    }
    // The loop also ends when reading breaks off, so a failure has to be told from the real end
    // here.
    if (rs.failed())
        return rs.status();
    return DbStatus::success();
}

Duplicate DuplicateFilter::check(const EntryRow& row) {
    bool byOrder = false;
    if (!rowKey(row, m_scratch, &byOrder))
        return Duplicate::No;
    // The book comes first, and a row found there is not put into the file's sets: a second copy
    // of it is again counted against the book, not as InFile.
    if ((byOrder ? m_bookOrders : m_bookFields).contains(m_scratch)) {
        ++(byOrder ? m_counts.sameOrder : m_counts.sameFields);
        return byOrder ? Duplicate::SameOrder : Duplicate::SameFields;
    }
    QSet<QByteArray>& seen = byOrder ? m_fileOrders : m_fileFields;
    const qsizetype before = seen.size();
    seen.insert(m_scratch);
    // A set that did not grow held the key already, which saves a separate lookup.
    if (seen.size() == before) {
        ++m_counts.inFile;
        return Duplicate::InFile;
    }
    return Duplicate::No;
}

void DuplicateFinder::add(const EntryRow& row) {
    Row r{-1, false};
    QByteArray key;
    if (rowKey(row, key, &r.byOrder)) {
        QHash<QByteArray, int>& keys = r.byOrder ? m_orderKeys : m_fieldKeys;
        std::vector<Key>& table = r.byOrder ? m_orders : m_fields;
        const auto at = keys.constFind(key);
        if (at != keys.cend()) {
            r.key = at.value();
        } else {
            // The index is taken before the push, so it is the place the new entry will have;
            // m_rows.size() below is likewise this row's own index.
            r.key = int(table.size());
            keys.insert(std::move(key), r.key);
            table.push_back({int(m_rows.size())});
        }
    }
    // Rows without a key are stored as well, with key -1, so that at(i) stays the i-th row added.
    m_rows.push_back(r);
}

DbStatus DuplicateFinder::findInBook(CustomerDatabase& db, const std::atomic<bool>* cancel) {
    if (m_orders.empty() && m_fields.empty())
        return DbStatus::success();
    // The columns only that the keys need: a book of a million records is read in well under
    // a second.
    const bool orders = !m_orders.empty(), fields = !m_fields.empty();
    const QString sql = fields ? QStringLiteral("SELECT kddh, ttime, xm, dh, x2 FROM khlist_tolu")
                               : QStringLiteral("SELECT kddh FROM khlist_tolu");
    ResultSet rs = db.query(sql);
    qint64 read = 0;
    for (; !rs.atEnd(); rs.next()) {
        if ((++read & 0xFFFF) == 0 && cancel && cancel->load())
            return DbStatus::failure(DbErrorKind::Interrupted);
        if (orders) {
            const QByteArrayView order = rs.utf8At(0);
            if (!order.isEmpty()) {
                // fromRawData lends the record's bytes to the lookup without copying them; nothing
                // keeps that array afterwards.
                const auto it =
                    m_orderKeys.constFind(QByteArray::fromRawData(order.data(), order.size()));
                if (it != m_orderKeys.cend())
                    m_orders[size_t(it.value())].inBook = true;
            }
        }
        if (fields) {
            duplicateFieldsKey(rs.utf8At(1), rs.utf8At(2), rs.utf8At(3), rs.doubleAt(4), m_scratch);
            const auto it = m_fieldKeys.constFind(m_scratch);
            if (it != m_fieldKeys.cend())
                m_fields[size_t(it.value())].inBook = true;
        }
    }
    if (rs.failed())
        return rs.status();
    return DbStatus::success();
}

Duplicate DuplicateFinder::at(size_t i) const {
    if (i >= m_rows.size() || m_rows[i].key < 0)
        return Duplicate::No;
    const Row& r = m_rows[i];
    const Key& key = (r.byOrder ? m_orders : m_fields)[size_t(r.key)];
    if (key.inBook)
        return r.byOrder ? Duplicate::SameOrder : Duplicate::SameFields;
    // Of rows 0 and 2 with one key, row 0 is the key's first row and gives No, row 2 gives InFile.
    return size_t(key.row) == i ? Duplicate::No : Duplicate::InFile;
}

DuplicateCounts DuplicateFinder::counts() const {
    DuplicateCounts c;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        switch (at(i)) {
        case Duplicate::SameOrder:
            ++c.sameOrder;
            break;
        case Duplicate::SameFields:
            ++c.sameFields;
            break;
        case Duplicate::InFile:
            ++c.inFile;
            break;
        case Duplicate::No:
            break;
        }
    }
    return c;
}

} // namespace qh
