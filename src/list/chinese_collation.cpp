/*
 * Orders UTF-8 texts through one ICU collator that the constructor configures and the const
 * methods share. Callers can compare two texts directly, or compute a short fixed-size key per
 * text and a full key where those tie. If setup fails the collator stays null, and both keys and
 * comparisons fall back to raw bytes, so the three still agree with each other.
 */
#include "list/chinese_collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace qh {

ChineseCollator::ChineseCollator(bool numbers) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("zh"), status));
    if (U_FAILURE(status) || !c)
        return;
    // zh puts Han before every other script; a spreadsheet puts digits and Latin letters first.
    const int32_t rootOrder[] = {UCOL_REORDER_CODE_NONE};
    c->setReorderCodes(rootOrder, 1, status);
    // Secondary strength: case and width differences do not count, accents still do.
    c->setStrength(icu::Collator::SECONDARY);
    if (numbers)
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // ICU calls do nothing once status holds a failure, so this one check covers the setters above
    // that take it.
    if (U_SUCCESS(status))
        m_collator = std::move(c);
}

// Defined here because unique_ptr needs the complete icu::Collator to delete it, and the header
// only forward-declares it.
ChineseCollator::~ChineseCollator() = default;

void ChineseCollator::keyPrefix(QByteArrayView utf8, unsigned char* out, int size) const {
    std::memset(out, 0, size_t(size));
    if (!m_collator) {
        if (!utf8.isEmpty())
            std::memcpy(out, utf8.data(), size_t(std::min<qsizetype>(utf8.size(), size)));
        return;
    }
    UCharIterator it;
    uiter_setUTF8(&it, utf8.data(), int32_t(utf8.size()));
    // Both words must start at zero; ICU keeps its position in the key here between calls.
    uint32_t state[2] = {0, 0};
    UErrorCode status = U_ZERO_ERROR;
    // Only as much of the key as asked for is computed: long addresses cost no more than names.
    ucol_nextSortKeyPart(m_collator->toUCollator(), &it, state, out, size, &status);
    if (U_FAILURE(status))
        std::memset(out, 0, size_t(size));
}

void ChineseCollator::fullKey(QByteArrayView utf8, std::string& out) const {
    out.clear();
    if (!m_collator) {
        out.assign(utf8.data(), size_t(utf8.size()));
        return;
    }
    UCharIterator it;
    uiter_setUTF8(&it, utf8.data(), int32_t(utf8.size()));
    uint32_t state[2] = {0, 0};
    unsigned char part[256];
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucol_nextSortKeyPart(m_collator->toUCollator(), &it, state, part,
                                               int32_t(sizeof part), &status);
        if (U_FAILURE(status) || n <= 0)
            return;
        out.append(reinterpret_cast<const char*>(part), size_t(n));
        // A part that is not full ends the key: 600 bytes arrive as 256, 256 and 88. A key of
        // exactly 512 ends on a third call returning 0.
        if (n < int32_t(sizeof part))
            return;
    }
}

int ChineseCollator::compare(QByteArrayView a, QByteArrayView b) const {
    if (!m_collator) {
        const qsizetype common = std::min(a.size(), b.size());
        const int r = common > 0 ? std::memcmp(a.data(), b.data(), size_t(common)) : 0;
        // With equal common bytes the shorter text goes first, so "ab" precedes "abc".
        return r != 0 ? r : (a.size() < b.size() ? -1 : int(a.size() > b.size()));
    }
    UErrorCode status = U_ZERO_ERROR;
    return m_collator->compareUTF8(icu::StringPiece(a.data(), int32_t(a.size())),
                                   icu::StringPiece(b.data(), int32_t(b.size())), status);
}

} // namespace qh
