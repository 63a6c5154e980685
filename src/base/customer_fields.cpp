#include "base/customer_fields.h"

#include "base/typed_text.h"

namespace qh {

namespace {

constexpr Qt::Alignment kCentre = Qt::AlignCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

} // namespace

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
            if (!s.isEmpty())
                s += QStringLiteral(", ");
            s += QLatin1String(f.column);
        }
        return s;
    }();
    return list;
}

const QString& customerFieldList() {
    static const QString list = customerColumnList().mid(int(qstrlen(customerField(0).column)) + 2);
    return list;
}

int fieldForCaption(QStringView title) {
    QString t = trimSpaces(title);
    if (t.endsWith(u'↑') || t.endsWith(u'↓'))
        t = trimSpaces(QStringView(t).chopped(1));
    if (t.isEmpty())
        return -1;
    for (int f = 0; f < field::kCount; ++f) {
        if (t == QStringView(customerField(f).caption))
            return f;
    }
    return -1;
}

} // namespace qh
