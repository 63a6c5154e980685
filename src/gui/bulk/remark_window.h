#pragma once

#include "bulk/bulk_records.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace qh {

// The "批量备注" window: one multi-line edit box, the line that says how many records the remark
// changes and how many remarks it replaces, the choice between 替换原备注 (the default) and
// 追加到原备注后, and "保存". Closing it by its frame (or Esc) discards the text; a remark that
// could not be saved keeps it.
class RemarkWindow : public QDialog {
    Q_OBJECT
public:
    // What the remark is given to: the selected records, and how many of them hold a remark.
    struct Scope {
        int records = 0;
        int holding = 0;
    };
    // remark: the text the edit box opens with. onSave gets the edit box's text and the chosen
    // mode when "保存" is clicked. The window stays open while the remark is written (setSaving)
    // and closes once it was saved (saved(true)); a remark that failed leaves it open with the
    // text, to try again.
    RemarkWindow(const QString& remark, Scope scope,
                 std::function<void(const QString&, RemarkMode)> onSave, QWidget* parent = nullptr);

    // While the remark is being written: "保存" is off and the window does not close.
    void setSaving(bool saving);
    bool isSaving() const { return m_saving; }
    // The write has ended: closes the window when it was saved, keeps it open otherwise.
    void saved(bool ok);

public Q_SLOTS:
    void reject() override;

    // The edit box's text with every line ending as CR LF, as the form's edit box gives it.
    QString editText() const;

    QPlainTextEdit* editBox() const { return m_edit; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* scopeLabel() const { return m_scope; }
    QRadioButton* replaceButton() const { return m_replace; }
    QRadioButton* appendButton() const { return m_append; }
    RemarkMode mode() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSaveClicked();
    void onModeChanged();

    QPlainTextEdit* m_edit = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_scope = nullptr;
    QRadioButton* m_replace = nullptr;
    QRadioButton* m_append = nullptr;
    QString m_opened;
    Scope m_counts;
    std::function<void(const QString&, RemarkMode)> m_onSave;
    bool m_saving = false;
};

} // namespace qh
