#include "db/server_login.h"

#include "db/server_trust.h"

namespace qh {

ServerLogin logInToServer(const ServerAddress& address, const QString& givenPassword,
                          const ServerConnectTest& connect, PasswordStore& passwords,
                          const PasswordPrompt& prompt, const CertificatePrompt& confirm) {
    ServerAddress server = address;
    QString url = server.connectionUrl();
    ServerLogin login;
    auto done = [&login](Result result, const QString& password = {}) {
        login.result = std::move(result);
        if (login.result)
            login.password = password;
        else
            login.confirmedCertificate.clear();
        return login;
    };

    Result tried = connect(url, givenPassword);
    if (tried.code == kServerUnconfirmedCode) {
        // Nothing of the login went there: the seller compares the certificate first.
        const QString fingerprint = fingerprintIn(tried.reason);
        if (fingerprint.isEmpty() || !confirm || !confirm(server, fingerprint))
            return done(
                Result::failure(QStringLiteral("没有确认共享账本服务器 %1 的证书，没有连接。")
                                    .arg(server.displayText()),
                                kServerUnconfirmedCode));
        server.certificate = fingerprint;
        login.confirmedCertificate = fingerprint;
        url = server.connectionUrl();
        tried = connect(url, givenPassword);
    }
    if (tried || tried.code != kServerPasswordCode)
        return done(tried, givenPassword);
    // Shown over the question: why the password is asked for again.
    QString refused = givenPassword.isEmpty() ? QString() : tried.reason;

    bool keptRefused = false;
    if (givenPassword.isEmpty()) {
        // A keyring that cannot be asked is no reason not to connect: the seller is asked.
        const PasswordStore::Lookup kept = passwords.read(server);
        if (kept.result && kept.password) {
            tried = connect(url, *kept.password);
            if (tried || tried.code != kServerPasswordCode)
                return done(tried, *kept.password);
            keptRefused = true;
            refused = tried.reason;
        }
    }

    for (;;) {
        const std::optional<PasswordAnswer> answer = prompt(server, refused);
        if (!answer)
            return done(Result::failure(
                QStringLiteral("没有输入共享账本 %1 的密码，没有连接。").arg(server.displayText()),
                kServerPasswordCode));
        tried = connect(url, answer->password);
        if (tried) {
            if (answer->remember) {
                const Result kept = passwords.keep(server, answer->password);
                if (!kept)
                    login.warning = QStringLiteral("密码没有记住：%1").arg(kept.reason);
            } else if (keptRefused) {
                // It would only be refused again at the next start.
                passwords.forget(server);
            }
            return done(tried, answer->password);
        }
        if (tried.code != kServerPasswordCode)
            return done(tried);
        refused = tried.reason;
    }
}

} // namespace qh
