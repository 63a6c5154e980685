/*
 * Cleans up typed text: one function only trims two kinds of space, the other also turns
 * full-width characters into ASCII before trimming.
 */
#include "base/typed_text.h"

namespace qh {

namespace {

bool isFullWidth(char16_t u) {
    return (u >= 0xFF01 && u <= 0xFF5E) || u == 0x3000;
}

} // namespace

QString trimSpaces(QStringView text) {
    auto isSpace = [](QChar c) { return c == u' ' || c == QChar(0x3000); };
    qsizetype b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    return text.mid(b, e - b).toString();
}

// The result points into text or into scratch, so whichever it is must outlive the view and stay
// unchanged.
QStringView halfWidthTrimmed(QStringView text, QString& scratch) {
    bool wide = false;
    for (QChar c : text) {
        if (isFullWidth(c.unicode())) {
            wide = true;
            break;
        }
    }
    if (!wide)
        return text.trimmed();
    scratch = text.toString();
    for (QChar& c : scratch) {
        const char16_t u = c.unicode();
        // The full-width space lies outside the range with the fixed distance of 0xFEE0, by which
        // U+FF11 becomes 0x31, the digit 1.
        if (u == 0x3000)
            c = QChar(u' ');
        else if (isFullWidth(u))
            c = QChar(char16_t(u - 0xFEE0));
    }
    return QStringView(scratch).trimmed();
}

} // namespace qh
