#pragma once

#include "base/customer_fields.h"

namespace qh {

enum class EntryMode { Add, Edit };

// The state of the customer entry window that outlives one opening: the mode the opener chose,
// the number of data rows the window works with, and whether any save has started in this run
// (every later closing of the window then reloads the main list).
struct EntryState {
    EntryMode entryMode = EntryMode::Add;
    int entryRowCount = 20;
    bool saveStarted = false;
};

// However large a row count is asked for, the grid never holds more rows than this: a typo of
// a few extra digits must not allocate millions of rows.
constexpr int kMaxEntryRows = 100000;

} // namespace qh
