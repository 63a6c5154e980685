#pragma once

#include <QByteArrayView>

#include <memory>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace qh {

// The order a Chinese seller reads as sorted: Han characters by their pinyin (ICU's collation
// for zh), digits and Latin letters before them as a spreadsheet puts them, and letter case not
// counted, so that "alice" and "Alice" are equal and keep the order they had.
class ChineseCollator {
public:
    // With numbers, digits in a text are compared as the numbers they make: "客服2" before
    // "客服10".
    explicit ChineseCollator(bool numbers = false);
    ~ChineseCollator();
    ChineseCollator(const ChineseCollator&) = delete;
    ChineseCollator& operator=(const ChineseCollator&) = delete;

    // Fails only when ICU has no collation data at all; every call below then orders by bytes.
    bool isValid() const { return m_collator != nullptr; }

    // The first bytes of the text's sort key, zero-padded: comparing them byte by byte orders as
    // compare() does, as far as they reach. A key that fills all of them may go on.
    void keyPrefix(QByteArrayView utf8, unsigned char* out, int size) const;
    // The whole sort key, for texts whose prefixes tie.
    void fullKey(QByteArrayView utf8, std::string& out) const;
    int compare(QByteArrayView a, QByteArrayView b) const;

    // The collator itself, for building the pinyin tables from the same order.
    const icu::Collator* collator() const { return m_collator.get(); }

private:
    std::unique_ptr<icu::Collator> m_collator;
};

} // namespace qh
