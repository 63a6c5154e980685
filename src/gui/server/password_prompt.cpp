/*
 * Asks for a shared book's password in a modal dialog and hands the outcome back as a value. The
 * constructor builds the widgets and ties "确定" to the password field, and answer() reads the
 * fields back. passwordPrompt wraps this in a callable: each call builds a fresh dialog on the
 * stack, runs it and returns a PasswordAnswer or nullopt, so nothing typed carries over to the
 * next call.
 */
#include "gui/server/password_prompt.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh {

PasswordPromptDialog::PasswordPromptDialog(const ServerAddress& address, const QString& reason,
                                           QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("共享账本密码"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    auto* layout = new QVBoxLayout(this);
    m_reason = new QLabel(reason, this);
    m_reason->setWordWrap(true);
    m_reason->setStyleSheet(QStringLiteral("color: #c0282d;"));
    m_reason->setVisible(!reason.isEmpty());
    layout->addWidget(m_reason);
    const QString who = address.user.isEmpty() ? QStringLiteral("您") : address.user;
    // One arg call fills both markers in a single pass, so a user name that itself contains "%2"
    // is shown as it stands.
    m_question = new QLabel(
        QStringLiteral("请输入 %1 在共享账本 %2 的密码：").arg(who, address.displayText()), this);
    m_question->setWordWrap(true);
    layout->addWidget(m_question);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_password);
    m_remember = new QCheckBox(QStringLiteral("记住密码(&R)"), this);
    m_remember->setToolTip(QStringLiteral("密码保存在系统密码库中，不写入任何文件"));
    layout->addWidget(m_remember);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_password, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_ok->setEnabled(!text.isEmpty()); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    setMinimumWidth(380);
    m_password->setFocus();
}

PasswordAnswer PasswordPromptDialog::answer() const {
    return {m_password->text(), m_remember->isChecked()};
}

PasswordPrompt passwordPrompt(QWidget* parent, std::function<void(PasswordPromptDialog&)> onShown) {
    // The callable may outlive parent. The QPointer turns null when that widget is destroyed, and
    // the dialog then opens without a parent instead of using a dangling pointer.
    QPointer<QWidget> owner(parent);
    return [owner, onShown](const ServerAddress& address,
                            const QString& reason) -> std::optional<PasswordAnswer> {
        PasswordPromptDialog dialog(address, reason, owner.data());
        if (onShown) {
            dialog.show();
            onShown(dialog);
            // onShown may already have accepted or rejected the dialog, which hides it. exec()
            // would show it again and reset its result, so it runs only while the question is
            // still open.
            if (dialog.isVisible())
                dialog.exec();
        } else {
            dialog.exec();
        }
        // An empty password is no answer: "确定" is off until one is typed.
        if (dialog.result() != QDialog::Accepted || dialog.answer().password.isEmpty())
            return std::nullopt;
        return dialog.answer();
    };
}

} // namespace qh
