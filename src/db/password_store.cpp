/*
 * Keeps, reads and deletes a server's password in the desktop's keyring through QtKeychain. Each
 * operation has two forms: keep, read and forget wait in a nested event loop (runJob), while
 * keepThen, readThen and forgetThen return at once and call back later (startJob), or fall back to
 * the waiting form when m_context is null. Both paths first probe the session bus with a short
 * limit, so that a dead bus does not use up the long wait meant for unlocking. keptBy, readBy and
 * forgottenBy judge a finished job alike for both.
 */
#include "db/password_store.h"

#include "base/background.h"

#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace qh {

namespace {

// The socket a D-Bus address names, when it is a Unix socket: its path, and whether it is in
// Linux's abstract namespace. Nothing for the other transports (TCP, launchers), which the probe
// leaves to D-Bus itself.
struct BusSocket {
    QByteArray path;
    bool abstract = false;
};

// The first usable Unix entry wins. In "tcp:host=a;unix:path=/run/user/1000/bus,guid=1f" the tcp
// entry is skipped and the result is that path, not abstract. A unix entry with none of the known
// keys is passed over for the next one.
std::optional<BusSocket> busSocket(const QString& address) {
    for (const QString& entry : address.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = entry.indexOf(u':');
        if (colon < 0 || entry.left(colon) != QLatin1String("unix"))
            continue;
        for (const QString& pair : entry.mid(colon + 1).split(u',')) {
            const qsizetype equals = pair.indexOf(u'=');
            if (equals < 0)
                continue;
            const QString key = pair.left(equals);
            // D-Bus escapes the values of its addresses as URLs do.
            const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
            if (key == QLatin1String("path"))
                return BusSocket{value, false};
            if (key == QLatin1String("abstract"))
                return BusSocket{value, true};
            // This form carries no path of its own: the socket is the one called bus in the user's
            // runtime directory.
            if (key == QLatin1String("runtime") && value == "yes")
                return BusSocket{qEnvironmentVariable("XDG_RUNTIME_DIR").toLocal8Bit() + "/bus",
                                 false};
        }
    }
    return std::nullopt;
}

QString noBus() {
    return QStringLiteral("系统密码库无法使用：没有运行桌面会话的消息总线（D-Bus）。");
}

QString silentBus(int timeoutMs) {
    // Rounded up to whole seconds: 3000 ms gives 3 and 1500 ms gives 2, so a short positive limit
    // is not told as 0.
    return QStringLiteral("系统密码库无法使用：桌面会话的消息总线（D-Bus）%1 秒内没有回应。")
        .arg((timeoutMs + 999) / 1000);
}

// Connects to the bus's socket and starts its authentication: a bus that is alive answers the
// first line at once, whether it accepts it or not.
Result probeSocket(const BusSocket& bus, int timeoutMs) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // With Linux's 108 bytes of sun_path a file path may have 107, leaving one for the closing
    // NUL, and an abstract name 106, as a NUL also stands before it. A longer one is refused here,
    // before the memcpy could run past the array.
    const qsizetype room = qsizetype(sizeof(where.sun_path)) - (bus.abstract ? 1 : 0) - 1;
    if (bus.path.isEmpty() || bus.path.size() > room)
        return Result::failure(noBus());
    // An abstract name starts at the second byte. The NUL before it, and the one that ends a file
    // path, are there already because the struct was zeroed.
    std::memcpy(where.sun_path + (bus.abstract ? 1 : 0), bus.path.constData(),
                size_t(bus.path.size()));
    // The kernel takes all bytes of this length as part of an abstract name, so no closing NUL may
    // be counted there; for a file path it is counted.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (bus.abstract ? 1 : 0) +
                                       bus.path.size() + (bus.abstract ? 0 : 1));
    // Non-blocking, so that connect and recv return at once and the waiting is left to poll, which
    // knows the deadline. SOCK_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Result::failure(noBus(), errno);
    // Closes the socket on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const QDeadlineTimer deadline(timeoutMs);
    // All waits draw on the one deadline: if connecting took 1 of 3 seconds, the answer has 2
    // left. A signal restarts the poll with the time that remains, not with the full limit.
    auto waitFor = [&](short events) {
        pollfd p{fd, events, 0};
        for (;;) {
            const int n = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 && (p.revents & events) != 0;
        }
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return Result::failure(noBus(), errno);
        if (!waitFor(POLLOUT))
            return Result::failure(silentBus(timeoutMs));
        // POLLOUT tells that the connection attempt has ended, not how; SO_ERROR holds its
        // outcome, with 0 for success.
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return Result::failure(noBus(), error);
    }
    // The length is given because the text begins with the NUL byte that D-Bus expects before the
    // first command; measured as a C string it would be empty. The 15 counts that NUL and the last
    // space.
    QByteArray hello("\0AUTH EXTERNAL ", 15);
    // The user id goes out as the hex of its decimal digits: 1000 becomes "31303030".
    hello += QByteArray::number(uint(::getuid())).toHex() + "\r\n";
    // A partly sent line counts as a failure and is not continued. MSG_NOSIGNAL turns a closed
    // peer into an error here, where SIGPIPE would end the program.
    if (::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) != hello.size())
        return Result::failure(noBus(), errno);
    QByteArray answer;
    // The line may arrive in pieces, so they are gathered until its newline; what it says is not
    // examined.
    while (!answer.contains('\n')) {
        if (!waitFor(POLLIN))
            return Result::failure(silentBus(timeoutMs));
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero bytes mean that the other side closed the connection. That sets no errno, so 0 is
        // passed on in place of a stale value.
        if (n <= 0)
            return Result::failure(noBus(), n < 0 ? errno : 0);
        answer.append(buffer, n);
    }
    return Result::success();
}

