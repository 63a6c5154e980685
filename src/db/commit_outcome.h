#pragma once

#include "db/db_status.h"

#include <functional>
#include <memory>

namespace qh {

// Asks how a change whose commit went unanswered ended (CustomerDatabase::outcomeLookup), again
// and again on a thread of its own, until the server can tell: then done gets the answer on that
// thread (success: saved; another failure: not saved). Destroyed, it stops asking and done is not
// called any more; a lookup under way is left to end by itself and its answer dropped.
class CommitOutcomeWatch {
public:
    CommitOutcomeWatch(std::function<DbStatus()> lookUp, std::function<void(const DbStatus&)> done,
                       int intervalMs = 3000);
    ~CommitOutcomeWatch();
    CommitOutcomeWatch(const CommitOutcomeWatch&) = delete;
    CommitOutcomeWatch& operator=(const CommitOutcomeWatch&) = delete;

    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace qh
