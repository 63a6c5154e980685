#include "entry/customer_save.h"

#include "base/date_text.h"
#include "base/number_text.h"
#include "db/customer_rows.h"
#include "entry/entry_grid_model.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace qh {

namespace {

enum class Stored { Same, Changed, Gone, Failed };

// Records read per statement when they are compared.
constexpr size_t kComparedPerStatement = 5000;

// Each field of a record as the list shows it (the grid was filled from the list).
using ShownRecord = std::array<QString, field::kCount>;

ShownRecord shownRecord(const ResultSet& rs) {
    ShownRecord shown;
    char number[40];
    for (int f = field::kId + 1; f < field::kCount; ++f) {
        switch (fieldKind(f)) {
        case FieldKind::Number:
            shown[size_t(f)] = QString::fromLatin1(
                QByteArrayView(number, formatNumberChars(rs.doubleAt(f), number, 40)));
            break;
        case FieldKind::Date:
            shown[size_t(f)] = normalizedTradeDate(rs.textAt(f));
            break;
        case FieldKind::Id:
        case FieldKind::Text:
            shown[size_t(f)] = rs.textAt(f);
            break;
        }
    }
    return shown;
}

// The records of the ids as they are stored now, read inside the save's transaction, which keeps
// the program's other writers out until the commit; where the book says so the records are
// locked for it as well. A few statements for any number of rows: on a server each is a round
// trip. False with *error set when they cannot be read.
bool readStored(CustomerDatabase& db, const std::vector<qint64>& ids,
                std::unordered_map<qint64, ShownRecord>* stored, DbStatus* error) {
    for (size_t from = 0; from < ids.size(); from += kComparedPerStatement) {
        QString list;
        for (size_t i = from; i < std::min(ids.size(), from + kComparedPerStatement); ++i) {
            if (!list.isEmpty())
                list += u',';
            list += QString::number(ids[i]);
        }
        ResultSet rs =
            db.query(QStringLiteral("SELECT %1 FROM khlist_tolu WHERE id IN (%2)%3")
                         .arg(customerColumnList(), list, QLatin1String(db.dialect().lockRows)));
        for (; !rs.atEnd(); rs.next())
            stored->emplace(rs.integer64At(field::kId), shownRecord(rs));
        if (rs.failed()) {
            *error = rs.status();
            return false;
        }
    }
    return true;
}

// Whether the record still holds what the row was filled with, each field as the list shows it.
Stored compareWithStored(const std::unordered_map<qint64, ShownRecord>& stored, qint64 id,
                         const EntryRow& filled) {
    const auto at = stored.find(id);
    if (at == stored.end())
        return Stored::Gone;
    for (int f = field::kId + 1; f < field::kCount; ++f) {
        if (filled[size_t(f)] != at->second[size_t(f)])
            return Stored::Changed;
    }
    return Stored::Same;
}

} // namespace

