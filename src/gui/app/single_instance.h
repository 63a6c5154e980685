#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace qh {

// One window per data folder: two windows on one database would each show a list the other has
// changed. The first start on a folder holds a lock file in it and listens on a local socket
// named after the folder; a later start finds the lock held and asks the running program,
// through the socket, to bring its window to the front. The command-line jobs take no part, but
// a restore looks at the lock (base/data_folder_lock.h) and refuses while a window holds it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        First,     // this start holds the folder: it opens the window
        Second,    // another running program holds it
        Unguarded, // no lock file can be written there (a read-only folder): open, unguarded
    };

    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder's lock (creating the folder) and, when it is ours, starts listening.
    Role claim();
    // For a second start: asks the running program to show its window; true once it answered
    // that it did. Waits up to timeoutMs for a program that is itself still starting.
    bool activateRunning(int timeoutMs = 5000);
    // Stops listening and gives the folder up.
    void release();

    QString lockFilePath() const;
    static QString serverName(const QString& dataFolder);

Q_SIGNALS:
    // Another start of the program asked for the window.
    void activationRequested();

private:
    void serve();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace qh
