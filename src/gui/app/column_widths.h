#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <vector>

class QHeaderView;

namespace qh {

// Keeps the widths the user gives the list's visible columns (1..13) in the settings file,
// [list] columnWidths=60,150,…, and gives them back at the next start.
//
// A list wider than its columns (a maximised window) gives the spare width to its last columns,
// 单号, 状态 and 备注, so that long order numbers are no longer cut; to 通讯地址 when the user
// has sized all three. A column the user has sized keeps that width; the widths kept are the
// user's, never the ones grown into spare room.
class ColumnWidthKeeper : public QObject {
    Q_OBJECT
public:
    // The header's column widths when this is made are the columns' own.
    explicit ColumnWidthKeeper(QHeaderView* header, QObject* parent = nullptr);
    ~ColumnWidthKeeper() override;

    // Applies the widths kept in file (a missing or unreadable entry keeps the column's width)
    // and from then on writes changed widths there.
    void restore(const QString& file);
    // Writes a pending change now (before the program ends).
    void saveNow();

    // The width of the column as the user left it (or its own), whatever room it was given.
    int userWidth(int column) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shares out the room the columns leave in a list of that width (-1: the list as it is).
    void fitToList(int room = -1);
    void apply(int column, int width);

    QPointer<QHeaderView> m_header;
    QObject* m_filtered = nullptr;
    QString m_file;
    QTimer m_pending;
    bool m_applying = false;
    bool m_changed = false;
    std::vector<int> m_own;  // the columns' own widths
    std::vector<int> m_user; // the widths the user gave (or the own ones)
};

} // namespace qh
