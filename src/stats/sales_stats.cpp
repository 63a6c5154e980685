#include "stats/sales_stats.h"

#include "base/customer_fields.h"
#include "base/date_text.h"

#include <QHashFunctions>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace qh {

namespace {

constexpr int kDateColumn = listColumnOf(field::kTradeDate);
constexpr int kAgentColumn = listColumnOf(field::kAgent);
constexpr int kNameColumn = listColumnOf(field::kName);
constexpr int kPhoneColumn = listColumnOf(field::kPhone);
constexpr int kProductColumn = listColumnOf(field::kProduct);
constexpr int kDeductionColumn = listColumnOf(field::kDeduction);
constexpr int kAmountColumn = listColumnOf(field::kAmount);
constexpr int kStatusColumn = listColumnOf(field::kStatus);

// The list writes every stored number as "%.13g" (an empty or unreadable value as 0), which
// reads back as the same double.
double cellNumber(QByteArrayView text) {
    double v = 0;
    if (text.isEmpty())
        return 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    Q_UNUSED(end);
    return error == std::errc() ? v : 0;
}

QString emptyLabel() {
    return QStringLiteral("（空）");
}

// The groups of one or two columns' texts, keyed by their bytes in the list itself: a million
// distinct customers cost an index slot and one entry each, and no text is copied.
class Grouping {
public:
    struct Entry {
        int firstRow;
        quint32 hash;
        StatsFigures figures;
    };

    Grouping(const CustomerListSnapshot& list, int column, int secondColumn)
        : m_list(list), m_column(column), m_second(secondColumn) {
        m_slots.assign(64, 0);
    }

    void add(int row, QByteArrayView first, QByteArrayView second, double deduction,
             double amount) {
        size_t h = qHashBits(first.data(), size_t(first.size()), 0);
        if (m_second >= 0)
            h = qHashBits(second.data(), size_t(second.size()), h);
        const quint32 hash = quint32(h ^ (quint64(h) >> 32));
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const quint32 slot = m_slots[i];
            if (slot == 0) {
                entries.push_back({row, hash, {}});
                entries.back().figures.add(deduction, amount);
                m_slots[i] = quint32(entries.size());
                if (entries.size() * 4 >= m_slots.size() * 3)
                    grow();
                return;
            }
            Entry& e = entries[slot - 1];
            if (e.hash == hash && m_list.cellUtf8(e.firstRow, m_column) == first &&
                (m_second < 0 || m_list.cellUtf8(e.firstRow, m_second) == second)) {
                e.figures.add(deduction, amount);
                return;
            }
        }
    }

    QByteArrayView key(const Entry& e, int part) const {
        return part == 0
                   ? m_list.cellUtf8(e.firstRow, m_column)
                   : (m_second >= 0 ? m_list.cellUtf8(e.firstRow, m_second) : QByteArrayView());
    }

    std::vector<Entry> entries;

private:
    void grow() {
        m_slots.assign(m_slots.size() * 2, 0);
        const size_t mask = m_slots.size() - 1;
        for (size_t n = 0; n < entries.size(); ++n) {
            size_t i = entries[n].hash & mask;
            while (m_slots[i] != 0)
                i = (i + 1) & mask;
            m_slots[i] = quint32(n + 1);
        }
    }

    const CustomerListSnapshot& m_list;
    int m_column;
    int m_second;
    std::vector<quint32> m_slots;
};

// Amounts compared so that the order is strict even where a sum came out as NaN.
double orderAmount(double amount) {
    return std::isnan(amount) ? -std::numeric_limits<double>::infinity() : amount;
}

