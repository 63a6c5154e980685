#pragma once

#include "import/file_columns.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace qh {

// The step before a file's rows are read, where its titles do not say where every column goes
// (or the seller asked to see it): each column of the file with its first values and the field
// it goes to, or "不导入". A field can be given to one column only; "导入" waits until it is.
class ColumnChoiceDialog : public QDialog {
    Q_OBJECT
public:
    // proposed: the fields the titles name; initial: those the boxes start with.
    ColumnChoiceDialog(const FileHeader& header, const ColumnFields& proposed,
                       const ColumnFields& initial, const QString& shownFile,
                       QWidget* parent = nullptr);

    ColumnFields fields() const;
    bool remember() const;

    // For tests, as the seller would use them.
    QTableWidget* table() const { return m_table; }
    QComboBox* fieldBox(int place) const { return m_boxes[size_t(place)]; }
    // Chooses a field (-1: 不导入) in the box of a column, as picking it from the list does.
    void chooseField(int place, int field);
    QPushButton* importButton() const { return m_import; }
    QCheckBox* rememberBox() const { return m_remember; }
    QLabel* problemLabel() const { return m_problem; }

private:
    void checkChoice();

    FileHeader m_header;
    QTableWidget* m_table = nullptr;
    std::vector<QComboBox*> m_boxes;
    QLabel* m_problem = nullptr;
    QCheckBox* m_remember = nullptr;
    QPushButton* m_import = nullptr;
};

} // namespace qh
