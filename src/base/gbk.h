#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace qh {

// Files the program exchanges with the world are GBK. GB18030 is byte-identical to GBK for every
// GBK character and can still represent everything else, so it is used in both directions.
QByteArray toGbk(QStringView text);
// Read as code page 936 reads it (see GbkDecoder).
QString fromGbk(QByteArrayView bytes);

// GBK text read piece by piece: GB18030 for everything but the single byte 0x80, which code page
// 936 (the GBK of Windows programs) reads as the euro sign and GB18030 as no character at all.
// A character split between two pieces is decoded whole. ASCII and GBK's two-byte characters
// are read through a table made once from the codec; the rest (four-byte forms, bytes that are
// no character) goes to the codec itself, each run of it up to where every character has ended
// in one call, so the text reads as the codec reads it whole.
class GbkDecoder {
public:
    GbkDecoder();
    bool isValid() const { return m_decoder.isValid(); }
    // The text of the next piece; bytes of a character (or of a run the codec reads) that goes
    // on into the next piece wait for it.
    QString decode(QByteArrayView bytes);
    // The same, appended to out.
    void decodeInto(QByteArrayView bytes, QString& out);
    // After the last piece: what the bytes still waiting read as (nothing for a character cut
    // short), appended to out.
    void finish(QString& out);
    // A text that is whole: decode, then finish.
    QString decodeWhole(QByteArrayView bytes);
    // Forgets what the last piece ended within, for texts that are each whole.
    void reset() {
        m_held.clear();
        m_state = 0;
    }

private:
    // A run the table does not read, from between characters to between characters.
    void decodeByCodec(QByteArrayView bytes, QString& out);

    QStringDecoder m_decoder;
    // Bytes the last piece ended with that wait for the next one: a lead byte, or a run for the
    // codec; and where the reading by lead bytes stands after them (see nextCodecState).
    QByteArray m_held;
    int m_state = 0;
};

// Byte length of a text once written as GBK (what file formats count).
qsizetype gbkByteLength(QStringView text);

// True when GBK itself holds the character (ASCII or one of GBK's two-byte codes), so every
// code-page-936 reader decodes its bytes. Stricter than toGbk's two-byte forms, which are
// GB18030's and include about 2,150 codes GBK lacks.
bool isGbkChar(char16_t u);

// True when every character of the text is a GBK character in that strict sense.
bool isGbkRepresentable(QStringView text);

// Replaces every character that is not a GBK character by '?', so code-page-936 readers accept
// the bytes toGbk then writes.
QString replaceNonGbk(QStringView text);

// False where the Qt build has no GB18030 codec (Qt built without ICU).
bool gbkCodecAvailable();

// How a character without a GBK form is written.
enum class NonGbk {
    FourByte, // its GB18030 form, so nothing is lost (CSV)
    Question, // "?", because code-page-936 readers refuse what GBK lacks (XLS); see isGbkChar
};

// The exports turn up to a million rows of stored UTF-8 into GBK; these convert the bytes
// directly, with the same result as QString::fromUtf8 followed by toGbk (after replaceNonGbk for
// NonGbk::Question). With cleanCsv the CSV cleaning is applied on the way: an ASCII comma becomes
// the full-width "，", and tab, CR, LF and '"' are dropped.

// Room writeGbkFast may need for a text of this many UTF-8 bytes.
constexpr qsizetype gbkRoomFor(qsizetype utf8Bytes) {
    return 2 * utf8Bytes;
}

// Writes the converted text at dst and returns its end; nullptr when the text is malformed UTF-8
// or holds characters beyond the BMP, which only gbkSlow converts.
char* writeGbkFast(char* dst, QByteArrayView utf8, NonGbk nonGbk, bool cleanCsv);
QByteArray gbkSlow(QByteArrayView utf8, NonGbk nonGbk, bool cleanCsv);

// Either of the two, appended to out.
void appendGbkFromUtf8(QByteArray& out, QByteArrayView utf8, NonGbk nonGbk, bool cleanCsv = false);

// The CSV cleaning of one field, on program text.
QString cleanCsvField(QString text);

// True when the bytes are UTF-8 as the standard defines it (no overlong forms, no surrogates).
bool isWellFormedUtf8(QByteArrayView bytes);

} // namespace qh
