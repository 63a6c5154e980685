#pragma once

#include "db/customer_database.h"
#include "db/recycle_bin.h"

#include <QString>

#include <optional>
#include <vector>

namespace qh {

// Giving back what the 回收站 holds: records a change removed come back (with their own id when it
// is free), records it replaced get their values back, records it added go again. A record that
// changed once more since its change (another program, another computer, a later change of this
// one) is left as it is: its later state is never lost to an older one.
enum class RestoreMode {
    // The bin window: each record that can be given back is, the others stay in the bin, each
    // with its reason; a removed record whose id was taken meanwhile comes back under a new id.
    EachRecord,
    // 撤销 (Ctrl+Z): the whole change or nothing of it; a record changed since, or an id taken
    // meanwhile, refuses the undo.
    WholeChange,
};

struct RestoreOutcome {
    // Records given back as they were (of them renumbered under a new id, theirs being taken).
    int restored = 0;
    int renumbered = 0;
    // Left as they are, each for its reason: changed again since, deleted since, id taken by
    // another record (WholeChange only), no longer in the bin.
    int changed = 0;
    int deleted = 0;
    int taken = 0;
    int missing = 0;
    // The transaction failed or was refused (WholeChange): nothing was restored.
    std::optional<DbStatus> failure;
    // The records the restore put back or changed, by their id now.
    std::vector<qint64> ids;
    // The bin's entry of what the restore itself removed or replaced (0: nothing).
    qint64 entry = 0;

    int refused() const { return changed + deleted + taken + missing; }
};

// Gives the records of the bin back in one transaction of the book, the newest change first (a
// record changed twice gets its oldest values from two entries in turn). What the restore removes
// or replaces goes into the bin in turn, as an entry of the action recordedAs (恢复 or 撤销).
// Restored records leave the bin.
RestoreOutcome restoreFromBin(CustomerDatabase& db, const std::vector<BinItem>& items,
                              RestoreMode mode, BinAction recordedAs);

// The status bar's line of an undo: "已撤销：删除 3 个客户".
QString undoneText(BinAction action, int records);
// Why an undo was refused, for a message box: "无法撤销删除 3 个客户：…"; what the seller can do.
QString undoRefusedText(BinAction action, int records, const RestoreOutcome& outcome);
// What a restore from the bin window did, for a message box.
QString restoredText(const RestoreOutcome& outcome);

} // namespace qh
