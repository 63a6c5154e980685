#pragma once

#include "base/result.h"

#include <QIODevice>
#include <QString>

#include <functional>

namespace qh {

// Writes a whole file through a temporary one renamed into place only when every byte was
// written: a failed write leaves an older file of that name as it was. A failure's reason is the
// Chinese wording of the system's own cause (a full disk, a read-only disk, a missing folder).
WriteResult saveWhole(const QString& fileName, const std::function<WriteResult(QIODevice&)>& write);

// A file opened with the system's own calls, so a failed write keeps its errno: errorString()
// and reason() then say the cause in Chinese.
class SystemFile : public QIODevice {
public:
    SystemFile() = default;
    ~SystemFile() override;
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;

    // Creates a new file (never an existing one) for writing.
    bool create(const QString& path);
    // Forces the bytes to disk, then closes; false (with the reason) when either fails.
    bool syncAndClose();
    void close() override;
    bool isSequential() const override { return true; }

    int systemError() const { return m_errno; }
    QString reason() const { return errorString(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    void fail(int err);
    int m_fd = -1;
    int m_errno = 0;
};

// For writers that need a file name of their own (libxlsxwriter, SQLite) rather than a device:
// a free name beside the target, so the final rename stays on one file system. Names of this
// form are what removeStaleTemporaries clears away.
QString siblingTemporaryName(const QString& target);

// Refuses a target that is an existing folder before anything is written for it.
WriteResult checkTarget(const QString& target);

// Forces a finished file's bytes to disk.
WriteResult syncFile(const QString& path);

// Renames a finished temporary file over the target (taking over an older target's permissions);
// on failure the temporary file is removed and the target is untouched.
WriteResult moveIntoPlace(const QString& temporary, const QString& target);

// A killed export or backup leaves its temporary file behind, up to the database's size. Such
// files in the target's folder that have not been written to for an hour are removed: a younger
// one may still belong to a job that is running.
void removeStaleTemporaries(const QString& target);

} // namespace qh
