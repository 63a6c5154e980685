/*
 * Turns ICU's transliteration and collation data into a lookup from Han characters to letter sets
 * and syllable ids, then searches UTF-8 text with it in one forward pass. The table is filled from
 * the transform first and the collation second, because the second step compares each character
 * with readings the first one gave. A matcher turns its query into bit masks and works out the
 * syllables' effects on them in advance, so a text costs a few word operations per character. Both
 * halves rest on two conventions: syllables hold only the letters a to z, and id 0 marks an unused
 * slot.
 */
#include "list/pinyin.h"

#include "base/utf8.h"
#include "list/chinese_collation.h"

#include <QElapsedTimer>

#include <unicode/alphaindex.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uniset.h>
#include <unicode/uscript.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <unordered_map>

namespace qh {

namespace {

bool isHan(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_HAN && U_SUCCESS(status);
}

// The letters of one transform reading with the tone marks taken off. ü is written u, and also
// v, as pinyin keyboards type it. False for anything that is no reading (the character came back
// unchanged, or more than one syllable).
bool toneless(const icu::UnicodeString& latin, const icu::Normalizer2& nfd, std::string& plain,
              std::string& withV) {
    UErrorCode status = U_ZERO_ERROR;
    // Decomposition puts each mark after its letter: lǜ becomes l, u, U+0308, U+0300, which gives
    // plain "lu" and withV "lv". Other marks up to U+036F match no branch and are dropped, while a
    // space or an apostrophe returns false.
    const icu::UnicodeString d = nfd.normalize(latin, status);
    if (U_FAILURE(status))
        return false;
    plain.clear();
    withV.clear();
    bool umlaut = false;
    for (int32_t i = 0; i < d.length(); ++i) {
        const char16_t ch = d.charAt(i);
        if (ch >= u'A' && ch <= u'Z') {
            plain += char(ch - u'A' + 'a');
            withV += char(ch - u'A' + 'a');
        } else if (ch >= u'a' && ch <= u'z') {
            plain += char(ch);
            withV += char(ch);
        } else if (ch == 0x0308 && !withV.empty() && withV.back() == 'u') {
            withV.back() = 'v';
            umlaut = true;
        } else if (ch < 0x0300 || ch > 0x036F) {
            return false;
        }
    }
    if (!umlaut)
        withV.clear();
    // The cap of 8 letters also bounds Step::length, by which matches() shifts a 64-bit state.
    return !plain.empty() && plain.size() <= 8;
}

} // namespace

const PinyinTable& PinyinTable::instance() {
    // Initialisation of a local static runs once even when several threads arrive together; the
    // others wait for the build. Matchers keep a reference to the table, which lives until the
    // program exits.
    static const PinyinTable table;
    return table;
}

PinyinTable::PinyinTable() {
    QElapsedTimer timer;
    timer.start();
    m_syllables.emplace_back();
    m_direct.resize(kDirectEnd - kDirectFirst);
    std::map<char32_t, Entry> outside;
    std::unordered_map<std::string, quint16> ids;
    // The v-spelling of a syllable with ü, by the id of its u-spelling.
    std::unordered_map<quint16, quint16> vSpelling;

    auto idOf = [&](const std::string& s) -> quint16 {
        if (s.empty())
            return 0;
        // The id is the index the new syllable is about to get in m_syllables, so the push_back
        // has to follow each fresh insertion.
        auto [it, fresh] = ids.try_emplace(s, quint16(m_syllables.size()));
        if (fresh)
            m_syllables.push_back(s);
        return it->second;
    };
    // The references handed out stay good while more entries are added: m_direct has its final
    // size already, and map nodes do not move.
    auto entryOf = [&](char32_t c) -> Entry& {
        if (c >= kDirectFirst && c < kDirectEnd)
            return m_direct[c - kDirectFirst];
        return outside[c];
    };
    auto addSyllable = [&](Entry& e, quint16 id) {
        if (id == 0)
            return;
        // Slots fill from the front and a repeated id is ignored, so the first 0 ends the list. A
        // fifth distinct syllable is dropped along with its initial.
        for (quint16& slot : e.syllables) {
            if (slot == id)
                return;
            if (slot == 0) {
                slot = id;
                e.initials |= 1u << (m_syllables[id][0] - 'a');
                return;
            }
        }
    };
    auto addReading = [&](Entry& e, quint16 id) {
        addSyllable(e, id);
        if (const auto v = vSpelling.find(id); v != vSpelling.end())
            addSyllable(e, v->second);
    };

    UErrorCode status = U_ZERO_ERROR;
    // The transform's reading of each character of the two blocks where names and addresses
    // live; by code point, for the collation's order below.
    std::unordered_map<char32_t, quint16> transformed;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    std::unique_ptr<icu::Transliterator> hanLatin(
        icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
    // Without the transform no character has a reading to compare with, so the collation part
    // below adds initials but no syllables.
    if (U_SUCCESS(status) && hanLatin && nfd) {
        std::string plain, withV;
        for (const auto& [first, end] : {std::pair<char32_t, char32_t>{0x3400, 0x4DC0},
                                         std::pair<char32_t, char32_t>{0x4E00, 0xA000}}) {
            for (char32_t c = first; c < end; ++c) {
                if (!isHan(UChar32(c)))
                    continue;
                icu::UnicodeString text{UChar32(c)};
                hanLatin->transliterate(text);
                if (!toneless(text, *nfd, plain, withV))
                    continue;
                const quint16 id = idOf(plain);
                if (!withV.empty())
                    vSpelling[id] = idOf(withV);
                transformed[c] = id;
                addReading(entryOf(c), id);
            }
        }
    }

    // The collation: the initial of the bucket each character it knows is filed under, and the
    // syllable its place in the order says where the transform disagrees or knows nothing.
    const ChineseCollator collation;
    // Reset, so that a failure of the transform does not also switch off the collation part.
    status = U_ZERO_ERROR;
    icu::AlphabeticIndex index(icu::Locale("zh"), status);
    std::unique_ptr<icu::AlphabeticIndex::ImmutableIndex> buckets(
        U_SUCCESS(status) ? index.buildImmutableIndex(status) : nullptr);
    std::unique_ptr<icu::UnicodeSet> known(
        collation.isValid() ? collation.collator()->getTailoredSet(status) : nullptr);
    if (U_SUCCESS(status) && buckets && known) {
        auto initialOf = [&](const icu::UnicodeString& text) -> quint32 {
            UErrorCode s = U_ZERO_ERROR;
            const icu::AlphabeticIndex::Bucket* b =
                buckets->getBucket(buckets->getBucketIndex(text, s));
            // Only a bucket labelled with a single letter A to Z counts, C giving 1 << 2; the
            // underflow, inflow and overflow buckets give 0, which adds nothing.
            if (U_FAILURE(s) || !b || b->getLabelType() != U_ALPHAINDEX_NORMAL ||
                b->getLabel().length() != 1)
                return 0;
            const char16_t l = b->getLabel().charAt(0);
            return l >= u'A' && l <= u'Z' ? 1u << (l - u'A') : 0;
        };

        struct Placed {
            std::string key;
            char32_t c = 0; // the character, or the first of a tailored word
            bool word = false;
            quint16 reading = 0; // the transform's, for single characters
        };
        std::vector<Placed> order;
        std::string key;
        for (icu::UnicodeSetIterator it(*known); it.next();) {
            const icu::UnicodeString text = it.getString();
            const UChar32 first = text.char32At(0);
            if (!isHan(first))
                continue;
            const bool word = it.isString();
            // A word the collation knows (重庆) files its first character under that word's
            // reading.
            if (const quint32 initial = initialOf(text))
                entryOf(char32_t(first)).initials |= initial;
            std::string utf8;
            text.toUTF8String(utf8);
            collation.fullKey(QByteArrayView(utf8.data(), qsizetype(utf8.size())), key);
            Placed p{key, char32_t(first), word, 0};
            if (!word) {
                if (const auto t = transformed.find(char32_t(first)); t != transformed.end())
                    p.reading = t->second;
            }
            order.push_back(std::move(p));
        }
        // std::string compares its chars as unsigned bytes, so key bytes from 0x80 up sort after
        // the lower ones. The scan for neighbours below needs this order.
        std::sort(order.begin(), order.end(),
                  [](const Placed& a, const Placed& b) { return a.key < b.key; });

        // A run of characters the transform reads alike is that syllable's stretch of the order:
        // what stands inside it, two readings on either side agreeing, reads as that syllable.
        const int n = int(order.size());
        // Words and characters without a reading are stepped over when looking for neighbours. If
        // 重 reads zhong and the four around it read chong, it gains chong and keeps zhong, and its
        // initials become bits 2 and 25. The readings in order stay as the transform gave them, so
        // an addition made here does not influence later characters.
        for (int i = 0; i < n; ++i) {
            quint16 around[4] = {0, 0, 0, 0};
            int found = 0;
            for (int j = i - 1; j >= 0 && found < 2; --j) {
                if (!order[j].word && order[j].reading)
                    around[found++] = order[j].reading;
            }
            for (int j = i + 1; j < n && found < 4; ++j) {
                if (!order[j].word && order[j].reading)
                    around[found++] = order[j].reading;
            }
            if (found < 4 || around[1] != around[0] || around[2] != around[0] ||
                around[3] != around[0])
                continue;
            if (order[i].reading != around[0])
                addReading(entryOf(order[i].c), around[0]);
        }
    }

    // The map iterates by ascending character, which is the order findOutside's binary search
    // needs; the erase below keeps it.
    m_outside.assign(outside.begin(), outside.end());
    std::erase_if(m_outside, [](const auto& e) { return e.second.initials == 0; });
    m_buildMs = double(timer.nsecsElapsed()) / 1e6;
}

const PinyinTable::Entry* PinyinTable::findOutside(char32_t c) const {
    const auto it = std::lower_bound(m_outside.begin(), m_outside.end(), c,
                                     [](const auto& e, char32_t v) { return e.first < v; });
    return it != m_outside.end() && it->first == c ? &it->second : nullptr;
}

QString PinyinTable::initialsOf(char32_t c) const {
    QString out;
    if (const Entry* e = find(c)) {
        for (int l = 0; l < 26; ++l) {
            if (e->initials & (1u << l))
                out += QChar(u'a' + l);
        }
    }
    return out;
}

QStringList PinyinTable::readingsOf(char32_t c) const {
    QStringList out;
    if (const Entry* e = find(c)) {
        for (const quint16 id : e->syllables) {
            if (id)
                out << QString::fromLatin1(m_syllables[id]);
        }
    }
    out.sort();
    return out;
}

bool isPinyinQuery(QStringView text) {
    // Each query letter takes one bit of the matcher's 64-bit states, hence the limit.
    if (text.isEmpty() || text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    });
}

PinyinMatcher::PinyinMatcher(QStringView query) : m_table(PinyinTable::instance()) {
    std::string q;
    for (const QChar c : query) {
        if (c >= u'A' && c <= u'Z')
            q += char(c.unicode() - u'A' + 'a');
        else if (c >= u'a' && c <= u'z')
            q += char(c.unicode());
    }
    if (q.size() > 64)
        q.resize(64);
    m_length = int(q.size());
    // An empty query leaves m_steps empty too; matches() returns before it would look there.
    if (m_length == 0)
        return;
    // For the query "aba", m_hit is 4, the mask of a is 5 (positions 0 and 2) and that of b is 2.
    m_hit = quint64(1) << (m_length - 1);
    for (int j = 0; j < m_length; ++j)
        m_letter[size_t(q[size_t(j)] - 'a')] |= quint64(1) << j;

    // Every syllable's effect on the state, worked out once for this query.
    const int m = m_length;
    m_steps.resize(size_t(m_table.syllableCount()));
    for (int id = 1; id < m_table.syllableCount(); ++id) {
        const std::string& s = m_table.syllable(quint16(id));
        const int len = int(s.size());
        Step& st = m_steps[size_t(id)];
        st.length = quint8(len);
        // keep: the whole syllable continues a match that ended before it.
        for (int j = len; j < m; ++j) {
            if (q.compare(size_t(j - len + 1), size_t(len), s) == 0)
                st.keep |= quint64(1) << j;
        }
        // start and hitAlone: a match that begins inside the syllable.
        quint64 d = 0;
        // Starting from an empty state finds the ends of the syllable that begin the query. For
        // the query "ongqi", chong leaves bit 2 set, since its last three letters are q[0..2].
        for (const char ch : s) {
            d = ((d << 1) | 1) & m_letter[size_t(ch - 'a')];
            if (d & m_hit)
                st.hitAlone = true;
        }
        st.start = d;
        // hitFrom: the query ends inside the syllable, having begun before it.
        for (int k = 1; k <= len && k < m; ++k) {
            if (q.compare(size_t(m - k), size_t(k), s, 0, size_t(k)) == 0)
                st.hitFrom |= quint64(1) << (m - 1 - k);
        }
    }
}

bool PinyinMatcher::matches(QByteArrayView utf8) const {
    if (m_length == 0)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    // Bit j means that q[0..j] ends at the current place, by initials in one state and by full
    // spelling in the other. They are kept apart, so one match cannot mix the two for Han
    // characters: "cqing" does not find 重庆.
    quint64 initials = 0, full = 0;
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            // Setting bit 0x20 lowers A to Z and brings no other ASCII byte into the range a to z:
            // @ becomes a backquote and [ becomes {.
            const unsigned char lower = b | 0x20;
            if (lower >= 'a' && lower <= 'z') {
                const quint64 letter = m_letter[lower - 'a'];
                initials = ((initials << 1) | 1) & letter;
                full = ((full << 1) | 1) & letter;
                if ((initials | full) & m_hit)
                    return true;
            } else {
                initials = full = 0;
            }
            continue;
        }
        // One UTF-8 sequence; a malformed one breaks the run like any other non-letter.
        char32_t c = 0;
        // This branch has no other step forward, so the loop relies on nextUtf8 moving p on, even
        // past a malformed sequence.
        if (nextUtf8(p, end, c) != Utf8Step::Character) {
            initials = full = 0;
            continue;
        }
        const PinyinTable::Entry* e = m_table.find(c);
        if (!e) {
            initials = full = 0;
            continue;
        }
        // The union of the positions of all the character's initials; bits &= bits - 1 clears the
        // lowest set bit each time.
        quint64 allowed = 0;
        for (quint32 bits = e->initials; bits; bits &= bits - 1)
            allowed |= m_letter[size_t(std::countr_zero(bits))];
        initials = ((initials << 1) | 1) & allowed;
        quint64 next = 0;
        for (const quint16 id : e->syllables) {
            if (id == 0)
                break;
            const Step& st = m_steps[id];
            // Tested before the state moves on, because a query that ends mid-syllable leaves no
            // bit behind in next.
            if (st.hitAlone || (full & st.hitFrom))
                return true;
            next |= ((full << st.length) & st.keep) | st.start;
        }
        // Assigned only after the loop, so that every reading starts from the state before the
        // character. A character with initials but no syllables leaves 0 here, which ends the
        // full-pinyin run while the initials run goes on.
        full = next;
        if (initials & m_hit)
            return true;
    }
    return false;
}

} // namespace qh
