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
    // The URL the connection is opened with: sslpassword kept, and sslmode=require added for a
    // host that is not this machine when neither the URL nor PGSSLMODE ask for a stronger check
    // or name another mode, so a password never crosses a network in the clear unless asked to.
    QString connectionUrl() const;
    // "host/database" for the status bar; a Unix socket is "本机".
    QString displayText() const;
    // The name a remembered password is kept under: user@host:port/database.
    QString keyringKey() const;

    // This machine: a Unix socket, localhost or a loopback address (and no hostaddr elsewhere).
    bool isLocal() const;
    bool isUnixSocket() const;
    // The option's value; empty when it is not given (or given empty).
    QString option(const QString& name) const;
    bool hasOption(const QString& name) const;
};

// What a connection is opened with: the text libpq reads, and the password beside it (never
// inside a text that could be printed).
struct ServerConnection {
    QString conninfo;
    QString password;
};

// The connection of a book the command line names: a postgresql:// URL is read as the window
// reads it (connectionUrl, so a host elsewhere is reached over TLS unless the URL says otherwise;
// its password apart); libpq's key=value text is taken as it is. Nothing, with the reason, for a
// URL that cannot be read.
std::optional<ServerConnection> serverConnectionOf(const QString& given, QString* reason);

} // namespace qh
