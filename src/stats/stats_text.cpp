#include "stats/stats_text.h"

#include "base/number_text.h"

#include <QLocale>

#include <cmath>

namespace qh {

namespace {

// Puts a comma between each three digits of the whole part of a plain decimal text.
QString withSeparators(const QString& plain) {
    const qsizetype sign = plain.startsWith(u'-') ? 1 : 0;
    qsizetype end = plain.indexOf(u'.');
    if (end < 0)
        end = plain.size();
    QString out = plain;
    for (qsizetype at = end - 3; at > sign; at -= 3)
        out.insert(at, u',');
    return out;
}

} // namespace

QString formatStatsMoney(double value) {
    const QString plain = formatTotalText(value);
    if (plain.contains(u'e') || plain.contains(u'n') || plain.contains(u'i')) {
        // Past what the status bar writes in full; the digits as the locale writes them.
        if (!std::isfinite(value))
            return plain;
        return QLocale(QLocale::Chinese, QLocale::China).toString(value, 'f', 2);
    }
    return withSeparators(plain);
}

QString formatStatsCount(qint64 value) {
    return withSeparators(QString::number(value));
}

QString formatPlainCents(qint64 cents) {
    const quint64 magnitude = cents < 0 ? 0 - quint64(cents) : quint64(cents);
    return QStringLiteral("%1%2.%3")
        .arg(cents < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(int(magnitude % 100), 2, 10, QLatin1Char('0'));
}

QString formatStatsCents(qint64 cents) {
    return withSeparators(formatPlainCents(cents));
}

bool isTinyShare(double percent) {
    // As two decimals would write it: what rounds to 0.00 either way.
    return percent != 0 && std::isfinite(percent) &&
           (std::abs(percent) < 0.005 ||
            QString::number(std::abs(percent), 'f', 2) == QStringLiteral("0.00"));
}

QString formatStatsShare(std::optional<double> percent) {
    if (!percent || !std::isfinite(*percent))
        return QStringLiteral("—");
    if (*percent == 0)
        return QStringLiteral("0.00%");
    // A share too small for two decimals is not none.
    if (isTinyShare(*percent))
        return *percent > 0 ? QStringLiteral("<0.01%") : QStringLiteral(">-0.01%");
    return QString::number(*percent, 'f', 2) + u'%';
}

QString formatAxisNumber(double value, int decimals) {
    if (std::abs(value) < 1e-12)
        value = 0;
    return withSeparators(QString::number(value, 'f', std::max(decimals, 0)));
}

namespace {

// The smallest of 1, 2, 2.5 and 5 times a power of ten that is at least x (> 0).
double niceAtLeast(double x) {
    const double power = std::pow(10.0, std::floor(std::log10(x)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * power >= x * (1 - 1e-12))
            return m * power;
    }
    return 10 * power;
}

} // namespace

void niceAxisRange(double low, double high, int ticks, double* first, double* last, double* step) {
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
    if (!std::isfinite(low) || !std::isfinite(high))
        low = 0, high = 1;
    if (high - low <= 0)
        high = low + 1;
    const double s = niceAtLeast((high - low) / std::max(ticks, 1));
    *step = s;
    *first = std::floor(low / s + 1e-9) * s;
    *last = std::ceil(high / s - 1e-9) * s;
    // A side that reaches less than a step past 0 gets a margin of its own size, not a whole
    // step: a status of -0.33 next to millions does not push the axis to minus a million.
    if (low < 0 && -low < s * (1 - 1e-9))
        *first = -std::min(s, niceAtLeast(-low * 1.05));
    if (high > 0 && high < s * (1 - 1e-9))
        *last = std::min(s, niceAtLeast(high * 1.05));
    if (*last <= *first)
        *last = *first + s;
}

} // namespace qh
