/*
 * Reads named streams out of a compound document held in memory. open() must succeed first: it
 * checks the header, gathers the sector table (m_fat), then uses that table to load the directory
 * and, where there is one, the mini stream with its own table. readStream() then looks the name up
 * in the directory and follows one of the two tables, depending on the stream's size. Numbers
 * taken from the file are tested against the tables or the byte count before they are used as an
 * index or offset. The private readers only return false; open() and readStream() turn that into
 * the reason kept in m_error.
 */
#include "import/compound_file.h"
#include "import/little_endian.h"

#include <algorithm>
#include <cstring>

namespace qh {

namespace {

constexpr quint32 kMaxRegularSector = 0xFFFFFFFA;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFreeSector = 0xFFFFFFFF;
// The same value as kFreeSector but from another table: this one ends a link between directory
// entries, the other marks an unused place in the FAT.
constexpr quint32 kNoStream = 0xFFFFFFFF;
constexpr qsizetype kHeaderSize = 512;
constexpr qsizetype kEntrySize = 128;
constexpr qsizetype kMiniSectorSize = 64;

using le::dword;
using le::word;

QString damagedReason() {
    return QStringLiteral("文件已损坏（XLS 文件结构有误）");
}

} // namespace

// Keeps the first reason only, until open() clears it, so a later failure does not replace it. It
// returns false so that callers can fail and return in one statement.
bool CompoundFile::fail(const QString& reason) {
    if (m_error.isEmpty())
        m_error = reason;
    return false;
}

// The header fills the place before sector 0, hence the + 1: with 512-byte sectors, sector 2
// begins at byte 1536. The last sector may be cut short, so callers still have to check where
// their read ends.
qsizetype CompoundFile::sectorOffset(quint32 sector) const {
    if (sector >= m_sectorCount)
        return -1;
    return (qsizetype(sector) + 1) * m_sectorSize;
}

bool CompoundFile::open(const QByteArray& bytes) {
    m_bytes = bytes;
    m_error.clear();
    const char* h = m_bytes.constData();
    if (m_bytes.size() < kHeaderSize || std::memcmp(h, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0)
        return fail(QStringLiteral("文件已损坏（XLS 文件不完整）"));
    const quint16 shift = word(h + 0x1E);
    if (word(h + 0x1C) != 0xFFFE || (shift != 9 && shift != 12) || word(h + 0x20) != 6)
        return fail(damagedReason());
    m_version = word(h + 0x1A) == 4 ? 4 : 3;
    m_sectorSize = qsizetype(1) << shift;
    // The header takes the room of the first sector; a last sector cut short counts while some
    // of it is there.
    const qsizetype body = m_bytes.size() - m_sectorSize;
    // Rounds up: 1300 bytes with 512-byte sectors leave a body of 788, which counts as 2 sectors,
    // the second holding only 276 bytes.
    m_sectorCount = body <= 0 ? 0 : quint32((body + m_sectorSize - 1) / m_sectorSize);
    const quint32 fatSectors = dword(h + 0x2C);
    const quint32 firstDirectory = dword(h + 0x30);
    m_miniCutoff = dword(h + 0x38);
    const quint32 firstMiniFat = dword(h + 0x3C);
    quint32 nextDifat = dword(h + 0x44);
    const quint32 difatSectors = dword(h + 0x48);
    // These bounds come before the tables are sized from fatSectors, so a false count cannot ask
    // for more FAT sectors than the file has.
    if (fatSectors == 0 || fatSectors > m_sectorCount || difatSectors > m_sectorCount)
        return fail(damagedReason());

    // The FAT's own sectors: 109 in the header, the rest in a chain of DIFAT sectors.
    std::vector<quint32> fatAt;
    fatAt.reserve(fatSectors);
    for (int i = 0; i < 109 && fatAt.size() < fatSectors; ++i)
        fatAt.push_back(dword(h + 0x4C + 4 * i));
    // The last number in a DIFAT sector links to the next one, so a 512-byte sector lists 127 FAT
    // sectors, not 128.
    const qsizetype perDifat = m_sectorSize / 4 - 1;
    std::vector<bool> seen(m_sectorCount, false);
    for (quint32 k = 0; fatAt.size() < fatSectors; ++k) {
        const qsizetype at = sectorOffset(nextDifat);
        // The test for a negative offset must stand before seen[nextDifat], since it is what
        // proves the index is in range. The seen marks stop a chain that loops.
        if (k >= difatSectors || at < 0 || at + m_sectorSize > m_bytes.size() || seen[nextDifat])
            return fail(damagedReason());
        seen[nextDifat] = true;
        const char* d = h + at;
        for (qsizetype i = 0; i < perDifat && fatAt.size() < fatSectors; ++i)
            fatAt.push_back(dword(d + 4 * i));
        nextDifat = dword(d + 4 * perDifat);
    }
    const qsizetype perSector = m_sectorSize / 4;
    // Starts out all free, so entries missing from a FAT sector that is cut short make chain()
    // fail instead of leading somewhere.
    m_fat.assign(size_t(fatSectors) * size_t(perSector), kFreeSector);
    for (size_t i = 0; i < fatAt.size(); ++i) {
        const qsizetype at = sectorOffset(fatAt[i]);
        if (at < 0)
            return fail(damagedReason());
        const qsizetype n = std::min(perSector, (m_bytes.size() - at) / 4);
        for (qsizetype k = 0; k < n; ++k)
            m_fat[i * size_t(perSector) + size_t(k)] = dword(h + at + 4 * k);
    }

    QByteArray directory;
    std::vector<quint32> sectors;
    if (!chain(firstDirectory, &sectors))
        return fail(damagedReason());
    // The directory's length is taken from its chain, so its last sector must be there in full.
    if (!readChain(firstDirectory, qint64(sectors.size()) * m_sectorSize, &directory))
        return fail(damagedReason());
    const qsizetype count = directory.size() / kEntrySize;
    m_entries.resize(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const char* e = directory.constData() + i * kEntrySize;
        Entry& entry = m_entries[size_t(i)];
        const quint16 nameBytes = word(e + 64);
        // The length is in bytes and includes the closing null character: 10 bytes give 4
        // characters. An odd or out-of-range length is not used to read a name.
        if (nameBytes >= 2 && nameBytes <= 64 && nameBytes % 2 == 0) {
            const qsizetype chars = nameBytes / 2 - 1;
            entry.name.resize(chars);
            for (qsizetype c = 0; c < chars; ++c)
                entry.name[c] = QChar(word(e + 2 * c));
        }
        entry.type = quint8(e[66]);
        entry.left = dword(e + 68);
        entry.right = dword(e + 72);
        entry.child = dword(e + 76);
        entry.start = dword(e + 116);
        // Version 3 files keep only 32 bits of the size; what follows may be anything.
        entry.size = dword(e + 120);
        if (m_version == 4)
            entry.size |= quint64(dword(e + 124)) << 32;
    }
    // Entry 0 has to be the root, because the mini stream is located through it and find() starts
    // from its child.
    if (m_entries.empty() || m_entries.front().type != 5)
        return fail(damagedReason());

    // The mini stream (small streams in 64-byte pieces) and its table; a file whose streams are
    // all large has neither.
    const Entry& root = m_entries.front();
    if (root.size > 0 && root.start != kEndOfChain) {
        if (root.size > quint64(m_bytes.size()) ||
            !readChain(root.start, qint64(root.size), &m_miniStream))
            return fail(damagedReason());
        QByteArray table;
        if (firstMiniFat != kEndOfChain) {
            if (!chain(firstMiniFat, &sectors) ||
                !readChain(firstMiniFat, qint64(sectors.size()) * m_sectorSize, &table))
                return fail(damagedReason());
        }
        // Without a table this stays empty, and readMiniChain() then refuses any stream that has
        // bytes.
        m_miniFat.resize(size_t(table.size() / 4));
        for (size_t i = 0; i < m_miniFat.size(); ++i)
            m_miniFat[i] = dword(table.constData() + 4 * i);
    }
    return true;
}

bool CompoundFile::chain(quint32 start, std::vector<quint32>* sectors) const {
    sectors->clear();
    std::vector<bool> seen(m_sectorCount, false);
    for (quint32 s = start; s != kEndOfChain;) {
        // Free and other special markers lie above kMaxRegularSector and are refused here; only
        // kEndOfChain ends a chain properly. The FAT may cover fewer sectors than the file has, so
        // both sizes are checked before s is used as an index.
        if (s > kMaxRegularSector || s >= m_sectorCount || size_t(s) >= m_fat.size() || seen[s])
            return false;
        seen[s] = true;
        sectors->push_back(s);
        s = m_fat[s];
    }
    return true;
}

bool CompoundFile::readChain(quint32 start, qint64 size, QByteArray* out) const {
    std::vector<quint32> sectors;
    // The chain must be long enough for the size before the output is allocated, so a false size
    // cannot claim more memory than its sectors account for.
    if (size < 0 || !chain(start, &sectors) || qint64(sectors.size()) * m_sectorSize < size)
        return false;
    out->resize(qsizetype(size));
    char* to = out->data();
    qint64 left = size;
    for (quint32 s : sectors) {
        if (left <= 0)
            break;
        const qsizetype at = sectorOffset(s);
        // Only the bytes still wanted have to exist: 600 bytes in 512-byte sectors take 512 and
        // then 88, so a cut-short last sector will do if it holds those 88.
        const qsizetype n = qsizetype(std::min<qint64>(left, m_sectorSize));
        if (at < 0 || at + n > m_bytes.size())
            return false; // the file ends inside the stream
        std::memcpy(to, m_bytes.constData() + at, size_t(n));
        to += n;
        left -= n;
    }
    return left == 0;
}

// Runs until size bytes are copied and does not look for an end marker, so an empty stream
// succeeds whatever its start is. The size is allocated before the chain is checked; readStream()
// has by then held it to maxBytes.
bool CompoundFile::readMiniChain(quint32 start, qint64 size, QByteArray* out) const {
    out->resize(qsizetype(size));
    char* to = out->data();
    qint64 left = size;
    std::vector<bool> seen(m_miniFat.size(), false);
    // The step to the next piece reads m_miniFat[s] after the body has checked s, even when the
    // last piece has just been copied.
    for (quint32 s = start; left > 0; s = m_miniFat[s]) {
        if (size_t(s) >= m_miniFat.size() || seen[s])
            return false;
        seen[s] = true;
        const qsizetype at = qsizetype(s) * kMiniSectorSize;
        const qsizetype n = qsizetype(std::min<qint64>(left, kMiniSectorSize));
        if (at + n > m_miniStream.size())
            return false;
        std::memcpy(to, m_miniStream.constData() + at, size_t(n));
        to += n;
        left -= n;
    }
    return true;
}

// Returns the entry's index, or -1. It searches the whole tree without relying on its sort order,
// and does not follow the child of other storages, so streams inside those are not found.
int CompoundFile::find(QStringView name) const {
    // The streams at the top are a tree below the root's child; damaged links may point
    // anywhere, so each entry is visited at most once.
    std::vector<bool> seen(m_entries.size(), false);
    std::vector<quint32> stack;
    if (!m_entries.empty())
        stack.push_back(m_entries.front().child);
    while (!stack.empty()) {
        const quint32 i = stack.back();
        stack.pop_back();
        if (i == kNoStream || size_t(i) >= m_entries.size() || seen[i])
            continue;
        seen[i] = true;
        const Entry& e = m_entries[i];
        if (e.type == 2 && QStringView(e.name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
        stack.push_back(e.left);
        stack.push_back(e.right);
    }
    return -1;
}

// On failure the output is left empty, including when part of the stream had already been copied.
bool CompoundFile::readStream(QStringView name, qint64 maxBytes, QByteArray* out) {
    out->clear();
    const int i = find(name);
    if (i < 0)
        return fail(QStringLiteral("文件里没有 %1").arg(name));
    const Entry& e = m_entries[size_t(i)];
    if (e.size > quint64(maxBytes))
        return fail(QStringLiteral("XLS 文件过大（超过 %1 MB）").arg(maxBytes >> 20));
    const qint64 size = qint64(e.size);
    // The cutoff itself belongs to the regular sectors: with a cutoff of 4096, a stream of 4095
    // bytes is read from the mini stream and one of 4096 through the FAT.
    const bool ok =
        e.size < m_miniCutoff ? readMiniChain(e.start, size, out) : readChain(e.start, size, out);
    if (!ok) {
        out->clear();
        return fail(QStringLiteral("文件已损坏（XLS 文件不完整或结构有误）"));
    }
    return true;
}

} // namespace qh
