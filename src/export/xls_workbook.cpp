#include "export/xls_workbook.h"

#include "base/safe_file.h"
#include "export/xls_writer.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qh {

namespace {

// BIFF8 records are at most this long; longer data goes on in CONTINUE records, which no record
// written here needs.
constexpr int kMaxRecordData = 8224;
// The first cell formats a workbook must have: 15 style formats and the default cell format.
constexpr int kFirstCellXf = 16;

class Records {
public:
    void add(quint16 type, const QByteArray& data) {
        put16(m_bytes, type);
        put16(m_bytes, quint16(data.size()));
        m_bytes += data;
    }
    QByteArray& bytes() { return m_bytes; }

    static void put16(QByteArray& out, quint16 v) {
        const char b[2] = {char(v & 0xFF), char(v >> 8)};
        out.append(b, 2);
    }
    static void put32(QByteArray& out, quint32 v) {
        put16(out, quint16(v & 0xFFFF));
        put16(out, quint16(v >> 16));
    }

private:
    QByteArray m_bytes;
};

using R = Records;

// A text as BIFF8 keeps it: its length in 16-bit units (one byte or two), a flag, UTF-16LE.
void putString(QByteArray& out, const QString& text, bool shortLength) {
    if (shortLength)
        out += char(quint8(text.size()));
    else
        R::put16(out, quint16(text.size()));
    out += char(0x01);
    for (const QChar c : text)
        R::put16(out, c.unicode());
}

QByteArray bof(quint16 kind) {
    QByteArray d;
    R::put16(d, 0x0600); // BIFF8
    R::put16(d, kind);
    R::put16(d, 0x0DBB); // build
    R::put16(d, 0x07CC); // year
    R::put32(d, 0);
    R::put32(d, 0x06);
    return d;
}

QByteArray font(bool bold) {
    QByteArray d;
    R::put16(d, 220); // 11 points, in twentieths
    R::put16(d, 0);
    R::put16(d, 0x7FFF);
    R::put16(d, bold ? 700 : 400);
    R::put16(d, 0);
    d += char(0); // underline
    d += char(2); // family: swiss
    d += char(1); // character set: default
    d += char(0);
    putString(d, QStringLiteral("Arial"), true);
    return d;
}

QByteArray xf(quint16 fontIndex, quint16 format, bool style) {
    QByteArray d;
    R::put16(d, fontIndex);
    R::put16(d, format);
    // Locked; a style format has no parent (0xFFF), a cell format's parent is style 0.
    R::put16(d, style ? 0xFFF5 : 0x0001);
    d += char(0x20); // aligned at the bottom
    d += char(0);
    d += char(0);
    d += char(style ? 0x00 : 0x0C); // a cell format sets its number format and font
    R::put32(d, 0);
    R::put32(d, 0);
    R::put16(d, 0x20C0); // default pattern colours
    return d;
}

// The compound document around one stream named "Workbook", in 512-byte sectors; the stream is
// at least 4096 bytes so that it lives in ordinary sectors.
QByteArray compoundDocument(QByteArray stream) {
    constexpr int kSector = 512;
    constexpr quint32 kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFat = 0xFFFFFFFD, kDifat = 0xFFFFFFFC;
    if (stream.size() < 4096)
        stream.append(4096 - stream.size(), '\0');
    const quint32 streamBytes = quint32(stream.size());
    const quint32 streamSectors = quint32((stream.size() + kSector - 1) / kSector);
    stream.append(qsizetype(streamSectors) * kSector - stream.size(), '\0');
    // Sectors: the stream, the directory, the allocation table, and the table of that table's
    // sectors beyond the 109 the header holds.
    quint32 fatSectors = 1, difatSectors = 0;
    for (;;) {
        const quint32 total = streamSectors + 1 + fatSectors + difatSectors;
        const quint32 needFat = (total + 127) / 128;
        const quint32 needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    const quint32 directory = streamSectors;
    const quint32 firstFat = directory + 1;
    const quint32 firstDifat = firstFat + fatSectors;

    std::vector<quint32> fat(size_t(fatSectors) * 128, kFree);
    for (quint32 s = 0; s < streamSectors; ++s)
        fat[s] = s + 1 < streamSectors ? s + 1 : kEnd;
    fat[directory] = kEnd;
    for (quint32 s = 0; s < fatSectors; ++s)
        fat[firstFat + s] = kFat;
    for (quint32 s = 0; s < difatSectors; ++s)
        fat[firstDifat + s] = kDifat;

    QByteArray out;
    out.reserve(qsizetype(firstDifat + difatSectors + 1) * kSector);
    out += QByteArray::fromHex("D0CF11E0A1B11AE1");
    out.append(16, '\0');
    R::put16(out, 0x003E);
    R::put16(out, 0x0003);
    R::put16(out, 0xFFFE);
    R::put16(out, 9); // 512-byte sectors
    R::put16(out, 6); // 64-byte mini sectors
    out.append(6, '\0');
    R::put32(out, 0); // directory sectors (none counted in version 3)
    R::put32(out, fatSectors);
    R::put32(out, directory);
    R::put32(out, 0);
    R::put32(out, 4096);
    R::put32(out, kEnd); // no mini allocation table
    R::put32(out, 0);
    R::put32(out, difatSectors ? firstDifat : kEnd);
    R::put32(out, difatSectors);
    for (quint32 i = 0; i < 109; ++i)
        R::put32(out, i < fatSectors ? firstFat + i : kFree);

    out += stream;

    // The directory: the root, the stream, two empty entries.
    auto entry = [&](const QString& name, quint8 type, quint32 child, quint32 start, quint32 size) {
        QByteArray e;
        for (const QChar c : name)
            R::put16(e, c.unicode());
        e.append(64 - e.size(), '\0');
        R::put16(e, quint16(name.isEmpty() ? 0 : (name.size() + 1) * 2));
        e += char(type);
        e += char(1); // black
        R::put32(e, kFree);
        R::put32(e, kFree);
        R::put32(e, child);
        e.append(16 + 4 + 16, '\0'); // class, state bits, times
        R::put32(e, start);
        R::put32(e, size);
        R::put32(e, 0);
        return e;
    };
    out += entry(QStringLiteral("Root Entry"), 5, 1, kEnd, 0);
    out += entry(QStringLiteral("Workbook"), 2, kFree, 0, streamBytes);
    out += entry({}, 0, kFree, kFree, 0);
    out += entry({}, 0, kFree, kFree, 0);

    for (const quint32 v : fat)
        R::put32(out, v);
    for (quint32 d = 0; d < difatSectors; ++d) {
        for (quint32 i = 0; i < 127; ++i) {
            const quint32 at = 109 + d * 127 + i;
            R::put32(out, at < fatSectors ? firstFat + at : kFree);
        }
        R::put32(out, d + 1 < difatSectors ? firstDifat + d + 1 : kEnd);
    }
    return out;
}

} // namespace

QByteArray buildXlsWorkbook(const XlsBookSheet& sheet) {
    // The cell formats: for each number format used, and plain, each plain and bold.
    QStringList formats{QString()};
    for (const auto& row : sheet.rows) {
        for (const XlsBookCell& c : row) {
            if (c.number && !formats.contains(c.numberFormat))
                formats << c.numberFormat;
        }
    }
    auto xfOf = [&](const XlsBookCell& c) {
        const qsizetype f = c.number ? formats.indexOf(c.numberFormat) : 0;
        return quint16(kFirstCellXf + 2 * f + (c.bold ? 1 : 0));
    };

    Records globals;
    globals.add(0x0809, bof(0x0005));
    {
        QByteArray d;
        R::put16(d, 1200); // texts are UTF-16
        globals.add(0x0042, d);
    }
    {
        QByteArray d;
        for (const quint16 v : {0, 0, 0x3000, 0x2000, 0x0038, 0, 0, 1, 0x0258})
            R::put16(d, v);
        globals.add(0x003D, d); // WINDOW1
    }
    // Fonts 0 to 3 and 5 (there is no font 4): plain, and bold as font 5.
    for (int i = 0; i < 4; ++i)
        globals.add(0x0031, font(false));
    globals.add(0x0031, font(true));
    for (qsizetype f = 1; f < formats.size(); ++f) {
        QByteArray d;
        R::put16(d, quint16(163 + f));
        putString(d, formats[f], false);
        globals.add(0x041E, d);
    }
    for (int i = 0; i < 15; ++i)
        globals.add(0x00E0, xf(0, 0, true));
    globals.add(0x00E0, xf(0, 0, false));
    for (qsizetype f = 0; f < formats.size(); ++f) {
        const quint16 id = f == 0 ? 0 : quint16(163 + f);
        globals.add(0x00E0, xf(0, id, false));
        globals.add(0x00E0, xf(5, id, false));
    }
    {
        QByteArray d;
        R::put16(d, 0x8000); // the built-in style Normal, on format 0
        d += char(0);
        d += char(char(0xFF));
        globals.add(0x0293, d);
    }
    const QString name = (sheet.name.isEmpty() ? QStringLiteral("Sheet1") : sheet.name).left(31);
    QByteArray boundSheet;
    R::put32(boundSheet, 0); // the sheet's place, set below
    boundSheet += char(0);
    boundSheet += char(0);
    putString(boundSheet, name, true);
    globals.add(0x0085, boundSheet);
    const qsizetype boundAt = globals.bytes().size() - boundSheet.size();
    globals.add(0x000A, {});

    Records body;
    body.add(0x0809, bof(0x0010));
    int columns = int(sheet.columnWidthsPixels.size());
    for (const auto& row : sheet.rows)
        columns = std::max(columns, int(row.size()));
    {
        QByteArray d;
        R::put32(d, 0);
        R::put32(d, quint32(sheet.rows.size()));
        R::put16(d, 0);
        R::put16(d, quint16(columns));
        R::put16(d, 0);
        body.add(0x0200, d); // DIMENSIONS
    }
    for (size_t c = 0; c < sheet.columnWidthsPixels.size(); ++c) {
        QByteArray d;
        R::put16(d, quint16(c));
        R::put16(d, quint16(c));
        // In 256ths of a character of 7 pixels.
        R::put16(d, quint16(std::clamp(sheet.columnWidthsPixels[c] * 256 / 7, 0, 65535)));
        R::put16(d, kFirstCellXf - 1);
        R::put16(d, 0);
        R::put16(d, 0);
        body.add(0x007D, d); // COLINFO
    }
    {
        QByteArray d;
        const bool frozen = sheet.frozenHeader && !sheet.rows.empty();
        R::put16(d, quint16(0x06B6 | (frozen ? 0x0108 : 0)));
        for (const quint16 v : {0, 0, 0x40, 0, 0, 0, 0})
            R::put16(d, v);
        body.add(0x023E, d); // WINDOW2
        if (frozen) {
            QByteArray pane;
            for (const quint16 v : {0, 1, 1, 0, 2})
                R::put16(pane, v);
            body.add(0x0041, pane);
        }
    }
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        const auto& row = sheet.rows[r];
        for (size_t c = 0; c < row.size(); ++c) {
            const XlsBookCell& cell = row[c];
            QByteArray d;
            R::put16(d, quint16(r));
            R::put16(d, quint16(c));
            R::put16(d, xfOf(cell));
            if (cell.number && std::isfinite(*cell.number)) {
                quint64 bits = 0;
                std::memcpy(&bits, &*cell.number, sizeof bits);
                R::put32(d, quint32(bits & 0xFFFFFFFF));
                R::put32(d, quint32(bits >> 32));
                body.add(0x0203, d); // NUMBER
            } else if (!cell.text.isEmpty()) {
                putString(d, cell.text.left((kMaxRecordData - 9) / 2), false);
                body.add(0x0204, d); // LABEL
            }
        }
    }
    body.add(0x000A, {});

    QByteArray stream = globals.bytes();
    const quint32 sheetAt = quint32(stream.size());
    qToLittleEndian(sheetAt, stream.data() + boundAt);
    stream += body.bytes();
    return compoundDocument(std::move(stream));
}

WriteResult writeXlsWorkbook(const XlsBookSheet& sheet, const QString& fileName) {
    qsizetype columns = 0;
    for (const auto& row : sheet.rows)
        columns = std::max(columns, qsizetype(row.size()));
    const QString limit = xlsSizeLimitError(qsizetype(sheet.rows.size()), columns);
    if (!limit.isEmpty())
        return WriteResult::failure(limit);
    if (WriteResult refused = checkTarget(fileName); !refused)
        return refused;
    return writeWholeFile(fileName, buildXlsWorkbook(sheet));
}

} // namespace qh
