#pragma once

#include "db/server_address.h"
#include "db/server_login.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qh {

// The question at start when the server book wants a password that neither the keyring nor
// libpq's own sources (~/.pgpass, PGPASSWORD) had: the password, and "记住密码".
class PasswordPromptDialog : public QDialog {
    Q_OBJECT
public:
    // reason: why it is asked again (the server refused the last one); empty the first time.
    PasswordPromptDialog(const ServerAddress& address, const QString& reason,
                         QWidget* parent = nullptr);

    PasswordAnswer answer() const;

    QLabel* questionLabel() const { return m_question; }
    QLabel* reasonLabel() const { return m_reason; }
    QLineEdit* passwordEdit() const { return m_password; }
    QCheckBox* rememberBox() const { return m_remember; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QLabel* m_question = nullptr;
    QLabel* m_reason = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_remember = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The question as the program asks it, over parent, for logInToServer. onShown: tests see the
// dialog once it is shown (it is modal) and answer it.
PasswordPrompt passwordPrompt(QWidget* parent,
                              std::function<void(PasswordPromptDialog&)> onShown = {});

} // namespace qh
