#pragma once

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qh::test {

// The network between the program and its server, in a test's hands: a relay that listens on
// loopback and connects each connection it takes to the server. It carries every byte both ways
// as it comes, or late, or not at all (a cut: the connections stay open and nothing arrives, as
// when a cable is pulled or a router hangs; the relay's own system still acknowledges what is
// sent, so only silence tells). While it carries nothing, a new connection is taken and left
// silent, and a server that goes away is not told to the program. Runs on a thread of its own
// until it is destroyed.
class TcpRelay {
public:
    enum class Mode { Forward, Delay, Drop };

    // target: the server's Unix socket (a path), or an IPv4 "address:port".
    explicit TcpRelay(const QString& target) : m_target(target.toStdString()) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(m_listen, 64) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            return;
        m_port = ntohs(at.sin_port);
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~TcpRelay() {
        m_stop = true;
        wake();
        if (m_thread.joinable())
            m_thread.join();
        for (Pair& p : m_pairs)
            p.close();
        if (m_listen >= 0)
            ::close(m_listen);
        if (m_wake >= 0)
            ::close(m_wake);
    }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    bool listening() const { return m_port != 0; }
    quint16 port() const { return m_port; }

    // From now on: bytes go on at once, delayMs late, or are dropped.
    void setMode(Mode mode, int delayMs = 0) {
        {
            std::lock_guard lock(m_mutex);
            m_mode = mode;
            m_delay = std::chrono::milliseconds(delayMs);
        }
        wake();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        QByteArray bytes;
    };
    // One direction of a connection: what is waiting to go (late), and what goes now.
    struct Way {
        std::deque<Chunk> late;
        QByteArray out;
    };
    struct Pair {
        int client = -1;
        int server = -1; // -1 for a connection taken during a cut: it leads nowhere
        Way toServer, toClient;
        bool open() const { return client >= 0; }
        void close() {
            for (int* fd : {&client, &server}) {
                if (*fd >= 0)
                    ::close(*fd);
                *fd = -1;
            }
        }
    };

    void wake() {
        if (m_wake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        }
    }

    int connectToServer() const {
        int fd = -1;
        if (!m_target.empty() && m_target[0] == '/') {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un at{};
            at.sun_family = AF_UNIX;
            std::strncpy(at.sun_path, m_target.c_str(), sizeof at.sun_path - 1);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                ::close(fd);
                fd = -1;
            }
        } else {
            const size_t colon = m_target.rfind(':');
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(uint16_t(std::atoi(m_target.c_str() + colon + 1)));
            ::inet_pton(AF_INET, m_target.substr(0, colon).c_str(), &at.sin_addr);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    // Takes what came in on from for the other side, as the mode says.
    void take(int from, Way& way, Mode mode, std::chrono::milliseconds delay, bool* closed) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                *closed = true;
                return;
            }
            if (n < 0)
                return;
            if (mode == Mode::Drop)
                continue;
            way.late.push_back({Clock::now() + (mode == Mode::Delay ? delay : delay.zero()),
                                QByteArray(buffer, int(n))});
        }
    }

    // Sends what is due; false when the other side is gone.
    static bool send(int to, Way& way) {
        const Clock::time_point now = Clock::now();
        while (!way.late.empty() && way.late.front().due <= now) {
            way.out += way.late.front().bytes;
            way.late.pop_front();
        }
        while (!way.out.isEmpty()) {
            const ssize_t n = ::send(to, way.out.constData(), size_t(way.out.size()), MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            way.out.remove(0, qsizetype(n));
        }
        return true;
    }

    void run() {
        while (!m_stop) {
            Mode mode;
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(m_mutex);
                mode = m_mode;
                delay = m_delay;
            }
            std::vector<pollfd> fds = {{m_wake, POLLIN, 0}, {m_listen, POLLIN, 0}};
            Clock::time_point next = Clock::now() + std::chrono::milliseconds(200);
            for (const Pair& p : m_pairs) {
                fds.push_back(
                    {p.client, short(POLLIN | (p.toClient.out.isEmpty() ? 0 : POLLOUT)), 0});
                if (p.server >= 0)
                    fds.push_back(
                        {p.server, short(POLLIN | (p.toServer.out.isEmpty() ? 0 : POLLOUT)), 0});
                for (const Way* w : {&p.toClient, &p.toServer}) {
                    if (!w->late.empty())
                        next = std::min(next, w->late.front().due);
                }
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            ::poll(fds.data(), fds.size(), int(std::max<qint64>(0, wait.count())));
            if (fds[0].revents & POLLIN) {
                uint64_t n = 0;
                [[maybe_unused]] const ssize_t r = ::read(m_wake, &n, sizeof n);
            }
            if (fds[1].revents & POLLIN) {
                for (;;) {
                    const int client =
                        ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (client < 0)
                        break;
                    Pair p;
                    p.client = client;
                    if (mode != Mode::Drop) {
                        p.server = connectToServer();
                        if (p.server < 0) {
                            p.close();
                            continue;
                        }
                    }
                    m_pairs.push_back(std::move(p));
                }
            }
            for (Pair& p : m_pairs) {
                bool closed = false;
                take(p.client, p.toServer, mode, delay, &closed);
                if (p.server >= 0) {
                    bool serverGone = false;
                    take(p.server, p.toClient, mode, delay, &serverGone);
                    if (serverGone && mode == Mode::Drop) {
                        // Nothing of it reaches the program while the network carries nothing.
                        ::close(p.server);
                        p.server = -1;
                    } else if (serverGone) {
                        closed = true;
                    }
                }
                if ((p.server >= 0 && !send(p.server, p.toServer)) || !send(p.client, p.toClient))
                    closed = true;
                // A connection that leads nowhere carries nothing once the network is back.
                if (p.server < 0)
                    p.toServer = {};
                if (closed)
                    p.close();
            }
            std::erase_if(m_pairs, [](const Pair& p) { return !p.open(); });
        }
    }

    std::string m_target;
    int m_listen = -1;
    int m_wake = -1;
    quint16 m_port = 0;
    std::mutex m_mutex;
    Mode m_mode = Mode::Forward;
    std::chrono::milliseconds m_delay{0};
    std::atomic<bool> m_stop{false};
    std::vector<Pair> m_pairs; // the relay thread's
    std::thread m_thread;
};

} // namespace qh::test
