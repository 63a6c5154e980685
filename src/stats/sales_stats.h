#pragma once

#include "list/customer_list_model.h"

#include <QDate>
#include <QString>

#include <atomic>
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

    void add(const StatsMoney& other) { m_units += other.m_units; }
    double value() const;
    // The millionths within the range of 64 bits: for a first, quick order.
    qint64 clampedUnits() const;
    // Rounded to the cent, halves away from zero, as the status bar rounds its totals.
    qint64 cents() const { return dividedRounded(m_units, kUnitsPerCent); }
    // The money shared out over count (> 0), to the cent, halves away from zero.
    qint64 centsPer(qint64 count) const;
    bool operator==(const StatsMoney& other) const { return m_units == other.m_units; }
    auto operator<=>(const StatsMoney& other) const { return m_units <=> other.m_units; }

private:
    static constexpr __int128 kUnitsPerCent = 10000;
    static qint64 dividedRounded(__int128 units, __int128 divisor);
    __int128 m_units = 0;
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
        Other,  // a chart's bar for the groups it does not draw one by one: "其他"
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

// One view's groups, every one of them, in the order the chart draws them: periods in time, the
// empty ones between included, with "日期不明" last; other groups by amount, the largest first.
// The names are made when asked for, as a million customers' names are not all read.
struct StatsTable {
    StatsView view = StatsView::Time;
    StatsPeriod period = StatsPeriod::Month;
    std::vector<StatsGroup> groups;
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

private:
    struct Day {
        QDate date;
        StatsFigures figures;
    };
    StatsTable timeTable(StatsPeriod period) const;

    std::vector<Day> m_days; // ascending
    StatsFigures m_noDate;
    std::vector<StatsGroup> m_groups[kStatsViewCount];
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
