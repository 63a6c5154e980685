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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qh::test {

// The network between the program and its server, in a test's hands: a relay on 127.0.0.1 that
// connects each connection it takes to the server (its Unix socket, or a port of 127.0.0.1) and
// carries the bytes both ways, never reading them (TLS passes whole). It fails as a network
// does: cut (every connection dropped at once, new ones closed as they come: the server is out of
// reach), stalled (the connections stay, and nothing gets through either way until it is healed:
// a cable pulled, then put back), dropping (the connections stay and what is sent is lost: new
// ones are taken and lead nowhere, a server that goes away is not told), or late (every byte
// delayed); and healed again. In every case the relay's own system acknowledges what is sent, so
// only silence tells the program. Runs on a thread of its own until it is destroyed.
class TcpRelay {
public:
    enum class Mode { Forward, Delay, Drop, Hold };

    // The server at this port of 127.0.0.1.
    explicit TcpRelay(int targetPort) : TcpRelay(QStringLiteral("127.0.0.1:%1").arg(targetPort)) {}
    // target: the server's Unix socket (a path), or an IPv4 "address:port".
    explicit TcpRelay(const QString& target) : m_target(target.toStdString()) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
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
    int port() const { return m_port; }
    // The connections relayed so far.
    int connections() const { return m_count; }

    // From now on: bytes go on at once, delayMs late, are dropped, or are held.
    void setMode(Mode mode, int delayMs = 0) {
        {
            std::lock_guard lock(m_mutex);
            m_mode = mode;
            m_delay = std::chrono::milliseconds(delayMs);
        }
        wake();
    }
    // Every connection dropped now (done when this returns), and new ones refused until heal.
    void cut() {
        std::unique_lock lock(m_mutex);
        m_refusing = true;
        const quint64 asked = ++m_cutsAsked;
        wake();
        m_cutsDoneChanged.wait(lock, [&] { return m_cutsDone >= asked || m_stop; });
    }
    void stall() { setMode(Mode::Hold); }
    void heal() {
        {
            std::lock_guard lock(m_mutex);
            m_refusing = false;
            m_mode = Mode::Forward;
            m_delay = {};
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
        int server = -1; // -1 for a connection taken while dropping: it leads nowhere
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
    static void take(int from, Way& way, Mode mode, std::chrono::milliseconds delay, bool* closed) {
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
            bool refusing;
            {
                std::lock_guard lock(m_mutex);
                mode = m_mode;
                delay = m_delay;
                refusing = m_refusing;
                if (m_cutsDone < m_cutsAsked) {
                    for (Pair& p : m_pairs)
                        p.close();
                    m_pairs.clear();
                    m_cutsDone = m_cutsAsked;
                    m_cutsDoneChanged.notify_all();
                }
            }
            const bool holding = mode == Mode::Hold;
            std::vector<pollfd> fds = {{m_wake, POLLIN, 0}, {m_listen, POLLIN, 0}};
            Clock::time_point next = Clock::now() + std::chrono::milliseconds(200);
            for (const Pair& p : m_pairs) {
                if (holding)
                    break;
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
                    if (refusing) {
                        p.close();
                        continue;
                    }
                    if (mode != Mode::Drop) {
                        p.server = connectToServer();
                        if (p.server < 0) {
                            p.close();
                            continue;
                        }
                    }
                    ++m_count;
                    m_pairs.push_back(std::move(p));
                }
            }
            if (holding)
                continue;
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
        std::lock_guard lock(m_mutex);
        m_cutsDone = m_cutsAsked;
        m_cutsDoneChanged.notify_all();
    }

    std::string m_target;
    int m_listen = -1;
    int m_wake = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_cutsDoneChanged;
    Mode m_mode = Mode::Forward;
    std::chrono::milliseconds m_delay{0};
    bool m_refusing = false;
    quint64 m_cutsAsked = 0;
    quint64 m_cutsDone = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::vector<Pair> m_pairs; // the relay thread's
    std::thread m_thread;
};

} // namespace qh::test
