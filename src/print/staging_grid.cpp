/*
 * Takes a snapshot of the customer list and serves it as a grid counted from 0, titles first;
 * until copyFromList has run, the grid has no columns and each lookup returns an empty text.
 */
#include "print/staging_grid.h"

namespace qh {

void StagingGrid::copyFromList(const CustomerListModel& list) {
    // The list's column 0 is the hidden record id: the grid's column j is the list's j + 1.
    m_columns = list.columnCount() - 1;
    m_titles.clear();
    for (int j = 1; j <= m_columns; ++j)
        m_titles.push_back(list.columnTitle(j).toUtf8());
    m_rows = list.snapshot();
}

QByteArrayView StagingGrid::cellUtf8(int row, int column) const {
    if (column < 0 || column >= m_columns || row < 0 || row >= rowCount())
        return {};
    if (row == 0)
        return m_titles[size_t(column)];
    // Undoes both offsets: grid cell (3, 0) is snapshot row 2, column 1.
    return m_rows.cellUtf8(row - 1, column + 1);
}

QString StagingGrid::cellText(int row, int column) const {
    return QString::fromUtf8(cellUtf8(row, column));
}

size_t StagingGrid::memoryBytes() const {
    size_t bytes = m_rows.memoryBytes() + m_titles.capacity() * sizeof(QByteArray);
    for (const QByteArray& t : m_titles)
        bytes += size_t(t.capacity());
    return bytes;
}

} // namespace qh
