#include "list/search_statement.h"

#include "base/customer_fields.h"
#include "base/date_text.h"
#include "base/number_text.h"
#include "list/pinyin.h"
#include "list/pinyin_function.h"

#include <string_view>

namespace qh {

const QStringList& fieldChoices() {
    static const QStringList items = [] {
        QStringList choices = {QStringLiteral("无")};
        for (const CustomerField& f : customerFields()) {
            if (f.searchChoice)
                choices << QString::fromUtf16(f.searchChoice);
        }
        return choices;
    }();
    return items;
}

const QStringList& matchModes() {
    static const QStringList items = {QStringLiteral("包含"), QStringLiteral("不包含")};
    return items;
}

const QStringList& dateJoins() {
    static const QStringList items = {QStringLiteral("忽略"), QStringLiteral("并且"),
                                      QStringLiteral("或者")};
    return items;
}

const std::array<QString, 13>& baseColumnTitles() {
    static const std::array<QString, 13> titles = [] {
        std::array<QString, 13> t;
        for (int f = 0; f < field::kCount; ++f)
            t[size_t(f)] = fieldCaption(f);
        return t;
    }();
    return titles;
}

std::array<QString, 13> sortedColumnTitles(int sortColumn, bool ascending) {
    std::array<QString, 13> titles = baseColumnTitles();
    if (sortColumn >= 1 && sortColumn <= 13)
        titles[size_t(sortColumn - 1)] += ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
    return titles;
}

namespace {

// The field the search bar's choice names, or -1 ("无").
int searchedField(const QString& choice) {
    for (int f = 0; f < field::kCount; ++f) {
        const char16_t* name = customerField(f).searchChoice;
        if (name && choice == QStringView(name))
            return f;
    }
    return -1;
}

} // namespace

SearchStatement buildSearchStatement(const SearchCriteria& c, SortPlace place,
                                     const SqlDialect& dialect) {
    SearchStatement st;
    // NULLs as the program's file orders them: first in an ascending order.
    const QString direction = c.sortAscending
                                  ? QStringLiteral("ASC") + QLatin1String(dialect.ascendingNulls)
                                  : QStringLiteral("DESC") + QLatin1String(dialect.descendingNulls);

    const QString defaultOrder =
        QStringLiteral("ttime DESC%1, id DESC").arg(QLatin1String(dialect.descendingNulls));
    QString order = defaultOrder;
    st.titles = sortedColumnTitles(c.sortColumn, c.sortAscending);
    for (int i = 1; i <= 13; ++i) {
        if (i == c.sortColumn) {
            // The ids are unique and the table streams in their order: the statement orders by
            // them wherever the sort is carried out, and the list has nothing left to do.
            if (place == SortPlace::Memory && fieldKind(i - 1) != FieldKind::Id) {
                st.memorySortColumn = i;
                st.memorySortAscending = c.sortAscending;
                continue;
            }
            order =
                QStringLiteral("%1 %2").arg(QLatin1String(customerField(i - 1).column), direction);
        }
    }

    QString where = QStringLiteral("id > 0");
    QString extraColumn;
    SqlValues extraValues;
    if (c.searchMode == SearchMode::Search) {
        st.scopeLabel = QStringLiteral("搜索结果");
        const bool negate = c.matchMode == QStringLiteral("不包含");
        const bool noField = c.fieldChoice == QStringLiteral("无");
        if (const int f = searchedField(c.fieldChoice); f >= 0) {
            const QString column = QLatin1String(customerField(f).column);
            if (fieldKind(f) == FieldKind::Number) {
                double number = 0;
                if (parseDecimalNumber(c.searchText, &number)) {
                    where += QStringLiteral(" AND %1 %2 ?").arg(column, negate ? u"<>" : u"=");
                    st.values.emplace_back(number);
                } else {
                    st.matchesNothing = true;
                }
            } else if (c.matchPinyin && isPinyinQuery(c.searchText) && !dialect.programFunctions) {
                // The match's NULL for a NULL text leaves those rows out either way; the rest is
                // matched as the rows are read.
                where += QStringLiteral(" AND %1 IS NOT NULL").arg(column);
                st.pinyinColumn = f;
                st.pinyinNegate = negate;
                st.pinyinQuery = c.searchText;
                st.usesPinyin = true;
            } else if (c.matchPinyin && isPinyinQuery(c.searchText)) {
                // The match contains LIKE's own for a text of letters (as it is, case aside), and
                // gives NULL for a NULL column as LIKE does, so 不包含 leaves those out as well.
                where +=
                    QStringLiteral(" AND %1%2(%3, ?)")
                        .arg(negate ? u"NOT " : u"", QLatin1String(kPinyinFunctionName), column);
                st.values.emplace_back(c.searchText);
                st.usesPinyin = true;
            } else {
                where += QStringLiteral(" AND ") +
                         QLatin1String(dialect.containsCondition)
                             .arg(column, negate ? QStringLiteral("NOT ") : QString());
                st.values.emplace_back(QStringLiteral("%") + c.searchText + QStringLiteral("%"));
            }
        }
        // Written unparenthesised on purpose: with 或者 it reads (id > 0 AND field) OR (date).
        const char* join = nullptr;
        if (c.dateJoin == QStringLiteral("并且") || noField)
            join = "AND";
        else if (c.dateJoin == QStringLiteral("或者"))
            join = "OR";
        if (join) {
            where += QStringLiteral(" %1 ttime BETWEEN ? AND ?").arg(QLatin1String(join));
            st.values.emplace_back(formatTradeDate(c.dateFrom));
            st.values.emplace_back(formatTradeDate(c.dateTo));
            // With 或者 a row of the dates is in whatever its text: the server says which.
            if (st.pinyinColumn >= 0 && join == std::string_view("OR")) {
                extraColumn = QStringLiteral(", (ttime BETWEEN ? AND ?) AS qh_date_hit");
                extraValues = {formatTradeDate(c.dateFrom), formatTradeDate(c.dateTo)};
                st.pinyinAcceptColumn = field::kCount;
            }
        }
    } else {
        st.scopeLabel = QStringLiteral("所有记录");
    }

    const QString select = QStringLiteral("SELECT %1%2 FROM khlist_tolu WHERE %3")
                               .arg(customerColumnList(), extraColumn, where);
    if (st.pinyinColumn < 0)
        st.countSql = QStringLiteral("SELECT count(*) FROM khlist_tolu WHERE %1").arg(where);
    // Ordered by the list unless the order is the ids', which the table streams in: an ORDER BY
    // of anything else makes the book sort every row before the first comes out.
    st.memoryDefaultOrder = place == SortPlace::Memory && order == defaultOrder;
    if (st.memoryDefaultOrder) {
        st.sql = select;
        // A search reads every record once either way; only the whole book is worth a look of
        // its own at its newest rows.
        if (c.searchMode == SearchMode::All && st.memorySortColumn == 0)
            st.firstRowsSql =
                QStringLiteral("%1 ORDER BY %2 LIMIT %3").arg(select, order).arg(kFirstScreenRows);
    } else {
        st.sql = QStringLiteral("%1 ORDER BY %2").arg(select, order);
    }
    // The select list's marks come before the condition's.
    if (!extraValues.empty())
        st.values.insert(st.values.begin(), extraValues.begin(), extraValues.end());
    return st;
}

} // namespace qh
