#pragma once

#include "base/result.h"
#include "db/server_address.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qh {

// Where the password of a shared book is remembered when the seller asks for it ("记住密码"):
// kept under the address's keyringKey (user@host:port/database), one password per address. A
// password goes nowhere else: not into a file, a log or the settings.
class PasswordStore {
public:
    virtual ~PasswordStore() = default;

    struct Lookup {
        Result result;                   // failure: the store could not be asked, and why
        std::optional<QString> password; // nothing when no password is kept for the address
    };

    // Keeps the password for the address, in place of one kept before.
    virtual Result keep(const ServerAddress& address, const QString& password) = 0;
    virtual Lookup read(const ServerAddress& address) = 0;
    // Success also when none was kept.
    virtual Result forget(const ServerAddress& address) = 0;

    // The same for a caller that must not wait (the window): done gets the answer later,
    // through the caller's events, or at once where the store answers at once (these defaults).
    virtual void keepThen(const ServerAddress& address, const QString& password,
                          std::function<void(Result)> done) {
        done(keep(address, password));
    }
    virtual void readThen(const ServerAddress& address, std::function<void(Lookup)> done) {
        done(read(address));
    }
    virtual void forgetThen(const ServerAddress& address, std::function<void(Result)> done) {
        done(forget(address));
    }
};

// The system's keyring (the desktop's Secret Service or KWallet) through QtKeychain. Never falls
// back to a file in the clear. keep, read and forget wait for the keyring on the calling thread's
// events, user input left aside, at most timeoutMs (for the command line, the tests and the
// modal 连接共享账本 dialog). With a context, keepThen, readThen and forgetThen wait for nothing:
// the bus is probed on the program's pool, the keyring is asked from context's thread and done
// is told there through its events (never once context is gone); without one they are the
// waiting calls. A desktop session whose message bus does not answer is found out before
// QtKeychain is asked (which would block the thread on it for as long as it stays silent).
// Needs a QCoreApplication.
class KeychainPasswordStore : public PasswordStore {
public:
    // Long enough for the seller to unlock the keyring when the desktop asks.
    static constexpr int kDefaultTimeoutMs = 60000;
    // The entries' service name, which keyring managers show.
    static QString serviceName();

    explicit KeychainPasswordStore(int timeoutMs = kDefaultTimeoutMs, QObject* context = nullptr)
        : m_timeoutMs(timeoutMs), m_context(context) {}

    Result keep(const ServerAddress& address, const QString& password) override;
    Lookup read(const ServerAddress& address) override;
    Result forget(const ServerAddress& address) override;
    void keepThen(const ServerAddress& address, const QString& password,
                  std::function<void(Result)> done) override;
    void readThen(const ServerAddress& address, std::function<void(Lookup)> done) override;
    void forgetThen(const ServerAddress& address, std::function<void(Result)> done) override;

private:
    int m_timeoutMs;
    QObject* m_context;
};

// Whether the desktop session's message bus (D-Bus), which the keyring is reached through,
// answers within timeoutMs: success, or why not in Chinese. Without a bus address in the
// environment, only a bus the system starts on request (an X display's) counts as one.
Result probeSessionBus(int timeoutMs);

} // namespace qh
