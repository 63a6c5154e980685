#pragma once

#include "db/db_status.h"

#include <QByteArray>
#include <QString>

#include <vector>

#include <libpq-fe.h>

namespace qh {

// What every session of the program on a server asks of the server itself: how long a statement
// waits for another computer's lock, how long a transaction may stand idle, and the server's own
// keepalives (a computer that vanished mid-save lets go of the book within seconds, not hours).
struct PgSessionLimits {
    int lockTimeoutMs = 10000;
    int idleInTransactionMs = 60000;
};

// What the connection asks of libpq beyond the connection text, and why: over the network
// (TCP, also to this machine: any account may listen on a port the server left free) it is
// encrypted, with the server checked by libpq when the seller has the shop's root certificate
// (the text's sslrootcert, or libpq's root.crt) and by the program otherwise, and asks for SCRAM
// with channel binding; the text's own sslmode, channel_binding and gssencmode are kept, and a
// PGSSLMODE that checks the certificate too.
struct PgTransport {
    bool network = false;
    // Added to the text's options; empty where nothing is added.
    std::string sslmode;
    std::string channelBinding;
    std::string gssencmode;
    // libpq itself checks the server's certificate (verify-ca, verify-full).
    bool libpqChecks = false;
};
PgTransport transportOf(const QString& conninfo);

// Opens a connection as PQconnectdbParams(keys, values, 1) would with conninfo as the last dbname
// (the connection text's own options win over the keys given before it) and the password beside
// it, and sends the password only to a server that was verified: across the network the
// connection is encrypted and the server's certificate is either checked by libpq (verify-ca,
// verify-full, the seller's root.crt), by the system's certificate authorities, or is the one
// whose fingerprint the connection text carries (server_trust.h); and SCRAM with channel binding
// is asked for unless the text says otherwise. Through a Unix socket the server is taken as the
// socket's folder vouches for it. Null with *error set when no connection was made; *certificate
// (when asked) gets the SHA-256 fingerprint of the certificate the server showed, also when it
// was refused.
PGconn* connectToServer(std::vector<const char*> keys, std::vector<const char*> values,
                        const QString& conninfo, const QString& password,
                        const PgSessionLimits& limits, DbStatus* error,
                        QByteArray* certificate = nullptr);

// The SHA-256 fingerprint of the certificate of an open connection; empty when it is not
// encrypted.
QByteArray serverCertificateOf(PGconn* conn);

// Waits until the socket can be read (or written), at most timeoutMs (negative: no limit); false
// when the time ran out.
bool waitForSocket(int socket, bool forWriting, int timeoutMs);

} // namespace qh
