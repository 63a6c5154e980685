#include "db/commit_outcome.h"

#include "base/background.h"

namespace qh {

CommitOutcomeWatch::CommitOutcomeWatch(std::function<DbStatus()> lookUp,
                                       std::function<void(const DbStatus&)> done, int intervalMs,
                                       QObject* parent)
    : QObject(parent), m_lookUp(std::move(lookUp)), m_done(std::move(done)) {
    m_next.setSingleShot(true);
    m_next.setInterval(intervalMs);
    connect(&m_next, &QTimer::timeout, this, [this] { ask(); });
    m_next.start();
}

void CommitOutcomeWatch::ask() {
    // The try gets its own copy of the lookup, which holds a book of its own: it may still run
    // when this watch is gone.
    runInBackground(
        this, [lookUp = m_lookUp] { return lookUp(); },
        [this](const DbStatus& outcome) {
            if (outcome.kind == DbErrorKind::LostCommit) {
                m_next.start();
                return;
            }
            m_answered = true;
            m_done(outcome);
        });
}

} // namespace qh
