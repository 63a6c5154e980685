#include "db/commit_outcome.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qh {

struct CommitOutcomeWatch::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    bool answered = false;
};

CommitOutcomeWatch::CommitOutcomeWatch(std::function<DbStatus()> lookUp,
                                       std::function<void(const DbStatus&)> done, int intervalMs)
    : m_state(std::make_shared<State>()) {
    // Not joined: a lookup may wait for a server that does not answer, and nobody is to wait
    // with it (a window that closes). The state outlives both ends.
    std::thread([state = m_state, lookUp = std::move(lookUp), done = std::move(done), intervalMs] {
        for (;;) {
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                     [&] { return state->stopped; });
                if (state->stopped)
                    return;
            }
            const DbStatus outcome = lookUp();
            if (outcome.kind == DbErrorKind::LostCommit)
                continue;
            std::lock_guard lock(state->mutex);
            if (state->stopped)
                return;
            state->answered = true;
            done(outcome);
            return;
        }
    }).detach();
}

CommitOutcomeWatch::~CommitOutcomeWatch() {
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->wake.notify_all();
}

bool CommitOutcomeWatch::answered() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->answered;
}

} // namespace qh
