#include "gui/app/column_widths.h"

#include "base/settings.h"

#include <QHeaderView>
#include <QStringList>

namespace qh {

namespace {

constexpr int kFirstColumn = 1; // column 0 is the hidden record id
constexpr int kMaxWidth = 4000;

} // namespace

ColumnWidthKeeper::ColumnWidthKeeper(QHeaderView* header, QObject* parent)
    : QObject(parent), m_header(header) {
    // A drag resizes a column many times a second; the file is written once it rests.
    m_pending.setSingleShot(true);
    m_pending.setInterval(500);
    connect(&m_pending, &QTimer::timeout, this, [this] { saveNow(); });
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (!m_file.isEmpty() && !m_applying && column >= kFirstColumn) {
            m_changed = true;
            m_pending.start();
        }
    });
}

ColumnWidthKeeper::~ColumnWidthKeeper() {
    saveNow();
}

void ColumnWidthKeeper::restore(const QString& file) {
    m_file = file;
    if (!m_header)
        return;
    const QStringList kept = Settings(file).columnWidths().split(u',');
    // A list of another length belongs to another layout of the list: nothing of it is used.
    if (kept.size() != m_header->count() - kFirstColumn)
        return;
    m_applying = true;
    for (int c = kFirstColumn; c < m_header->count(); ++c) {
        bool ok = false;
        const int w = kept[c - kFirstColumn].trimmed().toInt(&ok);
        if (ok && w >= m_header->minimumSectionSize() && w <= kMaxWidth)
            m_header->resizeSection(c, w);
    }
    m_applying = false;
}

void ColumnWidthKeeper::saveNow() {
    if (!m_changed || m_file.isEmpty() || !m_header)
        return;
    m_changed = false;
    m_pending.stop();
    QStringList widths;
    for (int c = kFirstColumn; c < m_header->count(); ++c)
        widths << QString::number(m_header->sectionSize(c));
    Settings(m_file).setColumnWidths(widths.join(u','));
}

} // namespace qh
