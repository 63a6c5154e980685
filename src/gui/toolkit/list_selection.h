#pragma once

#include <QList>

class QItemSelectionModel;

namespace qh {

// The rows a list view shows as selected, ascending, each once. Read from the selection's ranges:
// QItemSelectionModel::selectedRows tests every row against every range, which takes minutes
// for tens of thousands of scattered rows.
// ranges, when given, gets the number of ranges the selection is made of.
QList<int> selectedRowIndices(const QItemSelectionModel* selection, qsizetype* ranges = nullptr);

} // namespace qh