QString describeKeychainError(QKeychain::Error error, const QString& detail) {
    switch (error) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
        return {};
    case QKeychain::CouldNotDeleteEntry:
        return QStringLiteral("系统密码库没能删除记住的密码。");
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("系统密码库的使用被拒绝了。");
    case QKeychain::AccessDenied:
        return QStringLiteral("没有使用系统密码库的权限。");
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("这台电脑上没有正在运行的系统密码库（如 GNOME 密钥环或 KWallet）。");
    case QKeychain::OtherError:
        break;
    }
    // The desktop's message bus could not be started or has no keyring on it (no D-Bus session,
    // as over SSH, or a desktop without GNOME's keyring or KWallet): there is none to keep it.
    static const QStringList noKeyring = {
        QStringLiteral("dbus"),    QStringLiteral("D-Bus"),          QStringLiteral("freedesktop"),
        QStringLiteral("kwallet"), QStringLiteral("secret service"), QStringLiteral("autolaunch"),
    };
    // OtherError carries no finer code, so the text is searched for telling words: "Cannot
    // autolaunch D-Bus without X11" matches and is reported as a missing keyring. Text without
    // such a word is quoted in the general sentence.
    for (const QString& word : noKeyring) {
        if (detail.contains(word, Qt::CaseInsensitive))
            return QStringLiteral("这台电脑上没有正在运行的系统密码库（如 GNOME 密钥环或 "
                                  "KWallet）。");
    }
    return QStringLiteral("系统密码库出错（%1）。").arg(detail);
}

// Runs the job and waits for it on this thread; the result, and the job for what it read. The
// job deletes itself once finished, also when that is after the wait gave up.
template <typename Job, typename Prepare, typename Finish>
Result runJob(int timeoutMs, const ServerAddress& address, Prepare prepare, Finish finish) {
    if (!QCoreApplication::instance())
        return Result::failure(QStringLiteral("系统密码库无法使用：程序还没有启动完。"));
    // Started before the probe, whose time thus counts: of 30000 ms with 2000 spent on the bus,
    // the keyring gets 28000.
    const QDeadlineTimer deadline(timeoutMs);
    // A bus that works answers at once; the long wait is for the seller unlocking the keyring.
    constexpr int kBusAnswerMs = 3000;
    if (Result bus = probeSessionBus(std::min(timeoutMs, kBusAnswerMs)); !bus)
        return bus;
    auto* job = new Job(KeychainPasswordStore::serviceName());
    job->setAutoDelete(true);
    // Never the plain-text file QtKeychain offers where no keyring is found.
    job->setInsecureFallback(false);
    job->setKey(address.keyringKey());
    prepare(*job);
    QEventLoop loop;
    bool done = false;
    // The result starts as the timeout's failure and is replaced only when the job finishes, so
    // the timer has nothing to do but end the loop.
    Result result = Result::failure(QStringLiteral("系统密码库 %1 秒内没有应答，可能正等着解锁。")
                                        .arg((timeoutMs + 999) / 1000));
    // The loop is the context object on purpose: the lambda refers to locals of this call, and the
    // loop's destruction on return cuts the connection. A job finishing after the timeout then
    // cannot write to them.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finished) {
        done = true;
        result = finish(*static_cast<Job*>(finished));
        loop.quit();
    });
    QTimer::singleShot(int(std::max<qint64>(1, deadline.remainingTime())), &loop,
                       [&loop] { loop.quit(); });
    job->start();
    // A job may finish inside start(), and a quit() before exec() has no effect, so entering the
    // loop then would last until the timer. While the loop runs, user input is held back but other
    // events are handled, so other code of this thread can run in the middle of this call.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

} // namespace

