#include "gui/app/single_instance.h"

#include "base/data_folder_lock.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace qh {

namespace {

// The whole conversation: one request line, one answer line.
const QByteArray kRequest = "show\n";
const QByteArray kAnswer = "ok\n";

QString folderKey(const QString& folder) {
    // The same folder reached by two paths (a link, a trailing separator) is one folder.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

} // namespace

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), m_folder(dataFolder) {}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::lockFilePath() const {
    return dataFolderLockPath(m_folder);
}

QString SingleInstance::serverName(const QString& dataFolder) {
    // Socket names are short file names in the temporary folder: a digest stands for the path.
    const QByteArray digest =
        QCryptographicHash::hash(folderKey(dataFolder).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("qinghe-crm-") + QString::fromLatin1(digest.toHex().left(32));
}

SingleInstance::Role SingleInstance::claim() {
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // The window runs for days: the lock is stale only when the program holding it is gone,
    // never because of its age.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        const bool held = m_lock->error() == QLockFile::LockFailedError;
        m_lock.reset();
        return held ? Role::Second : Role::Unguarded;
    }
    serve();
    return Role::First;
}

void SingleInstance::serve() {
    const QString name = serverName(m_folder);
    // A socket file left by a program that died with the lock; the lock is ours now.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    // Only the same user's programs may ask for the window.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        // The window opens all the same; a later start then says it cannot reach it.
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            // A peer that says nothing, or something else, is dropped.
            QTimer::singleShot(5000, peer, [peer] { peer->abort(); });
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > kRequest.size())
                        peer->abort();
                    return;
                }
                if (peer->readLine(kRequest.size() + 1) == kRequest) {
                    Q_EMIT activationRequested();
                    peer->write(kAnswer);
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::activateRunning(int timeoutMs) {
    const QString name = serverName(m_folder);
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(int(std::min<qint64>(1000, deadline.remainingTime())))) {
            socket.write(kRequest);
            if (socket.waitForBytesWritten(1000)) {
                // The running program answers from its event loop, which may still be busy
                // starting up.
                while (!socket.canReadLine() && !deadline.hasExpired() &&
                       socket.state() == QLocalSocket::ConnectedState)
                    socket.waitForReadyRead(int(std::min<qint64>(200, deadline.remainingTime())));
                if (socket.canReadLine())
                    return socket.readLine(kAnswer.size() + 1) == kAnswer;
            }
            return false;
        }
        // Not listening yet: it holds the lock and is about to.
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::release() {
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

} // namespace qh
