#include "base/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <mutex>

namespace qh {

namespace {

constexpr const char* kCodecName = "GB18030";

// Per BMP code unit: its two-byte (or ASCII) GB18030 form packed as (len << 16) | bytes, or 0 when
// it has none; kStrictGbk marks the forms GBK itself holds. Built once from the real codecs so the
// hot paths avoid a codec call per text.
constexpr quint32 kStrictGbk = 1u << 24;

struct GbkTable {
    std::array<quint32, 0x10000> entry{};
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

const GbkTable& gbkTable() {
    static GbkTable table;
    static std::once_flag once;
    std::call_once(once, [] {
        QStringEncoder enc(kCodecName);
        if (!enc.isValid())
            return;
        // Without the GBK codec no two-byte form can be vouched for: only ASCII stays strict.
        QStringEncoder gbk("GBK", QStringConverter::Flag::Stateless);
        table.available = true;
        for (quint32 u = 0; u < 0x10000; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF)
                continue;
            const QChar ch(static_cast<char16_t>(u));
            QByteArray b = enc.encode(QStringView(&ch, 1));
            if (b.size() == 1) {
                table.entry[u] = (1u << 16) | static_cast<quint8>(b[0]) | kStrictGbk;
            } else if (b.size() == 2) {
                table.entry[u] =
                    (2u << 16) | (static_cast<quint8>(b[0]) << 8) | static_cast<quint8>(b[1]);
                if (gbk.isValid() && isStrictGbkForm(gbk, ch, b))
                    table.entry[u] |= kStrictGbk;
            }
        }
    });
    return table;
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
        const quint32 e = t.entry[u];
        if (((e >> 16) & 0xFF) == 2) {
            out.append(static_cast<char>((e >> 8) & 0xFF));
            out.append(static_cast<char>(e & 0xFF));
        } else if (((e >> 16) & 0xFF) == 1) {
            out.append(static_cast<char>(e & 0xFF));
        } else if (QChar::isSurrogate(u) &&
                   !(QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1]))) {
            // A lone surrogate has no form in any encoding; the codec would drop it silently.
            out.append('?');
        } else {
            // Outside GBK: the four-byte GB18030 form, so nothing is lost.
            const qsizetype len = QChar::isHighSurrogate(u) ? 2 : 1;
            QStringEncoder enc(kCodecName);
            out.append(enc.encode(text.mid(i, len)));
            i += len - 1;
        }
    }
    return out;
}

QString fromGbk(QByteArrayView bytes) {
    QStringDecoder dec(kCodecName);
    if (!dec.isValid())
        return QString::fromUtf8(bytes);
    return dec.decode(bytes);
}

qsizetype gbkByteLength(QStringView text) {
    const GbkTable& t = gbkTable();
    if (!t.available)
        return text.toUtf8().size();
    qsizetype len = 0;
    const char16_t* p = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = p[i];
        if (u < 0x80) {
            ++len;
        } else if (quint32 e = t.entry[u]) {
            len += (e >> 16) & 0xFF;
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
    return t.available && (t.entry[u] & kStrictGbk) != 0;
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

} // namespace qh