Result probeSessionBus(int timeoutMs) {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        // libdbus's own default, a systemd user session's socket.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
            return probeSocket({(runtime + QStringLiteral("/bus")).toLocal8Bit(), false},
                               timeoutMs);
        // An X display can have a bus started for it; with neither there is none to ask.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return Result::failure(noBus());
        // Success here says only that there was no socket to probe; the job itself finds out
        // whether a bus can be started.
        return Result::success();
    }
    if (const auto bus = busSocket(address))
        return probeSocket(*bus, timeoutMs);
    // The address names no Unix socket, so it is not probed and the job has to try it.
    return Result::success();
}

// Together with the address's key this names the keyring entry. With another text here, passwords
// kept before would no longer be found.
QString KeychainPasswordStore::serviceName() {
    return QStringLiteral("青禾客户管理系统");
}

namespace {

Result keptBy(QKeychain::WritePasswordJob& job) {
    if (job.error() == QKeychain::NoError)
        return Result::success();
    // The number beside the text is QtKeychain's error code, while probeSocket passes an errno in
    // the same place.
    return Result::failure(describeKeychainError(job.error(), job.errorString()), int(job.error()));
}

PasswordStore::Lookup readBy(QKeychain::ReadPasswordJob& job) {
    // Nothing kept is a success without a password, so callers can tell it from a keyring that
    // failed. A kept empty password comes back as a value, not as nullopt.
    if (job.error() == QKeychain::EntryNotFound)
        return {Result::success(), std::nullopt};
    if (job.error() != QKeychain::NoError)
        return {Result::failure(describeKeychainError(job.error(), job.errorString()),
                                int(job.error())),
                std::nullopt};
    return {Result::success(), job.textData()};
}

Result forgottenBy(QKeychain::DeletePasswordJob& job) {
    // An entry that is already gone counts as forgotten, so forgetting twice succeeds both times.
    if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound)
        return Result::success();
    return Result::failure(describeKeychainError(job.error(), job.errorString()), int(job.error()));
}

