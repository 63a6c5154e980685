#pragma once

#include "db/db_status.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace qh {

// Asks how a change whose commit went unanswered ended (CustomerDatabase::outcomeLookup), every
// intervalMs until the server can tell: then done gets the answer on the watch's thread
// (success: saved; another failure: not saved). Each try runs on the program's pool
// (runInBackground) and only one at a time; a try waits at most the book's connect and network
// timeouts. Destroyed, it stops asking and done is not called any more; a try under way is left
// to end by itself and its answer dropped.
class CommitOutcomeWatch : public QObject {
public:
    CommitOutcomeWatch(std::function<DbStatus()> lookUp, std::function<void(const DbStatus&)> done,
                       int intervalMs = 3000, QObject* parent = nullptr);

    bool answered() const { return m_answered; }

private:
    void ask();

    std::function<DbStatus()> m_lookUp;
    std::function<void(const DbStatus&)> m_done;
    QTimer m_next;
    bool m_answered = false;
};

} // namespace qh
