/*
 * Turns UTF-8 text into GBK or GB18030 bytes, quickly through a table read once off the codec, and
 * through the codec itself where the table cannot serve. appendGbkFromUtf8 makes room and tries
 * writeGbkFast; when that returns null, the partial output is dropped and gbkSlow converts the
 * same text from its start. The two paths stand in for each other, so a change to the CSV cleaning
 * or to the question mark rule must be made in both. isWellFormedUtf8 converts nothing and shares
 * only the sequence decoder, bmpSequence.
 */
#include "export/gbk_bytes.h"

#include "base/gbk.h"

#include <QString>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace qh {

namespace {

// The GB18030 form of every BMP character, read once off the real codec: bytes packed big-endian
// and their count (1 or 2; 4 for a four-byte form; 0 where the table cannot tell), and whether
// GBK itself holds the character (isGbkChar), for the writers that must write strict GBK.
struct FastTable {
    std::array<quint32, 0x10000> bytes{};
    std::array<quint8, 0x10000> length{};
    std::array<bool, 0x10000> strict{};
};

// Builds the table on the first call, under call_once so that threads arriving together wait for
// one build. The outcome is kept: if the codec is missing or its output does not parse, table
// stays null for the rest of the run and callers use the slow path.
const FastTable* fastTable() {
    static std::unique_ptr<FastTable> table;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gbkCodecAvailable())
            return;
        auto t = std::make_unique<FastTable>();
        QString all;
        all.reserve(0x10000);
        // ASCII is left out because writeGbkFast copies it without the table. The surrogates are
        // skipped here and in the loop below alike: the encoded bytes carry no character numbers,
        // so both loops must visit the same characters in the same order.
        for (char32_t u = 0x80; u < 0x10000; ++u) {
            if (u < 0xD800 || u > 0xDFFF)
                all.append(QChar(char16_t(u)));
        }
        const QByteArray encoded = toGbk(all);
        const auto* p = reinterpret_cast<const quint8*>(encoded.constData());
        const quint8* end = p + encoded.size();
        for (char32_t u = 0x80; u < 0x10000; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF)
                continue;
            if (p >= end)
                return;
            int len = 0;
            // The second byte tells the long forms apart: a digit byte, 0x30 to 0x39, means four
            // bytes, anything else two. For "，", 0xA3 0xAC, the second byte is no digit, so len is
            // 2 and packed becomes 0xA3AC.
            if (p[0] < 0x80)
                len = 1;
            else if (p[0] >= 0x81 && p[0] <= 0xFE && p + 1 < end)
                len = (p[1] >= 0x30 && p[1] <= 0x39) ? 4 : 2;
            // Anything else means the codec does not write what this table expects: leave every
            // conversion to the codec itself.
            if (len == 0 || p + len > end)
                return;
            quint32 packed = 0;
            for (int i = 0; i < len; ++i)
                packed = (packed << 8) | p[i];
            t->bytes[u] = packed;
            t->length[u] = quint8(len);
            t->strict[u] = isGbkChar(char16_t(u));
            p += len;
        }
        // Bytes left over would mean that characters and bytes fell out of step somewhere, so the
        // table is published only when the walk ends exactly at the end.
        if (p == end)
            table = std::move(t);
    });
    return table.get();
}

// Length of the well-formed UTF-8 sequence at p (BMP only), 0 when it is malformed or beyond it.
inline int bmpSequence(const quint8* p, const quint8* end, char32_t* cp) {
    const quint8 b0 = p[0];
    // Leads 0xC0 and 0xC1 could only start overlong forms and so fall through to 0. Example: 0xC3
    // 0xA9 gives (3 << 6) | 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (end - p < 2 || (p[1] & 0xC0) != 0x80)
            return 0;
        *cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
            return 0;
        if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F))
            return 0; // overlong, or a surrogate
        *cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    return 0;
}

} // namespace

