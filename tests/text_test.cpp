#include "base/gbk.h"

#include "base/typed_text.h"
#include "base/utf8.h"
#include "qt_printers.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qh {
namespace {

TEST(GbkText, CodecIsPresent) {
    // Everything below assumes the GB18030 codec; without it the helpers fall back to UTF-8.
    ASSERT_TRUE(gbkCodecAvailable());
}

TEST(GbkText, ChineseRoundTripsWithGbkBytes) {
    const QString text = QStringLiteral("张三 北京市朝阳区　A1");
    const QByteArray bytes = toGbk(text);
    // 张 = D5 C5, 三 = C8 FD, full-width space = A1 A1: the code-page-936 bytes.
    EXPECT_EQ(bytes.left(4), QByteArray("\xD5\xC5\xC8\xFD"));
    EXPECT_NE(bytes.indexOf(QByteArray("\xA1\xA1")), -1);
    EXPECT_EQ(fromGbk(bytes), text);
    EXPECT_EQ(gbkByteLength(text), bytes.size());
    EXPECT_TRUE(isGbkRepresentable(text));
}

TEST(GbkText, CharactersOutsideGbkSurviveAsGb18030) {
    // U+20BB7 (a supplementary ideograph) and U+00A0 have no GBK form; GB18030 gives them four
    // bytes each, and reading those bytes back gives the same text.
    const QString text = QStringLiteral("a") + QString::fromUcs4(U"\U00020BB7") + QChar(0x00A0) +
                         QStringLiteral("张");
    const QByteArray bytes = toGbk(text);
    EXPECT_EQ(bytes.size(), 1 + 4 + 4 + 2);
    EXPECT_EQ(gbkByteLength(text), bytes.size());
    EXPECT_EQ(fromGbk(bytes), text);
    EXPECT_FALSE(isGbkRepresentable(text));
    EXPECT_EQ(replaceNonGbk(text), QStringLiteral("a??张"));
}

// GB18030 has two-byte codes that GBK lacks; files read as code page 936 must not carry them,
// while the lossless GB18030 form stays what toGbk writes.
TEST(GbkText, OnlyWhatGbkItselfHoldsCountsAsGbk) {
    struct Case {
        char16_t ch;
        bool gbk;
        const char* gb18030;
    };
    const Case cases[] = {
        {u'张', true, "D5C5"},   {u'。', true, "A1A3"},       {u'ㄅ', true, "A8C5"},
        {u'─', true, "A9A4"},    {u'€', false, "A2E3"},       {0x3447, false, "FE56"}, // 㑇
        {0x1E3F, false, "A8BC"}, {0x2E81, false, "FE50"},     {0xE000, false, "AAA1"},
        {0xE5E5, false, "A3A0"}, {0x00A0, false, "81308432"}, {0xD55C, false, "83368433"},
    };
    for (const Case& c : cases) {
        const QString text(QChar(c.ch));
        SCOPED_TRACE(QString::number(c.ch, 16).toStdString());
        EXPECT_EQ(isGbkChar(c.ch), c.gbk);
        EXPECT_EQ(isGbkRepresentable(text), c.gbk);
        EXPECT_EQ(replaceNonGbk(text), c.gbk ? text : QStringLiteral("?"));
        EXPECT_EQ(toGbk(text), QByteArray::fromHex(c.gb18030));
        EXPECT_EQ(fromGbk(toGbk(text)), text);
    }
}

// What reading GBK text means, stated plainly: the codec's GB18030 over the whole text, with a
// lone 0x80 between characters read as the euro sign, as code page 936 reads it.
QString codecReading(const QByteArray& bytes) {
    QByteArray mended;
    int state = 0;
    for (const char ch : bytes) {
        const auto b = quint8(ch);
        if (state == 0 && b == 0x80) {
            mended.append("\xA2\xE3");
            continue;
        }
        mended.append(ch);
        if (state == 0)
            state = b > 0x80 && b < 0xFF ? 1 : 0;
        else if (state == 1)
            state = b >= 0x30 && b <= 0x39 ? 2 : 0;
        else
            state = state == 2 ? 3 : 0;
    }
    QStringDecoder codec("GB18030");
    return codec.decode(mended);
}

// The decoder reads most text through a table of its own and hands the rest to the codec: it
// must read every byte sequence as the codec reads the whole text, however it is cut into pieces.
TEST(GbkText, TheDecodersTableReadsAsTheCodecDoesInAnyPieces) {
    ASSERT_TRUE(gbkCodecAvailable());
    // Pieces of what files hold: ASCII, GBK characters, four-byte forms, the euro byte, bytes
    // that are no text, and lead bytes followed by what cannot follow them.
    const std::vector<QByteArray> parts = {
        "a",
        ",",
        "\r\n",
        toGbk(QStringLiteral("张三")),
        toGbk(QStringLiteral("北京市朝阳区")),
        toGbk(QString::fromUcs4(U"\U00020BB7")),
        toGbk(QString(QChar(0x00A0))),
        "\x80",
        "\xFF",
        "\x81",
        "\x81\x30",
        "\x81\x30\x81",
        "\xA2\xE3",
        "\xAA\xA1", // a user-defined code
        "\xA1\x7F",
        "\xFE\xFE",
        "\x81\x20",
        "0",
        "\"",
    };
    quint32 seed = 12345;
    auto random = [&seed](quint32 below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        const int count = 1 + int(random(24));
        for (int k = 0; k < count; ++k) {
            if (random(5) == 0)
                bytes.append(char(random(256)));
            else
                bytes.append(parts[random(quint32(parts.size()))]);
        }
        const QString expected = codecReading(bytes);
        GbkDecoder decoder;
        QString got;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype piece = 1 + qsizetype(random(6));
            decoder.decodeInto(bytes.mid(at, piece), got);
            at += piece;
        }
        decoder.finish(got);
        ASSERT_EQ(got, expected) << bytes.toHex().toStdString() << " got "
                                 << QByteArray(reinterpret_cast<const char*>(got.utf16()),
                                               got.size() * 2)
                                        .toHex()
                                        .toStdString()
                                 << " expected "
                                 << QByteArray(reinterpret_cast<const char*>(expected.utf16()),
                                               expected.size() * 2)
                                        .toHex()
                                        .toStdString();
        ASSERT_EQ(fromGbk(bytes), codecReading(bytes)) << bytes.toHex().toStdString();
    }
    // Every two-byte code, in one piece and split between its bytes.
    QByteArray pairs;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            pairs.append(char(lead));
            pairs.append(char(trail));
            pairs.append('\n');
        }
    }
    EXPECT_EQ(fromGbk(pairs), codecReading(pairs));
    GbkDecoder split;
    QString got;
    for (qsizetype at = 0; at < pairs.size(); at += 3) {
        split.decodeInto(pairs.mid(at, 1), got);
        split.decodeInto(pairs.mid(at + 1, 2), got);
    }
    split.finish(got);
    EXPECT_EQ(got, codecReading(pairs));
}

