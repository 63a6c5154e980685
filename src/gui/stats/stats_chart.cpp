#include "gui/stats/stats_chart.h"

#include "gui/stats/stats_table_model.h"
#include "print/report_layout.h"
#include "stats/stats_text.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QHorizontalBarSeries>
#include <QLegend>
#include <QLineSeries>
#include <QToolTip>
#include <QValueAxis>

#include <cmath>

namespace qh {

namespace {

// Bars narrower than this many pixels vanish: the amounts are then drawn as an area.
constexpr double kMinBarPixels = 2.5;
// Names on the axis of the group charts are cut after this many characters (the tooltip and the
// table have them whole).
constexpr int kAxisNameCharacters = 18;
// Qt cuts a name to "…" once its row is lower than about twice the text.
constexpr int kGroupRowPixels = 30;
// Bars thicker than this look like blocks, not bars.
constexpr double kMaxBarPixels = 48;
// How many groups a chart names one by one: the top ones, on the screen and on paper, and with
// "其他" opened.
constexpr int kScreenBars = 15;
constexpr int kScreenCustomerBars = 50;
constexpr int kPaperBars = 25;
constexpr int kOpenBars = 300;
// The chart's width in pixels, for a file and for paper: on paper the picture is scaled to the
// page's width, and at this width its 9-point texts print at 8.5 points on A4.
constexpr int kPictureWidth = 1000;
constexpr int kPaperWidth = 720;

const QColor kAmountColour(0x2f, 0x7e, 0xd8);
const QColor kRecordsColour(0xe6, 0x7e, 0x22);

int decimalsFor(double step) {
    int d = 0;
    while (d < 6 &&
           std::abs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-9)
        ++d;
    return d;
}

// A value axis over the values, round ticks, labels with separators and the unit. Counts have
// whole ticks.
QValueAxis* valueAxis(double low, double high, const QString& unit, const QFont& font,
                      bool whole = false) {
    double first = 0, last = 1, step = 1;
    niceAxisRange(low, high, 5, &first, &last, &step);
    if (whole && step < 1) {
        step = 1;
        last = std::max(1.0, std::ceil(last));
        first = std::floor(first);
    }
    auto* axis = new QValueAxis;
    axis->setRange(first, last);
    // Ticks from 0 on, so that an end which is a margin and not a tick keeps them round.
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    const int decimals = decimalsFor(step);
    axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimals) +
                         (unit.isEmpty() ? QString() : u' ' + unit));
    axis->setLabelsFont(font);
    return axis;
}

// The month a period begins, or the month whose first day it holds, as year * 12 + month - 1;
// -1 when it holds no first of a month (most days and weeks).
int monthOf(StatsPeriod period, const QDate& first) {
    switch (period) {
    case StatsPeriod::Day:
        return first.day() == 1 ? first.year() * 12 + first.month() - 1 : -1;
    case StatsPeriod::Week: {
        // A week counts for the month that holds its Thursday, as its number counts for the year
        // that does: the first week of a year is the one labelled at the year's start.
        const QDate thursday = first.addDays(3);
        return thursday.day() <= 7 ? thursday.year() * 12 + thursday.month() - 1 : -1;
    }
    default:
        return first.year() * 12 + first.month() - 1;
    }
}

