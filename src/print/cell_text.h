#pragma once

#include <QByteArrayView>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

namespace qh {

// Text keeps this far from its cell's lines (0.1 mm, before the report's scale): left and right,
// and top and bottom.
constexpr double kCellPaddingX = 12;
constexpr double kCellPaddingY = 6;

// How wide each character of one font is, each measured once. A report measures every cell of a
// million rows when its rows grow to their text, so a width is a table look-up, not a text layout.
// The fonts reports use are sized in pixels, which measure the same on every device.
class GlyphAdvances {
public:
    explicit GlyphAdvances(const QFont& font);
    double of(char32_t c);

private:
    QFontMetricsF m_metrics;
    std::vector<float> m_bmp; // below 0 while not measured
    QHash<char32_t, float> m_beyond;
};

// The advances of a font, kept for the thread's life.
GlyphAdvances& glyphAdvancesFor(const QFont& font);

// A text as code points, into a buffer the caller keeps and reuses.
void decodeUtf8(QByteArrayView utf8, std::u32string& out);
void decodeUtf16(QStringView text, std::u32string& out);

struct TextLine {
    int start = 0;
    int length = 0;
    double width = 0; // without the spaces it ends in
};

// Breaks a text into lines no wider than width: where it has a line break, after spaces, before
// and after Chinese characters (never before a closing mark such as "，" or after an opening one
// such as "（"), and inside a word or number only when it alone is wider than the line. Every line
// holds at least one character; an empty text is one empty line.
void breakTextLines(std::u32string_view text, GlyphAdvances& advances, double width,
                    std::vector<TextLine>& lines);

// What a text needs across: its widest line unbroken, and its widest piece that breaking never
// splits (a word, a number, one Chinese character).
struct TextExtent {
    double natural = 0;
    double widestPiece = 0;
};
TextExtent measureTextExtent(std::u32string_view text, GlyphAdvances& advances);

} // namespace qh
