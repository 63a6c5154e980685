// bin_crash_child DATABASE KILL_AT [FIRST LAST]: deletes the records FIRST..LAST of the database
// (ids; every third one) as the window's delete does, 回收站 included, and is killed with SIGKILL
// just before its KILL_AT-th write, sync, truncation or deletion of a file (0: never). Prints
// "ready" before the delete begins and "ops=N" (the operations it made) when it ends.

#include "bulk/bulk_records.h"
#include "db/customer_database.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Atomic, so that operations from several threads would still each get a number of their own.
std::atomic<long> g_ops{0};
long g_killAt = 0;

// Called before the operation is passed on, so the fatal one never reaches the file: with KILL_AT
// 3, two operations are carried out and the third is not. SIGKILL cannot be caught, so no
// destructor or rollback runs, while what was already written stays with the system.
void countOrDie() {
    const long n = ++g_ops;
    if (g_killAt > 0 && n >= g_killAt)
        std::raise(SIGKILL);
}

// A file of the shim: SQLite's own file behind it.
struct ShimFile {
    // Must stay the first member: SQLite knows only this part, and the casts between sqlite3_file
    // and ShimFile rely on both having the same address.
    sqlite3_file base;
    // A separate block of the real VFS's szOsFile bytes, owned by the shim: freed by shimClose, or
    // by shimOpen when opening fails.
    sqlite3_file* real;
};

sqlite3_vfs* g_real = nullptr;

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<ShimFile*>(f)->real;
}

int shimClose(sqlite3_file* f) {
    const int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    sqlite3_free(real(f));
    return rc;
}
int shimRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), p, n, o);
}
int shimWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    countOrDie();
    return real(f)->pMethods->xWrite(real(f), p, n, o);
}
int shimTruncate(sqlite3_file* f, sqlite3_int64 size) {
    countOrDie();
    return real(f)->pMethods->xTruncate(real(f), size);
}
int shimSync(sqlite3_file* f, int flags) {
    countOrDie();
    return real(f)->pMethods->xSync(real(f), flags);
}
int shimFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int shimLock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xLock(real(f), l);
}
int shimUnlock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xUnlock(real(f), l);
}
int shimCheckReserved(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int shimSectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int shimDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

// Version 1 methods: no shared memory (no WAL) and no memory mapping, so that every write goes
// through xWrite.
const sqlite3_io_methods kShimMethods = {
    1,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReserved,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Opens the real file in a block of its own and sets the shim's method table only on success.
// SQLite calls xClose only on a file whose pMethods is set, so a failed open has to release
// everything here.
int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<ShimFile*>(f);
    shim->base.pMethods = nullptr;
    shim->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_real->szOsFile));
    if (!shim->real)
        return SQLITE_NOMEM;
    // Zeroed so that pMethods reads as null if the real xOpen fails before setting it.
    std::memset(shim->real, 0, size_t(g_real->szOsFile));
    const int rc = g_real->xOpen(g_real, name, shim->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // A VFS may set pMethods even though its open failed, and such a file still has to be
        // closed.
        if (shim->real->pMethods)
            shim->real->pMethods->xClose(shim->real);
        sqlite3_free(shim->real);
        return rc;
    }
    shim->base.pMethods = &kShimMethods;
    return SQLITE_OK;
}

// Counted like a write because, with a rollback journal that is deleted at the end, this deletion
// is the moment the transaction commits.
int shimDelete(sqlite3_vfs*, const char* name, int syncDir) {
    countOrDie();
    return g_real->xDelete(g_real, name, syncDir);
}
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_real->xFullPathname(g_real, name, n, out);
}
int shimRandomness(sqlite3_vfs*, int n, char* out) {
    return g_real->xRandomness(g_real, n, out);
}
int shimSleep(sqlite3_vfs*, int us) {
    return g_real->xSleep(g_real, us);
}
int shimCurrentTime(sqlite3_vfs*, double* out) {
    return g_real->xCurrentTime(g_real, out);
}
int shimLastError(sqlite3_vfs*, int n, char* out) {
    return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : 0;
}

// Static, since SQLite keeps the pointer it is given at registration rather than a copy.
sqlite3_vfs g_shim;

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: bin_crash_child DATABASE KILL_AT [FIRST LAST]\n");
        return 2;
    }
    g_killAt = std::atol(argv[2]);
    // Looked up before the shim is registered as the default; afterwards this call would return
    // the shim itself and every operation would recurse.
    g_real = sqlite3_vfs_find(nullptr);
    g_shim = {};
    g_shim.iVersion = 1;
    // SQLite allocates this many bytes for each file it opens, so it has to cover the whole
    // ShimFile and not just its base.
    g_shim.szOsFile = int(sizeof(ShimFile));
    g_shim.mxPathname = g_real->mxPathname;
    g_shim.zName = "qh-kill";
    g_shim.xOpen = shimOpen;
    g_shim.xDelete = shimDelete;
    g_shim.xAccess = shimAccess;
    g_shim.xFullPathname = shimFullPathname;
    g_shim.xRandomness = shimRandomness;
    g_shim.xSleep = shimSleep;
    g_shim.xCurrentTime = shimCurrentTime;
    g_shim.xGetLastError = shimLastError;
    // The 1 makes it the default VFS, so a database opened without naming one goes through it;
    // this has to come before the open below.
    sqlite3_vfs_register(&g_shim, 1);

    QCoreApplication app(argc, argv);
    qh::CustomerDatabase db;
    if (!db.open(QString::fromLocal8Bit(argv[1]), false) || !db.openBin()) {
        std::fprintf(stderr, "cannot open the book or its bin\n");
        return 3;
    }
    std::vector<qint64> ids;
    if (argc == 5) {
        // FIRST 1 and LAST 10 give the ids 1, 4, 7 and 10.
        for (qint64 id = std::atoll(argv[3]); id <= std::atoll(argv[4]); id += 3)
            ids.push_back(id);
    }
    // Only the delete's own operations count.
    g_ops = 0;
    std::printf("ready\n");
    // Flushed at once, as SIGKILL would discard whatever is still in the stdio buffer.
    std::fflush(stdout);
    const qh::RecordWrites writes = qh::deleteCustomerRecords(db, ids);
    // Reached only when the kill did not strike during the delete; a run with KILL_AT 0 thus tells
    // how many kill points, 1 to N, there are.
    std::printf("ops=%ld\n", g_ops.load());
    return writes.committed ? 0 : 4;
}
