#include "base/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <cstring>
#include <mutex>

namespace qh {

namespace {

constexpr const char* kCodecName = "GB18030";

// Per BMP code unit: its GB18030 form, bytes packed big-endian, and their count (1, 2 or 4; 0 for
// a surrogate, or where the codec wrote what the table does not expect), and whether GBK itself
// holds the character. Read once off the real codecs, so the hot paths avoid a codec call per
// text.
struct GbkTable {
    std::array<quint32, 0x10000> bytes{};
    std::array<quint8, 0x10000> length{};
    std::array<bool, 0x10000> strict{};
    bool available = false;
};

// GB18030 gives a two-byte code to about 2,150 characters that GBK lacks (the euro sign, the CJK
// radicals at FE 50 and on, the private-use area). Code-page-936 readers refuse those bytes, so a
// character counts as GBK only when the GBK codec writes the very same two bytes for it. That
// codec also parks the private-use area in GBK's user-defined rows, which strict GBK readers
// refuse as well, and writes the euro sign as the single byte 0x80, which is not GBK either.
bool isStrictGbkForm(QStringEncoder& gbk, QChar ch, QByteArrayView gb18030) {
    if (ch.unicode() >= 0xE000 && ch.unicode() <= 0xF8FF)
        return false;
    // An unencodable character comes out as a one-byte "?", never as these two bytes.
    const QByteArray b = gbk.encode(QStringView(&ch, 1));
    return b == gb18030;
}

void put(GbkTable& t, char32_t u, QByteArrayView form) {
    quint32 packed = 0;
    for (const char c : form)
        packed = (packed << 8) | quint8(c);
    t.bytes[u] = packed;
    t.length[u] = quint8(form.size());
}

// The forms of all characters from one conversion of them all; false when the codec wrote
// anything this reading does not expect.
bool readAllForms(GbkTable& t) {
    QString all;
    all.reserve(0x10000);
    for (char32_t u = 0x80; u < 0x10000; ++u) {
        if (u < 0xD800 || u > 0xDFFF)
            all.append(QChar(char16_t(u)));
    }
    QStringEncoder enc(kCodecName);
    const QByteArray encoded = enc.encode(all);
    const char* p = encoded.constData();
    const char* end = p + encoded.size();
    for (char32_t u = 0x80; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        if (p >= end)
            return false;
        const quint8 b0 = quint8(p[0]);
        int len = 0;
        if (b0 < 0x80)
            len = 1;
        else if (b0 >= 0x81 && b0 <= 0xFE && p + 1 < end)
            len = (quint8(p[1]) >= 0x30 && quint8(p[1]) <= 0x39) ? 4 : 2;
        if (len == 0 || p + len > end)
            return false;
        put(t, u, QByteArrayView(p, len));
        p += len;
    }
    return p == end;
}

const GbkTable& gbkTable() {
    static GbkTable table;
    static std::once_flag once;
    std::call_once(once, [] {
        QStringEncoder enc(kCodecName);
        if (!enc.isValid())
            return;
        table.available = true;
        for (char32_t u = 0; u < 0x80; ++u) {
            put(table, u, QByteArray(1, char(u)));
            table.strict[u] = true;
        }
        if (!readAllForms(table)) {
            // One character at a time then: slower, and only what the codec writes counts.
            for (char32_t u = 0x80; u < 0x10000; ++u) {
                table.length[u] = 0;
                if (u >= 0xD800 && u <= 0xDFFF)
                    continue;
                const QChar ch(static_cast<char16_t>(u));
                const QByteArray b = enc.encode(QStringView(&ch, 1));
                if (b.size() == 2 || b.size() == 4)
                    put(table, u, b);
            }
        }
        // Without the GBK codec no two-byte form can be vouched for: only ASCII stays strict.
        QStringEncoder gbk("GBK", QStringConverter::Flag::Stateless);
        if (!gbk.isValid())
            return;
        for (char32_t u = 0x80; u < 0x10000; ++u) {
            if (table.length[u] != 2)
                continue;
            const char form[2] = {char(table.bytes[u] >> 8), char(table.bytes[u])};
            table.strict[u] = isStrictGbkForm(gbk, QChar(char16_t(u)), QByteArrayView(form, 2));
        }
    });
    return table;
}

void appendForm(QByteArray& out, quint32 packed, int length) {
    for (int k = length - 1; k >= 0; --k)
        out.append(char((packed >> (8 * k)) & 0xFF));
}

// Length of the well-formed UTF-8 sequence at p (BMP only), 0 when it is malformed or beyond it.
inline int bmpSequence(const quint8* p, const quint8* end, char32_t* cp) {
    const quint8 b0 = p[0];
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

bool gbkCodecAvailable() {
    return gbkTable().available;
}

QByteArray toGbk(QStringView text) {
    const GbkTable& t = gbkTable();
    if (!t.available)
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() * 2);
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 0x80) {
            out.append(static_cast<char>(u));
            continue;
        }
        if (const int len = t.length[u]) {
            appendForm(out, t.bytes[u], len);
        } else if (QChar::isSurrogate(u) &&
                   !(QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1]))) {
            // A lone surrogate has no form in any encoding; the codec would drop it silently.
            out.append('?');
        } else {
            // Beyond the BMP: the four-byte GB18030 form, so nothing is lost.
            const qsizetype len = QChar::isHighSurrogate(u) ? 2 : 1;
            QStringEncoder enc(kCodecName);
            out.append(enc.encode(text.mid(i, len)));
            i += len - 1;
        }
    }
    return out;
}

