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
#include <mutex>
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

bool isContinuation(quint8 b) {
    return (b & 0xC0) == 0x80;
}

// Most names and phones are ASCII and common Chinese characters, which are their own normal
// form: found so without building a text. False says nothing.
bool plainNormalForm(QByteArrayView t) {
    const auto* p = reinterpret_cast<const quint8*>(t.data());
    const quint8* const end = p + t.size();
    if (!t.isEmpty() && (t.front() == ' ' || t.back() == ' '))
        return false;
    while (p < end) {
        const quint8 b = *p;
        if (b >= 0x20 && b < 0x7F) {
            ++p;
        } else if (b >= 0xE4 && b <= 0xE9 && end - p >= 3 && isContinuation(p[1]) &&
                   isContinuation(p[2])) {
            // U+4000..U+9FFF: CJK ideographs and hexagrams, untouched by NFKC.
            p += 3;
        } else {
            return false;
        }
    }
    return true;
}

// The first bytes of a text as one number that orders as the bytes do (a shorter text first), for
// a quick first comparison of two names; equal numbers say nothing.
quint64 bytePrefix(QByteArrayView t) {
    quint64 v = 0;
    const qsizetype n = std::min<qsizetype>(t.size(), 8);
    for (qsizetype i = 0; i < 8; ++i)
        v = (v << 8) | (i < n ? quint64(quint8(t[i])) : 0);
    return v;
}

int compareBytes(QByteArrayView a, QByteArrayView b) {
    const qsizetype n = std::min(a.size(), b.size());
    if (n > 0) {
        if (const int c = std::memcmp(a.data(), b.data(), size_t(n)); c != 0)
            return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The groups of one or two columns' texts, keyed by their bytes in the list itself: a million
// distinct customers cost an index slot and one group each, and no text is copied. A group's key
// is the first row of its texts.
class Grouping {
public:
    // A grouping of customers also keeps each one's bytePrefix and notes the spellings that may
    // not be their own normal form.
    Grouping(const CustomerListSnapshot& list, int column, int secondColumn, bool customers)
        : m_list(list), m_column(column), m_second(secondColumn), m_customers(customers) {
        m_slots.assign(64, Slot{});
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
            const Slot slot = m_slots[i];
            if (slot.group == 0) {
                StatsGroup& g = groups.emplace_back();
                g.key = row;
                if (first.isEmpty() && second.isEmpty())
                    g.kind = StatsGroup::Kind::Empty;
                g.figures.add(deduction, amount);
                if (m_customers) {
                    // While the texts are at hand.
                    prefixes.push_back(bytePrefix(first));
                    if (!plainNormalForm(first) || !plainNormalForm(second))
                        oddSpellings.push_back(int(groups.size() - 1));
                }
                m_slots[i] = {hash, quint32(groups.size())};
                if (groups.size() * 4 >= m_slots.size() * 3)
                    grow();
                return;
            }
            // The slot's hash spares a look at the group (and at its row) for every other text.
            if (slot.hash == hash) {
                StatsGroup& g = groups[slot.group - 1];
                if (key(g.key, 0) == first && (m_second < 0 || key(g.key, 1) == second)) {
                    g.figures.add(deduction, amount);
                    return;
                }
            }
        }
    }

    // The group of exactly these texts, or -1.
    int find(QByteArrayView first, QByteArrayView second) const {
        const quint32 hash = hashOf(first, second, m_second >= 0);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot slot = m_slots[i];
            if (slot.group == 0)
                return -1;
            if (slot.hash == hash) {
                const StatsGroup& g = groups[slot.group - 1];
                if (key(g.key, 0) == first && (m_second < 0 || key(g.key, 1) == second))
                    return int(slot.group - 1);
            }
        }
    }

    QByteArrayView key(int row, int part) const {
        return part == 0 ? m_list.cellUtf8(row, m_column)
                         : (m_second >= 0 ? m_list.cellUtf8(row, m_second) : QByteArrayView());
    }
    int column() const { return m_column; }
    int secondColumn() const { return m_second; }

    std::vector<StatsGroup> groups;
    // Customers: per group, bytePrefix of its name; the groups whose texts may not be their own
    // normal form, ascending.
    std::vector<quint64> prefixes;
    std::vector<int> oddSpellings;

private:
    struct Slot {
        quint32 hash = 0;
        quint32 group = 0; // 1-based; 0: free
    };

    void grow() {
        std::vector<Slot> old(m_slots.size() * 2, Slot{});
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const Slot& s : old) {
            if (s.group == 0)
                continue;
            size_t i = s.hash & mask;
            while (m_slots[i].group != 0)
                i = (i + 1) & mask;
            m_slots[i] = s;
        }
    }

    const CustomerListSnapshot& m_list;
    int m_column;
    int m_second;
    bool m_customers;
    std::vector<Slot> m_slots;
};

