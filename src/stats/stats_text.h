#pragma once

#include <QString>

#include <optional>

namespace qh {

// Figures as the statistics show them. Money has the status bar's digits (rounded to the cent as
// the totals there are) with thousands separators: 1,234,567.89. Counts too: 1,000,000.
QString formatStatsMoney(double value);
QString formatStatsCount(qint64 value);
// A share in percent with two decimals ("12.34%"; "<0.01%" for a share too small for them), or
// "—" when there is none.
QString formatStatsShare(std::optional<double> percent);
// The money rounded to the cent, as formatStatsMoney shows it.
double roundedToCent(double value);

// A value axis's labels: whole numbers with separators, decimals only where the step needs them.
QString formatAxisNumber(double value, int decimals);

// Round tick values for an axis over [low, high], always taking in 0: about `ticks` steps of 1, 2,
// 2.5 or 5 times a power of ten. Writes the first and last tick and the step.
void niceAxisRange(double low, double high, int ticks, double* first, double* last, double* step);

} // namespace qh
