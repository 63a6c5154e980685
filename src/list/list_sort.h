#pragma once

#include "list/customer_list_model.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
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

// One column's keys, in the list's order at the time, which is sorted by them.
struct ColumnSortKeys {
    int column = 0;
    bool ascending = false;
    std::vector<SortKey> keys;
    // Row i is equal to row i - 1 by the column (whole keys, not only their first bytes): a
    // sort the other way round keeps such rows in their order among themselves.
    std::vector<bool> tiesBefore;
    size_t memoryBytes() const { return keys.capacity() * sizeof(SortKey) + tiesBefore.size() / 8; }
};

// A new order of a list's rows.
struct ListOrder {
    // rows[i]: the position before the sort of the row that goes to position i.
    std::vector<quint32> rows;
    // The keys in the new order, for the second click on the same column.
    std::shared_ptr<const ColumnSortKeys> keys;
    // 1, 2, 3 … for the rows in the new order.
    std::shared_ptr<const RowNumbers> numbers;
    // The rows themselves in the new order (CustomerListSnapshot::reordered), when worked out
    // beside the list rather than by it.
    std::vector<const char*> pointers;
};

// The key of one cell as the column orders it (for texts: the prefix of the collation key).
SortKey sortKeyOf(SortKind kind, QByteArrayView cell);

// How the book keeps a row's trade date, which decides its place in the default order as the
// book's own ORDER BY decides it: NULL lowest, then numbers by value, then texts byte by byte
// (shorter first where one begins the other), then blobs byte by byte.
enum class StoredDate : unsigned char { Null, Number, Text, Blob };

// A row's place in the list's default order: newest trade date first, and among equal dates the
// newest record first, exactly as ORDER BY ttime DESC, id DESC puts them. The date's first 16
// bytes (or its number) are packed into two words, so most comparisons are of words only.
struct DefaultOrderKey {
    quint64 high = 0;
    quint64 low = 0;
    qint64 id = 0;
    quint32 row = 0; // where the row is among those read
    StoredDate stored = StoredDate::Null;
    // The words do not tell the whole date: a text of 16 bytes or more, one with a zero byte, an
    // integer a double cannot hold. Ties are then settled by the date itself.
    bool partial = false;
};

// text: the stored text (for a number, its text as the book gives it); number: its value
// (integer holds it exactly for an integer).
DefaultOrderKey defaultOrderKeyOf(StoredDate stored, QByteArrayView text, double number,
                                  std::optional<qint64> integer, qint64 id, quint32 row);

// The rows in the default order: the row numbers of the keys, sorted (several threads for many
// rows). dateText gives a row's stored date as text, for the rare ties the words do not settle;
// wanted is asked now and then and an empty order comes back once it says no.
std::vector<quint32> defaultListOrder(std::vector<DefaultOrderKey> keys,
                                      const std::function<QByteArrayView(quint32)>& dateText,
                                      const std::function<bool()>& wanted = {});

// The order of the list's rows by one column, stable: rows with equal keys keep the order they
// have. keys, when given, are those of the last sort, which left the list in its present order:
// by the same column the other way round the rows are only turned (linear), and the keys are not
// worked out again. Runs on several threads for a large
// list; wanted is asked now and then and an empty order comes back once it says no.
ListOrder sortListRows(const CustomerListSnapshot& list, int column, bool ascending,
                       std::shared_ptr<const ColumnSortKeys> keys = {},
                       const std::function<bool()>& wanted = {});

} // namespace qh