// How many groups of a view are put in order as soon as they are counted: more than a chart draws
// and the table shows in its first screens. The rest wait until one of them is looked at.
constexpr size_t kRankedAtOnce = 1000;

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

// Groups by amount, the largest first, then by more records, then by their texts' bytes, then
// as they were first met. A million of them are first compared by numbers kept side by side: the
// amount, the records and the first bytes of the name; only where those are all equal are the
// figures and texts themselves compared.
struct StatsGroups::Ranking {
    struct Key {
        quint64 amount;  // larger amounts lower
        quint64 prefix;  // bytePrefix of the first text
        quint32 records; // more records lower
        int group;
    };

    std::vector<StatsGroup> groups; // as counted
    std::shared_ptr<const StatsNames> names;
    int column = -1;
    int second = -1;
    StatsFigures all;
    // The first top.size() places, in order.
    std::vector<int> top;

    const std::vector<int>& order() const {
        std::call_once(m_done, [this] {
            std::vector<Key> keys;
            keys.reserve(groups.size());
            for (size_t i = 0; i < groups.size(); ++i)
                keys.push_back(keyOf(i));
            std::sort(keys.begin(), keys.end(),
                      [this](const Key& a, const Key& b) { return before(a, b); });
            m_order.reserve(keys.size());
            for (const Key& k : keys)
                m_order.push_back(k.group);
            std::vector<quint64>().swap(m_prefixes);
        });
        return m_order;
    }

    // The top ones in order, from one look at each group: most are behind the last of them by
    // their amount alone.
    void rankTop(std::vector<quint64> prefixes) {
        m_prefixes = std::move(prefixes);
        const size_t n = std::min(groups.size(), kRankedAtOnce);
        auto less = [this](const Key& a, const Key& b) { return before(a, b); };
        std::vector<Key> best;
        best.reserve(n);
        for (size_t i = 0; i < groups.size(); ++i) {
            all.add(groups[i].figures);
            const Key k = keyOf(i);
            if (best.size() < n) {
                best.push_back(k);
                std::push_heap(best.begin(), best.end(), less);
            } else if (less(k, best.front())) {
                std::pop_heap(best.begin(), best.end(), less);
                best.back() = k;
                std::push_heap(best.begin(), best.end(), less);
            }
        }
        std::sort_heap(best.begin(), best.end(), less);
        top.reserve(best.size());
        for (const Key& k : best)
            top.push_back(k.group);
        // All of them are in order already.
        if (top.size() == groups.size()) {
            std::call_once(m_done, [this] { m_order = top; });
            std::vector<quint64>().swap(m_prefixes);
        }
    }

    bool before(const Key& a, const Key& b) const {
        if (a.amount != b.amount)
            return a.amount < b.amount;
        // Amounts past 64 bits are all kept as the largest number: their own values decide.
        const bool huge = a.amount == 0 || a.amount == ~quint64(1);
        if (!huge) {
            if (a.records != b.records)
                return a.records < b.records;
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
        }
        return exactlyBefore(a.group, b.group);
    }

    bool exactlyBefore(int a, int b) const {
        const StatsGroup& x = groups[size_t(a)];
        const StatsGroup& y = groups[size_t(b)];
        if (x.figures.amounts != y.figures.amounts)
            return x.figures.amounts > y.figures.amounts;
        if (x.figures.records != y.figures.records)
            return x.figures.records > y.figures.records;
        if (const int c = compareBytes(text(x.key, column), text(y.key, column)); c != 0)
            return c < 0;
        if (const int c = compareBytes(text(x.key, second), text(y.key, second)); c != 0)
            return c < 0;
        return a < b;
    }

    QByteArrayView text(int row, int col) const {
        return col < 0 ? QByteArrayView() : names->rows.cellUtf8(row, col);
    }

