#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace qh {

// Where a shared book lives on a PostgreSQL server: what a postgresql:// URL names, read once
// and written back in one form. The password is never part of it: a URL may carry one for the
// connection it is typed for, fromUrl hands it out separately, and nothing this value writes
// (settingsUrl, connectionUrl, displayText, keyringKey) holds it.
struct ServerAddress {
    static constexpr int kDefaultPort = 5432;

    // A host name, an IPv4 or IPv6 address (without brackets), or a folder holding the server's
    // Unix socket ("/run/postgresql"). Empty: libpq's own default socket.
    QString host;
    int port = kDefaultPort;
    QString database;
    // Empty: libpq's default, the name of the user of the operating system.
    QString user;
    // The URL's other query options (sslmode, connect_timeout, application_name, …), decoded, in
    // the order given; a name given twice keeps its last value, as libpq does.
    QList<QPair<QString, QString>> options;
    // The SHA-256 fingerprint of the server's certificate the seller confirmed (server_trust.h),
    // kept in the settings beside the URL, never part of it; empty: none confirmed.
    QString certificate;

    bool operator==(const ServerAddress&) const = default;

    // Reads a postgresql:// or postgres:// URL as libpq reads one: percent-encoding in every
    // part, an IPv6 host in brackets, host, port, dbname, user and password also as query
    // options (which win over the parts before them). One host only. password receives the
    // URL's password (empty when it names none). Nothing, with the reason in Chinese, for a URL
    // that is not one the program can connect to.
    static std::optional<ServerAddress> fromUrl(const QString& url, QString* reason,
                                                QString* password = nullptr);

    // Why these fields cannot name a server book (the reason in Chinese), or empty when they can.
    // fromUrl refuses what this refuses; the connection dialog asks it of what was typed.
    QString problem() const;

    // What data/settings.ini keeps: the URL in one form, with neither the password nor the
    // private key's (sslpassword). fromUrl reads it back to an equal address, less sslpassword.
    QString settingsUrl() const;
    // The URL the connection is opened with: sslpassword kept, and the confirmed certificate as
    // the program's own option (kCertificateOption), which the connection takes out again and
    // checks the server against. How the connection is encrypted and the server verified is the
    // connection's own rule (pg_connect.h), the same for any text it is given.
    QString connectionUrl() const;
    // "host/database" for the status bar; a Unix socket is "本机".
    QString displayText() const;
    // The name a remembered password is kept under: user@host:port/database.
    QString keyringKey() const;
    // The name a confirmed certificate is kept under in the settings: host:port (one server, one
    // certificate, whatever its databases and users).
    QString certificateKey() const;

    // This machine: a Unix socket, localhost or a loopback address (and no hostaddr elsewhere).
    bool isLocal() const;
    bool isUnixSocket() const;
    // The option's value; empty when it is not given (or given empty).
    QString option(const QString& name) const;
    bool hasOption(const QString& name) const;
};

// The address of a book the command line names (--server, server-init): a postgresql:// URL read
// as the window reads it. Nothing, with the reason, for one that cannot be read, for libpq's
// key=value text (which would pass by the URL's checks) and for a URL that holds a password: a
// command line can be read by every account of the machine (ps, /proc); the password comes from
// the keyring, ~/.pgpass or PGPASSWORD instead.
std::optional<ServerAddress> serverAddressOf(const QString& given, QString* reason);

} // namespace qh
