#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;

namespace qh {

// The font chooser, in Chinese throughout. It lists the families that can show Chinese, with the
// names reports print in (黑体, 宋体) in place of the faces that stand in for them where the system
// has no font of that name, sizes in points, and a Chinese sample in the face and size chosen,
// bold as titles print. There is no style to choose: a title font is kept as a name and a size.
class ChineseFontDialog : public QDialog {
    Q_OBJECT
public:
    ChineseFontDialog(const QString& family, int pointSize, QWidget* parent = nullptr);

    // The family as reports name it (黑体 for the face that stands in for it).
    QString family() const;
    int pointSize() const;

    QListWidget* familyList() const { return m_families; }
    QLineEdit* sizeEdit() const { return m_size; }
    QListWidget* sizeList() const { return m_sizes; }
    QLabel* sample() const { return m_sample; }

private:
    void updateSample();

    QListWidget* m_families = nullptr;
    QLineEdit* m_size = nullptr;
    QListWidget* m_sizes = nullptr;
    QLabel* m_sample = nullptr;
};

} // namespace qh