QString fromGbk(QByteArrayView bytes) {
    GbkDecoder dec;
    if (!dec.isValid())
        return QString::fromUtf8(bytes);
    return dec.decode(bytes);
}

GbkDecoder::GbkDecoder() : m_decoder(kCodecName) {}

QString GbkDecoder::decode(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const quint8*>(bytes.data());
    const qsizetype n = bytes.size();
    // The euro sign's GB18030 form, which the decoder reads.
    static const char kEuro[] = "\xA2\xE3";
    QByteArray mended;
    qsizetype copied = 0;
    int state = m_state;
    qsizetype from = 0;
    // Without the byte 0x80 only the state at the end matters, and a byte below 0x30 (a comma, a
    // line end) is never part of a longer character: the scan starts after the last one.
    if (n > 0 && !std::memchr(p, 0x80, size_t(n))) {
        for (qsizetype i = n - 1; i >= 0; --i) {
            if (p[i] < 0x30) {
                from = i + 1;
                state = 0;
                break;
            }
        }
    }
    for (qsizetype i = from; i < n; ++i) {
        const quint8 b = p[i];
        switch (state) {
        case 0:
            if (b < 0x80)
                break;
            if (b == 0x80) {
                mended.append(bytes.data() + copied, i - copied);
                mended.append(kEuro, 2);
                copied = i + 1;
            } else if (b < 0xFF) {
                state = 1;
            }
            break;
        case 1:
            state = b >= 0x30 && b <= 0x39 ? 2 : 0;
            break;
        case 2:
            state = 3;
            break;
        default:
            state = 0;
            break;
        }
    }
    m_state = state;
    if (copied == 0)
        return m_decoder.decode(bytes);
    mended.append(bytes.data() + copied, n - copied);
    return m_decoder.decode(mended);
}

qsizetype gbkByteLength(QStringView text) {
    const GbkTable& t = gbkTable();
    if (!t.available)
        return text.toUtf8().size();
    qsizetype len = 0;
    const char16_t* p = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = p[i];
        if (const int n = t.length[u]) {
            len += n;
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(p[i + 1])) {
            len += 4;
            ++i;
        } else {
            // A lone surrogate is written as '?'.
            len += QChar::isSurrogate(u) ? 1 : 4;
        }
    }
    return len;
}

bool isGbkChar(char16_t u) {
    if (u < 0x80)
        return true;
    const GbkTable& t = gbkTable();
    return t.available && t.strict[u];
}

bool isGbkRepresentable(QStringView text) {
    for (QChar ch : text) {
        if (!isGbkChar(ch.unicode()))
            return false;
    }
    return true;
}

QString replaceNonGbk(QStringView text) {
    QString out;
    out.reserve(text.size());
    const char16_t* p = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = p[i];
        if (isGbkChar(u)) {
            out.append(QChar(u));
            continue;
        }
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(p[i + 1]))
            ++i;
        out.append(u'?');
    }
    return out;
}

QByteArray gbkSlow(QByteArrayView utf8, NonGbk nonGbk, bool cleanCsv) {
    QString text = QString::fromUtf8(utf8);
    if (cleanCsv)
        text = cleanCsvField(std::move(text));
    return toGbk(nonGbk == NonGbk::Question ? replaceNonGbk(text) : text);
}

QString cleanCsvField(QString text) {
    text.replace(u',', QStringLiteral("，"));
    text.remove(u'\t');
    text.remove(u'\r');
    text.remove(u'\n');
    text.remove(u'"');
    return text;
}

char* writeGbkFast(char* out, QByteArrayView utf8, NonGbk nonGbk, bool cleanCsv) {
    const GbkTable& t = gbkTable();
    // QString::fromUtf8 drops a leading byte-order mark, so the list never shows one.
    if (!t.available || utf8.startsWith("\xEF\xBB\xBF"))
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
        const int len = n ? t.length[cp] : 0;
        if (len == 0)
            return nullptr;
        p += n;
        const quint32 v = t.bytes[cp];
        if (nonGbk == NonGbk::Question && !t.strict[cp]) {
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
    const qsizetype start = out.size();
    out.resize(start + gbkRoomFor(utf8.size()));
    if (char* end = writeGbkFast(out.data() + start, utf8, nonGbk, cleanCsv)) {
        out.truncate(end - out.constData());
        return;
    }
    out.truncate(start);
    out.append(gbkSlow(utf8, nonGbk, cleanCsv));
}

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
        if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F))
            return false;
        p += 4;
    }
    return true;
}

} // namespace qh