// Which places of the time axis get their label: all when they fit; otherwise those where a
// month, a quarter, a year … begins, as many as fit.
std::vector<int> labelPlaces(const std::vector<const StatsGroup*>& drawn, StatsPeriod period,
                             int fit) {
    const int n = int(drawn.size());
    std::vector<int> places;
    if (n <= fit) {
        for (int i = 0; i < n; ++i)
            places.push_back(i);
        return places;
    }
    std::vector<int> months(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        months[size_t(i)] = monthOf(period, drawn[size_t(i)]->firstDay);
    for (const int every : {1, 2, 3, 6, 12, 24, 60, 120, 240, 600, 1200}) {
        places.clear();
        for (int i = 0; i < n; ++i) {
            if (months[size_t(i)] >= 0 && months[size_t(i)] % every == 0)
                places.push_back(i);
        }
        if (!places.empty() && int(places.size()) <= fit)
            return places;
    }
    // Periods that start no month: every so many of them.
    places.clear();
    const int stride = (n + fit - 1) / fit;
    for (int i = 0; i < n; i += stride)
        places.push_back(i);
    return places;
}

// The share of its slot a bar takes: most of it, but never thicker than kMaxBarPixels.
double barWidthFor(double slotPixels) {
    return slotPixels <= 0 ? 0.7 : std::clamp(kMaxBarPixels / slotPixels, 0.2, 0.7);
}

QString axisName(const QString& label) {
    if (label.size() <= kAxisNameCharacters)
        return label;
    return label.left(kAxisNameCharacters - 1) + u'…';
}

} // namespace

