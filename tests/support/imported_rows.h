#pragma once

// Rows of an imported file as lists of texts, for comparisons that print well.

#include "base/customer_fields.h"
#include "import/customer_file.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace qh::test {

// The fields 1..12 of an entry row.
inline QStringList fields(const EntryRow& row) {
    QStringList out;
    for (int c = 1; c < field::kCount; ++c)
        out << row[size_t(c)];
    return out;
}

// A row of fields by caption, the rest empty.
inline QStringList expectRow(const std::map<int, QString>& cells) {
    QStringList out;
    for (int c = 1; c < field::kCount; ++c)
        out << (cells.count(c) ? cells.at(c) : QString());
    return out;
}

inline std::vector<QStringList> allRows(const ImportedRows& r) {
    std::vector<QStringList> out;
    for (const EntryRow& row : r.rows)
        out.push_back(fields(row));
    return out;
}

} // namespace qh::test
