#pragma once

#include "base/customer_fields.h"

#include <QDateTime>
#include <QString>

namespace qh {

enum class EntryMode { Add, Edit };

// Where the import of a file that did not fit into the grid stopped: the next import of the same,
// unchanged file can go on after the rows already taken instead of taking them again.
struct ImportContinuation {
    QString file; // its canonical path; empty: none
    qint64 size = 0;
    QDateTime modified;
    qint64 rowsTaken = 0;     // data rows of the file taken so far
    qint64 lastRowNumber = 0; // the file's row number of the last of them
};

// The state of the customer entry window that outlives one opening: the mode the opener chose,
// the number of data rows the window works with, and whether any save has started in this run
// (every later closing of the window then reloads the main list).
struct EntryState {
    EntryMode entryMode = EntryMode::Add;
    int entryRowCount = 20;
    bool saveStarted = false;
    ImportContinuation importContinuation;
};

// However large a row count is asked for, the grid never holds more rows than this: a typo of
// a few extra digits must not allocate millions of rows.
constexpr int kMaxEntryRows = 100000;

} // namespace qh
