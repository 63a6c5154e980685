/*
 * Does the work behind tick(): calls the hook again once the interval, counted from its last
 * return, is over.
 */
#include "base/progress.h"

namespace qh {

ThrottledHook::ThrottledHook(std::function<void()> hook, int intervalMs)
    : m_hook(std::move(hook)), m_interval(intervalMs) {}

void ThrottledHook::check() {
    m_calls = 0;
    if (!m_clock.isValid() || m_clock.elapsed() >= m_interval) {
        m_hook();
        m_clock.start();
    }
}

} // namespace qh
