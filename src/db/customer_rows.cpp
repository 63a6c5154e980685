#include "db/customer_rows.h"

#include "base/date_text.h"
#include "base/number_text.h"

namespace qh {

const QString& insertCustomerSql() {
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

namespace {

constexpr quint32 kEveryField = ((1u << field::kCount) - 1) & ~1u;

} // namespace

const QString& updateCustomerSql() {
    static const QString sql = updateCustomerSql(kEveryField);
    return sql;
}

QString updateCustomerSql(quint32 fields) {
    QString set;
    for (int f = field::kId + 1; f < field::kCount; ++f) {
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
    customerValues(row, kEveryField, v);
}

void customerValues(const EntryRow& row, quint32 fields, SqlValues& v) {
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

} // namespace qh
