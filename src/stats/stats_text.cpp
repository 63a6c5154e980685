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

double roundedToCent(double value) {
    return formatTotalText(value).toDouble();
}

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

QString formatStatsShare(std::optional<double> percent) {
    if (!percent || !std::isfinite(*percent))
        return QStringLiteral("—");
    if (*percent == 0)
        return QStringLiteral("0.00%");
    // A share too small for two decimals is not none.
    if (*percent != 0 && std::abs(*percent) < 0.005)
        return *percent > 0 ? QStringLiteral("<0.01%") : QStringLiteral(">-0.01%");
    return QString::number(*percent, 'f', 2) + u'%';
}

QString formatAxisNumber(double value, int decimals) {
    if (std::abs(value) < 1e-12)
        value = 0;
    return withSeparators(QString::number(value, 'f', std::max(decimals, 0)));
}

void niceAxisRange(double low, double high, int ticks, double* first, double* last, double* step) {
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
    if (!std::isfinite(low) || !std::isfinite(high))
        low = 0, high = 1;
    if (high - low <= 0)
        high = low + 1;
    const double rough = (high - low) / std::max(ticks, 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double s = power * 10;
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * power >= rough) {
            s = m * power;
            break;
        }
    }
    *step = s;
    *first = std::floor(low / s + 1e-9) * s;
    *last = std::ceil(high / s - 1e-9) * s;
    if (*last <= *first)
        *last = *first + s;
}

} // namespace qh
