#pragma once

#include <QString>

#include <sqlite3.h>

namespace qh::test {

// Another program's write lock on a database file: a connection of its own that holds an
// exclusive transaction until released. SQLite keeps the locks of two connections apart even
// inside one process, so the program's connection sees what it would see of another program.
class ForeignLock {
public:
    explicit ForeignLock(const QString& path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) ==
            SQLITE_OK)
            m_held = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ForeignLock() {
        release();
        sqlite3_close(m_db);
    }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

    bool held() const { return m_held; }
    void release() {
        if (m_held)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_held = false;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

} // namespace qh::test
