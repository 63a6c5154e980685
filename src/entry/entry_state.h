#pragma once

#include <QString>

#include <array>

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

// One data row of the entry grid as texts: column 0 the row number (Add) or the record id
// (Edit), columns 1..12 the fields ttime, kf, bh, xm, dh, dz, cpname, x1, x2, kddh, zt, bs.
constexpr int kEntryColumns = 13;
using EntryRow = std::array<QString, kEntryColumns>;

// Grid columns by field.
namespace entry_column {
constexpr int kNumber = 0, kDate = 1, kAgent = 2, kCode = 3, kName = 4, kPhone = 5, kAddress = 6,
              kProduct = 7, kDeduction = 8, kAmount = 9, kOrder = 10, kStatus = 11, kRemark = 12;
}

// However large a row count is asked for, the grid never holds more rows than this: a typo of
// a few extra digits must not allocate millions of rows.
constexpr int kMaxEntryRows = 100000;

} // namespace qh
