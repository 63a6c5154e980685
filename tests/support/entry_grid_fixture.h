#pragma once

#include "entry/entry_grid_model.h"
#include "wait.h"

#include <QStringList>

namespace qh::test {

// One column of the entry grid, top to bottom.
inline QStringList gridColumn(const EntryGridModel& m, int c) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.cellText(r, c);
    return out;
}

} // namespace qh::test
