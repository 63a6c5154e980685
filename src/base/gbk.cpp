#include "base/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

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
    return dec.decodeWhole(bytes);
}

namespace {

// GBK's two-byte characters as the codec reads them: by lead byte 0x81..0xFE and trail byte
// 0x40..0xFE, the character, or 0 where the codec reads the pair otherwise (not as one
// character, or as the replacement character it gives for what is no text).
struct GbkDecodeTable {
    static constexpr int kTrails = 0xFF - 0x40;
    std::array<char16_t, 126 * kTrails> two{};
};

const GbkDecodeTable& gbkDecodeTable() {
    static GbkDecodeTable table;
    static std::once_flag once;
    std::call_once(once, [] {
        QStringDecoder dec(kCodecName, QStringConverter::Flag::Stateless);
        if (!dec.isValid())
            return;
        // Each pair followed by a line end, so that the codec reads every pair on its own: a
        // pair that is no character cannot take the next one's bytes with it.
        QByteArray all;
        all.reserve(126 * GbkDecodeTable::kTrails * 3);
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                all.append(char(lead));
                all.append(char(trail));
                all.append('\n');
            }
        }
        const QString decoded = dec.decode(all);
        const QStringList parts = decoded.split(u'\n');
        if (parts.size() != 126 * GbkDecodeTable::kTrails + 1)
            return;
        for (int i = 0; i < 126 * GbkDecodeTable::kTrails; ++i) {
            const QString& p = parts[i];
            if (p.size() == 1 && !p[0].isSurrogate() && p[0] != QChar::ReplacementCharacter &&
                p[0].unicode() >= 0x80)
                table.two[size_t(i)] = p[0].unicode();
        }
    });
    return table;
}

// Where a byte leaves the reading of GB18030 by its lead bytes: 0 between characters, 1 after a
// lead byte, 2 and 3 within a four-byte form. A lone 0x80 between characters is code page 936's
// euro sign.
int nextCodecState(int state, quint8 b) {
    switch (state) {
    case 0:
        return b > 0x80 && b < 0xFF ? 1 : 0;
    case 1:
        return b >= 0x30 && b <= 0x39 ? 2 : 0;
    case 2:
        return 3;
    default:
        return 0;
    }
}

} // namespace

GbkDecoder::GbkDecoder() : m_decoder(kCodecName, QStringConverter::Flag::Stateless) {}

QString GbkDecoder::decode(QByteArrayView bytes) {
    QString out;
    decodeInto(bytes, out);
    return out;
}

QString GbkDecoder::decodeWhole(QByteArrayView bytes) {
    QString out;
    decodeInto(bytes, out);
    finish(out);
    reset();
    return out;
}

void GbkDecoder::finish(QString& out) {
    if (m_held.isEmpty())
        return;
    const QByteArray held = std::move(m_held);
    m_held.clear();
    m_state = 0;
    decodeByCodec(held, out);
}

void GbkDecoder::decodeInto(QByteArrayView bytes, QString& out) {
    const GbkDecodeTable& table = gbkDecodeTable();
    auto pair = [&table](quint8 lead, quint8 trail) -> char16_t {
        if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE)
            return 0;
        return table.two[size_t((lead - 0x81) * GbkDecodeTable::kTrails + (trail - 0x40))];
    };
    // What the codec reads for the euro sign's GB18030 form, which a lone 0x80 stands for.
    const char16_t euro = pair(0xA2, 0xE3);
    const auto* p = reinterpret_cast<const quint8*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype written = out.size();
    // At most one character per byte, and one for a lead byte held over.
    out.resize(written + n + 1);
    char16_t* o = reinterpret_cast<char16_t*>(out.data()) + written;
    auto sync = [&] { written = qsizetype(o - reinterpret_cast<char16_t*>(out.data())); };
    auto reserve = [&](qsizetype more) {
        out.resize(written + more + 1);
        o = reinterpret_cast<char16_t*>(out.data()) + written;
    };
    // The codec's run from i on, with the bytes held before it: it ends after a byte below 0x30
    // (a comma, a line end), which is never part of a longer character, where the reading by
    // lead bytes is between characters as well. A run the piece ends within waits.
    auto toCodec = [&](qsizetype i) -> qsizetype {
        qsizetype end = i;
        int state = m_state;
        bool between = false;
        while (end < n && !between) {
            state = nextCodecState(state, p[end]);
            between = p[end] < 0x30 && state == 0;
            ++end;
        }
        if (!between) {
            m_held.append(bytes.data() + i, end - i);
            m_state = state;
            return end;
        }
        sync();
        out.resize(written);
        if (m_held.isEmpty()) {
            decodeByCodec(QByteArrayView(bytes.data() + i, end - i), out);
        } else {
            m_held.append(bytes.data() + i, end - i);
            decodeByCodec(m_held, out);
            m_held.clear();
        }
        m_state = 0;
        written = out.size();
        reserve(n - end);
        return end;
    };
    qsizetype i = 0;
    if (!m_held.isEmpty()) {
        // A lead byte the last piece ended with, and its trail byte here.
        const char16_t c =
            m_held.size() == 1 && n > 0 ? pair(quint8(m_held[0]), p[0]) : char16_t(0);
        if (c != 0) {
            *o++ = c;
            i = 1;
            m_held.clear();
            m_state = 0;
        } else if (n > 0) {
            i = toCodec(0);
        }
    }
    while (i < n) {
        const quint8 b = p[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        if (b == 0x80 && euro != 0) {
            // Code page 936's one single-byte character above ASCII, the euro sign.
            *o++ = euro;
            ++i;
            continue;
        }
        if (i + 1 == n && b > 0x80 && b < 0xFF) {
            m_held = QByteArray(1, char(b));
            m_state = 1;
            ++i;
            break;
        }
        const char16_t c = i + 1 < n ? pair(b, p[i + 1]) : char16_t(0);
        if (c == 0) {
            i = toCodec(i);
            continue;
        }
        *o++ = c;
        i += 2;
    }
    sync();
    out.resize(written);
}

void GbkDecoder::decodeByCodec(QByteArrayView bytes, QString& out) {
    const auto* p = reinterpret_cast<const quint8*>(bytes.data());
    const qsizetype n = bytes.size();
    // The euro sign's GB18030 form, which the decoder reads.
    static const char kEuro[] = "\xA2\xE3";
    QByteArray mended;
    qsizetype copied = 0;
    int state = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (state == 0 && p[i] == 0x80) {
            mended.append(bytes.data() + copied, i - copied);
            mended.append(kEuro, 2);
            copied = i + 1;
        }
        state = nextCodecState(state, p[i]);
    }
    if (copied == 0) {
        out += m_decoder.decode(bytes);
        return;
    }
    mended.append(bytes.data() + copied, n - copied);
    out += m_decoder.decode(mended);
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
