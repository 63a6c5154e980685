/*
 * Keeps the customer record's fields in one fixed table and derives from it the column lists for
 * SQL statements and the lookup from a column title to a field. Rows are found by position, so
 * their order has to match the constants in namespace field. Title lookups first reduce the title
 * with plainTitle and then compare whole strings. The table and the joined lists are built on
 * first use and handed out by reference from then on.
 */
#include "base/customer_fields.h"

#include "base/typed_text.h"

namespace qh {

namespace {

constexpr Qt::Alignment kCentre = Qt::AlignCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

} // namespace

// A row's place is its field number: moving one makes customerField(f) describe another field.
// With fewer rows than kCount the code still compiles, but the last entries hold null pointers,
// which the functions below would read.
const std::array<CustomerField, field::kCount>& customerFields() {
    // clang-format off
    static const std::array<CustomerField, field::kCount> fields = {{
        {"id",     "INTEGER PRIMARY KEY UNIQUE", u"序号",     nullptr,     FieldKind::Id,     60,  0,   kCentre},
        {"ttime",  "DATE",                       u"交易日期", nullptr,     FieldKind::Date,   150, 135, kCentre},
        {"kf",     "VARCHAR (30)",               u"客服",     u"客服",     FieldKind::Text,   100, 100, kCentre},
        {"bh",     "VARCHAR (30)",               u"编号",     u"编号",     FieldKind::Text,   100, 100, kCentre},
        {"xm",     "VARCHAR (30)",               u"客户姓名", u"客户姓名", FieldKind::Text,   120, 100, kCentre},
        {"dh",     "VARCHAR (25)",               u"联系电话", u"联系电话", FieldKind::Text,   135, 110, kCentre},
        {"dz",     "VARCHAR (250)",              u"通讯地址", u"通讯地址", FieldKind::Text,   200, 300, kCentre},
        {"cpname", "VARCHAR (250)",              u"产品名称", u"产品名称", FieldKind::Text,   200, 200, kCentre},
        {"x1",     "DOUBLE",                     u"扣减",     u"扣减",     FieldKind::Number, 80,  80,  kRight},
        {"x2",     "DOUBLE",                     u"金额",     u"金额",     FieldKind::Number, 90,  90,  kRight},
        {"kddh",   "VARCHAR (30)",               u"单号",     u"单号",     FieldKind::Text,   100, 110, kCentre},
        {"zt",     "VARCHAR (20)",               u"状态",     u"签收状态", FieldKind::Text,   100, 100, kCentre},
        {"bs",     "VARCHAR (252)",              u"备注",     u"备注",     FieldKind::Text,   200, 200, kLeft},
    }};
    // clang-format on
    return fields;
}

const QString& customerColumnList() {
    static const QString list = [] {
        QString s;
        for (const CustomerField& f : customerFields()) {
            // Puts the separator between names only. customerFieldList counts on its being two
            // characters long.
            if (!s.isEmpty())
                s += QStringLiteral(", ");
            s += QLatin1String(f.column);
        }
        return s;
    }();
    return list;
}

const QString& customerFieldList() {
    // Cuts off the id column and the separator after it: "id" has 2 characters, plus 2 for ", ",
    // so the list starts at position 4, with "ttime". This holds only while the id is the table's
    // first row.
    static const QString list = customerColumnList().mid(int(qstrlen(customerField(0).column)) + 2);
    return list;
}

namespace {

QString plainTitle(QStringView title) {
    QString t = trimSpaces(title);
    // One arrow at most is removed, and the second trim takes the space that stood before it: " 金额
    // ↓" becomes "金额 ↓", then "金额 ", then "金额".
    if (t.endsWith(u'↑') || t.endsWith(u'↓'))
        t = trimSpaces(QStringView(t).chopped(1));
    return t;
}

} // namespace

int fieldForCaption(QStringView title) {
    const QString t = plainTitle(title);
    if (t.isEmpty())
        return -1;
    // Starts at the id, so "序号" gives 0 here, while fieldForHeader gives -1 for it.
    for (int f = 0; f < field::kCount; ++f) {
        if (t == QStringView(customerField(f).caption))
            return f;
    }
    return -1;
}

// The arrays are static, so the returned span stays valid after the call. Each list repeats the
// field's caption from the table, because fieldForHeader looks only here; a changed caption must
// be changed in both places.
std::span<const char16_t* const> headerTitles(int f) {
    // Each title names one field only: a file's column is never claimed by two.
    // clang-format off
    static const char16_t* const date[] = {u"交易日期", u"订单创建时间", u"下单时间", u"付款时间", u"成交时间", u"日期"};
    static const char16_t* const agent[] = {u"客服", u"业务员"};
    static const char16_t* const code[] = {u"编号", u"买家会员名", u"会员名", u"客户编号"};
    static const char16_t* const name[] = {u"客户姓名", u"收货人", u"收货人姓名", u"收件人", u"买家姓名", u"姓名"};
    static const char16_t* const phone[] = {u"联系电话", u"联系手机", u"手机", u"手机号", u"收货人手机", u"电话"};
    static const char16_t* const address[] = {u"通讯地址", u"收货地址", u"详细地址", u"地址"};
    static const char16_t* const product[] = {u"产品名称", u"宝贝标题", u"商品名称", u"商品", u"产品"};
    static const char16_t* const deduction[] = {u"扣减"};
    static const char16_t* const amount[] = {u"金额", u"实付款", u"实收款", u"订单金额", u"支付金额"};
    static const char16_t* const order[] = {u"单号", u"订单编号", u"订单号", u"运单号", u"物流单号", u"快递单号"};
    static const char16_t* const status[] = {u"状态", u"订单状态"};
    static const char16_t* const remark[] = {u"备注", u"商家备注", u"买家留言"};
    // clang-format on
    switch (f) {
    case field::kTradeDate:
        return date;
    case field::kAgent:
        return agent;
    case field::kCode:
        return code;
    case field::kName:
        return name;
    case field::kPhone:
        return phone;
    case field::kAddress:
        return address;
    case field::kProduct:
        return product;
    case field::kDeduction:
        return deduction;
    case field::kAmount:
        return amount;
    case field::kOrder:
        return order;
    case field::kStatus:
        return status;
    case field::kRemark:
        return remark;
    // The id and any number outside the record give an empty span, so a loop over it does nothing.
    default:
        return {};
    }
}

int fieldForHeader(QStringView title) {
    const QString t = plainTitle(title);
    if (t.isEmpty())
        return -1;
    for (int f = field::kId + 1; f < field::kCount; ++f) {
        for (const char16_t* other : headerTitles(f)) {
            // The whole title must match: "订单编号" ends in "编号", yet gives kOrder (10) and not kCode
            // (3).
            if (t == QStringView(other))
                return f;
        }
    }
    return -1;
}

bool isFieldCaption(int f, QStringView title) {
    // The range is checked first because customerField indexes the table unchecked, so the -1 of a
    // failed lookup may be passed in. For "实付款", fieldForHeader gives 9, but this is false, as
    // field 9's caption is "金额".
    return f >= 0 && f < field::kCount &&
           plainTitle(title) == QStringView(customerField(f).caption);
}

} // namespace qh
