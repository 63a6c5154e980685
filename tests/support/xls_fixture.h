#pragma once

// XLS files built byte by byte for the tests: compound documents of either version, with small
// streams in the mini stream, chains out of order and FATs long enough for DIFAT sectors; BIFF8
// and BIFF5 workbooks of globals and sheets; the records and strings they are made of.

#include "import_fixture.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <vector>

namespace qh::test {

// ---------------------------------------------------------------- compound documents

struct CompoundStream {
    QString name;
    QByteArray bytes;
};

struct CompoundLayout {
    int version = 3;         // 3: sectors of 512 bytes, 4: of 4096
    bool reversed = false;   // each chain's sectors in descending order
    int extraFatSectors = 0; // unused FAT sectors, so the FAT is listed past the header
};

// A compound document holding the streams at its top. Streams shorter than 4096 bytes go into
// the mini stream, as the format wants them.
inline QByteArray compoundFile(const std::vector<CompoundStream>& streams,
                               const CompoundLayout& layout = {}) {
    constexpr quint32 kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD,
                      kDifSect = 0xFFFFFFFC;
    const qsizetype sectorSize = layout.version == 4 ? 4096 : 512;
    const qsizetype perSector = sectorSize / 4;
    std::vector<QByteArray> sectors; // contents, by sector number
    std::vector<quint32> fat;
    // Puts bytes into new sectors chained in the FAT; returns the first sector.
    auto store = [&](const QByteArray& bytes) -> quint32 {
        const qsizetype n = (bytes.size() + sectorSize - 1) / sectorSize;
        if (n == 0)
            return kEnd;
        std::vector<quint32> chain;
        for (qsizetype i = 0; i < n; ++i)
            chain.push_back(quint32(sectors.size() + size_t(i)));
        if (layout.reversed)
            std::reverse(chain.begin(), chain.end());
        sectors.resize(sectors.size() + size_t(n));
        fat.resize(sectors.size(), kFree);
        for (qsizetype i = 0; i < n; ++i) {
            QByteArray piece = bytes.mid(i * sectorSize, sectorSize);
            piece.resize(sectorSize, '\0');
            sectors[chain[size_t(i)]] = piece;
            fat[chain[size_t(i)]] = i + 1 < n ? chain[size_t(i) + 1] : kEnd;
        }
        return chain.front();
    };

    QByteArray mini, miniFat;
    std::vector<quint32> starts;
    std::vector<quint32> sizes;
    for (const CompoundStream& s : streams) {
        sizes.push_back(quint32(s.bytes.size()));
        if (s.bytes.size() >= 4096) {
            starts.push_back(store(s.bytes));
            continue;
        }
        const quint32 first = quint32(mini.size() / 64);
        const qsizetype n = (s.bytes.size() + 63) / 64;
        for (qsizetype i = 0; i < n; ++i)
            miniFat += le(i + 1 < n ? first + quint32(i) + 1 : kEnd, 4);
        QByteArray padded = s.bytes;
        padded.resize(n * 64, '\0');
        mini += padded;
        starts.push_back(n == 0 ? kEnd : first);
    }
    const quint32 miniStart = store(mini);
    QByteArray miniTable = miniFat;
    if (!miniTable.isEmpty())
        miniTable.resize((miniTable.size() + sectorSize - 1) / sectorSize * sectorSize, '\xFF');
    const quint32 miniFatStart = store(miniTable);

    QByteArray dir;
    auto entry = [&](const QString& name, int type, quint32 right, quint32 child, quint32 start,
                     quint32 size) {
        QByteArray e(128, '\0');
        for (qsizetype k = 0; k < name.size(); ++k)
            putLe(e, 2 * k, name[k].unicode(), 2);
        putLe(e, 64, quint64(2 * (name.size() + 1)), 2);
        e[66] = char(type);
        e[67] = 1; // black
        putLe(e, 68, kFree, 4);
        putLe(e, 72, right, 4);
        putLe(e, 76, child, 4);
        putLe(e, 116, start, 4);
        putLe(e, 120, size, 4);
        dir += e;
    };
    entry(QStringLiteral("Root Entry"), 5, kFree, streams.empty() ? kFree : 1, miniStart,
          quint32(mini.size()));
    for (size_t i = 0; i < streams.size(); ++i)
        entry(streams[i].name, 2, i + 1 < streams.size() ? quint32(i + 2) : kFree, kFree, starts[i],
              sizes[i]);
    dir.resize((dir.size() + sectorSize - 1) / sectorSize * sectorSize, '\0');
    const quint32 dirStart = store(dir);

    // The FAT covers every sector, its own and the DIFAT's among them.
    qsizetype fatSectors = 1, difatSectors = 0;
    for (;;) {
        const qsizetype total = qsizetype(sectors.size()) + fatSectors + difatSectors;
        const qsizetype needFat = (total + perSector - 1) / perSector + layout.extraFatSectors;
        const qsizetype needDifat =
            needFat > 109 ? (needFat - 109 + perSector - 2) / (perSector - 1) : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    const quint32 firstFat = quint32(sectors.size());
    const quint32 firstDifat = firstFat + quint32(fatSectors);
    sectors.resize(sectors.size() + size_t(fatSectors + difatSectors));
    fat.resize(size_t(fatSectors) * size_t(perSector), kFree);
    for (qsizetype i = 0; i < fatSectors; ++i)
        fat[size_t(firstFat) + size_t(i)] = kFatSect;
    for (qsizetype i = 0; i < difatSectors; ++i)
        fat[size_t(firstDifat) + size_t(i)] = kDifSect;
    for (qsizetype i = 0; i < fatSectors; ++i) {
        QByteArray s(sectorSize, '\0');
        for (qsizetype k = 0; k < perSector; ++k)
            putLe(s, 4 * k, fat[size_t(i * perSector + k)], 4);
        sectors[size_t(firstFat) + size_t(i)] = s;
    }
    for (qsizetype d = 0; d < difatSectors; ++d) {
        QByteArray s(sectorSize, '\xFF');
        for (qsizetype k = 0; k < perSector - 1; ++k) {
            const qsizetype f = 109 + d * (perSector - 1) + k;
            if (f < fatSectors)
                putLe(s, 4 * k, firstFat + quint32(f), 4);
        }
        putLe(s, 4 * (perSector - 1), d + 1 < difatSectors ? firstDifat + quint32(d) + 1 : kEnd, 4);
        sectors[size_t(firstDifat) + size_t(d)] = s;
    }

    QByteArray header(512, '\0');
    header.replace(0, 8, QByteArray::fromHex("d0cf11e0a1b11ae1"));
    putLe(header, 0x18, 0x003E, 2);
    putLe(header, 0x1A, quint64(layout.version), 2);
    putLe(header, 0x1C, 0xFFFE, 2);
    putLe(header, 0x1E, layout.version == 4 ? 12 : 9, 2);
    putLe(header, 0x20, 6, 2);
    if (layout.version == 4)
        putLe(header, 0x28, quint64(dir.size() / sectorSize), 4);
    putLe(header, 0x2C, quint64(fatSectors), 4);
    putLe(header, 0x30, dirStart, 4);
    putLe(header, 0x38, 0x1000, 4);
    putLe(header, 0x3C, miniFatStart, 4);
    putLe(header, 0x40, quint64(miniTable.size() / sectorSize), 4);
    putLe(header, 0x44, difatSectors > 0 ? firstDifat : kEnd, 4);
    putLe(header, 0x48, quint64(difatSectors), 4);
    for (int i = 0; i < 109; ++i)
        putLe(header, 0x4C + 4 * i, i < fatSectors ? firstFat + quint32(i) : kFree, 4);
    header.resize(sectorSize, '\0');
    QByteArray out = header;
    for (const QByteArray& s : sectors)
        out += s;
    return out;
}

// ---------------------------------------------------------------- BIFF records

constexpr quint16 kBiff8 = 0x0600, kBiff5 = 0x0500;

inline QByteArray bofRecord(quint16 version, quint16 kind) {
    QByteArray data = le(version, 2) + le(kind, 2) + le(0x0DBB, 2) + le(0x07CC, 2);
    if (version == kBiff8)
        data += le(0, 4) + le(6, 4);
    return record(0x0809, data);
}

inline QByteArray eofRecord() {
    return record(0x000A, {});
}

// A BIFF8 string of 8-bit characters (all below 256) with a 16-bit count.
inline QByteArray compressedString(const QString& s) {
    QByteArray b = le(quint64(s.size()), 2) + QByteArray(1, '\0');
    for (QChar c : s)
        b += char(c.unicode());
    return b;
}

// The characters of a string as 16-bit units, or as bytes when compressed.
inline QByteArray characters(const QString& s, bool compressed) {
    QByteArray b;
    for (QChar c : s)
        b += compressed ? QByteArray(1, char(c.unicode())) : le(c.unicode(), 2);
    return b;
}

// A cell's row, column and XF.
inline QByteArray cellAt(int row, int column, int xf = 0) {
    return le(quint64(row), 2) + le(quint64(column), 2) + le(quint64(xf), 2);
}

inline QByteArray numberRecord(int row, int column, double v, int xf = 0) {
    return record(0x0203, cellAt(row, column, xf) + ieeeBytes(v));
}

// A BIFF8 LABEL cell: its text in 16-bit characters.
inline QByteArray labelRecord(int row, int column, const QString& text, int xf = 0) {
    return record(0x0204, cellAt(row, column, xf) + le(quint64(text.size()), 2) +
                              QByteArray(1, '\x01') + characters(text, false));
}

inline QByteArray labelSstRecord(int row, int column, int index, int xf = 0) {
    return record(0x00FD, cellAt(row, column, xf) + le(quint64(index), 4));
}

// An XF record of the given format number (BIFF8: 20 bytes, BIFF5: 16).
inline QByteArray xfRecord(int format, quint16 version = kBiff8) {
    QByteArray data = le(0, 2) + le(quint64(format), 2) + le(0x0001, 2);
    data += QByteArray(version == kBiff8 ? 14 : 10, '\0');
    return record(0x00E0, data);
}

// A FORMAT record: the code for a format number.
inline QByteArray formatRecord(int id, const QString& code, quint16 version = kBiff8) {
    if (version == kBiff8)
        return record(0x041E, le(quint64(id), 2) + unicodeString(code));
    const QByteArray bytes = code.toLatin1();
    return record(0x041E, le(quint64(id), 2) + le(quint64(bytes.size()), 1) + bytes);
}

// A formula cell with its result: a number, or (fExprO 0xFFFF) a string / bool / error / empty.
inline QByteArray formulaRecord(int row, int column, const QByteArray& result, int xf = 0) {
    // The expression: one token, ptgInt 1.
    return record(0x0006, cellAt(row, column, xf) + result + le(0, 2) + le(0, 4) + le(3, 2) +
                              QByteArray::fromHex("1e0100"));
}
inline QByteArray formulaNumber(double v) {
    return ieeeBytes(v);
}
inline QByteArray formulaSpecial(int type, int value = 0) {
    return le(quint64(type), 1) + le(0, 1) + le(quint64(value), 1) + le(0, 3) + le(0xFFFF, 2);
}

struct BiffSheet {
    QByteArray records; // between its BOF and EOF
    quint8 kind = 0;    // in the sheet list: 0 worksheet, 2 chart
    quint16 bofKind = 0x0010;
    bool hidden = false; // in the sheet list
};

// A workbook stream: globals (the records after its BOF, before the sheet list) and sheets.
inline QByteArray biffWorkbook(quint16 version, const QByteArray& globals,
                               const std::vector<BiffSheet>& sheets) {
    auto boundSheet = [&](quint32 offset, const BiffSheet& s, int i) {
        const QByteArray name = "Sheet" + QByteArray::number(i + 1);
        QByteArray data =
            le(offset, 4) + le(s.hidden ? 1 : 0, 1) + le(s.kind, 1) + le(quint64(name.size()), 1);
        if (version == kBiff8)
            data += QByteArray(1, '\0');
        return record(0x0085, data + name);
    };
    QByteArray head = bofRecord(version, 0x0005) + globals;
    qsizetype listSize = 0;
    for (size_t i = 0; i < sheets.size(); ++i)
        listSize += boundSheet(0, sheets[i], int(i)).size();
    qsizetype offset = head.size() + listSize + eofRecord().size();
    QByteArray list, bodies;
    for (size_t i = 0; i < sheets.size(); ++i) {
        list += boundSheet(quint32(offset), sheets[i], int(i));
        const QByteArray body =
            bofRecord(version, sheets[i].bofKind) + sheets[i].records + eofRecord();
        bodies += body;
        offset += body.size();
    }
    return head + list + eofRecord() + bodies;
}

inline QByteArray biff8File(const QByteArray& globals, const QByteArray& sheet,
                            const CompoundLayout& layout = {}) {
    return compoundFile({{QStringLiteral("Workbook"), biffWorkbook(kBiff8, globals, {{sheet}})}},
                        layout);
}

} // namespace qh::test
