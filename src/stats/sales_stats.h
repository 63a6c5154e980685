#pragma once

#include "list/customer_list_model.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace qh {

// The ways the statistics window groups the list, in the order of its tabs.
enum class StatsView { Time, Agent, Product, Status, Customer };
inline constexpr int kStatsViewCount = 5;

// The periods of the time view, from the shortest.
enum class StatsPeriod { Day, Week, Month, Quarter, Year };
inline constexpr int kStatsPeriodCount = 5;

QString statsViewName(StatsView view);       // "按时间" …
QString statsPeriodName(StatsPeriod period); // "日" …
// The caption of the table's first column: "月份", "周（周一至周日）", "客服", "客户" …
QString statsGroupCaption(StatsView view, StatsPeriod period);

// A sum of money, exact: the list's figures are decimal texts, and they are added up as whole
// millionths of a yuan, so that neither the order of the rows nor a binary fraction moves a cent.
// Values past ±10^24 yuan (no seller's) count as that much.
class StatsMoney {
public:
    StatsMoney() = default;
    static StatsMoney fromText(QByteArrayView decimal);
    static StatsMoney fromValue(double yuan);

    void add(const StatsMoney& other) { setUnits(units() + other.units()); }
    void subtract(const StatsMoney& other) { setUnits(units() - other.units()); }
    double value() const;
    // The millionths within the range of 64 bits: for a first, quick order.
    qint64 clampedUnits() const;
    // Rounded to the cent, halves away from zero, as the status bar rounds its totals.
    qint64 cents() const { return dividedRounded(units(), kUnitsPerCent); }
    // The money shared out over count (> 0), to the cent, halves away from zero.
    qint64 centsPer(qint64 count) const;
    bool operator==(const StatsMoney& other) const { return units() == other.units(); }
    auto operator<=>(const StatsMoney& other) const { return units() <=> other.units(); }

private:
    static constexpr __int128 kUnitsPerCent = 10000;
    static qint64 dividedRounded(__int128 units, __int128 divisor);
    __int128 units() const { return __int128(m_high) * (__int128(1) << 64) + __int128(m_low); }
    void setUnits(__int128 units) {
        m_low = quint64(units);
        m_high = qint64(units >> 64);
    }
    // In two halves, so that a group's figures take no more room than their alignment to 8
    // bytes needs: a million customers are a million of them.
    quint64 m_low = 0;
    qint64 m_high = 0;
};

// Count and sums of a set of rows.
struct StatsFigures {
    qint64 records = 0;
    StatsMoney deductions;
    StatsMoney amounts;

    void add(const StatsMoney& deduction, const StatsMoney& amount) {
        ++records;
        deductions.add(deduction);
        amounts.add(amount);
    }
    void add(const StatsFigures& other) {
        records += other.records;
        deductions.add(other.deductions);
        amounts.add(other.amounts);
    }
    void subtract(const StatsFigures& other) {
        records -= other.records;
        deductions.subtract(other.deductions);
        amounts.subtract(other.amounts);
    }
};

// A group's share of the whole's amounts in percent, or nothing when the whole's amounts are 0.
// Negative amounts count as they are, so a share can be negative or above 100.
std::optional<double> amountSharePercent(const StatsFigures& part, const StatsFigures& whole);
// The amounts per record in cents (halves away from zero), or nothing for no records.
std::optional<qint64> averageAmountCents(const StatsFigures& figures);

struct StatsGroup {
    enum class Kind : unsigned char {
        Value,  // a period, an agent, a product, a status or a customer
        Empty,  // the records whose agent, product, status or customer name is empty: "（空）"
        NoDate, // the records without a readable trade date: "日期不明"
        // A period of trade dates far from the rest of the book (a mistyped year, a spreadsheet's
        // day 0): listed under its own name, but neither drawn nor joined to the rest by empty
        // periods.
        Outlying,
        Other, // a chart's bar for the groups it does not draw one by one: "其他"
    };
    Kind kind = Kind::Value;
    // Which group of its view it is, for its name (StatsTable::label); for "其他" the number of
    // groups it holds.
    int key = -1;
    // For periods: the first day of the period.
    QDate firstDay;
    StatsFigures figures;
};

class StatsNames;

// A view's groups in their order, shared by every table made of them rather than copied. A
// million customers are put in order only as far as they are looked at: the top ones when they
// are counted, the rest the first time a group past them is asked for (or by completeOrder(), off
// the window's thread).
class StatsGroups {
public:
    class Iterator;
    StatsGroups() = default;
    // Groups in their order already.
    StatsGroups(std::vector<StatsGroup> inOrder);

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const StatsGroup& operator[](size_t position) const;
    const StatsGroup& front() const { return (*this)[0]; }
    const StatsGroup& back() const { return (*this)[m_size - 1]; }
    Iterator begin() const;
    Iterator end() const;
    // The figures of the groups from that position on, added up (their order is not needed).
    StatsFigures figuresFrom(size_t position) const;
    // Puts every group in its place now, so that no later look waits for it.
    void completeOrder() const;

private:
    friend class SalesStats;
    struct Ranking;
    explicit StatsGroups(std::shared_ptr<const Ranking> ranking);
    // Counted groups (a group's key its first row), ranked with their names' bytePrefix.
    static StatsGroups ranked(std::vector<StatsGroup> groups, std::vector<quint64> prefixes,
                              std::shared_ptr<const StatsNames> names, int column, int second);
    std::shared_ptr<const std::vector<StatsGroup>> m_inOrder;
    std::shared_ptr<const Ranking> m_ranking;
    size_t m_size = 0;
};

