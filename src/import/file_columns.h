#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace qh {

// The columns of a file's header row and the fields they are imported into: found by their
// titles (the record's captions and the titles other programs' exports use, customer_fields.h),
// or as the seller chose them.

// A column of the header row.
struct FileColumn {
    int column = 0;      // in the sheet, from 0
    QString title;       // its header cell; empty for a column without one
    QStringList samples; // the first values below it, as a text field takes them
};

// The header row: every column with a title or with values among the first rows, in sheet order.
struct FileHeader {
    static constexpr int kSamples = 3;
    std::vector<FileColumn> columns;
    QString sheetName; // empty for a text file
    qint64 rowNumber = 0;

    // The titles up to the last one, empty for untitled columns: files with the same header.
    QStringList titles() const;
    // A short key of those titles, for keeping a choice of fields for files with that header.
    QString key() const;
};

// The field each column of a header is imported into, by its place in FileHeader::columns; -1:
// the column is not imported ("不导入").
using ColumnFields = std::vector<int>;

// Each column's field by its title; none for 序号 (the list's running number), an unknown title or
// no title. Two columns may claim the same field here.
ColumnFields proposedFields(const FileHeader& header);
// The fields two or more columns claim, in field order.
std::vector<int> contestedFields(const ColumnFields& fields);
// Whether the seller should see the choice before the rows are read: a title that names no field,
// values under no title, a field two columns claim, or no column for the customer's name.
bool choiceNeeded(const FileHeader& header, const ColumnFields& proposed);
// The proposal with each field taken by one column only: the column titled with the field's own
// caption, else the first. The columns that lost it are told in lost (column place, field).
ColumnFields settledFields(const FileHeader& header, const ColumnFields& proposed,
                           std::vector<std::pair<int, int>>* lost = nullptr);

// A choice as the settings keep it: the fields' table columns by sheet column, empty for none
// ("kddh,,xm,dh"); read back for a header as the places of its columns say, the others none.
// Nothing when the text is no such choice.
QString columnFieldsText(const FileHeader& header, const ColumnFields& fields);
std::optional<ColumnFields> columnFieldsFromText(const FileHeader& header, const QString& text);

// The choice kept in the settings file for files of this header, and keeping one.
std::optional<ColumnFields> rememberedFields(const QString& settingsFile, const FileHeader& header);
void rememberFields(const QString& settingsFile, const FileHeader& header,
                    const ColumnFields& fields);

// A column as the seller is told of it: “宝贝标题”, or “第 F 列” for one without a title.
QString shownColumnName(const FileColumn& column);

} // namespace qh
