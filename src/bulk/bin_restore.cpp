/*
 * Gives records back from the bin's tables to the customer table khlist_tolu and words the result
 * for the seller. Entry by entry, newest first, a restore reads what the bin and the table hold,
 * chooses one step per record by comparing them, and only then writes, so an older entry is judged
 * against the table as the newer ones left it. All of it is one transaction. What the restore
 * itself overwrites or deletes goes into a bin entry of its own, opened when the first such record
 * turns up. The text functions at the end work from the outcome's counts and failure alone.
 */
#include "bulk/bin_restore.h"

#include "base/customer_fields.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace qh {

namespace {

// Ids written into a statement's text per statement (record ids the program read itself).
constexpr size_t kIdsPerStatement = 5000;

using Values = std::vector<SqlValue>;

// The end is exclusive while subspan takes a length, hence the subtraction. 12000 ids make the
// parts 0 to 5000, 5000 to 10000 and 10000 to 12000.
QString idList(const std::vector<qint64>& ids, size_t from, size_t to) {
    return binIdList(std::span<const qint64>(ids).subspan(from, to - from));
}

// Runs sql once per part of the ids, "%1" in it standing for the part's list.
DbStatus eachPart(CustomerDatabase& db, const QString& sql, const SqlValues& values,
                  const std::vector<qint64>& ids) {
    // An empty list runs no statement, so callers can pass the ids of a step that no record took,
    // and an empty "IN ()" is never sent.
    for (size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        const size_t to = std::min(ids.size(), from + kIdsPerStatement);
        // The first failing part ends the run with the earlier parts already applied; the caller's
        // rollback takes those back.
        if (const DbStatus st = db.execute(sql.arg(idList(ids, from, to)), values); !st)
            return st;
    }
    return DbStatus::success();
}

// The records of a query of "id, ttime … bs" (%1 the list of ids), by id.
bool readRecords(CustomerDatabase& db, const QString& sql, const SqlValues& values,
                 const std::vector<qint64>& ids, std::unordered_map<qint64, Values>* out,
                 DbStatus* error) {
    // On failure the rows read so far stay in out, so a caller must give up on false rather than
    // use the map.
    for (size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        const size_t to = std::min(ids.size(), from + kIdsPerStatement);
        ResultSet rs = db.query(sql.arg(idList(ids, from, to)), values);
        for (; !rs.atEnd(); rs.next()) {
            // Column f of the row becomes element f, so the query has to select the fields in the
            // order of their numbers, with the id in column 0.
            Values v(field::kCount);
            for (int f = 0; f < field::kCount; ++f)
                v[size_t(f)] = rs.valueAt(f);
            out->emplace(rs.integer64At(0), std::move(v));
        }
        // The loop ends the same way for a finished query and a broken one; only this check tells
        // a short result from a complete one.
        if (rs.failed()) {
            *error = rs.status();
            return false;
        }
    }
    return true;
}

// What restoring one record of an entry does, by what the bin holds of it.
enum class Step { PutBack, AlreadyThere, Renumber, Revert, TakeOut, AlreadyOut };

} // namespace

