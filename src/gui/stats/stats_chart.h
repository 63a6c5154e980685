#pragma once

#include "stats/sales_stats.h"

#include <QChartView>
#include <QTimer>

namespace qh {

// The chart of one view's table. The time view draws 金额 per period as bars (as an area once
// there are too many periods for bars of their own) and 记录数 as a line on a second axis; the
// other views draw horizontal bars, the largest on top, tall enough for every name to be read.
// A tooltip on every bar and point gives its exact figures.
class StatsChartView : public QChartView {
    Q_OBJECT
public:
    explicit StatsChartView(QWidget* parent = nullptr);

    void showTable(const StatsTable& table);
    const StatsTable& table() const { return m_table; }

    // The groups the chart draws, in the order of their places on its axis (the time view leaves
    // out "日期不明", which has no place in time).
    const std::vector<int>& drawnGroups() const { return m_drawn; }
    // What the tooltip of the group drawn at that place says.
    QString tooltipText(int place) const;
    // The height the chart needs for its names to be read (0: any), and the same for a table not
    // shown.
    int neededHeight() const { return m_neededHeight; }
    static int neededHeightFor(const StatsTable& table);
    // The time view: whether its amounts are bars, and the places whose period is named on the
    // axis.
    bool drawsBars() const { return m_bars; }
    const std::vector<int>& labelledPlaces() const { return m_labelled; }

    // The chart of a table as a picture for paper or a file, drawn at its own size (not copied off
    // the screen) and scaled into the target: the same picture whatever the window's size.
    static QSize pictureSize(const StatsTable& table);
    // A title, if any, heads the picture.
    static void drawPicture(QPainter& painter, const StatsTable& table, const QRectF& target,
                            const QString& title = {});

    // The chart's fonts: the printing fonts (WenQuanYi where the system has no 黑体).
    static QFont chartFont(int pointSize, bool bold = false);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void buildTimeChart(QChart* chart);
    void buildGroupChart(QChart* chart);
    void hover(int place, bool shown);
    int plotWidthGuess() const;

    StatsTable m_table;
    std::vector<int> m_drawn;
    int m_neededHeight = 0;
    bool m_bars = true;
    std::vector<int> m_labelled;
    int m_builtForWidth = 0;
    QTimer m_relayout;
};

} // namespace qh
