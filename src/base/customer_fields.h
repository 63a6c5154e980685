#pragma once

#include <QString>
#include <QStringView>
#include <Qt>

#include <array>
#include <span>

namespace qh {

// How a field's text is read, stored and shown.
enum class FieldKind : unsigned char {
    Id,     // the record's key: stored as an integer, shown as the list's running number
    Date,   // a trade date: stored as text year-MM-DD
    Text,   // stored as typed
    Number, // stored as a double
};

// The customer record's fields by their place in it. The entry grid and a record's texts
// (EntryRow) use the same places; the main list shows field f in column f + 1, after its hidden
// id column.
namespace field {
inline constexpr int kId = 0, kTradeDate = 1, kAgent = 2, kCode = 3, kName = 4, kPhone = 5,
                     kAddress = 6, kProduct = 7, kDeduction = 8, kAmount = 9, kOrder = 10,
                     kStatus = 11, kRemark = 12;
inline constexpr int kCount = 13;
} // namespace field

// One field of the record: everything of it that the schema, the search, the list, the grid, the
// save, the import, the export and the print need to know.
struct CustomerField {
    const char* column;           // the table's column (khlist_tolu)
    const char* sqlType;          // its declaration in the table's schema
    const char16_t* caption;      // its title in the list, the grid, files and print
    const char16_t* searchChoice; // its name in the search bar's field choice; null: not offered
    FieldKind kind;
    int listWidth;               // the list's column width
    int gridWidth;               // the entry grid's column width (0: shown as the row header)
    Qt::Alignment listAlignment; // how the list aligns its texts
};

const std::array<CustomerField, field::kCount>& customerFields();

inline const CustomerField& customerField(int f) {
    return customerFields()[size_t(f)];
}
inline QString fieldCaption(int f) {
    return QString::fromUtf16(customerField(f).caption);
}
inline FieldKind fieldKind(int f) {
    return customerField(f).kind;
}

// The list column that shows field f, and the field a list column shows (-1 for the id column).
constexpr int listColumnOf(int f) {
    return f + 1;
}
constexpr int fieldOfListColumn(int column) {
    return column - 1;
}

// "id, ttime, kf, …, bs": every column in record order, as a statement selects them.
const QString& customerColumnList();
// "ttime, kf, …, bs": the same without the id.
const QString& customerFieldList();

// The field a title names (spaces and the list's sort mark " ↓"/" ↑" around it do not count),
// or -1.
int fieldForCaption(QStringView title);

// The titles other programs give a field's column in the files they export (a shop platform's
// order list, a courier's sheet), the field's own caption among them; none for the id.
std::span<const char16_t* const> headerTitles(int f);
// The field a column title of such a file names: its caption or one of those titles (spaces
// and the sort mark do not count), or -1.
int fieldForHeader(QStringView title);
// Whether the title is the field's own caption, not only one of the other titles.
bool isFieldCaption(int f, QStringView title);

// One record as texts, by field: column 0 the id (or the grid's row number), then the fields as
// they are typed or shown.
using EntryRow = std::array<QString, field::kCount>;

} // namespace qh