// Malformed bytes do not fail here: fromUtf8 puts replacement characters in their place. Cleaning
// comes before the GBK replacement, the same result as in writeGbkFast, where a comma is turned
// into its full-width form first.
QByteArray gbkSlow(QByteArrayView utf8, NonGbk nonGbk, bool cleanCsv) {
    QString text = QString::fromUtf8(utf8);
    if (cleanCsv)
        text = cleanCsvField(std::move(text));
    return toGbk(nonGbk == NonGbk::Question ? replaceNonGbk(text) : text);
}

// Fields are written without quotes, so whatever could end a field or a line has to go: a,"b"
// becomes a，b.
QString cleanCsvField(QString text) {
    text.replace(u',', QStringLiteral("，"));
    text.remove(u'\t');
    text.remove(u'\r');
    text.remove(u'\n');
    text.remove(u'"');
    return text;
}

// Needs room at out for gbkRoomFor(utf8.size()) bytes and returns the end of what it wrote. Null
// can come after some bytes were written, so the caller must discard them.
char* writeGbkFast(char* out, QByteArrayView utf8, NonGbk nonGbk, bool cleanCsv) {
    const FastTable* t = fastTable();
    // QString::fromUtf8 drops a leading byte-order mark, so the list never shows one.
    if (!t || utf8.startsWith("\xEF\xBB\xBF"))
        return nullptr;
    auto* dst = reinterpret_cast<quint8*>(out);
    const auto* p = reinterpret_cast<const quint8*>(utf8.data());
    const quint8* const end = p + utf8.size();
    while (p < end) {
        const quint8 b = *p;
        if (b < 0x80) {
            ++p;
            if (cleanCsv) {
                if (b == ',') {
                    *dst++ = 0xA3; // "，" in GBK
                    *dst++ = 0xAC;
                    continue;
                }
                if (b == '\t' || b == '\r' || b == '\n' || b == '"')
                    continue;
            }
            *dst++ = b;
            continue;
        }
        char32_t cp = 0;
        const int n = bmpSequence(p, end, &cp);
        const int len = n ? t->length[cp] : 0;
        // Malformed sequences and characters beyond the BMP have n = 0 and end up here.
        if (len == 0)
            return nullptr;
        p += n;
        const quint32 v = t->bytes[cp];
        // Tested before the lengths, so a character outside strict GBK becomes one question mark
        // however many bytes the table holds for it.
        if (nonGbk == NonGbk::Question && !t->strict[cp]) {
            *dst++ = '?';
        } else if (len == 2) {
            *dst++ = quint8(v >> 8);
            *dst++ = quint8(v);
        } else if (len == 1) {
            *dst++ = quint8(v);
        } else {
            *dst++ = quint8(v >> 24);
            *dst++ = quint8(v >> 16);
            *dst++ = quint8(v >> 8);
            *dst++ = quint8(v);
        }
    }
    return reinterpret_cast<char*>(dst);
}

void appendGbkFromUtf8(QByteArray& out, QByteArrayView utf8, NonGbk nonGbk, bool cleanCsv) {
    // Kept as an offset, not a pointer, because the resize may move the buffer.
    const qsizetype start = out.size();
    out.resize(start + gbkRoomFor(utf8.size()));
    if (char* end = writeGbkFast(out.data() + start, utf8, nonGbk, cleanCsv)) {
        out.truncate(end - out.constData());
        return;
    }
    out.truncate(start);
    out.append(gbkSlow(utf8, nonGbk, cleanCsv));
}

// Empty input counts as well formed.
bool isWellFormedUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const quint8*>(bytes.data());
    const quint8* const end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        char32_t cp = 0;
        if (const int n = bmpSequence(p, end, &cp)) {
            p += n;
            continue;
        }
        const quint8 b0 = p[0];
        if (b0 < 0xF0 || b0 > 0xF4 || end - p < 4 || (p[1] & 0xC0) != 0x80 ||
            (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return false;
        // Keeps four-byte forms within U+10000 to U+10FFFF: 0xF0 0x80 would be overlong, and 0xF4
        // 0x90 would start at U+110000.
        if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F))
            return false;
        p += 4;
    }
    return true;
}

} // namespace qh
