/*
 * Prepares the inputs of a print and records what a painter then draws. The free functions fill a
 * list model with numbered rows and turn columns of a staging grid into print choices. The device
 * reports fixed metrics and hands out one engine, which maps lines and text positions through the
 * painter's current transform and appends them to the device's public vectors. The query methods
 * filter those vectors into copies. Nothing empties the vectors when a painter begins, so several
 * paintings on one device add up.
 */
#pragma once

#include "list/customer_list_model.h"
#include "print/free_print_report.h"
#include "print/staging_grid.h"

#include "export_fixture.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QTransform>

#include <vector>

namespace qh::test {

// A list of n plain rows numbered 1..n, as the main window would show it.
inline void fillPlainList(CustomerListModel& list, int n) {
    std::vector<ListRow> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back(sampleRow(i));
    fillList(list, rows);
}

// Choices as the dialog hands them over on first use, for the given columns of the grid.
inline FreePrintChoices choicesFor(const StagingGrid& grid, const std::vector<int>& columns) {
    FreePrintChoices c;
    for (int col : columns) {
        c.sourceColumns.push_back(col);
        // Row 0 of the grid has to hold the column titles by now. One title is added per source
        // column, so both lists keep the same length and order.
        c.titles << grid.cellText(0, col);
    }
    c.title = QStringLiteral("客户清单");
    c.titleFont = QStringLiteral("黑体,22");
    c.paper = 2;       // A4
    c.orientation = 1; // landscape
    c.rowHeight = QStringLiteral("100");
    c.lineStyle = 1;
    return c;
}

inline std::vector<int> allColumns(const StagingGrid& grid) {
    std::vector<int> all;
    for (int c = 0; c < grid.columnCount(); ++c)
        all.push_back(c);
    return all;
}

// A paint device that draws nothing and keeps what was drawn: lines and texts in device
// coordinates. One device unit is 0.1 mm (254 dpi), so a page painter needs no scale.
class RecordingDevice : public QPaintDevice {
public:
    struct Text {
        QString text;
        QPointF baseline; // the start of its baseline
        double width = 0;
        QFont font;
    };

    RecordingDevice(int width, int height) : m_width(width), m_height(height), m_engine(*this) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }

    std::vector<QLineF> lines;
    std::vector<Text> texts;

    // Texts drawn with that exact string.
    std::vector<Text> textsOf(const QString& s) const {
        std::vector<Text> found;
        for (const Text& t : texts) {
            if (t.text == s)
                found.push_back(t);
        }
        return found;
    }
    std::vector<QLineF> horizontalLines() const {
        std::vector<QLineF> h;
        for (const QLineF& l : lines) {
            // qFuzzyCompare is relative and fails between 0 and a tiny rounding error; adding 1 to
            // both sides lets 0 and 1e-13 count as equal. The x test drops zero-length lines.
            if (qFuzzyCompare(l.y1() + 1, l.y2() + 1) && l.x1() != l.x2())
                h.push_back(l);
        }
        return h;
    }
    std::vector<QLineF> verticalLines() const {
        std::vector<QLineF> v;
        for (const QLineF& l : lines) {
            if (qFuzzyCompare(l.x1() + 1, l.x2() + 1) && l.y1() != l.y2())
                v.push_back(l);
        }
        return v;
    }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return m_width;
        case PdmHeight:
            return m_height;
        case PdmWidthMM:
            // Whole millimetres, rounded down: 2970 units give 297, and so do 2975.
            return m_width / 10;
        case PdmHeightMM:
            return m_height / 10;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 254;
        case PdmNumColors:
            return 256;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine {
    public:
        // AllFeatures makes QPainter leave transforms to the engine, so coordinates arrive
        // untransformed and are mapped here.
        explicit Engine(RecordingDevice& device) : QPaintEngine(AllFeatures), m_device(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        void updateState(const QPaintEngineState& state) override {
            // Other state changes leave the last transform in force.
            if (state.state() & DirtyTransform)
                m_transform = state.transform();
        }
        void drawLines(const QLineF* lines, int count) override {
            for (int i = 0; i < count; ++i)
                m_device.lines.push_back(m_transform.map(lines[i]));
        }
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            // The width is scaled by the horizontal factor alone, 50 under a scale of 2 becoming
            // 100, which presumes an unrotated page. The font is kept as set, unscaled.
            m_device.texts.push_back(
                {item.text(), m_transform.map(p), item.width() * m_transform.m11(), item.font()});
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        // Polygons leave no entry in lines, so edges drawn that way are not found by the line
        // queries.
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}

    private:
        RecordingDevice& m_device;
        QTransform m_transform;
    };

    int m_width;
    int m_height;
    // Mutable because paintEngine() is const yet must return a non-const pointer.
    mutable Engine m_engine;
};

} // namespace qh::test
