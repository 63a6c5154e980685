#pragma once

#include "list/customer_list_model.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace qh {

// How a list column orders: texts in pinyin order, trade dates by date, deductions and amounts
// by number, the running number by the record's id.
enum class SortKind { Text, Date, Number, RecordId };
SortKind sortKindOf(int listColumn);

// The first 16 bytes of what a row is ordered by, as two big-endian words: comparing the words
// compares the bytes. Texts that fill all 16 bytes may tie here and are told apart by their
// whole keys.
struct SortKey {
    quint64 high = 0;
    quint64 low = 0;
    friend bool operator==(const SortKey&, const SortKey&) = default;
};

// One column's keys, in the list's order at the time.
struct ColumnSortKeys {
    int column = 0;
    std::vector<SortKey> keys;
    size_t memoryBytes() const { return keys.capacity() * sizeof(SortKey); }
};

// A new order of a list's rows.
struct ListOrder {
    // rows[i]: the position before the sort of the row that goes to position i.
    std::vector<quint32> rows;
    // The keys in the new order, for the second click on the same column.
    std::shared_ptr<const ColumnSortKeys> keys;
    // 1, 2, 3 … for the rows in the new order.
    std::shared_ptr<const RowNumbers> numbers;
};

// The key of one cell as the column orders it (for texts: the prefix of the collation key).
SortKey sortKeyOf(SortKind kind, QByteArrayView cell);

// The order of the list's rows by one column, stable: rows with equal keys keep the order they
// have. keys, when given, are the column's keys in the list's present order (from the last sort
// by it) and are used instead of working them out again. Runs on several threads for a large
// list; wanted is asked now and then and an empty order comes back once it says no.
ListOrder sortListRows(const CustomerListSnapshot& list, int column, bool ascending,
                       std::shared_ptr<const ColumnSortKeys> keys = {},
                       const std::function<bool()>& wanted = {});

} // namespace qh