    Key keyOf(size_t i) const {
        const StatsGroup& g = groups[i];
        // Shifted so that the order of the numbers is that of the amounts, then turned round.
        const quint64 amount = ~(quint64(g.figures.amounts.clampedUnits()) ^ (quint64(1) << 63));
        const quint32 records = ~quint32(std::clamp<qint64>(g.figures.records, 0, 0xFFFFFFFF));
        return {amount, i < m_prefixes.size() ? m_prefixes[i] : 0, records, int(i)};
    }

private:
    mutable std::once_flag m_done;
    // bytePrefix of each group's text, until the order is made.
    mutable std::vector<quint64> m_prefixes;
    mutable std::vector<int> m_order;
};

StatsGroups::StatsGroups(std::vector<StatsGroup> inOrder)
    : m_inOrder(std::make_shared<const std::vector<StatsGroup>>(std::move(inOrder))),
      m_size(m_inOrder->size()) {}

StatsGroups::StatsGroups(std::shared_ptr<const Ranking> ranking)
    : m_ranking(std::move(ranking)), m_size(m_ranking->groups.size()) {}

const StatsGroup& StatsGroups::operator[](size_t at) const {
    if (!m_ranking)
        return (*m_inOrder)[at];
    const Ranking& r = *m_ranking;
    return r.groups[size_t(at < r.top.size() ? r.top[at] : r.order()[at])];
}

StatsFigures StatsGroups::figuresFrom(size_t first) const {
    StatsFigures f;
    if (!m_ranking || first > m_ranking->top.size()) {
        for (size_t i = first; i < m_size; ++i)
            f.add((*this)[i].figures);
        return f;
    }
    // All of them less the top ones before: the rest need no order for it.
    f = m_ranking->all;
    for (size_t i = 0; i < first; ++i)
        f.subtract((*this)[i].figures);
    return f;
}

void StatsGroups::completeOrder() const {
    if (m_ranking)
        m_ranking->order();
}

StatsGroups StatsGroups::ranked(std::vector<StatsGroup> groups, std::vector<quint64> prefixes,
                                std::shared_ptr<const StatsNames> names, int column, int second) {
    auto r = std::make_shared<Ranking>();
    r->groups = std::move(groups);
    r->names = std::move(names);
    r->column = column;
    r->second = second;
    r->rankTop(std::move(prefixes));
    return StatsGroups(std::shared_ptr<const Ranking>(std::move(r)));
}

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
    money.setUnits(negative ? -units : units);
    return money;
}