// The job started on context's thread without waiting there: the bus is probed on the pool
// (runInBackground), the keyring's answer or the end of the wait comes through context's
// events, whichever is first, and only that one is told. Nothing is told once context is gone.
template <typename Job>
void startJob(QObject* context, int timeoutMs, const ServerAddress& address,
              std::function<void(Job&)> prepare, std::function<void(Job&)> answered,
              std::function<void(Result)> failed) {
    // Here failed runs before startJob returns, so a caller cannot count on the answer coming
    // later.
    if (!QCoreApplication::instance())
        return failed(Result::failure(QStringLiteral("系统密码库无法使用：程序还没有启动完。")));
    const QDeadlineTimer deadline(timeoutMs);
    constexpr int kBusAnswerMs = 3000;
    // The key is copied into the callback because the address is only a reference and may be gone
    // when the probe has ended.
    runInBackground(
        context, [probeMs = std::min(timeoutMs, kBusAnswerMs)] { return probeSessionBus(probeMs); },
        [context, timeoutMs, deadline, key = address.keyringKey(), prepare = std::move(prepare),
         answered = std::move(answered), failed = std::move(failed)](const Result& bus) {
            if (!bus)
                return failed(bus);
            auto* job = new Job(KeychainPasswordStore::serviceName());
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(key);
            prepare(*job);
            // Shared by the two handlers below, which outlive this function. Whichever runs first
            // gets false from the exchange and leaves true; the other then returns without a word.
            // A plain bool is enough, as both run on context's thread.
            auto told = std::make_shared<bool>(false);
            QObject::connect(job, &QKeychain::Job::finished, context,
                             [told, answered](QKeychain::Job* finished) {
                                 if (std::exchange(*told, true))
                                     return;
                                 answered(*static_cast<Job*>(finished));
                             });
            // An answer does not stop this timer: it still fires at the deadline, finds told set
            // and does nothing.
            QTimer::singleShot(
                int(std::max<qint64>(1, deadline.remainingTime())), context,
                [told, failed, timeoutMs] {
                    if (std::exchange(*told, true))
                        return;
                    failed(Result::failure(
                        QStringLiteral("系统密码库 %1 秒内没有应答，可能正等着解锁。")
                            .arg((timeoutMs + 999) / 1000)));
                });
            // Started last, so that a job finishing at once already finds its handler connected.
            job->start();
        });
}

} // namespace

Result KeychainPasswordStore::keep(const ServerAddress& address, const QString& password) {
    return runJob<QKeychain::WritePasswordJob>(
        m_timeoutMs, address, [&](QKeychain::WritePasswordJob& job) { job.setTextData(password); },
        keptBy);
}

PasswordStore::Lookup KeychainPasswordStore::read(const ServerAddress& address) {
    // Filled from inside the job's handler, because runJob hands back a Result only. After a
    // failed probe or a timeout it stays empty.
    std::optional<QString> password;
    Result result = runJob<QKeychain::ReadPasswordJob>(
        m_timeoutMs, address, [](QKeychain::ReadPasswordJob&) {},
        [&password](QKeychain::ReadPasswordJob& job) {
            Lookup found = readBy(job);
            password = std::move(found.password);
            return found.result;
        });
    return {std::move(result), std::move(password)};
}

Result KeychainPasswordStore::forget(const ServerAddress& address) {
    return runJob<QKeychain::DeletePasswordJob>(
        m_timeoutMs, address, [](QKeychain::DeletePasswordJob&) {}, forgottenBy);
}

void KeychainPasswordStore::keepThen(const ServerAddress& address, const QString& password,
                                     std::function<void(Result)> done) {
    // Without a context the call blocks, and done has run by the time it returns.
    if (!m_context)
        return done(keep(address, password));
    // The password is captured by copy, unlike in keep: the job is filled in only after the probe,
    // when the caller's string may be gone. done is handed over twice, for the keyring's answer
    // and for a failed probe or timeout, and one of the two is called.
    startJob<QKeychain::WritePasswordJob>(
        m_context, m_timeoutMs, address,
        [password](QKeychain::WritePasswordJob& job) { job.setTextData(password); },
        [done](QKeychain::WritePasswordJob& job) { done(keptBy(job)); }, done);
}

void KeychainPasswordStore::readThen(const ServerAddress& address,
                                     std::function<void(Lookup)> done) {
    if (!m_context)
        return done(read(address));
    // A failed probe or a timeout brings a bare Result, which is wrapped into a Lookup without a
    // password, so done has one form to handle.
    startJob<QKeychain::ReadPasswordJob>(
        m_context, m_timeoutMs, address, [](QKeychain::ReadPasswordJob&) {},
        [done](QKeychain::ReadPasswordJob& job) { done(readBy(job)); },
        [done](Result failed) {
            done({std::move(failed), std::nullopt});
        });
}

void KeychainPasswordStore::forgetThen(const ServerAddress& address,
                                       std::function<void(Result)> done) {
    if (!m_context)
        return done(forget(address));
    // Both routes lead to the same done; forgottenBy makes a missing entry a success here too.
    startJob<QKeychain::DeletePasswordJob>(
        m_context, m_timeoutMs, address, [](QKeychain::DeletePasswordJob&) {},
        [done](QKeychain::DeletePasswordJob& job) { done(forgottenBy(job)); }, done);
}

} // namespace qh
