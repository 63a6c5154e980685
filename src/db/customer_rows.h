#pragma once

#include "base/customer_fields.h"
#include "db/customer_database.h"

namespace qh {

// How a record's texts become the table's values, and the statements that write them: every
// save, import and restore of the program writes a record this way.

// The mask of every field but the id (bit f for field f).
constexpr quint32 kEveryCustomerField = ((1u << field::kCount) - 1) & ~1u;

// "INSERT INTO khlist_tolu (ttime, …, bs) VALUES (?, …)": every field but the id.
const QString& insertCustomerSql();
// "UPDATE khlist_tolu SET ttime = ?, …, bs = ? WHERE id = ?".
const QString& updateCustomerSql();
// The same for the fields of a mask only (bit f for field f, 1..12), in field order:
// "UPDATE khlist_tolu SET kf = ?, dh = ? WHERE id = ?". The mask names at least one field.
QString updateCustomerSql(quint32 fields);

// The values a row is written with, in the order of the statements' fields (ttime … bs): dates in
// their stored form (100-01-01 for a text that is no date), numbers as doubles (0 for a text that
// is no number), texts as they are. Written into values (emptied first), so a save of many rows
// reuses one vector.
void customerValues(const EntryRow& row, SqlValues& values);
SqlValues customerValues(const EntryRow& row);
// The values of the mask's fields only, in field order.
void customerValues(const EntryRow& row, quint32 fields, SqlValues& values);

// True for the text of a date or number field that those values do not read as one: it is
// stored as 100-01-01 or 0. An empty text is no such case.
bool isUnreadableFieldText(int field, const QString& text);

} // namespace qh
