#include "list/search_statement.h"

#include <QRegularExpression>

namespace qh {

const char* const kCustomerColumns = "id, ttime, kf, bh, xm, dh, dz, cpname, x1, x2, kddh, zt, bs";

const QStringList& fieldChoices() {
    static const QStringList items = {
        QStringLiteral("无"),       QStringLiteral("客服"),     QStringLiteral("编号"),
        QStringLiteral("客户姓名"), QStringLiteral("联系电话"), QStringLiteral("通讯地址"),
        QStringLiteral("产品名称"), QStringLiteral("扣减"),     QStringLiteral("金额"),
        QStringLiteral("单号"),     QStringLiteral("签收状态"), QStringLiteral("备注")};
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
    static const std::array<QString, 13> titles = {
        QStringLiteral("序号"),     QStringLiteral("交易日期"), QStringLiteral("客服"),
        QStringLiteral("编号"),     QStringLiteral("客户姓名"), QStringLiteral("联系电话"),
        QStringLiteral("通讯地址"), QStringLiteral("产品名称"), QStringLiteral("扣减"),
        QStringLiteral("金额"),     QStringLiteral("单号"),     QStringLiteral("状态"),
        QStringLiteral("备注")};
    return titles;
}

const std::array<const char*, 13>& sortColumnNames() {
    static const std::array<const char*, 13> names = {
        "id", "ttime", "kf", "bh", "xm", "dh", "dz", "cpname", "x1", "x2", "kddh", "zt", "bs"};
    return names;
}

bool parseDecimalNumber(const QString& text, double* value) {
    static const QRegularExpression re(
        QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!re.match(text).hasMatch())
        return false;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok && value)
        *value = v;
    return ok;
}

namespace {

struct FieldEntry {
    const char16_t* choice;
    const char* column;
    bool numeric;
};

const FieldEntry* lookupField(const QString& choice) {
    static const FieldEntry table[] = {
        {u"客服", "kf", false},       {u"编号", "bh", false},       {u"客户姓名", "xm", false},
        {u"联系电话", "dh", false},   {u"通讯地址", "dz", false},   {u"产品名称", "cpname", false},
        {u"扣减", "x1", true},        {u"金额", "x2", true},        {u"单号", "kddh", false},
        {u"签收状态", "zt", false},   {u"备注", "bs", false},
    };
    for (const FieldEntry& e : table) {
        if (choice == QStringView(e.choice))
            return &e;
    }
    return nullptr;
}

} // namespace

SearchStatement buildSearchStatement(const SearchCriteria& c) {
    SearchStatement st;
    const QString arrow = c.sortAscending ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
    const char* direction = c.sortAscending ? "ASC" : "DESC";

    QString order = QStringLiteral("ttime DESC, id DESC");
    for (int i = 1; i <= 13; ++i) {
        st.titles[i - 1] = baseColumnTitles()[i - 1];
        if (i == c.sortColumn) {
            order = QStringLiteral("%1 %2").arg(QLatin1String(sortColumnNames()[i - 1]),
                                                QLatin1String(direction));
            st.titles[i - 1] += arrow;
        }
    }

    QString where = QStringLiteral("id > 0");
    if (c.searchMode == SearchMode::Search) {
        st.scopeLabel = QStringLiteral("搜索结果");
        const bool negate = c.matchMode == QStringLiteral("不包含");
        const bool noField = c.fieldChoice == QStringLiteral("无");
        if (const FieldEntry* f = lookupField(c.fieldChoice)) {
            const QString column = QLatin1String(f->column);
            if (f->numeric) {
                double number = 0;
                if (parseDecimalNumber(c.searchText, &number)) {
                    where += QStringLiteral(" AND %1 %2 ?").arg(column, negate ? u"<>" : u"=");
                    st.values.emplace_back(number);
                } else {
                    st.matchesNothing = true;
                }
            } else {
                where += QStringLiteral(" AND %1 %2 ?").arg(column, negate ? u"NOT LIKE" : u"LIKE");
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
        }
    } else {
        st.scopeLabel = QStringLiteral("所有记录");
    }

    st.sql = QStringLiteral("SELECT %1 FROM khlist_tolu WHERE %2 ORDER BY %3")
                 .arg(QLatin1String(kCustomerColumns), where, order);
    return st;
}

} // namespace qh
