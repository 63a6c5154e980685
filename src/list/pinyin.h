#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <string>
#include <vector>

namespace qh {

// What the Han characters read as, from ICU: the initial letter the zh collation files each
// character under, the toneless pinyin of the Han-Latin transform, and the syllable the
// collation's order places the character in where that differs from the transform (重 is zhong
// to the transform and chong to the collation). A character reads as every one of them. Built
// once, on first use, from every character of the main and first extension blocks and from
// every other character the collation knows.
class PinyinTable {
public:
    // A character's readings: initials as a set of letters (bit 0 = a), syllables by id.
    struct Entry {
        quint32 initials = 0;
        std::array<quint16, 4> syllables{};
    };

    static const PinyinTable& instance();

    // The character's entry, or null when it is no Han character with a known reading.
    const Entry* find(char32_t c) const {
        if (c >= kDirectFirst && c < kDirectEnd) {
            const Entry& e = m_direct[c - kDirectFirst];
            return e.initials ? &e : nullptr;
        }
        return findOutside(c);
    }
    const std::string& syllable(quint16 id) const { return m_syllables[id]; }
    int syllableCount() const { return int(m_syllables.size()); }

    // For tests and the reader: the character's initials ("cz") and full readings, sorted.
    QString initialsOf(char32_t c) const;
    QStringList readingsOf(char32_t c) const;

    // How long the build took, in milliseconds.
    double buildMs() const { return m_buildMs; }

private:
    PinyinTable();
    const Entry* findOutside(char32_t c) const;

    static constexpr char32_t kDirectFirst = 0x3400, kDirectEnd = 0xA000;
    std::vector<Entry> m_direct;
    std::vector<std::pair<char32_t, Entry>> m_outside; // sorted by character
    std::vector<std::string> m_syllables;              // id 0 is no syllable
    double m_buildMs = 0;
};

// True for a text the pinyin match applies to: 1 to 64 ASCII letters and nothing else.
bool isPinyinQuery(QStringView text);

// One search's query, prepared against the table once, then matched against any number of
// texts: a text matches when it contains the query as it is (ASCII letters without regard to
// case, as LIKE compares them), or when its characters' initials or its full pinyin contain it.
// Latin letters in the text stand for themselves in both; any other character that is no Han
// character breaks the run.
class PinyinMatcher {
public:
    // query must pass isPinyinQuery.
    explicit PinyinMatcher(QStringView query);
    bool matches(QByteArrayView utf8) const;

private:
    // Running one syllable from state d (bit j: q[0..j] ends here) gives
    // ((d << length) & keep) | start, and reaches the query's end inside it when d & hitFrom or
    // hitAlone.
    struct Step {
        quint64 keep = 0;
        quint64 start = 0;
        quint64 hitFrom = 0;
        bool hitAlone = false;
        quint8 length = 0;
    };

    const PinyinTable& m_table;
    int m_length = 0;
    quint64 m_hit = 0;
    std::array<quint64, 26> m_letter{};
    std::vector<Step> m_steps; // by syllable id
};

} // namespace qh
