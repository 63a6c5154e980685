#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <vector>

namespace qh {

class SystemFile;

// A zip archive written front to back onto a new file, as a workbook package is: small parts
// given whole, and one long part whose deflated bytes arrive piece by piece, its CRC and sizes
// written into its header once it is complete. The 64-bit (ZIP64) forms are used only where they
// are needed: LibreOffice 7.4 reads no archive with a 64-bit central directory entry or end
// record, though it takes a part whose local header is in the 64-bit form. So the long part's
// local header takes that form whenever its sizes may pass 4 GiB (which is known only once it is
// written), while the central directory and the end records use it only for values that do not
// fit in 32 bits.
class ZipWriter {
public:
    // time: the parts' modification time (local time, as zip keeps it).
    ZipWriter(SystemFile& file, const QDateTime& time);

    // Deflates a whole part and writes it.
    WriteResult addPart(const char* name, QByteArrayView bytes);

    // Starts a part whose raw deflate stream follows through appendStreamed. mayPass4GiB: its
    // sizes can exceed 32 bits, so its header carries the 64-bit fields.
    WriteResult beginStreamedPart(const char* name, bool mayPass4GiB);
    WriteResult appendStreamed(QByteArrayView deflated);
    // crc and inflatedBytes: of the bytes the stream inflates to.
    WriteResult endStreamedPart(quint32 crc, quint64 inflatedBytes);

    // The central directory and the end records. The file stays open: syncing and closing it is
    // the caller's.
    WriteResult finish();

    // Writes every record in its 64-bit form, as an archive past 4 GiB has it: the way to read
    // such an archive back without writing 4 GiB.
    void setZip64Everywhere(bool on) { m_zip64Everywhere = on; }

    quint64 bytesWritten() const { return m_offset; }

private:
    struct Entry {
        QByteArray name;
        quint32 crc = 0;
        quint64 deflatedBytes = 0;
        quint64 inflatedBytes = 0;
        quint64 offset = 0;
        bool zip64Header = false; // its local header in the 64-bit form
    };

    WriteResult write(QByteArrayView bytes);
    WriteResult failure() const;
    QByteArray localHeader(const Entry& entry) const;

    SystemFile& m_file;
    quint16 m_dosTime = 0;
    quint16 m_dosDate = 0;
    quint64 m_offset = 0;
    std::vector<Entry> m_entries;
    bool m_streaming = false;
    bool m_zip64Everywhere = false;
};

// A whole part deflated as the archive keeps it (raw deflate, no zlib header).
QByteArray deflateWhole(QByteArrayView bytes);

} // namespace qh
