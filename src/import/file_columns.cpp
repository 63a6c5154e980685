/*
 * Decides which customer field each column of a file's header goes into, and keeps that decision
 * for later files with the same header. proposedFields() guesses from the titles, settledFields()
 * leaves each contested field to one column, and choiceNeeded() tells whether the guess should be
 * shown first. A ColumnFields runs parallel to FileHeader::columns, while the kept text goes by
 * sheet column, so the two text functions convert between these places.
 */
#include "import/file_columns.h"

#include "base/customer_fields.h"
#include "base/settings.h"
#include "base/typed_text.h"

#include <QCryptographicHash>

#include <algorithm>

namespace qh {

QStringList FileHeader::titles() const {
    QStringList out;
    for (const FileColumn& c : columns) {
        if (c.title.isEmpty())
            continue;
        // Pads up to the sheet column, so a title's place in the list is its column: titles in
        // columns 0 and 2 give three entries, the middle one empty. This relies on the columns
        // being in sheet order.
        while (out.size() < c.column)
            out << QString();
        out << trimSpaces(c.title);
    }
    return out;
}

QString FileHeader::key() const {
    const QByteArray joined = titles().join(u'\t').toUtf8();
    // Choices are kept under these 16 hex digits; a change to the titles' trimming, joining or
    // hashing would leave the kept ones unfound.
    return QString::fromLatin1(
        QCryptographicHash::hash(joined, QCryptographicHash::Sha1).toHex().left(16));
}

ColumnFields proposedFields(const FileHeader& header) {
    ColumnFields fields;
    fields.reserve(header.columns.size());
    for (const FileColumn& c : header.columns)
        fields.push_back(c.title.isEmpty() ? -1 : fieldForHeader(c.title));
    return fields;
}

std::vector<int> contestedFields(const ColumnFields& fields) {
    std::vector<int> out;
    // Starting after kId leaves out -1 as well, so columns that are not imported do not contest
    // anything.
    for (int f = field::kId + 1; f < field::kCount; ++f) {
        if (std::count(fields.begin(), fields.end(), f) > 1)
            out.push_back(f);
    }
    return out;
}

bool choiceNeeded(const FileHeader& header, const ColumnFields& proposed) {
    if (!contestedFields(proposed).empty())
        return true;
    if (std::find(proposed.begin(), proposed.end(), int(field::kName)) == proposed.end())
        return true;
    for (size_t i = 0; i < header.columns.size() && i < proposed.size(); ++i) {
        const FileColumn& c = header.columns[i];
        if (proposed[i] >= 0)
            continue;
        // The list's running number is left out on purpose: a file this program exported asks
        // nothing.
        if (c.title.isEmpty() ? !c.samples.isEmpty() : fieldForCaption(c.title) != field::kId)
            return true;
    }
    return false;
}

ColumnFields settledFields(const FileHeader& header, const ColumnFields& proposed,
                           std::vector<std::pair<int, int>>* lost) {
    ColumnFields fields = proposed;
    // If places 1 and 4 claim a field and only 4 bears its own caption, 4 keeps it, place 1
    // becomes -1 and (1, f) goes into lost. Titles are looked up by place, so proposed must not be
    // longer than the header's columns.
    for (const int f : contestedFields(proposed)) {
        int keeper = -1;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] == f && isFieldCaption(f, header.columns[i].title)) {
                keeper = int(i);
                break;
            }
        }
        for (size_t i = 0; i < fields.size() && keeper < 0; ++i) {
            if (fields[i] == f)
                keeper = int(i);
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] == f && int(i) != keeper) {
                fields[i] = -1;
                if (lost)
                    lost->emplace_back(int(i), f);
            }
        }
    }
    return fields;
}

QString columnFieldsText(const FileHeader& header, const ColumnFields& fields) {
    QStringList bySheetColumn;
    for (size_t i = 0; i < header.columns.size() && i < fields.size(); ++i) {
        if (fields[i] <= field::kId || fields[i] >= field::kCount)
            continue;
        // Indexed by sheet column, not by place in the header, since untitled columns without
        // values have no place there.
        const int at = header.columns[i].column;
        while (bySheetColumn.size() <= at)
            bySheetColumn << QString();
        bySheetColumn[at] = QLatin1String(customerField(fields[i]).column);
    }
    return bySheetColumn.join(u',');
}

std::optional<ColumnFields> columnFieldsFromText(const FileHeader& header, const QString& text) {
    const QStringList bySheetColumn = text.split(u',');
    // A text of no column at all, or one that names what is no field, is no choice of ours.
    if (text.isEmpty() || bySheetColumn.size() > 16384)
        return std::nullopt;
    std::vector<int> fieldOfSheetColumn;
    for (const QString& name : bySheetColumn) {
        int found = -1;
        for (int f = field::kId + 1; f < field::kCount && !name.isEmpty(); ++f) {
            if (name == QLatin1String(customerField(f).column))
                found = f;
        }
        // One unknown name rejects the whole text, rather than importing with part of a choice.
        if (!name.isEmpty() && found < 0)
            return std::nullopt;
        fieldOfSheetColumn.push_back(found);
    }
    ColumnFields fields;
    // Columns past the end of the text are not imported.
    for (const FileColumn& c : header.columns)
        fields.push_back(size_t(c.column) < fieldOfSheetColumn.size()
                             ? fieldOfSheetColumn[size_t(c.column)]
                             : -1);
    return fields;
}

std::optional<ColumnFields> rememberedFields(const QString& settingsFile,
                                             const FileHeader& header) {
    if (settingsFile.isEmpty())
        return std::nullopt;
    const QString kept = Settings(settingsFile).importColumns(header.key());
    if (kept.isEmpty())
        return std::nullopt;
    return columnFieldsFromText(header, kept);
}

void rememberFields(const QString& settingsFile, const FileHeader& header,
                    const ColumnFields& fields) {
    if (!settingsFile.isEmpty())
        Settings(settingsFile).setImportColumns(header.key(), columnFieldsText(header, fields));
}

QString shownColumnName(const FileColumn& column) {
    if (!column.title.isEmpty())
        return QStringLiteral("“%1”").arg(trimSpaces(column.title));
    QString letters;
    // Letters count from A = 1 with no zero, hence the n - 1. Column 27 starts as n = 28: 27 % 26
    // gives B, then n = 27 / 26 = 1 gives A, so "AB".
    for (int n = column.column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return QStringLiteral("第 %1 列").arg(letters);
}

} // namespace qh
