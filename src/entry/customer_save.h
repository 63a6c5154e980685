#pragma once

#include "db/customer_database.h"
#include "db/recycle_bin.h"
#include "entry/entry_state.h"

#include <optional>
#include <span>
#include <vector>

namespace qh {

struct SaveOutcome {
    // Data rows (0-based, ascending) whose record was inserted or changed.
    std::vector<int> savedRows;
    // Edit mode: rows whose record is no longer in the database (deleted meanwhile elsewhere).
    std::vector<int> goneRows;
    // Edit mode: rows whose record someone else changed after the grid was filled; not written,
    // so that their change is not lost. They stay in the grid.
    std::vector<int> changedRows;
    // Rows with a customer name whose statement failed; they stay in the grid.
    int failedRows = 0;
    // Set when the transaction could not be begun or committed: then nothing was saved.
    std::optional<DbStatus> failure;
    // The 回收站's entry of the save once committed (0: nothing kept): in Edit mode the records
    // it changed as they were before and after, in Add mode the records it added.
    qint64 binEntry = 0;
    // How many records that entry holds.
    int binRecords = 0;
};

// Writes every row with a customer name in one transaction: INSERTs in Add mode, UPDATEs by the
// id in column 0 in Edit mode. An Edit save given the texts the rows were filled with (filled,
// row for row) writes only the fields whose text was changed, so every other field keeps its
// stored value exactly (NULL, every digit); a row with nothing changed counts as saved once its
// record is found. A row whose statement fails, or whose record is gone, is not saved and the
// others go on; if the transaction itself fails — or SQLite ends it by itself after a failing
// statement — nothing counts as saved. Touches no control.
// listDataVersion: for rows taken from the list, the data version it was read at; when the data
// has changed since, the ids may name other records now and nothing is saved (the failure's kind
// is ChangedElsewhere). On a book whose version moves only with a restore (BookTraits), each
// record of an Edit save given the filled texts is compared with what its row was filled with
// first, and a record changed since is not written (changedRows); the records are read and
// written a batch at a time, not one statement per row. The book's 回收站 keeps what the save
// replaced, and the records it added (as added, an import's with that action), in the save's
// transaction.
SaveOutcome saveEntryRows(CustomerDatabase& db, EntryMode mode, std::span<const EntryRow> rows,
                          std::span<const EntryRow> filled = {},
                          std::optional<qint64> listDataVersion = std::nullopt,
                          BinAction added = BinAction::Add);
inline SaveOutcome saveEntryRows(CustomerDatabase& db, EntryMode mode,
                                 const std::vector<EntryRow>& rows,
                                 const std::vector<EntryRow>& filled = {}) {
    return saveEntryRows(db, mode, std::span<const EntryRow>(rows),
                         std::span<const EntryRow>(filled));
}
inline SaveOutcome saveEntryRows(CustomerDatabase& db, EntryMode mode,
                                 const std::vector<EntryRow>& rows,
                                 std::optional<qint64> listDataVersion) {
    return saveEntryRows(db, mode, std::span<const EntryRow>(rows), {}, listDataVersion);
}

} // namespace qh
