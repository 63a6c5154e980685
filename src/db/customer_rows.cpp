/*
 * Builds the INSERT and UPDATE statements for the table khlist_tolu and the values that go into
 * their question marks. Statements and values walk the field numbers upward from the one after the
 * id and test the same mask bits, so the first value belongs to the first mark and so on. A caller
 * must therefore give both sides the same mask. The UPDATE's last mark is for the id, which
 * customerValues does not supply.
 */
#include "db/customer_rows.h"

#include "base/date_text.h"
#include "base/number_text.h"

namespace qh {

const QString& insertCustomerSql() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid; C++ guards the initialisation when threads race for it.
    static const QString sql = [] {
        QString columns, marks;
        for (int f = field::kId + 1; f < field::kCount; ++f) {
            if (!columns.isEmpty()) {
                columns += QStringLiteral(", ");
                marks += QStringLiteral(", ");
            }
            columns += QLatin1String(customerField(f).column);
            marks += u'?';
        }
        return QStringLiteral("INSERT INTO khlist_tolu (%1) VALUES (%2)").arg(columns, marks);
    }();
    return sql;
}

const QString& updateCustomerSql() {
    static const QString sql = updateCustomerSql(kEveryCustomerField);
    return sql;
}

QString updateCustomerSql(quint32 fields) {
    QString set;
    for (int f = field::kId + 1; f < field::kCount; ++f) {
        // Bit f stands for field f: the mask 0b100100 gives the columns of fields 2 and 5, in that
        // order. A mask without such a bit would leave SET empty, which is no valid SQL.
        if (!(fields & (1u << f)))
            continue;
        if (!set.isEmpty())
            set += QStringLiteral(", ");
        set += QLatin1String(customerField(f).column) + QStringLiteral(" = ?");
    }
    return QStringLiteral("UPDATE khlist_tolu SET %1 WHERE %2 = ?")
        .arg(set, QLatin1String(customerField(field::kId).column));
}

SqlValues customerValues(const EntryRow& row) {
    SqlValues v;
    customerValues(row, v);
    return v;
}

void customerValues(const EntryRow& row, SqlValues& v) {
    customerValues(row, kEveryCustomerField, v);
}

void customerValues(const EntryRow& row, quint32 fields, SqlValues& v) {
    // Old values must go first, as the loop appends. It adds at most kCount - 1 values, so the
    // reserved room has a place to spare for the id.
    v.clear();
    v.reserve(field::kCount);
    for (int f = field::kId + 1; f < field::kCount; ++f) {
        if (!(fields & (1u << f)))
            continue;
        const QString& text = row[size_t(f)];
        switch (fieldKind(f)) {
        case FieldKind::Date:
            v.emplace_back(storedTradeDate(text));
            break;
        case FieldKind::Number:
            v.emplace_back(storedNumber(text));
            break;
        case FieldKind::Id:
        case FieldKind::Text:
            v.emplace_back(text);
            break;
        }
    }
}

bool isUnreadableFieldText(int f, const QString& text) {
    if (text.isEmpty())
        return false;
    switch (fieldKind(f)) {
    case FieldKind::Date:
        return !isStoredTradeDate(text) && !parseEntryDate(text);
    case FieldKind::Number: {
        // Most numbers of a file are plain ("12.5", "-3"): those are read without the full scan.
        const qsizetype n = text.size();
        // "-12.5" passes this scan: one point, and its minus is at index 0. "1-2" stops at the
        // second character and "1.2.3" has two points, so parseEntryNumber decides on both.
        bool plain = n > 0 && n < 16;
        int points = 0;
        for (qsizetype i = 0; plain && i < n; ++i) {
            const char16_t c = text[i].unicode();
            if (c == u'.')
                ++points;
            else if (!(c >= u'0' && c <= u'9') && !(c == u'-' && i == 0))
                plain = false;
        }
        if (plain && points <= 1 && text != QLatin1String("-") && text != QLatin1String(".") &&
            text != QLatin1String("-."))
            return false;
        return !parseEntryNumber(text);
    }
    case FieldKind::Id:
    case FieldKind::Text:
        break;
    }
    return false;
}

} // namespace qh
