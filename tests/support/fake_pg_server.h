/*
 * Plays the server's side of a PostgreSQL login up to the password message, on a loopback port and
 * in a thread of its own. The constructor prepares the certificate and the listening socket and
 * then starts serve(), which takes one connection at a time and passes it to talk(). The test's
 * thread reads the results through atomic counters and a list guarded by a mutex. A failed setup
 * leaves the port at 0 and starts no thread, so a test should check isListening() first.
 */
#pragma once

#include "self_signed.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace qh::test {

// A server on 127.0.0.1 that claims to be the shop's PostgreSQL server: it speaks the start of
// the protocol, with TLS and a self-signed certificate of its own (or no TLS at all), and asks
// for the password in clear text, keeping whatever comes. The program must send it nothing.
class FakePgServer {
public:
    enum class Kind { Tls, Plain };

    explicit FakePgServer(Kind kind) : m_kind(kind) {
        // The TLS context has to be ready before the thread starts, because talk() uses it without
        // a lock.
        if (kind == Kind::Tls && !makeCertificate())
            return;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so the system picks a free one, and getsockname() reads it back
        // below. Servers running side by side therefore do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // Started last, when the socket, the context and the port are set and no longer change.
        m_thread = std::thread([this] { serve(); });
    }
    // The thread is joined before the socket and the context it uses are released. An idle server
    // notices the stop flag within about 50 ms; a conversation under way is finished first, and
    // each of its waits can take up to 5 seconds.
    ~FakePgServer() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        if (m_context)
            SSL_CTX_free(m_context);
    }
    FakePgServer(const FakePgServer&) = delete;
    FakePgServer& operator=(const FakePgServer&) = delete;

    bool isListening() const { return m_port != 0; }
    int port() const { return m_port; }
    // Its certificate's SHA-256 fingerprint (DER); empty without TLS.
    QByteArray certificateSha256() const { return m_certificateSha256; }
    // Connections taken, login requests (startup packets) read, and what came as passwords.
    int connections() const { return m_connections; }
    // Counted before the password is asked for, so a client that leaves at that question shows up
    // here but not in passwords().
    int logins() const { return m_logins; }
    // Returns a copy taken under the lock, since the server's thread may be appending.
    QList<QByteArray> passwords() const {
        std::lock_guard lock(m_mutex);
        return m_passwords;
    }

