/*
 * Runs a log-in as a chain of callbacks: a first try with the given password, then the keyring if
 * none was given, then the prompt, repeated until a password is let in, the prompt is cancelled or
 * another kind of failure comes back. An unconfirmed certificate interrupts the first try for a
 * confirmation. The steps share one heap-allocated state object, which the pending callbacks keep
 * alive, and each path ends by handing the outcome to done.
 */
#include "db/server_login.h"

#include "db/server_trust.h"

#include <memory>

namespace qh {

namespace {

// One log-in, from the first try to its outcome: each step starts the next once its connection
// attempt is answered.
struct Login : std::enable_shared_from_this<Login> {
    ServerAddress server;
    // Rebuilt once a certificate is confirmed, because the connection URL carries the fingerprint.
    QString url;
    QString given;
    ServerConnectTest connect;
    // Borrowed from the caller, so the store must outlive the whole chain, including attempts
    // still running aside.
    PasswordStore* passwords = nullptr;
    PasswordPrompt prompt;
    CertificatePrompt confirm;
    RunAside aside;
    std::function<void(ServerLogin)> done;

    ServerLogin login;
    // Shown over the question: why the password is asked for again.
    QString refused;
    // Set when the server refused the keyring's password; ask() then forgets that entry if the
    // typed one is not to be remembered.
    bool keptRefused = false;

    // The password and the newly confirmed fingerprint leave here only with a success. On failure
    // the fingerprint is cleared, so the caller does not store one from a log-in that did not
    // work.
    void finish(Result result, const QString& password = {}) {
        login.result = std::move(result);
        if (login.result)
            login.password = password;
        else
            login.confirmedCertificate.clear();
        done(login);
    }

    // The connection attempt beside the caller, then `then` with its answer on the caller's
    // thread.
    void tryPassword(const QString& password, std::function<void(Result)> then) {
        // The attempt writes its answer into this shared slot and the follow-up reads it, so it
        // has to outlive both closures.
        auto tried = std::make_shared<Result>();
        aside([self = shared_from_this(), tried, url = url,
               password] { *tried = self->connect(url, password); },
              [tried, then = std::move(then)] { then(*tried); });
    }

    // Only this first attempt can lead to the certificate question. After a confirmation the retry
    // goes to afterFirstTry, where a second unconfirmed answer ends the log-in instead of asking
    // again.
    void begin() {
        tryPassword(given, [self = shared_from_this()](Result tried) {
            if (tried.code != kServerUnconfirmedCode)
                return self->afterFirstTry(tried);
            // Nothing of the login went there: the seller compares the certificate first.
            const QString fingerprint = fingerprintIn(tried.reason);
            // Without a readable fingerprint or a confirm callback there is nothing to compare,
            // which counts as a refusal.
            if (fingerprint.isEmpty() || !self->confirm ||
                !self->confirm(self->server, fingerprint))
                return self->finish(
                    Result::failure(QStringLiteral("没有确认共享账本服务器 %1 的证书，没有连接。")
                                        .arg(self->server.displayText()),
                                    kServerUnconfirmedCode));
            // Must be set before connectionUrl() is called, or the retry would carry no
            // fingerprint and be turned away again.
            self->server.certificate = fingerprint;
            self->login.confirmedCertificate = fingerprint;
            self->url = self->server.connectionUrl();
            self->tryPassword(self->given, [self](Result again) { self->afterFirstTry(again); });
        });
    }

    // Success and failures that a password cannot cure end here. With nothing given, a success
    // reports an empty password, meaning libpq found its own.
    void afterFirstTry(const Result& tried) {
        if (tried || tried.code != kServerPasswordCode)
            return finish(tried, given);
        // The prompt shows a reason only if a password was actually given and refused.
        refused = given.isEmpty() ? QString() : tried.reason;
        // A given password that was refused skips the keyring and goes straight to the prompt.
        if (given.isEmpty()) {
            passwords->readThen(server, [self = shared_from_this()](PasswordStore::Lookup kept) {
                // A keyring that cannot be asked is no reason not to connect: the seller is
                // asked.
                if (!kept.result || !kept.password)
                    return self->ask();
                self->tryPassword(*kept.password, [self, password = *kept.password](Result tried) {
                    if (tried || tried.code != kServerPasswordCode)
                        return self->finish(tried, password);
                    self->keptRefused = true;
                    self->refused = tried.reason;
                    self->ask();
                });
            });
            return;
        }
        ask();
    }

    // Each refused answer calls this again with the new reason; there is no limit on the rounds,
    // and cancelling the prompt is the way out.
    void ask() {
        const std::optional<PasswordAnswer> answer = prompt(server, refused);
        if (!answer)
            return finish(Result::failure(
                QStringLiteral("没有输入共享账本 %1 的密码，没有连接。").arg(server.displayText()),
                kServerPasswordCode));
        tryPassword(answer->password, [self = shared_from_this(), answer = *answer](Result tried) {
            if (tried) {
                if (answer.remember) {
                    self->passwords->keepThen(
                        self->server, answer.password, [self, tried, answer](Result kept) {
                            // Failing to store the password only adds a warning; the log-in still
                            // succeeds, as tried is what gets reported.
                            if (!kept)
                                self->login.warning =
                                    QStringLiteral("密码没有记住：%1").arg(kept.reason);
                            self->finish(tried, answer.password);
                        });
                } else if (self->keptRefused) {
                    // It would only be refused again at the next start.
                    self->passwords->forgetThen(self->server, [self, tried, answer](Result) {
                        // The outcome of forgetting is ignored, since the connection already
                        // works.
                        self->finish(tried, answer.password);
                    });
                } else {
                    self->finish(tried, answer.password);
                }
                return;
            }
            if (tried.code != kServerPasswordCode)
                return self->finish(tried);
            self->refused = tried.reason;
            self->ask();
        });
    }
};

} // namespace

// The state must be owned by a shared_ptr before begin() runs, because the steps call
// shared_from_this(). An empty runAside falls back to runInTurn.
void logInToServer(const ServerAddress& address, const QString& givenPassword,
                   const ServerConnectTest& connect, PasswordStore& passwords,
                   const PasswordPrompt& prompt, const CertificatePrompt& confirm,
                   const RunAside& runAside, std::function<void(ServerLogin)> done) {
    auto login = std::make_shared<Login>();
    login->server = address;
    login->url = address.connectionUrl();
    login->given = givenPassword;
    login->connect = connect;
    login->passwords = &passwords;
    login->prompt = prompt;
    login->confirm = confirm;
    login->aside = runAside ? runAside : RunAside(runInTurn);
    login->done = std::move(done);
    login->begin();
}

// The callback writes to a local by reference, so this form depends on every step, keyring
// callbacks included, having finished before the inner call returns.
ServerLogin logInToServer(const ServerAddress& address, const QString& givenPassword,
                          const ServerConnectTest& connect, PasswordStore& passwords,
                          const PasswordPrompt& prompt, const CertificatePrompt& confirm) {
    ServerLogin outcome;
    logInToServer(address, givenPassword, connect, passwords, prompt, confirm, runInTurn,
                  [&outcome](ServerLogin login) { outcome = std::move(login); });
    return outcome;
}

} // namespace qh
