#pragma once

#include "list/customer_list_model.h"

#include <QDate>
#include <QString>

#include <atomic>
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
// The caption of the table's first column: "月份", "客服", "客户" …
QString statsGroupCaption(StatsView view, StatsPeriod period);

// Count and sums of a set of rows, the sums added in list order.
struct StatsFigures {
    qint64 records = 0;
    double deductions = 0;
    double amounts = 0;

    void add(double deduction, double amount) {
        ++records;
        deductions += deduction;
        amounts += amount;
    }
    void add(const StatsFigures& other) {
        records += other.records;
        deductions += other.deductions;
        amounts += other.amounts;
    }
};

// A group's share of the whole's amounts in percent, or nothing when the whole's amounts are 0.
// Negative amounts count as they are, so a share can be negative or above 100.
std::optional<double> amountSharePercent(const StatsFigures& part, const StatsFigures& whole);
// The amounts per record, or nothing for no records.
std::optional<double> averageAmount(const StatsFigures& figures);

struct StatsGroup {
    enum class Kind : unsigned char {
        Value,  // a period, an agent, a product, a status or a customer
        Empty,  // the records whose agent, product, status or customer name is empty: "（空）"
        NoDate, // the records without a readable trade date: "日期不明"
        Other,  // the groups past the top ones, folded: "其他"
    };
    Kind kind = Kind::Value;
    QString label;
    // What a tooltip adds: the days of a week, how many groups "其他" holds.
    QString detail;
    // For "其他": how many groups it holds.
    int foldedGroups = 0;
    // For periods: the first day of the period.
    QDate firstDay;
    StatsFigures figures;
};

// One view's groups, in the order the chart shows them (periods in time with "日期不明" last;
// other groups by amount, the largest first, with "其他" last), and the whole list's figures.
struct StatsTable {
    StatsView view = StatsView::Time;
    StatsPeriod period = StatsPeriod::Month;
    std::vector<StatsGroup> groups;
    StatsFigures total;
};

// The list's rows grouped every way the window shows them. Computed once, off the window's
// thread, in one pass over the list's own bytes; the time view's periods are then put together
// from the days, so switching the period costs next to nothing.
class SalesStats {
public:
    // Agents, products and statuses past the top 15 by amount are folded into "其他"; customers
    // past the top 50. A single group past them stays itself rather than become "其他".
    static constexpr int kTopGroups = 15;
    static constexpr int kTopCustomers = 50;

    // Nothing when cancel was set before the pass ended.
    static std::optional<SalesStats> compute(const CustomerListSnapshot& list,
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
};

// The trade date a list cell holds: the stored form yyyy-MM-dd of a real day. An empty cell, the
// placeholder 100-01-01 and anything else hold none.
std::optional<QDate> statsTradeDate(QByteArrayView cell);

// A period's label and the first day of the period holding a date.
QString statsPeriodLabel(StatsPeriod period, const QDate& date);
QDate statsPeriodStart(StatsPeriod period, const QDate& date);

} // namespace qh
