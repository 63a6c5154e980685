#include "gui/bulk/remark_window.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace qh {

RemarkWindow::RemarkWindow(const QString& remark, Scope scope,
                           std::function<void(const QString&, RemarkMode)> onSave, QWidget* parent)
    : QDialog(parent), m_opened(remark), m_counts(scope), m_onSave(std::move(onSave)) {
    setWindowTitle(QStringLiteral("批量备注"));
    // A small fixed window: a close box, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(412, 264);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("编辑框1"));
    m_edit->setGeometry(7, 8, 392, 176);
    m_edit->setPlainText(remark);
    m_edit->installEventFilter(this);
    // Before the remarks of many records are replaced, the seller sees how many and how many of
    // them hold one.
    m_scope = new QLabel(this);
    m_scope->setGeometry(7, 188, 392, 34);
    m_scope->setWordWrap(true);
    m_scope->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_replace = new QRadioButton(QStringLiteral("替换原备注"), this);
    m_replace->setGeometry(7, 228, 120, 24);
    m_append = new QRadioButton(QStringLiteral("追加到原备注后"), this);
    m_append->setGeometry(130, 228, 150, 24);
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_replace);
    modes->addButton(m_append);
    m_replace->setChecked(true);
    for (QRadioButton* b : {m_replace, m_append})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                onModeChanged();
        });
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setObjectName(QStringLiteral("按钮1"));
    m_save->setGeometry(311, 224, 88, 32);
    // Enter belongs to the edit box (a new line), not to the button.
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, [this] { onSaveClicked(); });
    m_scope->setText(remarkScopeText(mode(), m_counts.records, m_counts.holding));
    m_edit->setFocus();
}

RemarkMode RemarkWindow::mode() const {
    return m_append->isChecked() ? RemarkMode::Append : RemarkMode::Replace;
}

void RemarkWindow::onModeChanged() {
    m_scope->setText(remarkScopeText(mode(), m_counts.records, m_counts.holding));
    // The box opens on the first record's remark, to be edited into the new one; what goes after
    // the remarks is a text of its own, and the first record's remark comes back with 替换.
    if (mode() == RemarkMode::Append && m_edit->toPlainText() == m_opened)
        m_edit->clear();
    else if (mode() == RemarkMode::Replace && m_edit->toPlainText().isEmpty())
        m_edit->setPlainText(m_opened);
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
        m_onSave(editText(), mode());
    else
        accept();
}

void RemarkWindow::setSaving(bool saving) {
    m_saving = saving;
    m_save->setEnabled(!saving);
    m_edit->setReadOnly(saving);
    m_replace->setEnabled(!saving);
    m_append->setEnabled(!saving);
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
