#pragma once

#include <QString>

#include <optional>

namespace qh {

// Figures as the statistics show them. Money has the status bar's digits (rounded to the cent as
// the totals there are) with thousands separators: 1,234,567.89. Counts too: 1,000,000.
QString formatStatsMoney(double value);
QString formatStatsCount(qint64 value);
// Money counted in cents, with separators ("1,234.50") and as files hold it ("1234.50").
QString formatStatsCents(qint64 cents);
QString formatPlainCents(qint64 cents);
// A share in percent with two decimals ("12.34%"), or "—" when there is none. The one rule for
// every place a share is written: a share that two decimals would show as 0.00 but is not 0 is
// "<0.01%" (">-0.01%" below 0), never "0.00%" or "-0.00%".
QString formatStatsShare(std::optional<double> percent);
// Whether the share is one that rule writes as "<0.01%" or ">-0.01%".
bool isTinyShare(double percent);

// A value axis's labels: whole numbers with separators, decimals only where the step needs them.
QString formatAxisNumber(double value, int decimals);

// An axis over [low, high], always taking in 0, with round ticks from 0: about `ticks` steps of
// 1, 2, 2.5 or 5 times a power of ten. Writes the axis's ends and the step. An end is a tick,
// unless its side reaches less than a step past 0: then the end is a small round margin beyond
// the value.
void niceAxisRange(double low, double high, int ticks, double* first, double* last, double* step);

} // namespace qh
