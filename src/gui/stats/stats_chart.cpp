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
    axis->setTickCount(int(std::round((last - first) / step)) + 1);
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

void StatsChartView::showTable(const StatsTable& table) {
    m_table = table;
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
    for (size_t i = 0; i < m_table.groups.size(); ++i) {
        if (m_table.groups[i].kind != StatsGroup::Kind::NoDate)
            m_drawn.push_back(int(i));
    }
    const int n = int(m_drawn.size());
    m_neededHeight = 0;
    const int plot = plotWidthGuess();
    m_bars = n == 0 || double(plot) / n >= kMinBarPixels * 1.6;

    double low = 0, high = 0, most = 0;
    for (const int g : m_drawn) {
        const StatsFigures& f = m_table.groups[size_t(g)].figures;
        low = std::min(low, f.amounts);
        high = std::max(high, f.amounts);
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
    for (const int g : m_drawn) {
        drawn.push_back(&m_table.groups[size_t(g)]);
        widest = std::max(widest, metrics.horizontalAdvance(drawn.back()->label));
    }
    const int fit = std::max(1, plot / std::max(widest + 24, 1));
    m_labelled = labelPlaces(drawn, m_table.period, fit);
    for (const int i : m_labelled)
        x->append(drawn[size_t(i)]->label, i);
    chart->addAxis(x, Qt::AlignBottom);

    QValueAxis* amounts = valueAxis(low, high, QStringLiteral("元"), font);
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
            *set << m_table.groups[size_t(g)].figures.amounts;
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
            upper->append(i, m_table.groups[size_t(m_drawn[size_t(i)])].figures.amounts);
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
    // "日期不明" has no place in time: the chart says what it leaves out.
    for (const StatsGroup& g : m_table.groups) {
        if (g.kind == StatsGroup::Kind::NoDate) {
            chart->setTitleFont(font);
            chart->setTitle(
                QStringLiteral("另有日期不明的 %1 个记录（金额 %2 元）不在图中")
                    .arg(formatStatsCount(g.figures.records), formatStatsMoney(g.figures.amounts)));
        }
    }
}

namespace {

// The groups a group chart draws. The customers are the top ones themselves: next to a million
// others' sum they would not show. The table keeps "其他" for them; the other views draw it.
std::vector<int> drawnGroupsOf(const StatsTable& table) {
    std::vector<int> shown;
    for (size_t i = 0; i < table.groups.size(); ++i) {
        if (!(table.view == StatsView::Customer && table.groups[i].kind == StatsGroup::Kind::Other))
            shown.push_back(int(i));
    }
    return shown;
}

} // namespace

int StatsChartView::neededHeightFor(const StatsTable& table) {
    if (table.view == StatsView::Time)
        return 0;
    return int(drawnGroupsOf(table).size()) * kGroupRowPixels + 70;
}

void StatsChartView::buildGroupChart(QChart* chart) {
    const QFont font = chartFont(9);
    const std::vector<int> shown = drawnGroupsOf(m_table);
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
        const StatsGroup& g = m_table.groups[size_t(shown[size_t(k)])];
        m_drawn.push_back(shown[size_t(k)]);
        QString name = axisName(g.label);
        // The axis takes every name once: a name cut to the same text as another's stays apart.
        while (names.contains(name))
            name += QChar(0x200B);
        names << name;
        *set << g.figures.amounts;
        low = std::min(low, g.figures.amounts);
        high = std::max(high, g.figures.amounts);
    }
    m_neededHeight = neededHeightFor(m_table);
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
    // Over a chart taller than the window the amounts are read at the top, where it opens.
    chart->addAxis(amounts, n > 12 ? Qt::AlignTop : Qt::AlignBottom);
    series->attachAxis(amounts);
    chart->legend()->hide();
    connect(set, &QBarSet::hovered, this, [this](bool shown, int i) { hover(i, shown); });
}

QSize StatsChartView::pictureSize(const StatsTable& table) {
    // Texts keep their size next to the bars at this width, whatever the paper.
    constexpr int kWidth = 1000;
    return {kWidth, table.view == StatsView::Time ? 540 : std::max(360, neededHeightFor(table))};
}

void StatsChartView::drawPicture(QPainter& painter, const StatsTable& table, const QRectF& target,
                                 const QString& title) {
    StatsChartView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(pictureSize(table));
    view.show();
    view.showTable(table);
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
    return StatsTableModel::describe(m_table.groups[size_t(m_drawn[size_t(place)])], m_table.total);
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
