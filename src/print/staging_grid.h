#pragma once

#include "list/customer_list_model.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace qh {

// The grid a print is made from: row 0 holds the column titles and rows 1..n the rows, every cell
// a text. Filled from what the customer list shows at the moment of the print command (sort mark
// included), without its hidden id column. It shares the list's row bytes rather than copying
// them, and keeps them when the list is loaded again or edited afterwards.
class StagingGrid {
public:
    void copyFromList(const CustomerListModel& list);

    int rowCount() const { return m_columns == 0 ? 0 : m_rows.rowCount() + 1; }
    int columnCount() const { return m_columns; }
    QString cellText(int row, int column) const;
    QByteArrayView cellUtf8(int row, int column) const;

    // What the grid holds beyond the bytes it shares with the list.
    size_t memoryBytes() const;

private:
    CustomerListSnapshot m_rows;
    std::vector<QByteArray> m_titles;
    int m_columns = 0;
};

} // namespace qh
