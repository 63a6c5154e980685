#include "stats/sales_stats.h"

#include "base/customer_fields.h"
#include "base/date_text.h"

#include <QHash>
#include <QHashFunctions>

#include <algorithm>
#include <array>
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

// Millionths of a yuan.
constexpr int kUnitDigits = 6;
constexpr __int128 kMaxUnits = [] {
    __int128 v = 1;
    for (int i = 0; i < 24 + kUnitDigits; ++i)
        v *= 10;
    return v;
}();

constexpr std::array<__int128, 31> kPowersOfTen = [] {
    std::array<__int128, 31> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 10;
    return p;
}();

__int128 powerOfTen(int n) {
    return kPowersOfTen[size_t(std::clamp(n, 0, 30))];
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

    static quint32 hashOf(QByteArrayView first, QByteArrayView second, bool two) {
        size_t h = qHashBits(first.data(), size_t(first.size()), 0);
        if (two)
            h = qHashBits(second.data(), size_t(second.size()), h);
        return quint32(h ^ (quint64(h) >> 32));
    }

    void add(int row, QByteArrayView first, QByteArrayView second, const StatsMoney& deduction,
             const StatsMoney& amount) {
        const quint32 hash = hashOf(first, second, m_second >= 0);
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
            if (e.hash == hash && key(e, 0) == first && (m_second < 0 || key(e, 1) == second)) {
                e.figures.add(deduction, amount);
                return;
            }
        }
    }

    // The entry of exactly these texts, or -1.
    int find(QByteArrayView first, QByteArrayView second) const {
        const quint32 hash = hashOf(first, second, m_second >= 0);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const quint32 slot = m_slots[i];
            if (slot == 0)
                return -1;
            const Entry& e = entries[slot - 1];
            if (e.hash == hash && key(e, 0) == first && (m_second < 0 || key(e, 1) == second))
                return int(slot - 1);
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

int compareBytes(QByteArrayView a, QByteArrayView b) {
    const qsizetype n = std::min(a.size(), b.size());
    if (n > 0) {
        if (const int c = std::memcmp(a.data(), b.data(), size_t(n)); c != 0)
            return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Every group by amount, the largest first (then by more records, then by their texts' bytes).
// A million customers are sorted by a number first, and only groups of the same amount by the
// rest.
std::vector<StatsGroup> orderedGroups(const Grouping& g, const std::vector<StatsGroup>& groups) {
    std::vector<std::pair<qint64, int>> keys;
    keys.reserve(groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
        keys.push_back({-groups[i].figures.amounts.clampedUnits(), int(i)});
    std::sort(keys.begin(), keys.end());
    auto before = [&](const std::pair<qint64, int>& a, const std::pair<qint64, int>& b) {
        const StatsGroup& x = groups[size_t(a.second)];
        const StatsGroup& y = groups[size_t(b.second)];
        if (x.figures.amounts != y.figures.amounts)
            return x.figures.amounts > y.figures.amounts;
        if (x.figures.records != y.figures.records)
            return x.figures.records > y.figures.records;
        // A group's key is the first row of its texts.
        const Grouping::Entry ex{x.key, 0, {}}, ey{y.key, 0, {}};
        if (const int c = compareBytes(g.key(ex, 0), g.key(ey, 0)); c != 0)
            return c < 0;
        if (const int c = compareBytes(g.key(ex, 1), g.key(ey, 1)); c != 0)
            return c < 0;
        return a.second < b.second;
    };
    for (size_t run = 0; run < keys.size();) {
        size_t end = run + 1;
        while (end < keys.size() && keys[end].first == keys[run].first)
            ++end;
        if (end - run > 1)
            std::sort(keys.begin() + qsizetype(run), keys.begin() + qsizetype(end), before);
        run = end;
    }
    std::vector<StatsGroup> out;
    out.reserve(groups.size());
    for (const auto& k : keys)
        out.push_back(groups[size_t(k.second)]);
    return out;
}

// Agents, products, statuses: one group for each text.
std::vector<StatsGroup> textGroups(const Grouping& g) {
    std::vector<StatsGroup> groups;
    groups.reserve(g.entries.size());
    for (const Grouping::Entry& e : g.entries) {
        StatsGroup group;
        group.key = e.firstRow;
        group.figures = e.figures;
        if (g.key(e, 0).isEmpty())
            group.kind = StatsGroup::Kind::Empty;
        groups.push_back(group);
    }
    return orderedGroups(g, groups);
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

bool isContinuation(quint8 b) {
    return (b & 0xC0) == 0x80;
}

} // namespace

// The names of the groups, read from the counted rows when they are shown.
class StatsNames {
public:
    CustomerListSnapshot rows;
    // For a customer joined from several spellings: the rows of each spelling, the shown one
    // first.
    std::unordered_map<int, std::vector<int>> spellings;

    int columnOf(StatsView view) const {
        switch (view) {
        case StatsView::Agent:
            return kAgentColumn;
        case StatsView::Product:
            return kProductColumn;
        case StatsView::Status:
            return kStatusColumn;
        default:
            return kNameColumn;
        }
    }

    QString customerLabel(int row) const {
        const QString name = rows.cellText(row, kNameColumn);
        const QString phone = rows.cellText(row, kPhoneColumn);
        QString label = name.isEmpty() ? emptyLabel() : name;
        if (!phone.isEmpty())
            label += QStringLiteral("（%1）").arg(phone);
        return label;
    }
};

StatsMoney StatsMoney::fromText(QByteArrayView t) {
    StatsMoney money;
    const char* p = t.data();
    const char* const end = p + t.size();
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    // Up to 19 digits exactly; a longer mantissa than the list ever writes takes the slow way.
    quint64 mantissa = 0;
    int digits = 0, fraction = 0;
    bool seenPoint = false, any = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            any = true;
            if (mantissa == 0 && c == '0') {
                if (seenPoint)
                    ++fraction;
                continue;
            }
            if (++digits > 19)
                break;
            mantissa = mantissa * 10 + quint64(c - '0');
            if (seenPoint)
                ++fraction;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    int exponent = 0;
    if (any && digits <= 19 && p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (q < end && (*q == '-' || *q == '+'))
            negativeExponent = *q++ == '-';
        int e = 0;
        const char* digitsStart = q;
        while (q < end && *q >= '0' && *q <= '9' && e < 10000)
            e = e * 10 + (*q++ - '0');
        if (q > digitsStart) {
            exponent = negativeExponent ? -e : e;
            p = q;
        }
    }
    if (!any || digits > 19 || p != end) {
        // "inf", "nan", or a form the list does not write: as the value it reads as, if any.
        double v = 0;
        const auto [stop, error] = std::from_chars(t.data(), t.data() + t.size(), v);
        Q_UNUSED(stop);
        return error == std::errc() ? fromValue(v) : StatsMoney();
    }
    const int power = kUnitDigits - fraction + exponent;
    __int128 units = __int128(mantissa);
    if (mantissa == 0) {
        units = 0;
    } else if (power >= 0) {
        units = power > 30 ? kMaxUnits : std::min(units * powerOfTen(power), kMaxUnits);
    } else if (-power > 20) {
        units = 0;
    } else {
        const __int128 d = powerOfTen(-power);
        const __int128 q = units / d, r = units % d;
        units = q + (2 * r >= d ? 1 : 0);
    }
    money.m_units = negative ? -units : units;
    return money;
}

StatsMoney StatsMoney::fromValue(double yuan) {
    if (std::isnan(yuan))
        return {};
    if (!std::isfinite(yuan) || std::abs(yuan) >= 1e24) {
        StatsMoney m;
        m.m_units = yuan < 0 ? -kMaxUnits : kMaxUnits;
        return m;
    }
    // The shortest text that reads back as the value: the decimal the seller typed.
    char buf[64];
    const auto [end, error] = std::to_chars(buf, buf + sizeof buf, yuan);
    Q_UNUSED(error);
    return fromText(QByteArrayView(buf, end - buf));
}

qint64 StatsMoney::clampedUnits() const {
    constexpr __int128 most = std::numeric_limits<qint64>::max();
    return qint64(std::clamp(m_units, -most, most));
}

double StatsMoney::value() const {
    return double(m_units) / 1e6;
}

qint64 StatsMoney::dividedRounded(__int128 units, __int128 divisor) {
    __int128 q = units / divisor;
    const __int128 r = units % divisor;
    if (2 * (r < 0 ? -r : r) >= divisor)
        q += units < 0 ? -1 : 1;
    constexpr __int128 most = std::numeric_limits<qint64>::max();
    return qint64(std::clamp(q, -most, most));
}

qint64 StatsMoney::centsPer(qint64 count) const {
    return dividedRounded(m_units, kUnitsPerCent * __int128(std::max<qint64>(count, 1)));
}

bool customerNormalForm(QByteArrayView t, QByteArray* out) {
    // Most names and phones are ASCII and common Chinese characters, which are their own normal
    // form: found so without building a text.
    const auto* p = reinterpret_cast<const quint8*>(t.data());
    const quint8* const end = p + t.size();
    bool plain = t.isEmpty() || (t.front() != ' ' && t.back() != ' ');
    while (plain && p < end) {
        const quint8 b = *p;
        if (b >= 0x20 && b < 0x7F) {
            ++p;
        } else if (b >= 0xE4 && b <= 0xE9 && end - p >= 3 && isContinuation(p[1]) &&
                   isContinuation(p[2])) {
            // U+4000..U+9FFF: CJK ideographs and hexagrams, untouched by NFKC.
            p += 3;
        } else {
            plain = false;
        }
    }
    if (plain)
        return false;
    const QByteArray normal =
        QString::fromUtf8(t).normalized(QString::NormalizationForm_KC).trimmed().toUtf8();
    if (QByteArrayView(normal) == t)
        return false;
    *out = normal;
    return true;
}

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
        static const char16_t* const names[] = {u"日期", u"周（周一至周日）", u"月份", u"季度",
                                                u"年份"};
        return QString::fromUtf16(names[int(period)]);
    }
    static const char16_t* const names[] = {u"", u"客服", u"产品名称", u"状态", u"客户"};
    return QString::fromUtf16(names[int(view)]);
}

std::optional<double> amountSharePercent(const StatsFigures& part, const StatsFigures& whole) {
    const double w = whole.amounts.value();
    if (w == 0 || !std::isfinite(w))
        return std::nullopt;
    return part.amounts.value() / w * 100.0;
}

std::optional<qint64> averageAmountCents(const StatsFigures& figures) {
    if (figures.records <= 0)
        return std::nullopt;
    return figures.amounts.centsPer(figures.records);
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

QDate statsNextPeriod(StatsPeriod period, const QDate& start) {
    switch (period) {
    case StatsPeriod::Day:
        return start.addDays(1);
    case StatsPeriod::Week:
        return start.addDays(7);
    case StatsPeriod::Month:
        return start.addMonths(1);
    case StatsPeriod::Quarter:
        return start.addMonths(3);
    case StatsPeriod::Year:
        return start.addYears(1);
    }
    return start.addDays(1);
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

QString StatsTable::groupUnit() const {
    static const char16_t* const units[] = {u"个周期", u"个客服", u"种产品", u"种状态", u"个客户"};
    return QString::fromUtf16(units[int(view)]);
}

QString StatsTable::label(const StatsGroup& g) const {
    switch (g.kind) {
    case StatsGroup::Kind::NoDate:
        return QStringLiteral("日期不明");
    case StatsGroup::Kind::Other:
        return QStringLiteral("其他");
    case StatsGroup::Kind::Empty:
        if (view != StatsView::Customer || !names || g.key < 0)
            return emptyLabel();
        return names->customerLabel(g.key);
    case StatsGroup::Kind::Value:
        break;
    }
    if (view == StatsView::Time)
        return statsPeriodLabel(period, g.firstDay);
    if (!names || g.key < 0)
        return {};
    if (view == StatsView::Customer)
        return names->customerLabel(g.key);
    return names->rows.cellText(g.key, names->columnOf(view));
}

QString StatsTable::dayRange(const StatsGroup& g) const {
    if (view != StatsView::Time || period != StatsPeriod::Week || g.kind != StatsGroup::Kind::Value)
        return {};
    return QStringLiteral("%1 至 %2")
        .arg(formatTradeDate(g.firstDay), formatTradeDate(g.firstDay.addDays(6)));
}

QString StatsTable::detail(const StatsGroup& g) const {
    switch (g.kind) {
    case StatsGroup::Kind::NoDate:
        return QStringLiteral("交易日期为空或无法识别");
    case StatsGroup::Kind::Other:
        return QStringLiteral("其余 %1 %2").arg(g.key).arg(groupUnit());
    default:
        break;
    }
    if (view == StatsView::Time)
        return dayRange(g);
    if (view != StatsView::Customer || !names)
        return {};
    const auto it = names->spellings.find(g.key);
    if (it == names->spellings.end())
        return {};
    // Every spelling quoted, so that a space at either end shows.
    constexpr size_t kListed = 8;
    QStringList quoted;
    for (size_t i = 0; i < it->second.size() && i < kListed; ++i)
        quoted << QStringLiteral("“%1”").arg(names->customerLabel(it->second[i]));
    QString text = QStringLiteral("合并了 %1 种写法：").arg(it->second.size()) +
                   quoted.join(QStringLiteral("、"));
    if (it->second.size() > kListed)
        text += QStringLiteral(" 等");
    return text;
}

std::optional<SalesStats> SalesStats::compute(CustomerListSnapshot snapshot,
                                              const std::atomic<bool>* cancel) {
    auto names = std::make_shared<StatsNames>();
    names->rows = std::move(snapshot);
    const CustomerListSnapshot& list = names->rows;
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
        const StatsMoney deduction = StatsMoney::fromText(list.cellUtf8(r, kDeductionColumn));
        const StatsMoney amount = StatsMoney::fromText(list.cellUtf8(r, kAmountColumn));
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
    stats.m_groups[int(StatsView::Agent)] = textGroups(agents);
    stats.m_groups[int(StatsView::Product)] = textGroups(products);
    stats.m_groups[int(StatsView::Status)] = textGroups(statuses);

    // Customers: the spellings of one normal form are one customer. A spelling that is its own
    // normal form stands for it; the others join it, or the first of them stands in its place.
    const std::vector<Grouping::Entry>& spellings = customers.entries;
    std::vector<int> root(spellings.size());
    std::iota(root.begin(), root.end(), 0);
    QHash<QByteArray, int> otherForms;
    bool joined = false;
    for (size_t i = 0; i < spellings.size(); ++i) {
        const QByteArrayView name = customers.key(spellings[i], 0);
        const QByteArrayView phone = customers.key(spellings[i], 1);
        QByteArray normalName, normalPhone;
        const bool nameMoves = customerNormalForm(name, &normalName);
        const bool phoneMoves = customerNormalForm(phone, &normalPhone);
        if (!nameMoves && !phoneMoves)
            continue;
        const QByteArrayView n = nameMoves ? QByteArrayView(normalName) : name;
        const QByteArrayView p = phoneMoves ? QByteArrayView(normalPhone) : phone;
        if (const int plain = customers.find(n, p); plain >= 0) {
            root[i] = plain;
        } else {
            QByteArray form = n.toByteArray();
            form += '\0';
            form += p;
            const auto it = otherForms.constFind(form);
            if (it != otherForms.constEnd())
                root[i] = it.value();
            else
                otherForms.insert(form, int(i));
        }
        joined = true;
    }
    std::vector<StatsGroup> people;
    if (!joined) {
        people.reserve(spellings.size());
        for (const Grouping::Entry& e : spellings) {
            StatsGroup g;
            g.key = e.firstRow;
            g.figures = e.figures;
            if (customers.key(e, 0).isEmpty() && customers.key(e, 1).isEmpty())
                g.kind = StatsGroup::Kind::Empty;
            people.push_back(g);
        }
    } else {
        // Per customer its spellings, the most frequent first (then the larger amount, then the
        // bytes), which names it.
        std::vector<std::vector<int>> members(spellings.size());
        for (size_t i = 0; i < spellings.size(); ++i)
            members[size_t(root[i])].push_back(int(i));
        for (size_t r = 0; r < spellings.size(); ++r) {
            std::vector<int>& m = members[r];
            if (m.empty())
                continue;
            std::sort(m.begin(), m.end(), [&](int a, int b) {
                const StatsFigures& x = spellings[size_t(a)].figures;
                const StatsFigures& y = spellings[size_t(b)].figures;
                if (x.records != y.records)
                    return x.records > y.records;
                if (x.amounts != y.amounts)
                    return x.amounts > y.amounts;
                const int c = compareBytes(customers.key(spellings[size_t(a)], 0),
                                           customers.key(spellings[size_t(b)], 0));
                if (c != 0)
                    return c < 0;
                return compareBytes(customers.key(spellings[size_t(a)], 1),
                                    customers.key(spellings[size_t(b)], 1)) < 0;
            });
            const Grouping::Entry& shown = spellings[size_t(m.front())];
            StatsGroup g;
            g.key = shown.firstRow;
            QByteArray normalName, normalPhone;
            const QByteArrayView name = customers.key(shown, 0), phone = customers.key(shown, 1);
            const bool emptyName =
                customerNormalForm(name, &normalName) ? normalName.isEmpty() : name.isEmpty();
            const bool emptyPhone =
                customerNormalForm(phone, &normalPhone) ? normalPhone.isEmpty() : phone.isEmpty();
            if (emptyName && emptyPhone)
                g.kind = StatsGroup::Kind::Empty;
            for (const int s : m)
                g.figures.add(spellings[size_t(s)].figures);
            if (m.size() > 1) {
                std::vector<int>& rowsOf = names->spellings[shown.firstRow];
                for (const int s : m)
                    rowsOf.push_back(spellings[size_t(s)].firstRow);
            }
            people.push_back(g);
        }
    }
    stats.m_groups[int(StatsView::Customer)] = orderedGroups(customers, people);
    stats.m_names = std::move(names);
    return stats;
}

StatsTable SalesStats::timeTable(StatsPeriod period) const {
    StatsTable t;
    t.view = StatsView::Time;
    t.period = period;
    t.total = m_total;
    t.names = m_names;
    // Every period from the first to the last, the empty ones as 0: the time axis is time.
    if (!m_days.empty()) {
        const QDate last = statsPeriodStart(period, m_days.back().date);
        for (QDate start = statsPeriodStart(period, m_days.front().date); start <= last;
             start = statsNextPeriod(period, start)) {
            StatsGroup group;
            group.firstDay = start;
            t.groups.push_back(group);
        }
        size_t at = 0;
        for (const Day& day : m_days) {
            const QDate start = statsPeriodStart(period, day.date);
            while (t.groups[at].firstDay != start)
                ++at;
            t.groups[at].figures.add(day.figures);
        }
    }
    if (m_noDate.records > 0) {
        StatsGroup unknown;
        unknown.kind = StatsGroup::Kind::NoDate;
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
    t.names = m_names;
    t.groups = m_groups[int(view)];
    return t;
}

} // namespace qh
