#pragma once

#include "base/background.h"
#include "base/result.h"
#include "db/password_store.h"
#include "db/server_address.h"

#include <QString>

#include <functional>
#include <optional>

namespace qh {

// Opens (and closes again) a connection to a server book: the address's connectionUrl and a
// password, empty when libpq is to find one in its own sources (PGPASSWORD, ~/.pgpass). Success,
// or why not in Chinese. May be called on a thread of its own.
using ServerConnectTest =
    std::function<Result(const QString& connectionUrl, const QString& password)>;

// The code of a ServerConnectTest's failure when the server wants a password it was not given or
// refused the one given (SQLSTATE class 28, invalid authorization): asking the seller may help,
// where for any other failure it would not.
inline constexpr int kServerPasswordCode = 28;
// The code of a ServerConnectTest's failure when the server cannot be reached at all (stopped,
// the network down).
inline constexpr int kServerUnreachable = 0x7172;
// The codes of a ServerConnectTest's failure when the server's certificate was never confirmed,
// or is not the one confirmed: the reason names the certificate's fingerprint (fingerprintIn),
// and no password was sent.
inline constexpr int kServerUnconfirmedCode = 0x7173;
inline constexpr int kServerChangedCode = 0x7174;

struct PasswordAnswer {
    QString password;
    bool remember = false; // "记住密码"
};

// Asks the seller for the password of the address; reason is why it is asked again (the server
// refused the last one), empty the first time. Nothing when the seller cancels.
using PasswordPrompt =
    std::function<std::optional<PasswordAnswer>(const ServerAddress&, const QString& reason)>;

// Asks the seller whether the server whose certificate has this fingerprint is the shop's own
// (compared with the one the administrator gave); true to trust it from now on.
using CertificatePrompt = std::function<bool(const ServerAddress&, const QString& fingerprint)>;

struct ServerLogin {
    Result result;    // connected, or why not
    QString password; // the password that was let in; empty when libpq's own sources sufficed
    // What the seller is to hear though the connection works: why "记住密码" did not remember.
    QString warning;
    // The fingerprint the seller confirmed now (to be kept beside the address); empty when the
    // address's own was used or the server needs none.
    QString confirmedCertificate;
};

// The password of a server book at start, from the first source that the server lets in: the
// one given (one typed earlier in this session), libpq's own sources, the keyring, the seller.
// One the seller types is kept when "记住密码" is ticked; a kept one the server refused is
// forgotten once the seller's own is let in without it. A server whose certificate was never
// confirmed is shown to the seller first (confirm; none: refused), before any password goes
// there; one whose certificate changed is refused.
ServerLogin logInToServer(const ServerAddress& address, const QString& givenPassword,
                          const ServerConnectTest& connect, PasswordStore& passwords,
                          const PasswordPrompt& prompt, const CertificatePrompt& confirm = {});
// The same with each connection attempt run by runAside, beside the caller (the window's thread
// never waits for a server); the keyring and the seller are asked on the caller's thread between
// the attempts, and done gets the outcome there.
void logInToServer(const ServerAddress& address, const QString& givenPassword,
                   const ServerConnectTest& connect, PasswordStore& passwords,
                   const PasswordPrompt& prompt, const CertificatePrompt& confirm,
                   const RunAside& runAside, std::function<void(ServerLogin)> done);

} // namespace qh
