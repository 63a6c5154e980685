#include "base/progress.h"

namespace qh {

ThrottledHook::ThrottledHook(std::function<void()> hook, int intervalMs)
    : m_hook(std::move(hook)), m_interval(intervalMs) {
    m_clock.start();
}

void ThrottledHook::check() {
    m_calls = 0;
    if (m_clock.elapsed() >= m_interval) {
        m_hook();
        m_clock.restart();
    }
}

} // namespace qh
