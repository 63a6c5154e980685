#pragma once

#include <QDialog>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace qh {

// The "批量备注" window: one multi-line edit box and "保存". Closing it by its frame (or Esc)
// discards the text; a remark that could not be saved keeps it.
class RemarkWindow : public QDialog {
    Q_OBJECT
public:
    // remark: the text the edit box opens with. onSave gets the edit box's text when "保存" is
    // clicked. The window stays open while the remark is written (setSaving) and closes once it
    // was saved (saved(true)); a remark that failed leaves it open with the text, to try again.
    RemarkWindow(const QString& remark, std::function<void(const QString&)> onSave,
                 QWidget* parent = nullptr);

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSaveClicked();

    QPlainTextEdit* m_edit = nullptr;
    QPushButton* m_save = nullptr;
    std::function<void(const QString&)> m_onSave;
    bool m_saving = false;
};

} // namespace qh
