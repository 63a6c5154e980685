#pragma once

#include "stats/sales_stats.h"

#include <QChartView>
#include <QTimer>

namespace qh {

// How a chart is drawn: on the screen or for paper, with "其他" opened or folded.
struct StatsChartOptions {
    // The groups past the top ones are drawn one by one (up to a few hundred).
    bool otherOpen = false;
    // For a page: narrower, so that its texts print at a size that reads, and so fewer bars.
    bool paper = false;
};

// The chart of one view's table. The time view draws 金额 per period as bars (as an area once
// there are too many periods for bars of their own) and 记录数 as a line on a second axis, every
// period in its place in time; the other views draw horizontal bars, the largest on top, tall
// enough for every name to be read: the top groups, with the rest as one bar "其他" where that bar
// leaves the named ones their scale, or else left out with a line that says so. A click on "其他"
// opens it. A tooltip on every bar and point gives its exact figures.
class StatsChartView : public QChartView {
    Q_OBJECT
public:
    explicit StatsChartView(QWidget* parent = nullptr);

    void showTable(const StatsTable& table, const StatsChartOptions& options = {});
    const StatsTable& table() const { return m_table; }
    const StatsChartOptions& options() const { return m_options; }

    // The groups the chart draws, in the order of their places on its axis (the time view leaves
    // out "日期不明" and the far-off periods, which have no place on it); -1 for the bar "其他".
    const std::vector<int>& drawnGroups() const { return m_drawn; }
    // The groups past the drawn ones, and whether the chart folds them (into "其他", or leaving
    // them out with a note).
    int foldedGroups() const { return m_folded; }
    // What the chart says under its title of what it does not draw: "另有 7 个产品未画出…", or
    // for the time view the records without a date or far from the rest.
    QString foldNote() const { return m_note; }
    // What the tooltip of the group drawn at that place says.
    QString tooltipText(int place) const;
    // The height the chart needs for its names to be read (0: any), and the same for a table not
    // shown.
    int neededHeight() const { return m_neededHeight; }
    static int neededHeightFor(const StatsTable& table, const StatsChartOptions& options = {});
    // The value axis (金额) as drawn: its ends.
    std::pair<double, double> amountAxisRange() const { return m_amountRange; }
    // The time view: whether its amounts are bars, and the places whose period is named on the
    // axis.
    bool drawsBars() const { return m_bars; }
    const std::vector<int>& labelledPlaces() const { return m_labelled; }

    // The chart of a table as a picture for paper or a file, drawn at its own size (not copied off
    // the screen) and scaled into the target: the same picture whatever the window's size.
    static QSize pictureSize(const StatsTable& table, const StatsChartOptions& options = {});
    // A title, if any, heads the picture.
    static void drawPicture(QPainter& painter, const StatsTable& table, const QRectF& target,
                            const QString& title = {}, const StatsChartOptions& options = {});

    // The chart's fonts: the printing fonts (WenQuanYi where the system has no 黑体).
    static QFont chartFont(int pointSize, bool bold = false);

Q_SIGNALS:
    // The user clicked the bar "其他".
    void otherClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void buildTimeChart(QChart* chart);
    void buildGroupChart(QChart* chart);
    void hover(int place, bool shown);
    int plotWidthGuess() const;

    StatsTable m_table;
    StatsChartOptions m_options;
    std::vector<int> m_drawn;
    StatsGroup m_other;
    int m_folded = 0;
    QString m_note;
    std::pair<double, double> m_amountRange{0, 1};
    int m_neededHeight = 0;
    bool m_bars = true;
    std::vector<int> m_labelled;
    int m_builtForWidth = 0;
    QTimer m_relayout;
};

} // namespace qh
