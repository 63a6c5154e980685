#include "gui/bulk/remark_window.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

namespace qh {

RemarkWindow::RemarkWindow(const QString& remark, std::function<void(const QString&)> onSave,
                           QWidget* parent)
    : QDialog(parent), m_onSave(std::move(onSave)) {
    setWindowTitle(QStringLiteral("批量备注"));
    // A small fixed window: a close box, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(412, 259);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("编辑框1"));
    m_edit->setGeometry(7, 8, 392, 176);
    m_edit->setPlainText(remark);
    m_edit->installEventFilter(this);
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setObjectName(QStringLiteral("按钮1"));
    m_save->setGeometry(160, 187, 88, 32);
    // Enter belongs to the edit box (a new line), not to the button.
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, [this] { onSaveClicked(); });
    m_edit->setFocus();
}

QString RemarkWindow::editText() const {
    return m_edit->toPlainText().replace(QChar(u'\n'), QStringLiteral("\r\n"));
}

bool RemarkWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+A with no other modifier selects the whole text; every other key goes on as it is.
        const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_A && held == Qt::ControlModifier) {
            m_edit->selectAll();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void RemarkWindow::onSaveClicked() {
    if (m_saving)
        return;
    if (m_onSave)
        m_onSave(editText());
    else
        accept();
}

void RemarkWindow::setSaving(bool saving) {
    m_saving = saving;
    m_save->setEnabled(!saving);
    m_edit->setReadOnly(saving);
}

void RemarkWindow::saved(bool ok) {
    setSaving(false);
    if (ok)
        accept();
    else
        m_edit->setFocus();
}

void RemarkWindow::reject() {
    // Not while the remark is written: the text must still be there if it fails.
    if (!m_saving)
        QDialog::reject();
}

} // namespace qh
