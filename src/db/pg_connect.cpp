#include "db/pg_connect.h"

#include "db/pg_book.h"
#include "db/server_trust.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace qh {

namespace {

DbStatus serverFailure(DbErrorKind kind, const QString& detail) {
    return DbStatus::failure(kind, detail, BookPlace::Server);
}

// The options a connection text gives, as libpq reads it; empty for one it cannot read (libpq
// then says why when it is asked to connect).
std::map<std::string, std::string> optionsOf(const QString& conninfo) {
    std::map<std::string, std::string> given;
    char* why = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &why);
    if (why)
        PQfreemem(why);
    if (!options)
        return given;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (o->val)
            given[o->keyword] = o->val;
    }
    PQconninfoFree(options);
    return given;
}

std::string valueOf(const std::map<std::string, std::string>& given, const char* key) {
    const auto at = given.find(key);
    return at == given.end() ? std::string() : at->second;
}

// Whether libpq will reach the server through TCP rather than a Unix socket of this machine.
bool overNetwork(const std::map<std::string, std::string>& given) {
    std::string address = valueOf(given, "hostaddr");
    if (address.empty())
        address = qEnvironmentVariable("PGHOSTADDR").toStdString();
    if (!address.empty())
        return true;
    std::string host = valueOf(given, "host");
    if (host.empty())
        host = qEnvironmentVariable("PGHOST").toStdString();
#ifdef _WIN32
    // No Unix sockets: libpq's default is localhost.
    return true;
#else
    if (host.empty())
        return false; // libpq's own socket folder
    // Any name that is not a folder or Linux's abstract namespace is a host on the network.
    size_t from = 0;
    for (;;) {
        const size_t comma = host.find(',', from);
        const std::string one =
            host.substr(from, comma == std::string::npos ? comma : comma - from);
        if (one.empty() || (one[0] != '/' && one[0] != '@'))
            return true;
        if (comma == std::string::npos)
            return false;
        from = comma + 1;
    }
#endif
}

bool checksCertificate(const std::string& mode) {
    return mode == "verify-ca" || mode == "verify-full";
}

// Where libpq looks for the seller's root certificates when the text names none.
bool hasDefaultRootCertificate() {
#ifdef _WIN32
    const QString folder = qEnvironmentVariable("APPDATA") + QStringLiteral("/postgresql");
#else
    const QString folder = QDir::homePath() + QStringLiteral("/.postgresql");
#endif
    return QFileInfo(folder + QStringLiteral("/root.crt")).isFile();
}

QByteArray fingerprintOf(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

bool isIpAddress(const char* host) {
    if (std::strchr(host, ':'))
        return true; // IPv6
    for (const char* c = host; *c; ++c) {
        if (!(*c == '.' || (*c >= '0' && *c <= '9')))
            return false;
    }
    return true;
}

// Whether the system's certificate authorities vouch for the certificate under the name (or
// address) it was reached by.
bool systemVouchesFor(SSL* ssl, X509* leaf, const char* host) {
    if (!host || !*host)
        return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  &X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            &X509_STORE_CTX_free);
    if (!store || !context || X509_STORE_set_default_paths(store.get()) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf, SSL_get_peer_cert_chain(ssl)) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    if (!isIpAddress(host))
        X509_VERIFY_PARAM_set1_host(param, host, 0);
    else
        X509_VERIFY_PARAM_set1_ip_asc(param, host);
    return X509_verify_cert(context.get()) == 1;
}