TEST(GbkText, LoneSurrogateBecomesAQuestionMarkInsteadOfVanishing) {
    QString text = QStringLiteral("a");
    text.append(QChar(0xD800)); // half of a pair, as a cut text may end
    text.append(QStringLiteral("b"));
    text.append(QChar(0xDC00));
    EXPECT_EQ(toGbk(text), QByteArray("a?b?"));
    EXPECT_EQ(gbkByteLength(text), 4);
}

TEST(GbkText, ByteLengthCountsAsciiOneAndHanziTwo) {
    struct Case {
        QString text;
        qsizetype bytes;
    };
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("客户姓名"), 8},
        {QStringLiteral("A张B"), 4},
        {QStringLiteral("１２"), 4}, // full-width digits are GBK double-byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(gbkByteLength(c.text), c.bytes) << c.text.toStdString();
}

TEST(GbkText, TrimsAsciiAndFullWidthSpacesAtTheEndsOnly) {
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {QStringLiteral("  张三  "), QStringLiteral("张三")},
        {QStringLiteral("　张　三　"), QStringLiteral("张　三")},
        {QStringLiteral(" 　 a b 　 "), QStringLiteral("a b")},
        {QStringLiteral("\t张三\n"), QStringLiteral("\t张三\n")}, // tabs and newlines stay
        {QStringLiteral("　 　"), QString()},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimSpaces(c.in), c.out) << c.in.toStdString();
}

// Stored text read byte by byte: every well-formed character whole, every other byte one step.
TEST(Utf8Text, EachStepIsOneCharacterOrOneUnreadableByte) {
    struct Case {
        const char* bytes;
        std::vector<char32_t> characters; // 0: the step is no character
        Utf8Step last;
    } cases[] = {
        {"a", {U'a'}, Utf8Step::Character},
        {"\xC3\xA9", {U'\u00E9'}, Utf8Step::Character},
        {"\xE4\xB8\xAD", {U'\u4E2D'}, Utf8Step::Character},
        {"\xF0\x9F\x98\x80", {U'\U0001F600'}, Utf8Step::Character},
        {"\xC3(", {0, U'('}, Utf8Step::Character}, // a continuation that is none
        {"\x80"
         "a",
         {0, U'a'},
         Utf8Step::Character}, // a lone continuation byte
        {"\xFF", {0}, Utf8Step::Malformed},
        {"a\xE4\xB8", {U'a', 0, 0}, Utf8Step::Malformed}, // cut short, then a lone byte
    };
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const unsigned char*>(c.bytes);
        const auto* end = p + std::strlen(c.bytes);
        std::vector<char32_t> read;
        Utf8Step step = Utf8Step::Character;
        while (p < end) {
            char32_t ch = 0;
            step = nextUtf8(p, end, ch);
            read.push_back(step == Utf8Step::Character ? ch : 0);
        }
        EXPECT_EQ(read, c.characters) << c.bytes;
        EXPECT_EQ(step, c.last) << c.bytes;
    }
    // The cut-short step is told as such, so a reader can stop there.
    const auto* p = reinterpret_cast<const unsigned char*>("\xE4\xB8");
    char32_t ch = 0;
    EXPECT_EQ(nextUtf8(p, p + 2, ch), Utf8Step::CutShort);
}

} // namespace
} // namespace qh