int compareBytes(QByteArrayView a, QByteArrayView b) {
    const qsizetype n = std::min(a.size(), b.size());
    if (n > 0) {
        if (const int c = std::memcmp(a.data(), b.data(), size_t(n)); c != 0)
            return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The groups by amount, the largest first (then by more records, then by their texts' bytes),
// the top ones as themselves and the rest as "其他".
std::vector<StatsGroup> foldGroups(const Grouping& g, int top, StatsView view) {
    const std::vector<Grouping::Entry>& all = g.entries;
    std::vector<int> order(all.size());
    std::iota(order.begin(), order.end(), 0);
    auto before = [&](int x, int y) {
        const Grouping::Entry& a = all[size_t(x)];
        const Grouping::Entry& b = all[size_t(y)];
        const double ax = orderAmount(a.figures.amounts), bx = orderAmount(b.figures.amounts);
        if (ax != bx)
            return ax > bx;
        if (a.figures.records != b.figures.records)
            return a.figures.records > b.figures.records;
        if (const int c = compareBytes(g.key(a, 0), g.key(b, 0)); c != 0)
            return c < 0;
        return compareBytes(g.key(a, 1), g.key(b, 1)) < 0;
    };
    const size_t shown = all.size() <= size_t(top) + 1 ? all.size() : size_t(top);
    std::partial_sort(order.begin(), order.begin() + qsizetype(shown), order.end(), before);

    std::vector<StatsGroup> groups;
    groups.reserve(shown + 1);
    for (size_t i = 0; i < shown; ++i) {
        const Grouping::Entry& e = all[size_t(order[i])];
        StatsGroup group;
        group.figures = e.figures;
        const QString first = QString::fromUtf8(g.key(e, 0));
        if (view == StatsView::Customer) {
            // A customer is a name with a phone: two 张伟 with different phones are two.
            const QString phone = QString::fromUtf8(g.key(e, 1));
            group.label = first.isEmpty() ? emptyLabel() : first;
            if (!phone.isEmpty())
                group.label += QStringLiteral("（%1）").arg(phone);
            if (first.isEmpty() && phone.isEmpty())
                group.kind = StatsGroup::Kind::Empty;
        } else if (first.isEmpty()) {
            group.kind = StatsGroup::Kind::Empty;
            group.label = emptyLabel();
        } else {
            group.label = first;
        }
        groups.push_back(std::move(group));
    }
    if (shown < all.size()) {
        StatsGroup other;
        other.kind = StatsGroup::Kind::Other;
        other.label = QStringLiteral("其他");
        other.foldedGroups = int(all.size() - shown);
        for (size_t i = shown; i < all.size(); ++i)
            other.figures.add(all[size_t(order[i])].figures);
        static const char16_t* const units[] = {u"", u"个客服", u"种产品", u"种状态", u"个客户"};
        other.detail = QStringLiteral("其余 %1 %2")
                           .arg(other.foldedGroups)
                           .arg(QString::fromUtf16(units[int(view)]));
        groups.push_back(std::move(other));
    }
    return groups;
}

// "yyyy-MM-dd" of a real day, as digits and dashes only (no QDate on the way for most rows).
// Returns y * 512 + m * 32 + d, or -1.
int packedDate(QByteArrayView t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-')
        return -1;
    int digits[8];
    static constexpr int at[8] = {0, 1, 2, 3, 5, 6, 8, 9};
    for (int i = 0; i < 8; ++i) {
        const char c = t[at[i]];
        if (c < '0' || c > '9')
            return -1;
        digits[i] = c - '0';
    }
    const int y = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int m = digits[4] * 10 + digits[5];
    const int d = digits[6] * 10 + digits[7];
    if (m < 1 || m > 12 || d < 1 || d > 31)
        return -1;
    return y * 512 + m * 32 + d;
}

QDate unpackDate(int packed) {
    const QDate date(packed / 512, (packed / 32) % 16, packed % 32);
    // The earliest date value stands for a date that was never known.
    if (!date.isValid() || date == QDate(100, 1, 1))
        return {};
    return date;
}

} // namespace

QString statsViewName(StatsView view) {
    static const char16_t* const names[] = {u"按时间", u"按客服", u"按产品", u"按状态", u"按客户"};
    return QString::fromUtf16(names[int(view)]);
}

QString statsPeriodName(StatsPeriod period) {
    static const char16_t* const names[] = {u"日", u"周", u"月", u"季", u"年"};
    return QString::fromUtf16(names[int(period)]);
}

QString statsGroupCaption(StatsView view, StatsPeriod period) {
    if (view == StatsView::Time) {
        static const char16_t* const names[] = {u"日期", u"周", u"月份", u"季度", u"年份"};
        return QString::fromUtf16(names[int(period)]);
    }
    static const char16_t* const names[] = {u"", u"客服", u"产品名称", u"状态", u"客户"};
    return QString::fromUtf16(names[int(view)]);
}

std::optional<double> amountSharePercent(const StatsFigures& part, const StatsFigures& whole) {
    if (whole.amounts == 0 || !std::isfinite(whole.amounts))
        return std::nullopt;
    return part.amounts / whole.amounts * 100.0;
}

std::optional<double> averageAmount(const StatsFigures& figures) {
    if (figures.records <= 0)
        return std::nullopt;
    return figures.amounts / double(figures.records);
}

std::optional<QDate> statsTradeDate(QByteArrayView cell) {
    const int packed = packedDate(cell);
    if (packed < 0)
        return std::nullopt;
    const QDate date = unpackDate(packed);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QDate statsPeriodStart(StatsPeriod period, const QDate& date) {
    switch (period) {
    case StatsPeriod::Day:
        return date;
    case StatsPeriod::Week:
        // Weeks run Monday to Sunday and are counted as the calendar's weeks are (ISO 8601): the
        // days of a week at the year's end belong to the year that holds its Thursday.
        return date.addDays(1 - date.dayOfWeek());
    case StatsPeriod::Month:
        return QDate(date.year(), date.month(), 1);
    case StatsPeriod::Quarter:
        return QDate(date.year(), (date.month() - 1) / 3 * 3 + 1, 1);
    case StatsPeriod::Year:
        return QDate(date.year(), 1, 1);
    }
    return date;
}

QString statsPeriodLabel(StatsPeriod period, const QDate& date) {
    switch (period) {
    case StatsPeriod::Day:
        return formatTradeDate(date);
    case StatsPeriod::Week: {
        int year = 0;
        const int week = date.weekNumber(&year);
        return QStringLiteral("%1年第%2周").arg(year).arg(week);
    }
    case StatsPeriod::Month:
        return QStringLiteral("%1年%2月").arg(date.year()).arg(date.month());
    case StatsPeriod::Quarter:
        return QStringLiteral("%1年第%2季度").arg(date.year()).arg((date.month() - 1) / 3 + 1);
    case StatsPeriod::Year:
        return QStringLiteral("%1年").arg(date.year());
    }
    return {};
}

std::optional<SalesStats> SalesStats::compute(const CustomerListSnapshot& list,
                                              const std::atomic<bool>* cancel) {
    Grouping agents(list, kAgentColumn, -1);
    Grouping products(list, kProductColumn, -1);
    Grouping statuses(list, kStatusColumn, -1);
    Grouping customers(list, kNameColumn, kPhoneColumn);
    SalesStats stats;

    // Days by their packed form; the list is mostly in date order, so the last day is kept at
    // hand.
    std::unordered_map<int, size_t> dayIndex;
    std::vector<std::pair<int, StatsFigures>> days;
    int lastPacked = std::numeric_limits<int>::min();
    size_t lastDay = 0;

    const int rows = list.rowCount();
    for (int r = 0; r < rows; ++r) {
        if ((r & 0xFFFF) == 0xFFFF && cancel && cancel->load(std::memory_order_relaxed))
            return std::nullopt;
        const double deduction = cellNumber(list.cellUtf8(r, kDeductionColumn));
        const double amount = cellNumber(list.cellUtf8(r, kAmountColumn));
        stats.m_total.add(deduction, amount);

        const int packed = packedDate(list.cellUtf8(r, kDateColumn));
        if (packed < 0) {
            stats.m_noDate.add(deduction, amount);
        } else {
            if (packed != lastPacked) {
                const auto [it, added] = dayIndex.try_emplace(packed, days.size());
                if (added)
                    days.push_back({packed, {}});
                lastPacked = packed;
                lastDay = it->second;
            }
            days[lastDay].second.add(deduction, amount);
        }
        agents.add(r, list.cellUtf8(r, kAgentColumn), {}, deduction, amount);
        products.add(r, list.cellUtf8(r, kProductColumn), {}, deduction, amount);
        statuses.add(r, list.cellUtf8(r, kStatusColumn), {}, deduction, amount);
        customers.add(r, list.cellUtf8(r, kNameColumn), list.cellUtf8(r, kPhoneColumn), deduction,
                      amount);
    }
    if (cancel && cancel->load())
        return std::nullopt;

    std::sort(days.begin(), days.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [packed, figures] : days) {
        const QDate date = unpackDate(packed);
        if (date.isValid())
            stats.m_days.push_back({date, figures});
        else
            stats.m_noDate.add(figures);
    }
    stats.m_groups[int(StatsView::Agent)] = foldGroups(agents, kTopGroups, StatsView::Agent);
    stats.m_groups[int(StatsView::Product)] = foldGroups(products, kTopGroups, StatsView::Product);
    stats.m_groups[int(StatsView::Status)] = foldGroups(statuses, kTopGroups, StatsView::Status);
    stats.m_groups[int(StatsView::Customer)] =
        foldGroups(customers, kTopCustomers, StatsView::Customer);
    return stats;
}

StatsTable SalesStats::timeTable(StatsPeriod period) const {
    StatsTable t;
    t.view = StatsView::Time;
    t.period = period;
    t.total = m_total;
    // The days are in order, and so are the periods they fall in.
    for (const Day& day : m_days) {
        const QDate start = statsPeriodStart(period, day.date);
        if (t.groups.empty() || t.groups.back().firstDay != start) {
            StatsGroup group;
            group.firstDay = start;
            group.label = statsPeriodLabel(period, day.date);
            if (period == StatsPeriod::Week)
                group.detail = QStringLiteral("%1 至 %2")
                                   .arg(formatTradeDate(start), formatTradeDate(start.addDays(6)));
            t.groups.push_back(std::move(group));
        }
        t.groups.back().figures.add(day.figures);
    }
    if (m_noDate.records > 0) {
        StatsGroup unknown;
        unknown.kind = StatsGroup::Kind::NoDate;
        unknown.label = QStringLiteral("日期不明");
        unknown.detail = QStringLiteral("交易日期为空或无法识别");
        unknown.figures = m_noDate;
        t.groups.push_back(std::move(unknown));
    }
    return t;
}

StatsTable SalesStats::table(StatsView view, StatsPeriod period) const {
    if (view == StatsView::Time)
        return timeTable(period);
    StatsTable t;
    t.view = view;
    t.period = period;
    t.total = m_total;
    t.groups = m_groups[int(view)];
    return t;
}

} // namespace qh
