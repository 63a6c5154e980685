#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace qh {

struct PanelWidths {
    int first = 0;
    int second = 0;
};

// Shares the status bar's width between its two panels. Panel 0 ends at firstWidth as long as
// panel 1's text fits beside it; otherwise panel 0 gives up the room its own text does not need.
// Whatever still does not fit is cut.
PanelWidths fitStatusPanels(int available, int firstNeeds, int secondNeeds, int firstWidth = 500);

// The two text panels of the main window's status bar: the scope label and the progress or
// totals. A text that does not fit ends in "…" and carries the whole text as tooltip.
class StatusPanels : public QWidget {
    Q_OBJECT
public:
    explicit StatusPanels(QWidget* parent = nullptr);

    void setText(int panel, const QString& text);
    // The whole text, and the text as it is drawn.
    QString text(int panel) const;
    QString shownText(int panel) const;
    QRect panelGeometry(int panel) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    int textWidth(const QString& text) const;

    QLabel* m_labels[2] = {nullptr, nullptr};
    QString m_texts[2];
};

} // namespace qh
