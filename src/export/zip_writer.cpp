/*
 * Builds a zip archive by appending each part as a local header and raw deflate data, then a
 * central directory and end records. m_offset counts the bytes appended, so it supplies the
 * offsets of the parts, the directory and the end record. Each part leaves an entry in m_entries,
 * and finish builds the directory from these. A streamed part has to be ended before another part
 * or finish is accepted; its header is then overwritten in place with the CRC and sizes now known.
 * A failed file write comes back as a result with the file's reason and system error.
 */
#include "export/zip_writer.h"

#include "base/safe_file.h"

#include <zlib.h>

namespace qh {

namespace {

// Record puts the low byte first, so 0x04034b50 lands in the file as 50 4B 03 04.
constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kZip64EndOfDirectory = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint16 kZip64Extra = 0x0001;
constexpr quint16 kDeflated = 8;
// Versions needed to extract: deflate, and deflate with 64-bit fields.
constexpr quint16 kVersionDeflate = 20;
constexpr quint16 kVersionZip64 = 45;
// All ones in a 32-bit or 16-bit field tells a reader to take the value from the 64-bit record
// instead.
constexpr quint32 kNo32 = 0xFFFFFFFFu;
constexpr quint16 kNo16 = 0xFFFF;
// 2 bytes of id, 2 of length and two 8-byte sizes: 20.
constexpr qsizetype kZip64LocalExtraBytes = 20;

// Little-endian fields, as every zip record has them.
class Record {
public:
    Record& u16(quint16 v) {
        m_bytes.append(char(v & 0xFF)).append(char(v >> 8));
        return *this;
    }
    // The low half goes first, and u64 builds on this the same way, so the byte order rests on u16
    // alone.
    Record& u32(quint32 v) { return u16(quint16(v & 0xFFFF)).u16(quint16(v >> 16)); }
    Record& u64(quint64 v) { return u32(quint32(v & 0xFFFFFFFFu)).u32(quint32(v >> 32)); }
    Record& bytes(QByteArrayView b) {
        m_bytes.append(b);
        return *this;
    }
    const QByteArray& data() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Strictly below the marker: a value of exactly 0xFFFFFFFF would read as "look in the 64-bit
// field".
bool fits32(quint64 v) {
    return v < kNo32;
}

} // namespace

// An empty result means failure and nothing else, since even empty input deflates to a few bytes.
QByteArray deflateWhole(QByteArrayView bytes) {
    z_stream z{};
    // Negative window bits make zlib leave out its own header and checksum; the archive keeps a
    // CRC itself.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return {};
    // The bound is large enough for a single deflate call with Z_FINISH to complete the stream.
    // The buffer starts uninitialized, so it has to be cut to total_out before it is returned.
    QByteArray out(qsizetype(deflateBound(&z, uLong(bytes.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return done == Z_STREAM_END ? out : QByteArray();
}

ZipWriter::ZipWriter(SystemFile& file, const QDateTime& time) : m_file(file) {
    const QDate d = time.date();
    const QTime t = time.time();
    // The format's clock starts in 1980 and counts seconds in twos.
    if (d.isValid() && d.year() >= 1980 && d.year() <= 2107) {
        // Seven bits of year, four of month, five of day: 2024-03-15 gives 44 << 9 | 3 << 5 | 15 =
        // 22639. Seven bits end at 1980 + 127 = 2107.
        m_dosDate = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
        m_dosTime = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    } else {
        // 1 January 1980, with the time left at 0: month and day count from 1, so a plain 0 would
        // be no date.
        m_dosDate = quint16((1 << 5) | 1);
    }
}

WriteResult ZipWriter::failure() const {
    return WriteResult::failure(m_file.reason(), m_file.systemError());
}

// m_offset moves only after a complete write; a short one counts as failure.
WriteResult ZipWriter::write(QByteArrayView bytes) {
    if (m_file.write(bytes.data(), bytes.size()) != bytes.size())
        return failure();
    m_offset += quint64(bytes.size());
    return WriteResult::success();
}

// The length depends only on the name and zip64Header, which is what lets endStreamedPart write
// the header again over the old one.
QByteArray ZipWriter::localHeader(const Entry& e) const {
    Record r;
    r.u32(kLocalHeader)
        .u16(e.zip64Header ? kVersionZip64 : kVersionDeflate)
        .u16(0)
        .u16(kDeflated)
        .u16(m_dosTime)
        .u16(m_dosDate)
        .u32(e.crc);
    if (e.zip64Header)
        r.u32(kNo32).u32(kNo32);
    else
        r.u32(quint32(e.deflatedBytes)).u32(quint32(e.inflatedBytes));
    r.u16(quint16(e.name.size()))
        .u16(e.zip64Header ? quint16(kZip64LocalExtraBytes) : 0)
        .bytes(e.name);
    // A local header's 64-bit field holds both sizes, whichever of them needs it.
    if (e.zip64Header)
        r.u16(kZip64Extra).u16(16).u64(e.inflatedBytes).u64(e.deflatedBytes);
    return r.data();
}

WriteResult ZipWriter::addPart(const char* name, QByteArrayView bytes) {
    if (m_streaming)
        return WriteResult::failure(QStringLiteral("压缩包的写入次序出错"));
    const QByteArray deflated = deflateWhole(bytes);
    if (deflated.isEmpty())
        return WriteResult::failure(QStringLiteral("压缩数据时出错"));
    Entry e;
    e.name = name;
    // The CRC is taken over the bytes before deflating; the inner call returns zlib's starting
    // value.
    e.crc = quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                          uInt(bytes.size())));
    e.deflatedBytes = quint64(deflated.size());
    e.inflatedBytes = quint64(bytes.size());
    e.offset = m_offset;
    e.zip64Header = m_zip64Everywhere;
    WriteResult r = write(localHeader(e));
    if (r)
        r = write(deflated);
    // Recorded only once header and data are both written, so the directory lists no part that
    // failed here.
    if (r)
        m_entries.push_back(std::move(e));
    return r;
}

WriteResult ZipWriter::beginStreamedPart(const char* name, bool mayPass4GiB) {
    if (m_streaming)
        return WriteResult::failure(QStringLiteral("压缩包的写入次序出错"));
    Entry e;
    e.name = name;
    e.offset = m_offset;
    e.zip64Header = mayPass4GiB || m_zip64Everywhere;
    // Written now with the sizes unknown, rewritten by endStreamedPart.
    const WriteResult r = write(localHeader(e));
    if (!r)
        return r;
    // Recorded before its data comes, because appendStreamed and endStreamedPart work on the last
    // entry.
    m_entries.push_back(std::move(e));
    m_streaming = true;
    return r;
}

WriteResult ZipWriter::appendStreamed(QByteArrayView deflated) {
    const WriteResult r = write(deflated);
    if (r)
        m_entries.back().deflatedBytes += quint64(deflated.size());
    return r;
}

WriteResult ZipWriter::endStreamedPart(quint32 crc, quint64 inflatedBytes) {
    if (!m_streaming)
        return WriteResult::failure(QStringLiteral("压缩包的写入次序出错"));
    m_streaming = false;
    Entry& e = m_entries.back();
    e.crc = crc;
    e.inflatedBytes = inflatedBytes;
    // Its header was written with a size of its own; one without room for 64-bit sizes cannot
    // take them afterwards.
    if (!e.zip64Header && (!fits32(e.inflatedBytes) || !fits32(e.deflatedBytes)))
        return WriteResult::failure(QStringLiteral("工作表超过了 4 GB，无法写成 XLSX 文件"));
    // Same name and same zip64Header as at the start, so this covers exactly the first header and
    // leaves the data behind it alone. m_offset stays at the archive's end.
    const QByteArray header = localHeader(e);
    if (!m_file.writeAt(qint64(e.offset), header.constData(), header.size()))
        return failure();
    return WriteResult::success();
}

WriteResult ZipWriter::finish() {
    if (m_streaming)
        return WriteResult::failure(QStringLiteral("压缩包的写入次序出错"));
    // Taken before the directory is written, as write moves m_offset on.
    const quint64 directoryOffset = m_offset;
    Record directory;
    for (const Entry& e : m_entries) {
        // A central header's 64-bit field holds only the values that do not fit, in this order.
        Record extra;
        // A part of 5 GiB that deflates to 1 GiB at offset 0 gets only its inflated size here: 8
        // bytes of values, 12 with id and length.
        const bool bigInflated = m_zip64Everywhere || !fits32(e.inflatedBytes);
        const bool bigDeflated = m_zip64Everywhere || !fits32(e.deflatedBytes);
        const bool bigOffset = m_zip64Everywhere || !fits32(e.offset);
        if (bigInflated)
            extra.u64(e.inflatedBytes);
        if (bigDeflated)
            extra.u64(e.deflatedBytes);
        if (bigOffset)
            extra.u64(e.offset);
        const bool zip64 = !extra.data().isEmpty();
        // Never less than the local header asks for: readers compare the two.
        const quint16 version = zip64 || e.zip64Header ? kVersionZip64 : kVersionDeflate;
        directory.u32(kCentralHeader)
            .u16(version)
            .u16(version)
            .u16(0)
            .u16(kDeflated)
            .u16(m_dosTime)
            .u16(m_dosDate)
            .u32(e.crc)
            .u32(bigDeflated ? kNo32 : quint32(e.deflatedBytes))
            .u32(bigInflated ? kNo32 : quint32(e.inflatedBytes))
            .u16(quint16(e.name.size()))
            .u16(zip64 ? quint16(4 + extra.data().size()) : 0)
            .u16(0) // comment
            .u16(0) // disk
            .u16(0) // internal attributes
            .u32(0) // external attributes
            .u32(bigOffset ? kNo32 : quint32(e.offset))
            .bytes(e.name);
        if (zip64)
            directory.u16(kZip64Extra).u16(quint16(extra.data().size())).bytes(extra.data());
    }
    WriteResult r = write(directory.data());
    if (!r)
        return r;
    const quint64 directoryBytes = quint64(directory.data().size());
    const quint64 entries = m_entries.size();
    // 65535 entries already need the 64-bit record, because that count is the 16-bit marker.
    const bool zip64End = m_zip64Everywhere || !fits32(directoryOffset) ||
                          !fits32(directoryBytes) || entries >= kNo16;
    Record end;
    if (zip64End) {
        // The directory is written by now, so m_offset is where this record, the first in end,
        // will begin.
        const quint64 zip64EndOffset = m_offset;
        // 44 is two 2-byte versions, two 4-byte disk numbers and four 8-byte values: 4 + 8 + 32.
        end.u32(kZip64EndOfDirectory)
            .u64(44) // the size of the rest of this record
            .u16(kVersionZip64)
            .u16(kVersionZip64)
            .u32(0)
            .u32(0)
            .u64(entries)
            .u64(entries)
            .u64(directoryBytes)
            .u64(directoryOffset);
        end.u32(kZip64Locator).u32(0).u64(zip64EndOffset).u32(1);
    }
    // Written in either case, and last. With the 64-bit record before it, its counts, size and
    // offset are all markers, even those that would fit.
    end.u32(kEndOfDirectory)
        .u16(0)
        .u16(0)
        .u16(zip64End ? kNo16 : quint16(entries))
        .u16(zip64End ? kNo16 : quint16(entries))
        .u32(zip64End ? kNo32 : quint32(directoryBytes))
        .u32(zip64End ? kNo32 : quint32(directoryOffset))
        .u16(0);
    return write(end.data());
}

} // namespace qh
