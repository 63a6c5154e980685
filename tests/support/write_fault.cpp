#include "write_fault.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace qh {

namespace {

std::atomic<long long> g_allowance{0};
// Instances alive; only the first replaces the calls and only the last restores them, so a nested
// instance neither saves our own replacement as "the original" nor lifts the outer one's failure.
int g_depth = 0;
sqlite3_syscall_ptr g_write = nullptr;
sqlite3_syscall_ptr g_pwrite = nullptr;
sqlite3_syscall_ptr g_pwrite64 = nullptr;

// Lets `count` bytes through while the allowance lasts; then fails as a full disk would.
bool take(size_t count) {
    if (g_allowance.fetch_sub(static_cast<long long>(count)) >= static_cast<long long>(count))
        return true;
    g_allowance.store(0);
    errno = ENOSPC;
    return false;
}

ssize_t failingWrite(int fd, const void* buf, size_t count) {
    if (!take(count))
        return -1;
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(g_write)(fd, buf, count);
}

ssize_t failingPwrite(int fd, const void* buf, size_t count, off_t off) {
    if (!take(count))
        return -1;
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(g_pwrite)(fd, buf, count,
                                                                                    off);
}

ssize_t failingPwrite64(int fd, const void* buf, size_t count, off64_t off) {
    if (!take(count))
        return -1;
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(g_pwrite64)(fd, buf,
                                                                                        count, off);
}

void replace(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr* saved,
             sqlite3_syscall_ptr replacement) {
    *saved = vfs->xGetSystemCall(vfs, name);
    if (*saved)
        vfs->xSetSystemCall(vfs, name, replacement);
}

} // namespace

ScopedWriteFailure::ScopedWriteFailure(size_t allowBytes) {
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall)
        return;
    g_allowance.store(static_cast<long long>(allowBytes));
    if (g_depth++ == 0) {
        replace(vfs, "write", &g_write, reinterpret_cast<sqlite3_syscall_ptr>(&failingWrite));
        replace(vfs, "pwrite", &g_pwrite, reinterpret_cast<sqlite3_syscall_ptr>(&failingPwrite));
        replace(vfs, "pwrite64", &g_pwrite64,
                reinterpret_cast<sqlite3_syscall_ptr>(&failingPwrite64));
    }
    m_installed = true;
}

ScopedWriteFailure::~ScopedWriteFailure() {
    if (!m_installed || --g_depth > 0)
        return;
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    // A null pointer restores every system call to its default.
    vfs->xSetSystemCall(vfs, nullptr, nullptr);
}

} // namespace qh