QFont StatsChartView::chartFont(int pointSize, bool bold) {
    installReportFontSubstitutes();
    QFont f(QStringLiteral("黑体"));
    f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

StatsChartView::StatsChartView(QWidget* parent) : QChartView(parent) {
    setRenderHint(QPainter::Antialiasing);
    setChart(new QChart);
    m_relayout.setSingleShot(true);
    m_relayout.setInterval(120);
    connect(&m_relayout, &QTimer::timeout, this, [this] {
        if (m_table.view == StatsView::Time && plotWidthGuess() != m_builtForWidth)
            rebuild();
    });
}

void StatsChartView::showTable(const StatsTable& table, const StatsChartOptions& options) {
    m_table = table;
    m_options = options;
    rebuild();
}

int StatsChartView::plotWidthGuess() const {
    // The two value axes and the margins take about this much of the view's width.
    const int w = width() > 300 ? width() : 960;
    return std::max(200, w - 190);
}

void StatsChartView::resizeEvent(QResizeEvent* event) {
    QChartView::resizeEvent(event);
    // The time axis labels as many periods as its width holds.
    if (m_table.view == StatsView::Time)
        m_relayout.start();
}

void StatsChartView::rebuild() {
    auto* chart = new QChart;
    chart->setLocalizeNumbers(true);
    chart->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    chart->setMargins(QMargins(6, 6, 6, 6));
    chart->legend()->setFont(chartFont(9));
    chart->setAnimationOptions(QChart::NoAnimation);
    m_drawn.clear();
    m_folded = 0;
    m_note.clear();
    if (m_table.view == StatsView::Time)
        buildTimeChart(chart);
    else
        buildGroupChart(chart);
    if (m_drawn.empty()) {
        chart->setTitleFont(chartFont(10));
        chart->setTitle(QStringLiteral("列表中没有可统计的记录"));
    }
    m_builtForWidth = plotWidthGuess();
    QChart* old = this->chart();
    setChart(chart);
    delete old;
}

void StatsChartView::buildTimeChart(QChart* chart) {
    const QFont font = chartFont(9);
    // Periods without a date, or far from the book's span, have no place on its axis.
    for (size_t i = 0; i < m_table.groups.size(); ++i) {
        if (m_table.groups[i].kind == StatsGroup::Kind::Value)
            m_drawn.push_back(int(i));
    }
    const int n = int(m_drawn.size());
    m_neededHeight = 0;
    const int plot = plotWidthGuess();
    m_bars = n == 0 || double(plot) / n >= kMinBarPixels * 1.6;

    double low = 0, high = 0, most = 0;
    for (const int g : m_drawn) {
        const StatsFigures& f = m_table.groups[size_t(g)].figures;
        low = std::min(low, f.amounts.value());
        high = std::max(high, f.amounts.value());
        most = std::max(most, double(f.records));
    }

    auto* x = new QCategoryAxis;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x->setRange(-0.5, std::max(n, 1) - 0.5);
    x->setStartValue(-0.5);
    x->setGridLineVisible(false);
    x->setLabelsFont(font);
    int widest = 0;
    const QFontMetrics metrics(font);
    std::vector<const StatsGroup*> drawn;
    // Labels of one period are all about as wide: the first, the last and a few between say it.
    for (const int g : m_drawn)
        drawn.push_back(&m_table.groups[size_t(g)]);
    for (size_t i = 0; i < drawn.size(); i += std::max<size_t>(1, drawn.size() / 16))
        widest = std::max(widest, metrics.horizontalAdvance(m_table.label(*drawn[i])));
    if (!drawn.empty())
        widest = std::max(widest, metrics.horizontalAdvance(m_table.label(*drawn.back())));
    const int fit = std::max(1, plot / std::max(widest + 24, 1));
    m_labelled = labelPlaces(drawn, m_table.period, fit);
    for (const int i : m_labelled)
        x->append(m_table.label(*drawn[size_t(i)]), i);
    chart->addAxis(x, Qt::AlignBottom);

    QValueAxis* amounts = valueAxis(low, high, QStringLiteral("元"), font);
    m_amountRange = {amounts->min(), amounts->max()};
    amounts->setTitleText(QStringLiteral("金额合计"));
    amounts->setTitleFont(font);
    chart->addAxis(amounts, Qt::AlignLeft);
    // Room above the highest point, which would sit on the edge.
    QValueAxis* records = valueAxis(0, most * 1.08, QStringLiteral("个"), font, true);
    records->setTitleText(QStringLiteral("记录数"));
    records->setTitleFont(font);
    records->setGridLineVisible(false);
    chart->addAxis(records, Qt::AlignRight);

    if (m_bars) {
        auto* set = new QBarSet(QStringLiteral("金额"));
        set->setColor(kAmountColour);
        set->setBorderColor(kAmountColour);
        for (const int g : m_drawn)
            *set << m_table.groups[size_t(g)].figures.amounts.value();
        auto* series = new QBarSeries;
        series->append(set);
        series->setBarWidth(barWidthFor(double(plot) / std::max(n, 1)));
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(amounts);
        connect(set, &QBarSet::hovered, this, [this](bool shown, int i) { hover(i, shown); });
    } else {
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        for (int i = 0; i < n; ++i) {
            upper->append(i, m_table.groups[size_t(m_drawn[size_t(i)])].figures.amounts.value());
            lower->append(i, 0);
        }
        auto* area = new QAreaSeries(upper, lower);
        area->setName(QStringLiteral("金额"));
        area->setColor(kAmountColour);
        area->setBorderColor(kAmountColour);
        chart->addSeries(area);
        area->attachAxis(x);
        area->attachAxis(amounts);
        connect(area, &QAreaSeries::hovered, this,
                [this](const QPointF& p, bool shown) { hover(int(std::lround(p.x())), shown); });
    }

    auto* line = new QLineSeries;
    line->setName(QStringLiteral("记录数"));
    // Over an area of many periods the line is thin and lets the area show through.
    QColor lineColour = kRecordsColour;
    if (!m_bars)
        lineColour.setAlpha(170);
    QPen pen(lineColour);
    pen.setWidthF(m_bars ? 2.0 : 1.0);
    line->setPen(pen);
    line->setPointsVisible(m_bars && n <= 80);
    for (int i = 0; i < n; ++i)
        line->append(i, double(m_table.groups[size_t(m_drawn[size_t(i)])].figures.records));
    chart->addSeries(line);
    line->attachAxis(x);
    line->attachAxis(records);
    connect(line, &QLineSeries::hovered, this,
            [this](const QPointF& p, bool shown) { hover(int(std::lround(p.x())), shown); });
    chart->legend()->setAlignment(Qt::AlignTop);
    // The chart says what it leaves out.
    StatsFigures outlying, noDate;
    QString firstOutlying;
    for (const StatsGroup& g : m_table.groups) {
        if (g.kind == StatsGroup::Kind::NoDate)
            noDate.add(g.figures);
        if (g.kind == StatsGroup::Kind::Outlying) {
            if (firstOutlying.isEmpty())
                firstOutlying = m_table.label(g);
            outlying.add(g.figures);
        }
    }
    QStringList left;
    if (outlying.records > 0)
        left << QStringLiteral("日期远离其余记录的 %1 个记录（%2%3，金额 %4 元）")
                    .arg(formatStatsCount(outlying.records), firstOutlying,
                         outlying.records > 1 ? QStringLiteral(" 等") : QString(),
                         formatStatsCents(outlying.amounts.cents()));
    if (noDate.records > 0)
        left << QStringLiteral("日期不明的 %1 个记录（金额 %2 元）")
                    .arg(formatStatsCount(noDate.records),
                         formatStatsCents(noDate.amounts.cents()));
    if (!left.isEmpty()) {
        m_note = QStringLiteral("另有") + left.join(QStringLiteral("、")) +
                 QStringLiteral("不在图中，见下表");
        chart->setTitleFont(font);
        chart->setTitle(m_note);
    }
}

namespace {

// What a group chart draws: the top groups, then either "其他" for the rest or nothing and a
// note. "其他" is drawn only where its bar stays within the named ones' scale: a tail larger than
// the largest group would leave the named bars a sliver of the width.
struct ChartFold {
    std::vector<int> drawn;
    bool otherBar = false;
    StatsGroup other;
    int folded = 0;
    QString note;
};

ChartFold chartFold(const StatsTable& table, const StatsChartOptions& options) {
    ChartFold f;
    const int n = int(table.groups.size());
    int limit = options.otherOpen ? kOpenBars
                : options.paper
                    ? kPaperBars
                    : (table.view == StatsView::Customer ? kScreenCustomerBars : kScreenBars);
    if (n <= limit + 1)
        limit = n;
    double low = 0, high = 0;
    for (int i = 0; i < limit; ++i) {
        f.drawn.push_back(i);
        low = std::min(low, table.groups[size_t(i)].figures.amounts.value());
        high = std::max(high, table.groups[size_t(i)].figures.amounts.value());
    }
    f.folded = n - limit;
    if (f.folded == 0)
        return f;
    f.other.kind = StatsGroup::Kind::Other;
    f.other.key = f.folded;
    f.other.figures = table.groups.figuresFrom(size_t(limit));
    const double rest = f.other.figures.amounts.value();
    f.otherBar =
        !options.otherOpen && table.view != StatsView::Customer && rest >= low && rest <= high;
    if (f.otherBar) {
        f.drawn.push_back(-1);
        if (!options.paper)
            f.note = QStringLiteral("“其他”是其余 %1 %2的合计，点击它逐个画出")
                         .arg(f.folded)
                         .arg(table.groupUnit());
    } else {
        f.note = QStringLiteral("另有 %1 %2未画出（金额合计 %3 元），见下表")
                     .arg(formatStatsCount(f.folded), table.groupUnit(),
                          formatStatsCents(f.other.figures.amounts.cents()));
    }
    return f;
}

} // namespace

int StatsChartView::neededHeightFor(const StatsTable& table, const StatsChartOptions& options) {
    if (table.view == StatsView::Time)
        return 0;
    const ChartFold fold = chartFold(table, options);
    return int(fold.drawn.size()) * kGroupRowPixels + 70 + (fold.note.isEmpty() ? 0 : 24);
}

void StatsChartView::buildGroupChart(QChart* chart) {
    const QFont font = chartFont(9);
    const ChartFold fold = chartFold(m_table, m_options);
    const std::vector<int>& shown = fold.drawn;
    m_other = fold.other;
    m_folded = fold.folded;
    m_note = fold.note;
    const int n = int(shown.size());
    m_bars = true;
    m_labelled.clear();
    // The largest on top: a horizontal chart counts its categories from the bottom.
    QStringList names;
    auto* set = new QBarSet(QStringLiteral("金额"));
    set->setColor(kAmountColour);
    set->setBorderColor(kAmountColour);
    double low = 0, high = 0;
    for (int k = n - 1; k >= 0; --k) {
        const int at = shown[size_t(k)];
        const StatsGroup& g = at < 0 ? m_other : m_table.groups[size_t(at)];
        m_drawn.push_back(at);
        QString name = axisName(m_table.label(g));
        // The axis takes every name once: a name cut to the same text as another's stays apart.
        while (names.contains(name))
            name += QChar(0x200B);
        names << name;
        *set << g.figures.amounts.value();
        low = std::min(low, g.figures.amounts.value());
        high = std::max(high, g.figures.amounts.value());
    }
    m_neededHeight = neededHeightFor(m_table, m_options);
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    const int tall = std::max(m_neededHeight, height() > 100 ? height() : 400);
    series->setBarWidth(barWidthFor(double(tall - 70) / std::max(n, 1)));
    chart->addSeries(series);
    auto* categories = new QBarCategoryAxis;
    categories->append(names);
    categories->setLabelsFont(font);
    categories->setGridLineVisible(false);
    chart->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);
    QValueAxis* amounts = valueAxis(low, high, QStringLiteral("元"), font);
    m_amountRange = {amounts->min(), amounts->max()};
    // Over a chart taller than the window the amounts are read at the top, where it opens.
    chart->addAxis(amounts, n > 12 ? Qt::AlignTop : Qt::AlignBottom);
    series->attachAxis(amounts);
    chart->legend()->hide();
    if (!m_note.isEmpty() && n > 0) {
        chart->setTitleFont(font);
        chart->setTitle(m_note);
    }
    connect(set, &QBarSet::hovered, this, [this](bool shown, int i) { hover(i, shown); });
    connect(set, &QBarSet::clicked, this, [this](int i) {
        if (i >= 0 && i < int(m_drawn.size()) && m_drawn[size_t(i)] < 0)
            Q_EMIT otherClicked();
    });
}