StatsMoney StatsMoney::fromValue(double yuan) {
    if (std::isnan(yuan))
        return {};
    if (!std::isfinite(yuan) || std::abs(yuan) >= 1e24) {
        StatsMoney m;
        m.setUnits(yuan < 0 ? -kMaxUnits : kMaxUnits);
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
    return qint64(std::clamp(units(), -most, most));
}

double StatsMoney::value() const {
    return double(units()) / 1e6;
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
    return dividedRounded(units(), kUnitsPerCent * __int128(std::max<qint64>(count, 1)));
}

bool customerNormalForm(QByteArrayView t, QByteArray* out) {
    if (plainNormalForm(t))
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
    case StatsGroup::Kind::Outlying:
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
    if (view != StatsView::Time || period != StatsPeriod::Week ||
        (g.kind != StatsGroup::Kind::Value && g.kind != StatsGroup::Kind::Outlying))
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
    case StatsGroup::Kind::Outlying: {
        const QString far = QStringLiteral("交易日期远离其余记录，可能有误；"
                                           "不画在图中，它与其余记录之间的空周期也不列出");
        const QString days = dayRange(g);
        return days.isEmpty() ? far : days + u'\n' + far;
    }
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
    Grouping agents(list, kAgentColumn, -1, false);
    Grouping products(list, kProductColumn, -1, false);
    Grouping statuses(list, kStatusColumn, -1, false);
    Grouping customers(list, kNameColumn, kPhoneColumn, true);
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
    stats.findTradeSpan();

    struct TextView {
        StatsView view;
        Grouping* grouping;
    };
    for (const TextView& t :
         {TextView{StatsView::Agent, &agents}, TextView{StatsView::Product, &products},
          TextView{StatsView::Status, &statuses}}) {
        Grouping& g = *t.grouping;
        stats.m_groups[int(t.view)] =
            StatsGroups::ranked(std::move(g.groups), {}, names, g.column(), -1);
    }

    // Customers: the spellings of one normal form are one customer. A spelling that is its own
    // normal form stands for it; the others join it, or the first of them stands in its place.
    std::vector<StatsGroup>& people = customers.groups;
    std::vector<quint64>& prefixes = customers.prefixes;
    const size_t spellings = people.size();
    struct Moved {
        int spelling;
        QByteArray form; // name, NUL, phone: the normal form
        qsizetype nameSize;
    };
    std::vector<Moved> moved;
    std::vector<bool> moves;
    for (const int odd : customers.oddSpellings) {
        const QByteArrayView name = customers.key(people[size_t(odd)].key, 0);
        const QByteArrayView phone = customers.key(people[size_t(odd)].key, 1);
        QByteArray normalName, normalPhone;
        const bool nameMoves = customerNormalForm(name, &normalName);
        const bool phoneMoves = customerNormalForm(phone, &normalPhone);
        if (!nameMoves && !phoneMoves)
            continue;
        Moved m{odd, nameMoves ? normalName : name.toByteArray(), 0};
        m.nameSize = m.form.size();
        m.form += '\0';
        m.form += phoneMoves ? QByteArrayView(normalPhone) : phone;
        if (m.nameSize == 0 && m.form.size() == 1)
            people[size_t(odd)].kind = StatsGroup::Kind::Empty;
        if (moves.empty())
            moves.resize(spellings);
        moves[size_t(odd)] = true;
        moved.push_back(std::move(m));
    }
    // Each spelling that moves joins the spelling of its normal form where there is one (that
    // stays as it is), or else the first of its form, which stands for the others.
    std::vector<int> root;
    if (!moved.empty()) {
        root.resize(spellings);
        std::iota(root.begin(), root.end(), 0);
    }
    QHash<QByteArray, int> otherForms;
    for (const Moved& m : moved) {
        const QByteArrayView n = QByteArrayView(m.form).first(m.nameSize);
        const QByteArrayView p = QByteArrayView(m.form).sliced(m.nameSize + 1);
        if (const int plain = customers.find(n, p); plain >= 0 && !moves[size_t(plain)]) {
            root[size_t(m.spelling)] = plain;
            continue;
        }
        const auto it = otherForms.constFind(m.form);
        if (it != otherForms.constEnd())
            root[size_t(m.spelling)] = it.value();
        else
            otherForms.insert(m.form, m.spelling);
    }
    if (!root.empty()) {
        // Each customer of several spellings is named by the most frequent one (then the larger
        // amount, then the bytes); the others are added to it and taken out.
        std::vector<std::pair<int, int>> joins; // (customer, spelling joined to it)
        for (const Moved& m : moved) {
            if (root[size_t(m.spelling)] != m.spelling)
                joins.push_back({root[size_t(m.spelling)], m.spelling});
        }
        std::sort(joins.begin(), joins.end());
        std::vector<int> members;
        for (size_t j = 0; j < joins.size();) {
            const int r = joins[j].first;
            members.assign(1, r);
            for (; j < joins.size() && joins[j].first == r; ++j)
                members.push_back(joins[j].second);
            std::sort(members.begin(), members.end(), [&](int a, int b) {
                const StatsFigures& x = people[size_t(a)].figures;
                const StatsFigures& y = people[size_t(b)].figures;
                if (x.records != y.records)
                    return x.records > y.records;
                if (x.amounts != y.amounts)
                    return x.amounts > y.amounts;
                const int ka = people[size_t(a)].key, kb = people[size_t(b)].key;
                if (const int c = compareBytes(customers.key(ka, 0), customers.key(kb, 0)); c != 0)
                    return c < 0;
                return compareBytes(customers.key(ka, 1), customers.key(kb, 1)) < 0;
            });
            StatsGroup joined = people[size_t(r)];
            joined.key = people[size_t(members.front())].key;
            joined.figures = {};
            std::vector<int>& rowsOf = names->spellings[joined.key];
            for (const int m : members) {
                joined.figures.add(people[size_t(m)].figures);
                rowsOf.push_back(people[size_t(m)].key);
                if (m != r)
                    people[size_t(m)].key = -1;
            }
            people[size_t(r)] = joined;
            prefixes[size_t(r)] = bytePrefix(customers.key(joined.key, 0));
        }
        size_t kept = 0;
        for (size_t i = 0; i < spellings; ++i) {
            if (people[i].key < 0)
                continue;
            people[kept] = people[i];
            prefixes[kept] = prefixes[i];
            ++kept;
        }
        people.resize(kept);
        prefixes.resize(kept);
    }
    stats.m_groups[int(StatsView::Customer)] = StatsGroups::ranked(
        std::move(people), std::move(prefixes), names, kNameColumn, kPhoneColumn);
    stats.m_names = std::move(names);
    return stats;
}

void SalesStats::findTradeSpan() {
    if (m_days.empty())
        return;
    // More than ten years without a trade part the dates; the part with the most records (the
    // later of two alike) is the book's own. A part longer than a century (dates strewn on
    // purpose) is cut to the century that holds the most of it.
    constexpr qint64 kLongGapDays = 3653;
    constexpr qint64 kLongestSpanDays = 36525;
    size_t bestFirst = 0, bestLast = 0;
    qint64 bestRecords = -1;
    auto consider = [&](size_t first, size_t last, qint64 records) {
        if (records >= bestRecords) {
            bestFirst = first;
            bestLast = last;
            bestRecords = records;
        }
    };
    size_t first = 0;
    qint64 records = 0;
    for (size_t i = 0; i < m_days.size(); ++i) {
        if (i > first && m_days[i - 1].date.daysTo(m_days[i].date) > kLongGapDays) {
            consider(first, i - 1, records);
            first = i;
            records = 0;
        }
        records += m_days[i].figures.records;
    }
    consider(first, m_days.size() - 1, records);
    if (m_days[bestFirst].date.daysTo(m_days[bestLast].date) > kLongestSpanDays) {
        const size_t from = bestFirst, to = bestLast;
        bestRecords = -1;
        size_t left = from;
        qint64 inside = 0;
        for (size_t right = from; right <= to; ++right) {
            inside += m_days[right].figures.records;
            while (m_days[left].date.daysTo(m_days[right].date) > kLongestSpanDays)
                inside -= m_days[left++].figures.records;
            consider(left, right, inside);
        }
    }
    m_spanFirst = m_days[bestFirst].date;
    m_spanLast = m_days[bestLast].date;
}

StatsTable SalesStats::timeTable(StatsPeriod period) const {
    StatsTable t;
    t.view = StatsView::Time;
    t.period = period;
    t.total = m_total;
    t.names = m_names;
    std::vector<StatsGroup> groups;
    if (!m_days.empty()) {
        // Every period of the book's span, the empty ones as 0: the time axis is time. Periods
        // outside it, far off, are listed as they come, with no empty ones towards them.
        const QDate first = statsPeriodStart(period, m_spanFirst);
        const QDate last = statsPeriodStart(period, m_spanLast);
        std::vector<StatsGroup> before, within, after;
        for (QDate start = first; start <= last; start = statsNextPeriod(period, start)) {
            StatsGroup group;
            group.firstDay = start;
            within.push_back(group);
        }
        size_t at = 0;
        for (const Day& day : m_days) {
            const QDate start = statsPeriodStart(period, day.date);
            std::vector<StatsGroup>* outside =
                start < first ? &before : (start > last ? &after : nullptr);
            if (outside) {
                if (outside->empty() || outside->back().firstDay != start) {
                    StatsGroup group;
                    group.kind = StatsGroup::Kind::Outlying;
                    group.firstDay = start;
                    outside->push_back(group);
                }
                outside->back().figures.add(day.figures);
                continue;
            }
            while (within[at].firstDay != start)
                ++at;
            within[at].figures.add(day.figures);
        }
        groups = std::move(before);
        groups.insert(groups.end(), within.begin(), within.end());
        groups.insert(groups.end(), after.begin(), after.end());
    }
    if (m_noDate.records > 0) {
        StatsGroup unknown;
        unknown.kind = StatsGroup::Kind::NoDate;
        unknown.figures = m_noDate;
        groups.push_back(unknown);
    }
    t.groups = StatsGroups(std::move(groups));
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

void SalesStats::completeOrder() const {
    for (const StatsGroups& groups : m_groups)
        groups.completeOrder();
}

} // namespace qh
