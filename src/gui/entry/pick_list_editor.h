#pragma once

#include "entry/pick_lists.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qh {

class DialogSeam;

// The editor of one pick-list: its names one per line; "保存" tidies them, drops blank and
// repeated lines, writes the file and closes.
class PickListEditor : public QDialog {
    Q_OBJECT
public:
    PickListEditor(const PickList& list, const AppPaths& paths, DialogSeam& dialogs,
                   QWidget* parent = nullptr);

    // Click of "保存".
    void onSaveClicked();

    QLabel* label() const { return m_label; }
    QPlainTextEdit* editBox() const { return m_edit; }
    QPushButton* saveButton() const { return m_save; }

private:
    PickList m_list;
    QString m_file;
    DialogSeam& m_dialogs;
    QLabel* m_label = nullptr;
    QPlainTextEdit* m_edit = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace qh