// The check made once the TLS handshake is done and before anything secret of the login is sent
// (the login request names only the user and the database).
DbStatus checkServer(PGconn* conn, bool network, bool libpqChecked, const QString& pin,
                     QByteArray* seen) {
    if (!PQsslInUse(conn)) {
        if (network)
            return serverFailure(DbErrorKind::NotEncrypted, QStringLiteral("no TLS"));
        return DbStatus::success();
    }
    auto* ssl = static_cast<SSL*>(PQsslStruct(conn, "OpenSSL"));
    if (!ssl)
        return serverFailure(DbErrorKind::NotEncrypted, QStringLiteral("no OpenSSL session"));
    std::unique_ptr<X509, decltype(&X509_free)> leaf(SSL_get1_peer_certificate(ssl), &X509_free);
    const QByteArray fingerprint = fingerprintOf(leaf.get());
    if (seen)
        *seen = fingerprint;
    if (libpqChecked || pin == QLatin1String(kFirstUseCertificate))
        return DbStatus::success();
    if (fingerprint.isEmpty())
        return serverFailure(DbErrorKind::ServerUnconfirmed, QStringLiteral("no certificate"));
    if (systemVouchesFor(ssl, leaf.get(), PQhost(conn)))
        return DbStatus::success();
    const QByteArray confirmed = fingerprintBytes(pin);
    if (!confirmed.isEmpty() && confirmed == fingerprint)
        return DbStatus::success();
    return serverFailure(confirmed.isEmpty() ? DbErrorKind::ServerUnconfirmed
                                             : DbErrorKind::ServerChanged,
                         fingerprintText(fingerprint));
}

// libpq tells no SQLSTATE for a connection it could not make: its own refusals are known by
// their words (English, or the seller's language where libpq's translations are installed).
DbStatus loginFailure(PGconn* conn, bool passwordGiven) {
    const QString message = QString::fromUtf8(PQerrorMessage(conn));
    if (message.contains(QLatin1String("channel binding")) ||
        message.contains(QStringLiteral("通道绑定")))
        return serverFailure(DbErrorKind::NoChannelBinding, message.trimmed());
    // libpq's own check of the certificate (verify-ca, verify-full) refused it.
    if (message.contains(QLatin1String("certificate verify failed")) ||
        message.contains(QLatin1String("does not match host name")) ||
        message.contains(QStringLiteral("与主机名")))
        return serverFailure(DbErrorKind::CertificateRefused, message.trimmed());
    if (message.contains(QLatin1String("server does not support SSL")) ||
        message.contains(QStringLiteral("服务器不支持 SSL")))
        return serverFailure(DbErrorKind::NotEncrypted, message.trimmed());
    if (PQconnectionNeedsPassword(conn))
        return serverFailure(passwordGiven ? DbErrorKind::PasswordRefused
                                           : DbErrorKind::PasswordWanted,
                             message.trimmed());
    if (PQconnectionUsedPassword(conn) &&
        (message.contains(QLatin1String("authentication failed")) ||
         message.contains(QStringLiteral("认证失败"))))
        return serverFailure(DbErrorKind::PasswordRefused, message.trimmed());
    return pgConnectFailure(conn);
}

} // namespace

PgTransport transportOf(const QString& conninfo) {
    const std::map<std::string, std::string> given = optionsOf(conninfo);
    PgTransport t;
    t.network = overNetwork(given);
    std::string mode = valueOf(given, "sslmode");
    if (!t.network)
        return t;
    const std::string environment = qEnvironmentVariable("PGSSLMODE").toStdString();
    if (mode.empty() && checksCertificate(environment)) {
        mode = environment;
    } else if (mode.empty()) {
        // A certificate authority the seller has checks the server, and its name too.
        mode = !valueOf(given, "sslrootcert").empty() || hasDefaultRootCertificate() ? "verify-full"
                                                                                     : "require";
        t.sslmode = mode;
    }
    t.libpqChecks = checksCertificate(mode);
    if (!given.count("channel_binding"))
        t.channelBinding = "require";
    if (!given.count("gssencmode"))
        t.gssencmode = "disable";
    return t;
}

