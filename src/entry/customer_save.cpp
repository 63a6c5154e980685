#include "entry/customer_save.h"

#include "base/date_text.h"
#include "base/number_text.h"
#include "db/customer_rows.h"
#include "entry/entry_grid_model.h"

#include <map>

namespace qh {

namespace {

enum class Stored { Same, Changed, Gone, Failed };

// Whether the record still holds what the row was filled with, each field as the list shows it
// (the grid was filled from the list). Read inside the save's transaction, which keeps the
// program's other writers out until the commit; on a server the row is locked for it as well.
Stored compareWithStored(CustomerDatabase& db, qint64 id, const EntryRow& filled, DbStatus* error) {
    static const QString sql =
        QStringLiteral("SELECT %1 FROM khlist_tolu WHERE id = ?").arg(customerColumnList());
    static const QString lockedSql = sql + QStringLiteral(" FOR UPDATE");
    ResultSet rs = db.query(db.engine() == StorageEngine::Postgres ? lockedSql : sql, {id});
    if (rs.failed()) {
        *error = DbStatus::failure(rs.errorCode(), rs.errorText());
        error->reason = rs.reason();
        return Stored::Failed;
    }
    if (rs.atEnd())
        return Stored::Gone;
    char number[40];
    for (int f = field::kId + 1; f < field::kCount; ++f) {
        const QString& shown = filled[size_t(f)];
        switch (fieldKind(f)) {
        case FieldKind::Number: {
            const QByteArrayView now(number, formatNumberChars(rs.doubleAt(f), number, 40));
            if (shown != QString::fromLatin1(now))
                return Stored::Changed;
            break;
        }
        case FieldKind::Date:
            if (shown != normalizedTradeDate(rs.textAt(f)))
                return Stored::Changed;
            break;
        case FieldKind::Id:
        case FieldKind::Text:
            if (shown != rs.textAt(f))
                return Stored::Changed;
            break;
        }
    }
    return Stored::Same;
}

} // namespace

SaveOutcome saveEntryRows(CustomerDatabase& db, EntryMode mode, std::span<const EntryRow> rows,
                          std::span<const EntryRow> filled, std::optional<qint64> listDataVersion) {
    SaveOutcome out;
    const DbStatus begun = listDataVersion ? db.beginTransactionUnchangedSince(*listDataVersion)
                                           : db.beginTransaction();
    if (!begun) {
        out.failure = begun;
        return out;
    }
    const bool edit = mode == EntryMode::Edit;
    const bool onlyChanged = edit && filled.size() >= rows.size();
    // SQLite's data version moves with any other connection's commit, so the list's version
    // already rules out a change since; a server's moves only with a restore, and each record
    // is looked at instead.
    const bool compareRecords = onlyChanged && db.engine() == StorageEngine::Postgres;
    // One statement per set of changed fields: a save of many rows edited alike prepares one.
    std::map<quint32, PreparedStatement> statements;
    auto statementFor = [&](quint32 fields) -> PreparedStatement& {
        auto at = statements.find(fields);
        if (at == statements.end()) {
            const QString sql = !edit         ? insertCustomerSql()
                                : onlyChanged ? updateCustomerSql(fields)
                                              : updateCustomerSql();
            at = statements.emplace(fields, edit ? db.prepareStatement(sql) : db.prepareAppend(sql))
                     .first;
        }
        return at->second;
    };
    auto closeAll = [&] {
        for (auto& [fields, statement] : statements)
            statement.close();
    };
    SqlValues values;
    for (size_t i = 0; i < rows.size(); ++i) {
        const EntryRow& row = rows[i];
        if (row[field::kName].isEmpty())
            continue;
        qint64 id = 0;
        if (edit) {
            bool isId = false;
            id = row[field::kId].trimmed().toLongLong(&isId);
            // A row without a readable id names no record; it stays for the user to see.
            if (!isId)
                continue;
        }
        const quint32 fields = onlyChanged ? EntryGridModel::changedFields(row, &filled[i]) : ~0u;
        DbStatus st;
        bool found = true;
        Stored now = Stored::Same;
        if (compareRecords) {
            now = compareWithStored(db, id, filled[i], &st);
            if (now == Stored::Changed) {
                out.changedRows.push_back(int(i));
                continue;
            }
            if (now == Stored::Gone) {
                out.goneRows.push_back(int(i));
                continue;
            }
            if (now == Stored::Same && fields == 0) {
                out.savedRows.push_back(int(i));
                continue;
            }
        }
        if (now == Stored::Failed) {
            // The record could not be read: the row fails as its statement would.
        } else if (onlyChanged && fields == 0) {
            // Nothing to write: the row is saved as long as its record is still there.
            ResultSet rs = db.query(QStringLiteral("SELECT 1 FROM khlist_tolu WHERE id = ?"), {id});
            st = rs.failed() ? DbStatus::failure(rs.errorCode(), rs.errorText())
                             : DbStatus::success();
            found = !rs.atEnd() || rs.failed();
        } else {
            PreparedStatement& statement = statementFor(fields);
            if (!statement.isValid()) {
                out.failure = statement.prepareStatus();
                closeAll();
                db.rollbackTransaction();
                out.savedRows.clear();
                out.goneRows.clear();
                out.changedRows.clear();
                return out;
            }
            if (onlyChanged)
                customerValues(row, fields, values);
            else
                customerValues(row, values);
            if (edit)
                values.emplace_back(id);
            st = statement.run(values);
            // An UPDATE of a record deleted meanwhile succeeds and changes nothing.
            found = !edit || st.changes > 0;
        }
        if (st.ok) {
            if (found)
                out.savedRows.push_back(int(i));
            else
                out.goneRows.push_back(int(i));
            continue;
        }
        ++out.failedRows;
        // After a full disk or an I/O error SQLite may have rolled the whole transaction back:
        // what was written before is gone, and anything run now would commit on its own.
        if (!db.inTransaction()) {
            closeAll();
            db.rollbackTransaction(); // releases the transaction's hold on the connection
            out.savedRows.clear();
            out.goneRows.clear();
            out.changedRows.clear();
            out.failure = st;
            return out;
        }
    }
    closeAll();
    const DbStatus committed = db.commitTransaction();
    if (!committed) {
        // The commit has rolled back what it could not write.
        out.savedRows.clear();
        out.goneRows.clear();
        out.changedRows.clear();
        out.failure = committed;
    }
    return out;
}

} // namespace qh
