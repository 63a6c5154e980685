#include "gui/toolkit/list_selection.h"

#include <QItemSelectionModel>

#include <algorithm>

namespace qh {

QList<int> selectedRowIndices(const QItemSelectionModel* selection, qsizetype* rangeCount) {
    QList<int> rows;
    if (rangeCount)
        *rangeCount = 0;
    if (!selection)
        return rows;
    const QItemSelection ranges = selection->selection();
    if (rangeCount)
        *rangeCount = ranges.size();
    rows.reserve(ranges.size());
    bool ascending = true;
    for (const QItemSelectionRange& r : ranges) {
        // Each end read once: every read goes through a persistent index.
        const int top = r.top(), bottom = r.bottom();
        if (top < 0 || bottom < top)
            continue;
        if (!rows.isEmpty() && top <= rows.last())
            ascending = false;
        for (int row = top; row <= bottom; ++row)
            rows.append(row);
    }
    // Ranges come in the order they were selected and may overlap.
    if (!ascending) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    return rows;
}

} // namespace qh