bool waitForSocket(int socket, bool forWriting, int timeoutMs) {
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    for (;;) {
        const int left = deadline.isForever() ? -1 : int(deadline.remainingTime());
#ifdef _WIN32
        WSAPOLLFD p{SOCKET(socket), short(forWriting ? POLLWRNORM : POLLRDNORM), 0};
        const int n = WSAPoll(&p, 1, left);
#else
        pollfd p{socket, short(forWriting ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, left);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        // An error or hang-up is for libpq to find when it reads or writes.
        return n != 0;
    }
}

PGconn* connectToServer(std::vector<const char*> keys, std::vector<const char*> values,
                        const QString& conninfo, const QString& password,
                        const PgSessionLimits& limits, DbStatus* error, QByteArray* certificate) {
    QString info = conninfo;
    const QString pin = takeCertificateOption(&info);
    const std::map<std::string, std::string> given = optionsOf(info);

    const PgTransport transport = transportOf(info);
    // The program's choices go before the text's, which may say otherwise.
    for (const auto& [key, value] : {std::pair{"sslmode", &transport.sslmode},
                                     std::pair{"channel_binding", &transport.channelBinding},
                                     std::pair{"gssencmode", &transport.gssencmode}}) {
        if (!value->empty()) {
            keys.push_back(key);
            values.push_back(value->c_str());
        }
    }
    const QByteArray text = info.toUtf8();
    keys.push_back("dbname");
    values.push_back(text.constData());
    // The session's limits, ahead of any the text gives (the later of two settings wins).
    QByteArray session =
        QStringLiteral("-c lock_timeout=%1 -c idle_in_transaction_session_timeout=%2 "
                       "-c tcp_keepalives_idle=10 -c tcp_keepalives_interval=5 "
                       "-c tcp_keepalives_count=3 -c tcp_user_timeout=30000")
            .arg(limits.lockTimeoutMs)
            .arg(limits.idleInTransactionMs)
            .toUtf8();
    const std::string ownOptions = valueOf(given, "options");
    if (!ownOptions.empty())
        session += ' ' + QByteArray::fromStdString(ownOptions);
    keys.push_back("options");
    values.push_back(session.constData());
    const QByteArray secret = password.toUtf8();
    if (!secret.isEmpty()) {
        keys.push_back("password");
        values.push_back(secret.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    // Blocking libpq would send the password in the same call that reads the server's question:
    // the steps are taken one by one here, and the server is checked before that one.
    PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!conn || PQstatus(conn) == CONNECTION_BAD) {
        *error = conn ? loginFailure(conn, !secret.isEmpty()) : pgConnectFailure(nullptr);
        if (conn)
            PQfinish(conn);
        return nullptr;
    }
    int timeoutSeconds = 10;
    for (size_t i = 0; keys[i]; ++i) {
        if (std::strcmp(keys[i], "connect_timeout") == 0)
            timeoutSeconds = std::atoi(values[i]);
    }
    if (given.count("connect_timeout"))
        timeoutSeconds = std::atoi(valueOf(given, "connect_timeout").c_str());
    // libpq takes anything below 2 seconds but 0 (no limit) as 2.
    const int timeoutMs = timeoutSeconds <= 0 ? -1 : std::max(2, timeoutSeconds) * 1000;
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    const bool libpqChecked = transport.libpqChecks;
    const bool network = transport.network;
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    for (;;) {
        if (step == PGRES_POLLING_OK)
            return conn;
        if (step == PGRES_POLLING_FAILED) {
            *error = loginFailure(conn, !secret.isEmpty());
            PQfinish(conn);
            return nullptr;
        }
        const int left = deadline.isForever() ? -1 : int(deadline.remainingTime());
        if (left == 0 || !waitForSocket(PQsocket(conn), step == PGRES_POLLING_WRITING, left)) {
            *error = serverFailure(DbErrorKind::LostConnection, QStringLiteral("timeout expired"));
            PQfinish(conn);
            return nullptr;
        }
        step = PQconnectPoll(conn);
        // The TLS handshake is done and the login request not yet sent (it names the user and
        // the database); and once it is, its answer (the question for the password) not yet read:
        // a connection that never became encrypted is stopped there.
        const ConnStatusType status = PQstatus(conn);
        if ((status == CONNECTION_MADE && PQsslInUse(conn)) ||
            status == CONNECTION_AWAITING_RESPONSE) {
            if (const DbStatus checked = checkServer(conn, network, libpqChecked, pin, certificate);
                !checked) {
                *error = checked;
                PQfinish(conn);
                return nullptr;
            }
        }
    }
}

QByteArray serverCertificateOf(PGconn* conn) {
    if (!conn || !PQsslInUse(conn))
        return {};
    auto* ssl = static_cast<SSL*>(PQsslStruct(conn, "OpenSSL"));
    if (!ssl)
        return {};
    std::unique_ptr<X509, decltype(&X509_free)> leaf(SSL_get1_peer_certificate(ssl), &X509_free);
    return fingerprintOf(leaf.get());
}

} // namespace qh
