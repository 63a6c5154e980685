#pragma once

#include <QByteArray>
#include <QString>

namespace qh {

// How the program knows a server across the network is the shop's own before it sends a password
// there: the server's certificate is checked by a certificate authority the system or the seller
// has, or else it must be the very certificate the seller confirmed once (its SHA-256
// fingerprint, kept in the settings beside the server's URL). A server reached through a Unix
// socket of this machine is trusted as the socket's folder is (only the server's own account may
// put a socket there); no TLS is spoken there.

// The option of a connection text (postgresql:// URL or key=value text) that carries the confirmed
// fingerprint to the connection, as 64 hex digits; the program's own, never given to libpq.
inline constexpr char kCertificateOption[] = "qinghe_cert_sha256";
// Its value for "take the certificate the server shows and tell me which it was" (server-init on
// this machine, where no network lies between the program and the server).
inline constexpr char kFirstUseCertificate[] = "*";

// A fingerprint as the seller reads and compares it: 32 pairs of upper-case hex digits, joined
// by ":". Empty for anything that is not 32 bytes.
QString fingerprintText(const QByteArray& sha256);
// The same in two lines of 16 pairs, to be read in a window.
QString fingerprintLines(const QString& fingerprint);
// The 32 bytes of a fingerprint written with or without ":" (either case); empty when it is none.
QByteArray fingerprintBytes(const QString& text);
// The first fingerprint written in a text (a reason that names one), or empty.
QString fingerprintIn(const QString& text);

// Takes the certificate option out of a connection text: the text without it, and its value
// (empty when it was not there).
QString takeCertificateOption(QString* conninfo);

} // namespace qh
