#pragma once

namespace qh {

// How one step through UTF-8 text ended.
enum class Utf8Step { Character, Malformed, CutShort };

// Reads the character at p (p < end) and moves p past it. A byte that starts no well-formed
// sequence is Malformed and p moves by that one byte; a sequence that end cuts short is CutShort
// (p moves by one byte too). Written by hand for the list's search and the page engine, which
// read the stored UTF-8 of every row without making a QString of it.
inline Utf8Step nextUtf8(const unsigned char*& p, const unsigned char* end, char32_t& c) {
    const unsigned char b = *p;
    int more;
    if (b < 0x80) {
        c = b;
        ++p;
        return Utf8Step::Character;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        more = 1;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        more = 2;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07;
        more = 3;
    } else {
        ++p;
        return Utf8Step::Malformed;
    }
    if (end - p <= more) {
        ++p;
        return Utf8Step::CutShort;
    }
    for (int i = 1; i <= more; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            ++p;
            return Utf8Step::Malformed;
        }
        c = (c << 6) | (p[i] & 0x3F);
    }
    p += more + 1;
    return Utf8Step::Character;
}

} // namespace qh
