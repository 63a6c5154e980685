#include "stats/list_scope.h"

#include "base/customer_fields.h"
#include "base/date_text.h"

namespace qh {

QString describeListScope(const SearchCriteria& c, int rows) {
    const QString count = QStringLiteral("共 %1 个记录").arg(rows);
    if (c.searchMode != SearchMode::Search)
        return QStringLiteral("所有记录，") + count;

    // The same reading of the bar as the statement's: a field joined by the date range as the
    // join says, and the date range alone when no field is chosen.
    bool fieldChosen = false;
    for (const CustomerField& f : customerFields()) {
        if (f.searchChoice && c.fieldChoice == QStringView(f.searchChoice))
            fieldChosen = true;
    }
    const QString range =
        QStringLiteral("%1 至 %2").arg(formatTradeDate(c.dateFrom), formatTradeDate(c.dateTo));
    QStringList parts;
    if (fieldChosen) {
        const QString text = c.searchText.isEmpty() ? QStringLiteral("“”") : c.searchText;
        parts << QStringLiteral("%1 %2 %3").arg(c.fieldChoice, c.matchMode, text);
        if (c.dateJoin == QStringLiteral("并且"))
            parts << range;
        else if (c.dateJoin == QStringLiteral("或者"))
            parts << QStringLiteral("或 ") + range;
    } else {
        parts << range;
    }
    parts << count;
    return QStringLiteral("搜索结果：") + parts.join(QStringLiteral("，"));
}

} // namespace qh