class StatsGroups::Iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = StatsGroup;
    using difference_type = std::ptrdiff_t;
    using pointer = const StatsGroup*;
    using reference = const StatsGroup&;

    Iterator() = default;
    Iterator(const StatsGroups* groups, size_t at) : m_groups(groups), m_at(at) {}
    reference operator*() const { return (*m_groups)[m_at]; }
    pointer operator->() const { return &(*m_groups)[m_at]; }
    reference operator[](difference_type n) const {
        return (*m_groups)[size_t(difference_type(m_at) + n)];
    }
    Iterator& operator++() {
        ++m_at;
        return *this;
    }
    Iterator operator++(int) {
        Iterator was = *this;
        ++m_at;
        return was;
    }
    Iterator& operator--() {
        --m_at;
        return *this;
    }
    Iterator operator--(int) {
        Iterator was = *this;
        --m_at;
        return was;
    }
    Iterator& operator+=(difference_type n) {
        m_at = size_t(difference_type(m_at) + n);
        return *this;
    }
    Iterator& operator-=(difference_type n) { return *this += -n; }
    friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
    friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
    friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
        return difference_type(a.m_at) - difference_type(b.m_at);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_at == b.m_at; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.m_at <=> b.m_at; }

private:
    const StatsGroups* m_groups = nullptr;
    size_t m_at = 0;
};

inline StatsGroups::Iterator StatsGroups::begin() const {
    return Iterator(this, 0);
}

inline StatsGroups::Iterator StatsGroups::end() const {
    return Iterator(this, m_size);
}

// One view's groups, every one of them, in the order the chart draws them: periods in time (every
// period of the book's span, the empty ones included, and before or after them the far-off
// periods that have records), "日期不明" last; other groups by amount, the largest first. The
// names are made when asked for, as a million customers' names are not all read.
struct StatsTable {
    StatsView view = StatsView::Time;
    StatsPeriod period = StatsPeriod::Month;
    StatsGroups groups;
    StatsFigures total;
    std::shared_ptr<const StatsNames> names;

    QString label(const StatsGroup& group) const;
    // What a tooltip adds: the days of a week, the spellings a customer was joined from, how many
    // groups "其他" holds.
    QString detail(const StatsGroup& group) const;
    // For a week: its first and last day, "2024-12-30 至 2025-01-05"; empty for other groups.
    QString dayRange(const StatsGroup& group) const;
    // The unit of the view's groups: "个客服", "种产品", "种状态", "个客户".
    QString groupUnit() const;
};

// The list's rows grouped every way the window shows them. Computed once, off the window's
// thread, in one pass over the list's own bytes; the time view's periods are then put together
// from the days, so switching the period costs next to nothing.
class SalesStats {
public:
    // Nothing when cancel was set before the pass ended. The rows stay shared with the list.
    static std::optional<SalesStats> compute(CustomerListSnapshot list,
                                             const std::atomic<bool>* cancel = nullptr);

    StatsTable table(StatsView view, StatsPeriod period = StatsPeriod::Month) const;
    const StatsFigures& total() const { return m_total; }
    // Puts every view's groups in their order now: what the first look at a customer past the top
    // ones would otherwise wait for.
    void completeOrder() const;
    // The days of the book's own span of trade (every readable trade date but those far from it):
    // the time view fills the empty periods within it only.
    QDate firstDay() const { return m_spanFirst; }
    QDate lastDay() const { return m_spanLast; }

private:
    struct Day {
        QDate date;
        StatsFigures figures;
    };
    StatsTable timeTable(StatsPeriod period) const;
    void findTradeSpan();

    std::vector<Day> m_days; // ascending
    QDate m_spanFirst, m_spanLast;
    StatsFigures m_noDate;
    StatsGroups m_groups[kStatsViewCount];
    StatsFigures m_total;
    std::shared_ptr<const StatsNames> m_names;
};

// The trade date a list cell holds: the stored form yyyy-MM-dd of a real day. An empty cell, the
// placeholder 100-01-01 and anything else hold none.
std::optional<QDate> statsTradeDate(QByteArrayView cell);

// A period's label and the first day of the period holding a date; the first day of the period
// after the one that begins on start.
QString statsPeriodLabel(StatsPeriod period, const QDate& date);
QDate statsPeriodStart(StatsPeriod period, const QDate& date);
QDate statsNextPeriod(StatsPeriod period, const QDate& start);

// The form two spellings of one customer share: NFKC (full-width letters and digits as ASCII),
// surrounding spaces dropped. Returns false, leaving out alone, when the text is that already.
bool customerNormalForm(QByteArrayView utf8, QByteArray* out);

} // namespace qh
