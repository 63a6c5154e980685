#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qh::test {

// A relay on 127.0.0.1 between the program and a server there, which the test makes fail as a
// network does: cut (every connection dropped at once, new ones closed as they come: the server
// is out of reach) or stalled (the connections stay, and nothing gets through either way: a cable
// pulled), and healed again. Loopback only; it carries bytes, never reads them (TLS passes whole).
class TcpRelay {
public:
    explicit TcpRelay(int targetPort) : m_target(targetPort) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a = loopback(0);
        socklen_t size = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 64) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_accepting = std::thread([this] { acceptLoop(); });
    }
    ~TcpRelay() {
        m_stop = true;
        if (m_accepting.joinable())
            m_accepting.join();
        dropAll();
        std::lock_guard lock(m_mutex);
        for (std::thread& t : m_pumps)
            t.join();
        for (const auto& pair : m_pairs) {
            ::close(pair->client);
            ::close(pair->server);
        }
        ::close(m_listen);
    }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return m_port; }
    // The connections relayed so far.
    int connections() const { return m_count; }

    void cut() {
        m_refusing = true;
        dropAll();
    }
    void stall() { m_stalled = true; }
    void heal() {
        m_refusing = false;
        m_stalled = false;
    }

private:
    struct Pair {
        int client = -1;
        int server = -1;
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        return a;
    }

    void dropAll() {
        std::lock_guard lock(m_mutex);
        for (const auto& pair : m_pairs) {
            ::shutdown(pair->client, SHUT_RDWR);
            ::shutdown(pair->server, SHUT_RDWR);
        }
    }

    void acceptLoop() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (m_refusing) {
                ::close(client);
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = loopback(m_target);
            if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            ++m_count;
            auto pair = std::make_shared<Pair>(Pair{client, server});
            std::lock_guard lock(m_mutex);
            m_pairs.push_back(pair);
            // Closed only when the relay goes: a number given again meanwhile could be shut down
            // by a later cut.
            for (const bool up : {true, false})
                m_pumps.emplace_back([this, pair, up] {
                    pump(up ? pair->client : pair->server, up ? pair->server : pair->client);
                });
        }
    }

    void pump(int from, int to) {
        char buffer[16384];
        for (;;) {
            if (m_stalled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (m_stop || m_refusing)
                    break;
                continue;
            }
            pollfd p{from, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (m_stop)
                break;
            if (ready <= 0)
                continue;
            if (m_stalled)
                continue;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            for (ssize_t sent = 0; sent < n;) {
                const ssize_t k = ::send(to, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
                if (k <= 0)
                    return (void)::shutdown(from, SHUT_RDWR);
                sent += k;
            }
        }
        ::shutdown(to, SHUT_RDWR);
        ::shutdown(from, SHUT_RDWR);
    }

    int m_target;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false}, m_refusing{false}, m_stalled{false};
    std::atomic<int> m_count{0};
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Pair>> m_pairs;
    std::vector<std::thread> m_pumps;
    std::thread m_accepting;
};

} // namespace qh::test
