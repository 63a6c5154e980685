#pragma once

#include "db/password_store.h"
#include "db/server_address.h"
#include "db/server_login.h"

#include <QDialog>
#include <QMap>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qh {

class DialogSeam;

// "连接共享账本…": which server book the program opens (host, port, database, user, password),
// tried with "测试连接" before it is kept. A server never met before shows its certificate's
// fingerprint there, to be compared with the administrator's and trusted with "信任此证书" (no
// password goes to it before). "确定" keeps the URL without the password in settings.ini, with the
// trusted fingerprint beside it, and the password in the keyring only when "记住密码" is ticked;
// "使用本机账本" goes back to the data folder's own file.
class ServerDialog : public QDialog {
    Q_OBJECT
public:
    struct Parts {
        QString settingsFile;
        PasswordStore* passwords = nullptr;
        // Nothing: this build cannot reach a server, and "测试连接" is off.
        ServerConnectTest test;
        DialogSeam* dialogs = nullptr;
    };

    enum class Choice { None, Server, Local };

    explicit ServerDialog(Parts parts, QWidget* parent = nullptr);
    ~ServerDialog() override;

    // After "确定": Server, with the address kept and the password typed (for this session,
    // remembered or not); after "使用本机账本": Local. None while open or when cancelled.
    Choice choice() const { return m_choice; }
    const std::optional<ServerAddress>& chosenAddress() const { return m_chosen; }
    QString password() const;

    // The fields as an address: nothing, and the reason (Chinese), when they name none.
    std::optional<ServerAddress> typedAddress(QString* reason) const;

    // "现在使用：…": the book in use when the dialog opened.
    QLabel* currentLabel() const { return m_current; }
    QLineEdit* hostEdit() const { return m_host; }
    QLineEdit* portEdit() const { return m_port; }
    QLineEdit* databaseEdit() const { return m_database; }
    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordEdit() const { return m_password; }
    QCheckBox* rememberBox() const { return m_remember; }
    QPushButton* testButton() const { return m_testButton; }
    // "信任此证书": shown while a fingerprint found by "测试连接" waits to be trusted.
    QPushButton* trustButton() const { return m_trustButton; }
    // The fingerprint trusted for the typed server (kept, or trusted now); empty: none.
    QString trustedCertificate() const;
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* localButton() const { return m_local; }
    // What the last "测试连接" or "确定" found wrong, or "连接成功。".
    QLabel* messageLabel() const { return m_message; }
    bool isTesting() const { return m_testing; }

public Q_SLOTS:
    void accept() override;
    void reject() override;

Q_SIGNALS:
    // "测试连接" has its answer, shown in messageLabel.
    void testFinished();

private:
    void fill(const ServerAddress& address, const QString& password);
    void testConnection();
    void showTestResult(const ServerAddress& address, const Result& result);
    void trustOfferedCertificate();
    void useLocalBook();
    void showMessage(const QString& text, bool good);
    // A whole postgresql:// URL pasted into the host field fills every field from it.
    void takePastedUrl(const QString& text);

    Parts m_parts;
    Choice m_choice = Choice::None;
    std::optional<ServerAddress> m_chosen;
    // The address the dialog opened with, and whether a password was remembered for it.
    std::optional<ServerAddress> m_saved;
    bool m_savedRemembered = false;
    // The options of the URL the fields came from (sslmode, …), kept as they were.
    QList<QPair<QString, QString>> m_options;
    bool m_testing = false;
    qsizetype m_hostLength = 0;
    // Fingerprints trusted in this dialog, by server (certificateKey); and the one "测试连接" found
    // for the server tried, waiting to be trusted.
    QMap<QString, QString> m_trusted;
    QString m_offered;
    QString m_offeredFor;

    QLabel* m_current = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_database = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_remember = nullptr;
    QPushButton* m_testButton = nullptr;
    QPushButton* m_trustButton = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_local = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

// "共享账本：host/database", what the status bar shows while a server book is in use.
QString serverStatusText(const ServerAddress& address);

} // namespace qh