QSize StatsChartView::pictureSize(const StatsTable& table, const StatsChartOptions& options) {
    // Texts keep their size next to the bars at this width, whatever the window's.
    const int width = options.paper ? kPaperWidth : kPictureWidth;
    return {width,
            table.view == StatsView::Time ? 540 : std::max(360, neededHeightFor(table, options))};
}

void StatsChartView::drawPicture(QPainter& painter, const StatsTable& table, const QRectF& target,
                                 const QString& title, const StatsChartOptions& options) {
    StatsChartView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(pictureSize(table, options));
    view.show();
    view.showTable(table, options);
    if (!title.isEmpty()) {
        // Titles are rich text: what the user typed into the search is shown as typed.
        const QString note = view.chart()->title();
        QString heading = QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped());
        if (!note.isEmpty())
            heading += QStringLiteral("<br>") + note.toHtmlEscaped();
        view.chart()->setTitleFont(chartFont(11));
        view.chart()->setTitle(heading);
    }
    // The chart lays itself out in posted events.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    view.render(&painter, target, view.viewport()->rect(), Qt::KeepAspectRatio);
}

QString StatsChartView::tooltipText(int place) const {
    if (place < 0 || place >= int(m_drawn.size()))
        return {};
    const int at = m_drawn[size_t(place)];
    return StatsTableModel::describe(m_table, at < 0 ? m_other : m_table.groups[size_t(at)]);
}

void StatsChartView::hover(int place, bool shown) {
    if (!shown) {
        QToolTip::hideText();
        return;
    }
    const QString text = tooltipText(place);
    if (!text.isEmpty())
        QToolTip::showText(QCursor::pos(), text, this);
}

} // namespace qh
