#include "gui/app/column_widths.h"

#include "base/customer_fields.h"
#include "base/settings.h"

#include <QEvent>
#include <QHeaderView>
#include <QResizeEvent>
#include <QStringList>

namespace qh {

namespace {

constexpr int kFirstColumn = 1; // column 0 is the hidden record id
constexpr int kMaxWidth = 4000;

// The columns that take the room a wide list leaves, first choice first.
const int kSpareTakers[] = {listColumnOf(field::kOrder), listColumnOf(field::kStatus),
                            listColumnOf(field::kRemark)};
const int kLastSpareTaker = listColumnOf(field::kAddress);

} // namespace

ColumnWidthKeeper::ColumnWidthKeeper(QHeaderView* header, QObject* parent)
    : QObject(parent), m_header(header) {
    for (int c = 0; c < header->count(); ++c)
        m_own.push_back(header->sectionSize(c));
    m_user = m_own;
    // A drag resizes a column many times a second; the file is written once it rests.
    m_pending.setSingleShot(true);
    m_pending.setInterval(500);
    connect(&m_pending, &QTimer::timeout, this, [this] { saveNow(); });
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (m_applying || column < kFirstColumn || size_t(column) >= m_user.size())
            return;
        m_user[size_t(column)] = width;
        if (!m_file.isEmpty()) {
            m_changed = true;
            m_pending.start();
        }
        fitToList();
    });
    m_filtered = header;
    header->installEventFilter(this);
}

ColumnWidthKeeper::~ColumnWidthKeeper() {
    saveNow();
}

int ColumnWidthKeeper::userWidth(int column) const {
    return column >= 0 && size_t(column) < m_user.size() ? m_user[size_t(column)] : 0;
}

void ColumnWidthKeeper::restore(const QString& file) {
    m_file = file;
    if (!m_header)
        return;
    const QStringList kept = Settings(file).columnWidths().split(u',');
    // A list of another length belongs to another layout of the list: nothing of it is used.
    if (kept.size() == m_header->count() - kFirstColumn) {
        for (int c = kFirstColumn; c < m_header->count(); ++c) {
            bool ok = false;
            const int w = kept[c - kFirstColumn].trimmed().toInt(&ok);
            if (ok && w >= m_header->minimumSectionSize() && w <= kMaxWidth)
                m_user[size_t(c)] = w;
        }
    }
    fitToList();
}

void ColumnWidthKeeper::saveNow() {
    if (!m_changed || m_file.isEmpty() || !m_header)
        return;
    m_changed = false;
    m_pending.stop();
    QStringList widths;
    for (size_t c = kFirstColumn; c < m_user.size(); ++c)
        widths << QString::number(m_user[c]);
    Settings(m_file).setColumnWidths(widths.join(u','));
}

bool ColumnWidthKeeper::eventFilter(QObject* watched, QEvent* event) {
    // Seen before the header lays out its viewport: the room is the header's new width.
    // (Compared as the object it is: a header being destroyed is no QHeaderView any more.)
    if (event->type() == QEvent::Resize && watched == m_filtered)
        fitToList(static_cast<QResizeEvent*>(event)->size().width());
    return QObject::eventFilter(watched, event);
}

void ColumnWidthKeeper::apply(int column, int width) {
    if (m_header->sectionSize(column) == width)
        return;
    m_applying = true;
    m_header->resizeSection(column, width);
    m_applying = false;
}

void ColumnWidthKeeper::fitToList(int room) {
    if (!m_header)
        return;
    if (room < 0)
        room = m_header->viewport()->width();
    int used = 0;
    for (int c = kFirstColumn; c < m_header->count(); ++c) {
        if (!m_header->isSectionHidden(c))
            used += m_user[size_t(c)];
    }
    const int spare = room - used;
    // Only the columns still at their own width grow: what the user sized stays as sized.
    auto growable = [this](int c) {
        return !m_header->isSectionHidden(c) && m_user[size_t(c)] == m_own[size_t(c)];
    };
    std::vector<int> takers;
    for (const int c : kSpareTakers) {
        if (growable(c))
            takers.push_back(c);
    }
    if (takers.empty() && growable(kLastSpareTaker))
        takers.push_back(kLastSpareTaker);
    int takersWidth = 0;
    for (const int c : takers)
        takersWidth += m_user[size_t(c)];

    int given = 0;
    for (int c = kFirstColumn; c < m_header->count(); ++c) {
        int width = m_user[size_t(c)];
        if (spare > 0 && !takers.empty() &&
            std::find(takers.begin(), takers.end(), c) != takers.end()) {
            // In proportion to their widths; the last one takes what rounding left.
            const int share =
                c == takers.back() ? spare - given : int(qint64(spare) * width / takersWidth);
            given += share;
            width += share;
        }
        apply(c, width);
    }
}

} // namespace qh