private:
    // One connection's byte stream, in clear or over TLS once that began.
    struct Stream {
        int fd = -1;
        SSL* ssl = nullptr;
        // Reads exactly n bytes, however they are split: 8 may arrive as 3 and then 5. Returns
        // false on a timeout, an error or a closed connection. The 5 seconds apply to each wait,
        // not to the whole read.
        bool read(void* into, size_t n) {
            auto* at = static_cast<char*>(into);
            while (n > 0) {
                pollfd p{fd, POLLIN, 0};
                // OpenSSL may already hold decrypted bytes that the socket no longer shows as
                // readable; polling then would wait for data that has already come.
                if (!ssl || SSL_pending(ssl) == 0) {
                    if (::poll(&p, 1, 5000) <= 0)
                        return false;
                }
                const int k = ssl ? SSL_read(ssl, at, int(n)) : int(::recv(fd, at, n, 0));
                if (k <= 0)
                    return false;
                at += k;
                n -= size_t(k);
            }
            return true;
        }
        // A partial write counts as a failure. In clear, MSG_NOSIGNAL makes a closed peer an
        // ordinary error instead of a SIGPIPE that would end the test program.
        bool write(const void* from, size_t n) {
            return ssl ? SSL_write(ssl, from, int(n)) == int(n)
                       : ::send(fd, from, n, MSG_NOSIGNAL) == ssize_t(n);
        }
    };

    bool makeCertificate() {
        const QString crt = m_files.filePath(QStringLiteral("impostor.crt"));
        const QString key = m_files.filePath(QStringLiteral("impostor.key"));
        if (!makeSelfSignedCertificate(crt, key))
            return false;
        m_context = SSL_CTX_new(TLS_server_method());
        if (!m_context ||
            SSL_CTX_use_certificate_file(m_context, crt.toLocal8Bit().constData(),
                                         SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_context, key.toLocal8Bit().constData(),
                                        SSL_FILETYPE_PEM) != 1)
            return false;
        // The pointer is borrowed from the context and must not be freed here.
        X509* certificate = SSL_CTX_get0_certificate(m_context);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        X509_digest(certificate, EVP_sha256(), digest, &length);
        // The raw 32 bytes of the digest, not hex text.
        m_certificateSha256 = QByteArray(reinterpret_cast<const char*>(digest), int(length));
        return true;
    }

    void serve() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // The short timeout lets the loop look at m_stop again while no client comes.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            Stream stream{fd, nullptr};
            talk(stream);
            // talk() returns from many places and never cleans up, so the TLS session and the
            // socket are released here for all of them.
            if (stream.ssl) {
                SSL_shutdown(stream.ssl);
                SSL_free(stream.ssl);
            }
            ::close(fd);
        }
    }

    // Protocol numbers come high byte first: 04 D2 16 2F gives 80877103, the code of an
    // SSLRequest.
    static quint32 number(const unsigned char* b) {
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    }

    void talk(Stream& s) {
        unsigned char head[8];
        // The requests for encryption come first, each answered, then the login itself.
        for (;;) {
            // An encryption request is just these 8 bytes, length and code, so nothing of it is
            // left to read when the loop goes round again.
            if (!s.read(head, 8))
                return;
            const quint32 length = number(head), code = number(head + 4);
            if (code == 80877103) { // SSLRequest
                // "N" refuses TLS, also when it is already running. The client may then go on as
                // it is or hang up.
                if (m_kind == Kind::Plain || s.ssl) {
                    s.write("N", 1);
                    continue;
                }
                // The "S" must leave in clear, before s.ssl is set, because Stream::write() uses
                // TLS from then on. After the handshake the loop reads the next packet encrypted.
                s.write("S", 1);
                s.ssl = SSL_new(m_context);
                SSL_set_fd(s.ssl, s.fd);
                if (SSL_accept(s.ssl) != 1)
                    return;
                continue;
            }
            if (code == 80877104) { // GSSENCRequest
                s.write("N", 1);
                continue;
            }
            // The startup packet: its rest, then the question for the password in clear text.
            ++m_logins;
            QByteArray rest(int(length) - 8, '\0');
            if (length < 8 || length > 10000 || !s.read(rest.data(), size_t(rest.size())))
                return;
            // Type 'R', then the length 8, which counts itself but not the type byte, then 3, the
            // request for a clear-text password.
            const unsigned char ask[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
            if (!s.write(ask, sizeof ask))
                return;
            unsigned char type = 0;
            unsigned char size[4];
            if (!s.read(&type, 1) || !s.read(size, 4))
                return;
            const quint32 n = number(size);
            QByteArray body(int(n) - 4, '\0');
            if (n < 4 || n > 10000 || !s.read(body.data(), size_t(body.size())))
                return;
            // The body is kept as it came, with its closing zero byte: "abc" is stored as 4 bytes.
            // A message of another type is dropped.
            if (type == 'p') {
                std::lock_guard lock(m_mutex);
                m_passwords << body;
            }
            // The login gets no verdict; the connection just closes.
            return;
        }
    }

    Kind m_kind;
    QTemporaryDir m_files;
    SSL_CTX* m_context = nullptr;
    QByteArray m_certificateSha256;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0}, m_logins{0};
    // Guards m_passwords; mutable so that the const passwords() can lock it.
    mutable std::mutex m_mutex;
    QList<QByteArray> m_passwords;
    std::thread m_thread;
};

} // namespace qh::test
