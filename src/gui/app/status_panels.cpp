#include "gui/app/status_panels.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace qh {

namespace {

// Between the two panels, so that a long scope label and the totals never touch.
constexpr int kPanelGap = 8;

} // namespace

PanelWidths fitStatusPanels(int available, int firstNeeds, int secondNeeds, int firstWidth) {
    PanelWidths w;
    available = std::max(0, available);
    w.first = firstWidth;
    if (secondNeeds > available - firstWidth)
        w.first = std::max(firstNeeds, available - secondNeeds);
    w.first = std::clamp(w.first, 0, std::min(firstWidth, available));
    w.second = available - w.first;
    return w;
}

StatusPanels::StatusPanels(QWidget* parent) : QWidget(parent) {
    for (QLabel*& label : m_labels) {
        label = new QLabel(this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setTextFormat(Qt::PlainText);
    }
}

void StatusPanels::setText(int panel, const QString& text) {
    if (panel != 0 && panel != 1)
        return;
    m_texts[panel] = text;
    // The whole text stays reachable however narrow the window is.
    m_labels[panel]->setToolTip(text);
    fit();
}

QString StatusPanels::text(int panel) const {
    return panel == 0 || panel == 1 ? m_texts[panel] : QString();
}

QString StatusPanels::shownText(int panel) const {
    return panel == 0 || panel == 1 ? m_labels[panel]->text() : QString();
}

QRect StatusPanels::panelGeometry(int panel) const {
    return panel == 0 || panel == 1 ? m_labels[panel]->geometry() : QRect();
}

QSize StatusPanels::sizeHint() const {
    // Takes whatever width the status bar gives; asks for none of its own.
    return {0, m_labels[0]->sizeHint().height()};
}

QSize StatusPanels::minimumSizeHint() const {
    return sizeHint();
}

void StatusPanels::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void StatusPanels::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit();
}

int StatusPanels::textWidth(const QString& text) const {
    if (text.isEmpty())
        return 0;
    // To the fraction of a pixel, rounded up: the rounded advance can be short of what the
    // eliding measures, which then cuts a text given just its room. One pixel of slack either
    // side: the last glyph can reach past its box.
    return int(std::ceil(QFontMetricsF(m_labels[0]->font()).horizontalAdvance(text))) + 2;
}

void StatusPanels::fit() {
    const PanelWidths w =
        fitStatusPanels(width() - kPanelGap, textWidth(m_texts[0]), textWidth(m_texts[1]));
    const int h = height();
    m_labels[0]->setGeometry(0, 0, w.first, h);
    m_labels[1]->setGeometry(w.first + kPanelGap, 0, w.second, h);
    for (int p = 0; p < 2; ++p) {
        const QFontMetrics fm(m_labels[p]->font());
        const int room = p == 0 ? w.first : w.second;
        // elidedText keeps a text that fits as it is; the slack above is given back here.
        m_labels[p]->setText(fm.elidedText(m_texts[p], Qt::ElideRight, std::max(0, room - 2)));
    }
}

} // namespace qh
