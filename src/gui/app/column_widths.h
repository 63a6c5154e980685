#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QHeaderView;

namespace qh {

// Keeps the widths the user gives the list's visible columns (1..13) in the settings file,
// [list] columnWidths=60,150,…, and gives them back at the next start.
class ColumnWidthKeeper : public QObject {
    Q_OBJECT
public:
    explicit ColumnWidthKeeper(QHeaderView* header, QObject* parent = nullptr);
    ~ColumnWidthKeeper() override;

    // Applies the widths kept in file (a missing or unreadable entry keeps the column's width)
    // and from then on writes changed widths there.
    void restore(const QString& file);
    // Writes a pending change now (before the program ends).
    void saveNow();

private:
    QPointer<QHeaderView> m_header;
    QString m_file;
    QTimer m_pending;
    bool m_applying = false;
    bool m_changed = false;
};

} // namespace qh
