#pragma once

#include <cstddef>

namespace qh {

// Makes the database's file writes fail in this process while it lives: the first
// allowBytes bytes go through, every write after that fails as on a full disk. For tests that
// prove a failed write reaches the user and loses nothing.
class ScopedWriteFailure {
public:
    explicit ScopedWriteFailure(size_t allowBytes = 0);
    ~ScopedWriteFailure();
    ScopedWriteFailure(const ScopedWriteFailure&) = delete;
    ScopedWriteFailure& operator=(const ScopedWriteFailure&) = delete;

    bool installed() const { return m_installed; }

private:
    bool m_installed = false;
};

} // namespace qh
