#include "print/cell_text.h"

#include "base/utf8.h"

#include <QString>

#include <algorithm>
#include <memory>

namespace qh {

namespace {

constexpr double kSlack = 0.01; // rounding of the sums, not a character's width

bool isHardBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029;
}

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0x3000;
}

// Characters that stand each on their own: Chinese, Japanese and Korean script, their marks and
// full-width forms.
bool isWide(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Marks that close what stands before them, and may not begin a line.
bool isClosing(char32_t c) {
    static constexpr std::u32string_view marks = U"，。、；：？！）》」』】〕〉’”…·％,.;:?!)]}%";
    return marks.find(c) != std::u32string_view::npos;
}

// Marks that open what follows them, and may not end a line.
bool isOpening(char32_t c) {
    static constexpr std::u32string_view marks = U"（《「『【〔〈‘“([{";
    return marks.find(c) != std::u32string_view::npos;
}

// Whether a line may begin at cur, the character after prev (neither a line break).
bool mayBreakBetween(char32_t prev, char32_t cur) {
    if (isSpace(cur))
        return false;
    if (isSpace(prev))
        return true;
    if (isClosing(cur) || isOpening(prev))
        return false;
    return isWide(prev) || isWide(cur);
}

} // namespace

GlyphAdvances::GlyphAdvances(const QFont& font) : m_metrics(font), m_bmp(0x10000, -1.0f) {}

double GlyphAdvances::of(char32_t c) {
    if (c < 0x10000) {
        float& w = m_bmp[c];
        if (w < 0)
            w = float(m_metrics.horizontalAdvance(QChar(char16_t(c))));
        return w;
    }
    auto it = m_beyond.find(c);
    if (it == m_beyond.end())
        it = m_beyond.insert(c, float(m_metrics.horizontalAdvance(QString::fromUcs4(&c, 1))));
    return *it;
}

GlyphAdvances& glyphAdvancesFor(const QFont& font) {
    thread_local QHash<QString, std::shared_ptr<GlyphAdvances>> cache;
    const QString key = font.key();
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, std::make_shared<GlyphAdvances>(font));
    return **it;
}

void decodeUtf8(QByteArrayView utf8, std::u32string& out) {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        char32_t c = 0;
        const Utf8Step step = nextUtf8(p, end, c);
        out.push_back(step == Utf8Step::Character ? c : char32_t(0xFFFD));
        // A sequence cut short at the end is one unreadable character, not one per byte.
        if (step == Utf8Step::CutShort)
            break;
    }
}

void decodeUtf16(QStringView text, std::u32string& out) {
    out.clear();
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
}

void breakTextLines(std::u32string_view text, GlyphAdvances& advances, double width,
                    std::vector<TextLine>& lines) {
    lines.clear();
    const int n = int(text.size());
    int start = 0;      // the line being filled
    double total = 0;   // its width so far, spaces at its end included
    double visible = 0; // the same without them
    int breakAt = -1;   // where the line may end at the latest, or -1
    double totalAtBreak = 0;
    double visibleAtBreak = 0;
    auto finish = [&](int end, double lineWidth) {
        lines.push_back({start, end - start, lineWidth});
    };
    for (int i = 0; i < n; ++i) {
        const char32_t c = text[size_t(i)];
        if (isHardBreak(c)) {
            finish(i, visible);
            if (c == U'\r' && i + 1 < n && text[size_t(i) + 1] == U'\n')
                ++i;
            start = i + 1;
            total = visible = 0;
            breakAt = -1;
            continue;
        }
        if (i > start && mayBreakBetween(text[size_t(i) - 1], c)) {
            breakAt = i;
            totalAtBreak = total;
            visibleAtBreak = visible;
        }
        const double a = advances.of(c);
        if (isSpace(c)) {
            total += a; // spaces hang past the end of a line
            continue;
        }
        if (i > start && total + a > width + kSlack) {
            if (breakAt > start) {
                finish(breakAt, visibleAtBreak);
                start = breakAt;
                total -= totalAtBreak;
                visible -= totalAtBreak;
            }
            breakAt = -1;
            // The piece carried over may itself be too wide: a word longer than the line breaks
            // before the character that does not fit.
            if (i > start && total + a > width + kSlack) {
                finish(i, visible);
                start = i;
                total = visible = 0;
            }
        }
        total += a;
        visible = total;
    }
    finish(n, visible);
}

TextExtent measureTextExtent(std::u32string_view text, GlyphAdvances& advances) {
    TextExtent e;
    double line = 0; // the current line, spaces at its end included
    double lineVisible = 0;
    double piece = 0; // the current unbreakable piece
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const char32_t c = text[size_t(i)];
        if (isHardBreak(c)) {
            e.natural = std::max(e.natural, lineVisible);
            line = lineVisible = piece = 0;
            continue;
        }
        if (i > 0 && !isHardBreak(text[size_t(i) - 1]) && mayBreakBetween(text[size_t(i) - 1], c))
            piece = 0;
        const double a = advances.of(c);
        line += a;
        if (isSpace(c))
            continue;
        lineVisible = line;
        piece += a;
        e.widestPiece = std::max(e.widestPiece, piece);
    }
    e.natural = std::max(e.natural, lineVisible);
    return e;
}

} // namespace qh
