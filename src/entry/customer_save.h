#pragma once

#include "db/customer_database.h"
#include "entry/entry_state.h"

#include <optional>
#include <span>
#include <vector>

namespace qh {

struct SaveOutcome {
    // Data rows (0-based, ascending) whose record was inserted or changed.
    std::vector<int> savedRows;
    // Set when the transaction could not be begun or committed: then nothing was saved.
    std::optional<DbStatus> failure;
};

// Writes every row with a customer name in one transaction: INSERTs in Add mode, UPDATEs by the
// id in column 0 in Edit mode. A row whose statement fails, or whose UPDATE finds no record,
// is not saved and the others go on; if the transaction itself fails — or SQLite ends it by
// itself after a failing statement — nothing counts as saved. Touches no control.
SaveOutcome saveEntryRows(CustomerDatabase& db, EntryMode mode, std::span<const EntryRow> rows);
inline SaveOutcome saveEntryRows(CustomerDatabase& db, EntryMode mode,
                                 const std::vector<EntryRow>& rows) {
    return saveEntryRows(db, mode, std::span<const EntryRow>(rows));
}

} // namespace qh
