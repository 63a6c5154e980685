#pragma once

#include <QElapsedTimer>

#include <functional>

namespace qh {

// How far a long write has come, from 0 to 1, reported every few milliseconds on the writing
// thread; a negative share means the writer cannot tell for the moment. Whoever shows it also
// lets that thread's pending events run.
using ProgressHook = std::function<void(double share)>;

// Calls a hook at most every few milliseconds, checking the clock only every so many calls. The
// first check calls it at once: a job that is over in a few milliseconds still tells that it ran
// through, and the window's events run before the first interval is out.
class ThrottledHook {
public:
    explicit ThrottledHook(std::function<void()> hook, int intervalMs = 8);
    void tick() {
        if (m_hook && ++m_calls >= 64)
            check();
    }

private:
    void check();
    std::function<void()> m_hook;
    int m_interval;
    int m_calls = 0;
    QElapsedTimer m_clock;
};

} // namespace qh
