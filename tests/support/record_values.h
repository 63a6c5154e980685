#pragma once

#include "base/customer_fields.h"
#include "db/customer_database.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace qh::test {

// Every value of the records a query of "id, ttime … bs" gives, one line a record, each value
// with its kind: "I:3", "R:0.30000000000000004", "T:张三", "N" for NULL. Two readings are equal
// only when each value is the same value of the same kind (an empty text is no NULL).
inline QStringList valuesOf(CustomerDatabase& db, const QString& sql) {
    QStringList out;
    ResultSet rs = db.query(sql);
    for (; !rs.atEnd(); rs.next()) {
        QStringList cells;
        for (int f = 0; f < field::kCount; ++f) {
            const SqlValue v = rs.valueAt(f);
            if (std::holds_alternative<std::nullptr_t>(v))
                cells << QStringLiteral("N");
            else if (const auto* i = std::get_if<qint64>(&v))
                cells << QStringLiteral("I:%1").arg(*i);
            else if (const auto* d = std::get_if<double>(&v))
                cells << QStringLiteral("R:%1").arg(*d, 0, 'g', 17);
            else
                cells << QStringLiteral("T:") + std::get<QString>(v);
        }
        out << cells.join(u'|');
    }
    EXPECT_FALSE(rs.failed()) << rs.reason().toStdString();
    return out;
}

// Every stored record in id order, so.
inline QStringList everyValue(CustomerDatabase& db) {
    return valuesOf(
        db, QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id").arg(customerColumnList()));
}

} // namespace qh::test
