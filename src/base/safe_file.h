#pragma once

#include "base/progress.h"
#include "base/result.h"

#include <QIODevice>
#include <QString>

#include <functional>

namespace qh {

// Writes a whole file through a temporary one renamed into place only when every byte was
// written: a failed write leaves an older file of that name as it was. A failure's reason is the
// Chinese wording of the system's own cause (a full disk, a read-only disk, a missing folder).
WriteResult saveWhole(const QString& fileName, const std::function<WriteResult(QIODevice&)>& write);

// Writes bytes to a file that way; the hook, if any, gets the share of the bytes written.
WriteResult writeWholeFile(const QString& fileName, const QByteArray& bytes,
                           const ProgressHook& progress = {});
// Writes bytes to an open device, in pieces when someone watches the progress; fails with the
// device's own reason.
WriteResult writeBytes(QIODevice& device, const QByteArray& bytes,
                       const ProgressHook& progress = {});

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
    // Overwrites bytes written before, at the given offset from the start (a header whose sizes
    // are known only once what follows it is written); false with the reason when it fails.
    bool writeAt(qint64 offset, const char* data, qint64 size);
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

// A file written under a temporary name beside its target, for writers that need a file name of
// their own (SQLite, libxlsxwriter) rather than a device: the final rename stays on one file
// system. The target gets it only through commit(); destroyed without that, the file is removed,
// with the journal SQLite may keep beside it. Names of this form are what removeStaleTemporaries
// clears away once a killed job has left one behind.
class TemporarySibling {
public:
    explicit TemporarySibling(const QString& target);
    ~TemporarySibling();
    TemporarySibling(const TemporarySibling&) = delete;
    TemporarySibling& operator=(const TemporarySibling&) = delete;

    const QString& path() const { return m_path; }
    // Creates the file empty, so a folder that cannot take it is told with the system's own
    // reason (a writer that fails to create it would only report that it failed).
    WriteResult create();
    // Forces the finished file's bytes to disk (unless the writer did already) and renames it
    // over the target, taking over an older target's permissions. On failure the file is
    // removed and the target is untouched.
    enum class Synced { No, Yes };
    WriteResult commit(Synced synced = Synced::No);
    // Removes what was written (it would be removed at destruction anyway).
    void discard();

private:
    QString m_target;
    QString m_path;
    bool m_done = false;
};

// Refuses a target that is an existing folder before anything is written for it.
WriteResult checkTarget(const QString& target);

// A killed export, backup or restore leaves its temporary file behind, up to the database's
// size. Such files in the target's folder are removed once the program that wrote them is gone
// (their name holds its process id), or when they have not been written to for an hour: a younger
// one may still belong to a job that is running.
void removeStaleTemporaries(const QString& target);

} // namespace qh