// Items may come in any order and more than once. A record that cannot be given back is counted
// under its reason and is not an error; only a database failure fills the outcome's failure.
RestoreOutcome restoreFromBin(CustomerDatabase& db, const std::vector<BinItem>& items,
                              RestoreMode mode, BinAction recordedAs) {
    RestoreOutcome out;
    const BinTables* bin = db.binTables();
    if (!bin) {
        DbStatus none = DbStatus::failure(DbErrorKind::NotOpen, QStringLiteral("no bin"));
        // The texts below print reason to the seller, so it gets a general wording when the book
        // names no problem of its own.
        none.reason = db.binProblem().isEmpty() ? QStringLiteral("回收站不可用") : db.binProblem();
        out.failure = none;
        return out;
    }
    const QLatin1String records(bin->records), entries(bin->entries);
    // Newest change first; within one, in id order.
    std::map<qint64, std::vector<qint64>, std::greater<>> byEntry;
    for (const BinItem& item : items)
        byEntry[item.entry].push_back(item.id);
    for (auto& [entry, ids] : byEntry) {
        // unique drops only neighbouring repeats, so the sort has to come first: 7, 3, 7 becomes
        // 3, 7. A repeated item would otherwise be counted and written twice.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }

    if (byEntry.empty())
        return out;
    // Begun before the first read, so that the comparisons and the writes that rest on them belong
    // to the same transaction.
    if (const DbStatus begun = db.beginTransaction(); !begun) {
        out.failure = begun;
        return out;
    }
    // Counts gathered so far describe writes that are now undone, so a fresh outcome carrying only
    // the failure is returned instead of out.
    auto fail = [&](const DbStatus& why) {
        db.rollbackTransaction();
        RestoreOutcome failed;
        failed.failure = why;
        return failed;
    };

    // Stays 0 as long as the restore only puts records back, since nothing is then lost that would
    // need keeping.
    qint64 ownEntry = 0;
    // Records this restore has kept in its own entry already, and those it put back (nothing of
    // them was there before it: nothing to keep).
    std::unordered_set<qint64> kept, putBack;
    // Ids of the records that this restore wrote and that still exist; being an ordered set, it
    // hands them out ascending.
    std::set<qint64> touched;

    // A remark changed from A to B in entry 4 and from B to C in entry 9 shows the need for this
    // order: C matches what 9 left and goes back to B, which then matches what 4 left and goes
    // back to A. Taken the other way round, entry 4 would find C and count the record as changed.
    for (const auto& [entry, ids] : byEntry) {
        // What the bin holds of each record of the entry: before (1), after (2).
        std::unordered_map<qint64, int> sides;
        for (size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
            const size_t to = std::min(ids.size(), from + kIdsPerStatement);
            ResultSet rs = db.query(QStringLiteral("SELECT id, side FROM %1 WHERE entry = ? AND "
                                                   "id IN (%2)")
                                        .arg(records, idList(ids, from, to)),
                                    {entry});
            // The bits are combined, so a replaced record ends at 3 in whichever order its two
            // rows arrive; a removed one stays at 1 and an added one at 2.
            for (; !rs.atEnd(); rs.next())
                sides[rs.integer64At(0)] |= rs.integer64At(1) == qint64(BinSide::After) ? 2 : 1;
            if (rs.failed())
                return fail(rs.status());
        }
        std::unordered_map<qint64, Values> current, before, after;
        DbStatus error;
        // Both arguments are put in at once, so the "%1" given as text survives for readRecords to
        // fill with each part's ids.
        if (!readRecords(db,
                         QStringLiteral("SELECT %1 FROM khlist_tolu WHERE id IN (%2)")
                             .arg(customerColumnList(), QStringLiteral("%1")),
                         {}, ids, &current, &error))
            return fail(error);
        // The records as they were, where the book holds one of that id now: a removed one may
        // be back already (a backup restored since, not to be brought back twice), and a
        // replaced one's later state holds only what its change wrote, the rest as before.
        std::vector<qint64> beforeIds;
        // Values are loaded only where a comparison will need them. A removed record that is
        // absent from the table is copied back inside SQL and never read here.
        for (const qint64 id : ids) {
            const auto held = sides.find(id);
            if (held != sides.end() && (held->second & 1) && current.count(id))
                beforeIds.push_back(id);
        }
        // The marker for the ids goes in last. Put in earlier, it would be the lowest one open and
        // the next arg would fill it with the side.
        if (!readRecords(db,
                         QStringLiteral("SELECT %1 FROM %2 WHERE entry = ? AND side = %3 AND id "
                                        "IN (%4)")
                             .arg(customerColumnList(), records)
                             .arg(int(BinSide::Before))
                             .arg(QStringLiteral("%1")),
                         {entry}, beforeIds, &before, &error))
            return fail(error);
        // Not done through readRecords, because each row has one more column, fields, that decides
        // how the row is read.
        for (size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
            const size_t to = std::min(ids.size(), from + kIdsPerStatement);
            ResultSet rs = db.query(QStringLiteral("SELECT %1, fields FROM %2 WHERE entry = ? AND "
                                                   "side = %3 AND id IN (%4)")
                                        .arg(customerColumnList(), records)
                                        .arg(int(BinSide::After))
                                        .arg(idList(ids, from, to)),
                                    {entry});
            for (; !rs.atEnd(); rs.next()) {
                const qint64 id = rs.integer64At(0);
                // The field columns take 0 to kCount - 1, so fields is at kCount. Bit f set means
                // that the change wrote field f.
                const quint32 written = quint32(rs.integer64At(field::kCount));
                // With only the remark's bit set, the id and the remark come from this row and the
                // other fields from the before row. A record that has no before row, such as an
                // added one, is taken whole from this row.
                const auto was = before.find(id);
                Values v(field::kCount);
                for (int f = 0; f < field::kCount; ++f) {
                    const bool kept = f == field::kId || (written & (1u << f));
                    v[size_t(f)] =
                        kept || was == before.end() ? rs.valueAt(f) : was->second[size_t(f)];
                }
                after.emplace(id, std::move(v));
            }
            if (rs.failed())
                return fail(rs.status());
        }

        // The steps are only collected here and nothing of this entry is written yet, so
        // WholeChange can still refuse after seeing every record.
        std::vector<std::pair<qint64, Step>> steps;
        for (const qint64 id : ids) {
            const auto held = sides.find(id);
            if (held == sides.end()) {
                ++out.missing;
                continue;
            }
            const auto now = current.find(id);
            const bool present = now != current.end();
            switch (held->second) {
            case 1: // removed by its change
                // A free id is simply filled again. An equal record under the id means it is back
                // already. A different one is another record, which must not be overwritten:
                // EachRecord gives the old record a new id, WholeChange counts it as taken.
                if (!present)
                    steps.emplace_back(id, Step::PutBack);
                else if (now->second == before[id])
                    steps.emplace_back(id, Step::AlreadyThere);
                else if (mode == RestoreMode::EachRecord)
                    steps.emplace_back(id, Step::Renumber);
                else
                    ++out.taken;
                break;
            case 3: // replaced by its change
                // Every field has to match, not just those the change wrote: after a batch remark,
                // a later edit of another field also makes the record count as changed.
                if (!present)
                    ++out.deleted;
                else if (now->second != after[id])
                    ++out.changed;
                else
                    steps.emplace_back(id, Step::Revert);
                break;
            default: // added by its change
                // Undoing an addition means deleting, so a record that is already gone counts as
                // done, and one edited since is left alone.
                if (!present)
                    steps.emplace_back(id, Step::AlreadyOut);
                else if (now->second != after[id])
                    ++out.changed;
                else
                    steps.emplace_back(id, Step::TakeOut);
                break;
            }
        }
        // The rollback also undoes the entries handled earlier in this loop. The counts carry the
        // refusal and failure stays unset; undoRefusedText builds its reasons from them.
        if (mode == RestoreMode::WholeChange && out.refused() > 0) {
            db.rollbackTransaction();
            return out;
        }

        std::vector<qint64> putIds, revertIds, takeIds, renumberIds, doneIds, keepIds;
        for (const auto& [id, step] : steps) {
            switch (step) {
            case Step::PutBack:
                putIds.push_back(id);
                break;
            case Step::Renumber:
                renumberIds.push_back(id);
                break;
            case Step::Revert:
                revertIds.push_back(id);
                break;
            case Step::TakeOut:
                takeIds.push_back(id);
                break;
            // Nothing to write to the table, but the record still goes into doneIds below, so it
            // leaves the bin and counts as restored.
            case Step::AlreadyThere:
            case Step::AlreadyOut:
                break;
            }
            doneIds.push_back(id);
            // What the restore replaces or removes is kept, once, unless this restore put the
            // record there itself.
            if ((step == Step::Revert || step == Step::TakeOut) && !putBack.count(id) &&
                kept.insert(id).second)
                keepIds.push_back(id);
        }
        // keepInBin is given ids and not values, so this has to run before the update and the
        // delete below change those records.
        if (!keepIds.empty()) {
            DbStatus st = DbStatus::success();
            // One entry serves the whole restore, however many entries it gives back.
            if (ownEntry == 0)
                st = db.beginBinEntry(recordedAs, &ownEntry);
            if (st)
                st = db.keepInBin(ownEntry, BinSide::Before, keepIds);
            if (!st)
                return fail(st);
        }
        // The fragment holds one "?", so a statement built on it binds the entry first.
        const QString fromBefore = QStringLiteral("FROM %1 WHERE entry = ? AND side = %2")
                                       .arg(records)
                                       .arg(int(BinSide::Before));
        if (DbStatus st = eachPart(db,
                                   QStringLiteral("INSERT INTO khlist_tolu (%1) SELECT %1 %2 AND "
                                                  "id IN (%3)")
                                       .arg(customerColumnList(), fromBefore, QStringLiteral("%1")),
                                   {entry}, putIds);
            !st)
            return fail(st);
        // One statement per record, as each new id has to be learnt from its own RETURNING row.
        for (const qint64 id : renumberIds) {
            // Its id is another record's now: it comes back as a new record.
            ResultSet rs = db.query(QStringLiteral("INSERT INTO khlist_tolu (%1) SELECT %1 %2 AND "
                                                   "id = ? RETURNING id")
                                        .arg(customerFieldList(), fromBefore),
                                    {entry, id});
            // No row and no error means that the bin's row was not found; the whole restore is
            // given up rather than counting a record that never came back.
            if (rs.failed() || rs.atEnd())
                return fail(rs.failed() ? rs.status()
                                        : DbStatus::failure(DbErrorKind::Other,
                                                            QStringLiteral("nothing inserted")));
            const qint64 fresh = rs.integer64At(0);
            // RETURNING makes the INSERT a statement that yields rows; stepping past the last one
            // brings it to its end.
            while (rs.next()) {
            }
            // The new id is noted and not the old one, which still names the other record.
            putBack.insert(fresh);
            touched.insert(fresh);
            ++out.renumbered;
        }
        // Revert is chosen only for records with both sides in the bin, so the inner SELECT finds
        // its row. Without one, SQLite would set all the listed fields to NULL.
        if (DbStatus st = eachPart(
                db,
                QStringLiteral("UPDATE khlist_tolu SET (%1) = (SELECT %1 FROM %2 AS r WHERE "
                               "r.entry = ? AND r.side = %3 AND r.id = khlist_tolu.id) WHERE id "
                               "IN (%4)")
                    .arg(customerFieldList(), records)
                    .arg(int(BinSide::Before))
                    .arg(QStringLiteral("%1")),
                {entry}, revertIds);
            !st)
            return fail(st);
        if (DbStatus st = eachPart(db, QStringLiteral("DELETE FROM khlist_tolu WHERE id IN (%1)"),
                                   {}, takeIds);
            !st)
            return fail(st);
        // Given back: they leave the bin.
        if (DbStatus st = eachPart(db,
                                   QStringLiteral("DELETE FROM %1 WHERE entry = ? AND id IN (%2)")
                                       .arg(records, QStringLiteral("%1")),
                                   {entry}, doneIds);
            !st)
            return fail(st);
        // For a record added in entry 4 and deleted in entry 9, entry 9 puts it back and entry 4
        // takes it out again. Being in putBack keeps it out of the restore's own entry, as it was
        // not there when the restore began.
        for (const qint64 id : putIds) {
            putBack.insert(id);
            touched.insert(id);
        }
        for (const qint64 id : revertIds)
            touched.insert(id);
        // These no longer exist, so an id noted by a newer entry must not be reported as restored.
        for (const qint64 id : takeIds)
            touched.erase(id);
        // Counted per entry: a record given back from two entries adds 2. Renumbered records are
        // included.
        out.restored += int(doneIds.size());
    }
    // What the restore replaced, as it left it: a restore of that entry goes only while the
    // records still hold it.
    if (ownEntry != 0) {
        // Done after the last entry, because an older entry may change a record again and the
        // state kept has to be the final one. A kept record missing from touched was deleted, so
        // it gets no after side and a later restore treats it as removed.
        std::vector<qint64> replaced;
        for (const qint64 id : kept) {
            if (touched.count(id))
                replaced.push_back(id);
        }
        if (const DbStatus st = db.keepInBin(ownEntry, BinSide::After, replaced); !st)
            return fail(st);
    }
    // Entries with nothing left go too.
    std::vector<qint64> touchedEntries;
    for (const auto& [entry, ids] : byEntry)
        touchedEntries.push_back(entry);
    // An entry with a record left behind still has rows and stays. The two arguments fill %1 and
    // %2, which leaves %3 for the list of entries.
    if (const DbStatus st = eachPart(db,
                                     QStringLiteral("DELETE FROM %1 WHERE entry IN (%3) AND NOT "
                                                    "EXISTS (SELECT 1 FROM %2 WHERE %2.entry = "
                                                    "%1.entry)")
                                         .arg(entries, records),
                                     {}, touchedEntries);
        !st)
        return fail(st);
    // The counts in out hold only once the commit succeeds, so a failed one returns a fresh
    // outcome without them.
    if (const DbStatus committed = db.commitTransaction(); !committed) {
        RestoreOutcome failed;
        failed.failure = committed;
        return failed;
    }
    out.ids.assign(touched.begin(), touched.end());
    out.entry = ownEntry;
    return out;
}

QString undoneText(BinAction action, int records) {
    return QStringLiteral("已撤销：%1 %2 个客户").arg(binActionText(action)).arg(records);
}

namespace {

// Gives one phrase per reason that occurred, in a fixed order, and an empty list when nothing was
// refused.
QStringList refusalReasons(const RestoreOutcome& o) {
    QStringList why;
    if (o.changed > 0)
        why << QStringLiteral("其中 %1 个客户在这之后又被修改过").arg(o.changed);
    if (o.deleted > 0)
        why << QStringLiteral("其中 %1 个客户在这之后已被删除").arg(o.deleted);
    if (o.taken > 0)
        why << QStringLiteral("其中 %1 个客户的序号已被别的客户使用").arg(o.taken);
    if (o.missing > 0)
        why << QStringLiteral("其中 %1 个客户已不在回收站中（已被恢复或清除）").arg(o.missing);
    return why;
}

} // namespace

QString undoRefusedText(BinAction action, int records, const RestoreOutcome& outcome) {
    const QString what =
        QStringLiteral("无法撤销%1 %2 个客户").arg(binActionText(action)).arg(records);
    // An outcome that restoreFromBin returns with a failure has no counts to explain, so the
    // failure's own reason is the whole message.
    if (outcome.failure)
        return QStringLiteral("%1：%2").arg(what, outcome.failure->reason);
    // Only a later change of others' is something the undo would overwrite.
    const bool overwrite = outcome.changed + outcome.deleted + outcome.taken > 0;
    // When records are only missing from the bin, the closing phrase about overwriting others'
    // changes is left out.
    return QStringLiteral("%1：%2%3。什么都没有改变；可以在回收站中逐个找回。")
        .arg(what, refusalReasons(outcome).join(QStringLiteral("，")),
             overwrite ? QStringLiteral("，撤销会覆盖别人的修改") : QString());
}

// The first line appears even for 0 records. The renumbered ones are part of the restored count,
// not in addition to it.
QString restoredText(const RestoreOutcome& o) {
    if (o.failure)
        return QStringLiteral("没有恢复任何客户：%1").arg(o.failure->reason);
    QStringList lines;
    lines << QStringLiteral("已恢复 %1 个客户。").arg(o.restored);
    if (o.renumbered > 0)
        lines << QStringLiteral("其中 %1 个客户原来的序号已被别的客户使用，换了新的序号。")
                     .arg(o.renumbered);
    if (o.refused() > 0)
        lines << QStringLiteral("另有 %1 个客户没有恢复（%2），仍在回收站中。")
                     .arg(o.refused())
                     .arg(refusalReasons(o).join(QStringLiteral("，")));
    return lines.join(u'\n');
}

} // namespace qh