SaveOutcome saveEntryRows(CustomerDatabase& db, EntryMode mode, std::span<const EntryRow> rows,
                          std::span<const EntryRow> filled, std::optional<qint64> listDataVersion,
                          BinAction added) {
    SaveOutcome out;
    const DbStatus begun = listDataVersion ? db.beginTransactionUnchangedSince(*listDataVersion)
                                           : db.beginTransaction();
    if (!begun) {
        out.failure = begun;
        return out;
    }
    // Nothing of the save counts: the transaction is rolled back (or the book has ended it).
    auto nothingSaved = [&](const DbStatus& why) {
        db.rollbackTransaction(); // releases the transaction's hold on the connection
        out.savedRows.clear();
        out.goneRows.clear();
        out.changedRows.clear();
        out.failure = why;
        return out;
    };
    const bool edit = mode == EntryMode::Edit;
    SqlValues values;
    qint64 entry = 0;
    if (!edit) {
        // The transaction keeps every other writer out: the records above this id are the save's.
        qint64 highest = 0;
        if (db.hasBin()) {
            if (const DbStatus st = db.highestId(&highest); !st)
                return nothingSaved(st);
        }
        PreparedStatement statement = db.prepareAppend(insertCustomerSql());
        if (!statement.isValid())
            return nothingSaved(statement.prepareStatus());
        for (size_t i = 0; i < rows.size(); ++i) {
            const EntryRow& row = rows[i];
            if (row[field::kName].isEmpty())
                continue;
            customerValues(row, values);
            const DbStatus st = statement.run(values);
            if (st.ok) {
                out.savedRows.push_back(int(i));
                continue;
            }
            ++out.failedRows;
            // After a full disk or an I/O error SQLite may have rolled the whole transaction
            // back: what was written before is gone, and anything run now would commit on its
            // own.
            if (!db.inTransaction()) {
                statement.close();
                return nothingSaved(st);
            }
        }
        statement.close();
        if (!out.savedRows.empty()) {
            DbStatus st = db.beginBinEntry(added, &entry);
            if (st)
                st = db.keepAddedInBin(entry, highest);
            if (!st)
                return nothingSaved(st);
            out.binRecords = int(out.savedRows.size());
        }
    } else {
        const bool onlyChanged = filled.size() >= rows.size();
        // A data version that moves with any other connection's commit already rules out a
        // change since the list was read; where it moves only with a restore, each record is
        // looked at instead.
        const bool compareRecords = onlyChanged && !db.traits().versionMovesWithEveryWrite;
        struct Edited {
            int row;
            qint64 id;
            quint32 fields;
        };
        std::vector<Edited> edited;
        for (size_t i = 0; i < rows.size(); ++i) {
            const EntryRow& row = rows[i];
            if (row[field::kName].isEmpty())
                continue;
            bool isId = false;
            const qint64 id = row[field::kId].trimmed().toLongLong(&isId);
            // A row without a readable id names no record; it stays for the user to see.
            if (!isId)
                continue;
            const quint32 fields =
                onlyChanged ? EntryGridModel::changedFields(row, &filled[i]) : kEveryCustomerField;
            edited.push_back({int(i), id, fields});
        }
        std::unordered_map<qint64, ShownRecord> stored;
        bool readFailed = false;
        if (compareRecords && !edited.empty()) {
            std::vector<qint64> ids;
            ids.reserve(edited.size());
            for (const Edited& e : edited)
                ids.push_back(e.id);
            DbStatus error;
            if (!readStored(db, ids, &stored, &error)) {
                if (!db.inTransaction())
                    return nothingSaved(error);
                // The records could not be read: each row fails as its statement would.
                readFailed = true;
            }
        }
        std::vector<RecordUpdate> updates;
        std::vector<int> updatedRows;
        for (const Edited& e : edited) {
            if (readFailed) {
                ++out.failedRows;
                continue;
            }
            if (compareRecords) {
                const Stored now = compareWithStored(stored, e.id, filled[size_t(e.row)]);
                if (now == Stored::Changed) {
                    out.changedRows.push_back(e.row);
                    continue;
                }
                if (now == Stored::Gone) {
                    out.goneRows.push_back(e.row);
                    continue;
                }
                if (e.fields == 0) {
                    out.savedRows.push_back(e.row);
                    continue;
                }
            }
            // A mask of no field only looks whether the record is still there.
            RecordUpdate& u = updates.emplace_back();
            u.id = e.id;
            u.fields = e.fields;
            if (e.fields != 0)
                customerValues(rows[size_t(e.row)], e.fields, u.values);
            updatedRows.push_back(e.row);
        }
        // What the save replaces goes into the bin first, in one call for the batch.
        std::vector<qint64> changing;
        for (const RecordUpdate& u : updates) {
            if (u.fields != 0)
                changing.push_back(u.id);
        }
        if (!changing.empty()) {
            DbStatus st = db.beginBinEntry(BinAction::Edit, &entry);
            if (st)
                st = db.keepInBin(entry, BinSide::Before, changing);
            if (!st)
                return nothingSaved(st);
        }
        std::vector<RecordWritten> written;
        if (const DbStatus st = db.updateRecords(updates, &written); !st)
            return nothingSaved(st);
        if (entry != 0) {
            // The bin holds exactly the records the save changed, before and after.
            std::vector<qint64> failed, changed;
            quint32 writtenFields = 0;
            for (size_t k = 0; k < updates.size(); ++k) {
                if (updates[k].fields == 0)
                    continue;
                writtenFields |= updates[k].fields;
                if (written[k] == RecordWritten::Written)
                    changed.push_back(updates[k].id);
                else if (written[k] == RecordWritten::Failed)
                    failed.push_back(updates[k].id);
            }
            DbStatus st = db.dropFromBin(entry, failed);
            if (st)
                st = db.keepInBin(entry, BinSide::After, changed, writtenFields);
            if (!st)
                return nothingSaved(st);
            std::sort(changed.begin(), changed.end());
            out.binRecords = int(std::unique(changed.begin(), changed.end()) - changed.begin());
        }
        for (size_t k = 0; k < updatedRows.size(); ++k) {
            switch (written[k]) {
            case RecordWritten::Written:
                out.savedRows.push_back(updatedRows[k]);
                break;
            case RecordWritten::Gone:
                out.goneRows.push_back(updatedRows[k]);
                break;
            case RecordWritten::Failed:
                ++out.failedRows;
                break;
            }
        }
        std::sort(out.savedRows.begin(), out.savedRows.end());
        std::sort(out.goneRows.begin(), out.goneRows.end());
        std::sort(out.changedRows.begin(), out.changedRows.end());
    }
    const DbStatus committed = db.commitTransaction();
    if (!committed) {
        // The commit has rolled back what it could not write.
        out.savedRows.clear();
        out.goneRows.clear();
        out.changedRows.clear();
        out.failure = committed;
    } else if (out.binRecords > 0) {
        out.binEntry = entry;
    }
    return out;
}

} // namespace qh
