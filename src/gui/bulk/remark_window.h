#pragma once

#include <QDialog>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace qh {

// The "批量备注" window: one multi-line edit box and "保存". Closing it by its frame (or Esc)
// discards the text.
class RemarkWindow : public QDialog {
    Q_OBJECT
public:
    // remark: the text the edit box opens with. onSave gets the edit box's text when "保存" is
    // clicked, just before the window closes.
    RemarkWindow(const QString& remark, std::function<void(const QString&)> onSave,
                 QWidget* parent = nullptr);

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
};

} // namespace qh
