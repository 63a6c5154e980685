#pragma once

#include "base/customer_fields.h"
#include "db/customer_database.h"

#include <QString>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace qh {

// The 回收站: what every delete, Edit save, batch remark and import removed or replaced, kept
// beside the book where the seller gets it back. The customer book itself keeps its schema
// exactly; the bin lives in a file of its own beside a file's book (attached to its connection,
// so that it commits in the same transaction as the change it records) and in tables of its own
// on a server. Each change makes one entry (when, which action); each record of it is kept as it
// was before the change, as the change left it, or both:
//   before only   a record the change removed (a delete): restoring puts it back
//   both          a record the change replaced (an edit, a remark): restoring gives it its old
//                 values again, refused when it changed once more since
//   after only    a record the change added (an import): restoring takes it out again, refused
//                 when it changed since
// Features write it through CustomerDatabase (beginBinEntry, keepInBin …) inside their own
// transaction and read it through the functions below; none of them asks where it is kept.

enum class BinAction {
    Delete = 1,
    Edit = 2,
    Remark = 3,
    Import = 4,
    Add = 5,
    Restore = 6,
    Undo = 7
};

// "删除", "修改", "批量备注", "导入", "添加", "恢复", "撤销".
QString binActionText(BinAction action);
std::optional<BinAction> binActionOf(qint64 code);

enum class BinSide { Before = 0, After = 1 };

// The bin file beside a book's file: data/khb.qhdb keeps its bin in data/khb.qhbin.
QString binFileOf(const QString& bookFile);

// The bin's two tables as the book's statements name them.
struct BinTables {
    // One row per change: entry (its number, never given twice), at (milliseconds since
    // 1970-01-01 UTC), action (BinAction).
    const char* entries;
    // entry, side (BinSide), fields, then the customer fields id, ttime … bs as the record held
    // them. fields: the mask of the fields a row holds (bit f for field f); a record as a change
    // left it holds only those the change wrote, the others being as before it.
    const char* records;
};

// "ttime, bs": the columns of the fields of a mask (bit f for field f, 1..12), in field order.
QString binFieldColumns(quint32 fields);

// "3,17,42": ids written into a statement's text (record ids the program read itself, never a
// user's text), for an IN list.
QString binIdList(std::span<const qint64> ids);

// The SQL of the bin's tables in the program's own file, statement by statement.
QStringList binFileSql();

// One record of the bin, as the bin window lists it.
struct BinRecord {
    qint64 entry = 0;
    qint64 id = 0;
    qint64 at = 0;
    BinAction action = BinAction::Delete;
    // What the bin holds of it: which of the record's states.
    bool before = false;
    bool after = false;
    // The record as restoring it gives it back (before), or, for one the change added, as the
    // change left it; field order, the id first.
    std::array<SqlValue, field::kCount> values;
};

// One record of one entry: what a restore is asked to give back.
struct BinItem {
    qint64 entry = 0;
    qint64 id = 0;
    friend bool operator==(const BinItem&, const BinItem&) = default;
};

struct BinListing {
    std::vector<BinRecord> records;
    // How many records the search finds in all (the listing holds the newest `limit` of them).
    qint64 found = 0;
    DbStatus status = DbStatus::success();
};

// The records the bin holds that are younger than the keeping time, newest change first; search
// (when not empty) is a text that one of the record's texts contains. At most limit of them.
BinListing listBin(CustomerDatabase& db, const QString& search, int limit);

// Every record of one entry: what an undo of that change gives back.
std::vector<BinItem> binItemsOfEntry(CustomerDatabase& db, qint64 entry, DbStatus* status);

// Takes everything out of the bin, in a transaction of its own.
DbStatus emptyBin(CustomerDatabase& db);

// Takes out what is older than the keeping time, in a transaction of its own (a change does it
// in its own transaction too, when it makes its entry).
DbStatus expireBin(CustomerDatabase& db);

} // namespace qh
