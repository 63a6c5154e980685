#include "entry/customer_save.h"

#include "db/customer_rows.h"

namespace qh {

SaveOutcome saveEntryRows(CustomerDatabase& db, EntryMode mode, std::span<const EntryRow> rows,
                          std::optional<qint64> listDataVersion) {
    SaveOutcome out;
    const DbStatus begun = listDataVersion ? db.beginTransactionUnchangedSince(*listDataVersion)
                                           : db.beginTransaction();
    if (!begun) {
        out.failure = begun;
        return out;
    }
    const bool edit = mode == EntryMode::Edit;
    PreparedStatement statement =
        db.prepareStatement(edit ? updateCustomerSql() : insertCustomerSql());
    if (!statement.isValid()) {
        out.failure = statement.prepareStatus();
        db.rollbackTransaction();
        return out;
    }
    SqlValues values;
    for (size_t i = 0; i < rows.size(); ++i) {
        const EntryRow& row = rows[i];
        if (row[field::kName].isEmpty())
            continue;
        customerValues(row, values);
        if (edit) {
            bool isId = false;
            const qint64 id = row[field::kId].trimmed().toLongLong(&isId);
            // A row without a readable id names no record; it stays for the user to see.
            if (!isId)
                continue;
            values.emplace_back(id);
        }
        const DbStatus st = statement.run(values);
        if (st.ok) {
            // An UPDATE of a record deleted meanwhile succeeds and changes nothing.
            if (!edit || st.changes > 0)
                out.savedRows.push_back(int(i));
            continue;
        }
        // After a full disk or an I/O error SQLite may have rolled the whole transaction back:
        // what was written before is gone, and anything run now would commit on its own.
        if (!db.inTransaction()) {
            statement.close();
            db.rollbackTransaction(); // releases the transaction's hold on the connection
            out.savedRows.clear();
            out.failure = st;
            return out;
        }
    }
    statement.close();
    const DbStatus committed = db.commitTransaction();
    if (!committed) {
        // The commit has rolled back what it could not write.
        out.savedRows.clear();
        out.failure = committed;
    }
    return out;
}

} // namespace qh
