// The three readers of the import against damaged and hostile files: a fixed-seed corpus of
// mutations (truncations, byte flips, length and count fields set to extremes, damaged XML and
// BIFF records inside intact containers) of small files of each format. A crash or a sanitizer
// report ends the test program; an input read for longer than kHangSeconds stops it with the
// input named. The input being read is left in the folder the test prints, for a crash to be
// read again by hand.

#include "export/table_export.h"
#include "export/xls_writer.h"
#include "import/compound_file.h"
#include "list/customer_list_model.h"

#include "export_fixture.h"
#include "import_fixture.h"
#include "reader_fuzz.h"
#include "xls_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

#include <functional>
#include <map>

namespace qh {
namespace {

using test::FuzzedReader;
using test::le;
using test::record;

// The limit holds for one damaged input, not for the run: the alarm is set before each such read
// and cleared after it.
constexpr int kHangSeconds = 60;

// splitmix64: the same numbers on every machine and library.
class Rng {
public:
    // The seed fixes the whole sequence, and each draw moves the one state. Adding, dropping or
    // reordering a draw in the mutators therefore changes the later inputs made from the same
    // generator.
    explicit Rng(quint64 seed) : m_state(seed) {}
    // The state only steps by an odd constant, modulo 2^64, so it passes through all 64-bit values
    // before it repeats. The shifts and multiplications mix the copy that is returned and do not
    // feed back into the state.
    quint64 next() {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    qsizetype below(qsizetype n) { return n <= 0 ? 0 : qsizetype(next() % quint64(n)); }
    // below(100) gives 0 to 99, so 0 percent is never true and 100 percent is always true;
    // chance(30) holds for 0 to 29.
    bool chance(int percent) { return below(100) < percent; }

private:
    quint64 m_state;
};

// A place in a file that holds a length, a count, an offset or a number.
struct Field {
    // Byte offset of the field's lowest byte. A list is made from an undamaged file, so after a
    // cut the offset can lie past the end; putField allows for that.
    qsizetype at;
    // 2 or 4 in the lists made from a format; mutate also makes fields of one byte at random
    // places.
    int width; // bytes
};

// Zero, one and the edges of signed and unsigned numbers of 8, 16 and 32 bits. A narrower field
// keeps the low bytes only: 0xFFFFFFFE put into two bytes becomes 0xFFFE, and 0x80000000 becomes
// 0.
const quint64 kExtremes[] = {0,      1,      0x7F,       0x80,       0xFF,       0x7FFF,
                             0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};

// Writes the number low byte first, as the zip, compound and BIFF formats store theirs. The size
// of the buffer does not change: a field that crosses the end is written in part, and one beyond
// it not at all.
void putField(QByteArray& b, const Field& f, quint64 v) {
    for (int i = 0; i < f.width && f.at + i < b.size(); ++i)
        b[f.at + i] = char((v >> (8 * i)) & 0xFF);
}

// One mutation of the bytes; fields are the places worth setting to extremes.
QByteArray mutate(const QByteArray& in, Rng& rng, const std::vector<Field>& fields) {
    // The work is done on a copy, so the seed stays whole for the next mutation.
    QByteArray b = in;
    // An empty input has no position to choose, and the cases below index into the bytes. It can
    // come up when mutations are stacked, as a cut may leave nothing.
    if (b.isEmpty())
        return QByteArray(1, char(rng.below(256)));
    // Seven draws for six kinds of damage: 3 and 4 share a body, so a length or count field is hit
    // twice as often as any other kind.
    switch (rng.below(7)) {
    case 0: // cut
        // The new length is 0 to size - 1, so at least one byte goes and the file may end up
        // empty.
        b.truncate(rng.below(b.size()));
        break;
    case 1: // one byte
        b[rng.below(b.size())] = char(rng.below(256));
        break;
    case 2: // a few bits or bytes
        // One to eight places, drawn independently, so two can fall on the same byte. Each is
        // either one flipped bit or a new byte value.
        for (qsizetype n = 1 + rng.below(8); n > 0; --n) {
            const qsizetype at = rng.below(b.size());
            b[at] = rng.chance(50) ? char(b[at] ^ (1 << rng.below(8))) : char(rng.below(256));
        }
        break;
    case 3:
    case 4: { // a length or count field set to an extreme
        // With a field list, 85 in 100 draws take a place from it. Otherwise, and for callers that
        // pass no list, the place is random and 1, 2 or 4 bytes wide.
        const Field f = !fields.empty() && rng.chance(85)
                            ? fields[size_t(rng.below(qsizetype(fields.size())))]
                            : Field{rng.below(b.size()), int(1 << rng.below(3))};
        quint64 v = kExtremes[rng.below(std::size(kExtremes))];
        // Values off by one pass rough plausibility checks that an extreme fails, so they reach
        // loops and bounds further inside a reader.
        if (rng.chance(25)) { // one away from what it was
            quint64 was = 0;
            // Reads the old value from the highest byte down, with bytes past the end as 0: the
            // bytes 34 12 give 0x12, then 0x1234.
            for (int i = f.width - 1; i >= 0; --i)
                was = (was << 8) | quint8(f.at + i < b.size() ? b[f.at + i] : 0);
            // Adding quint64(-1) subtracts one modulo 2^64. A field that was 0 becomes all ones,
            // of which putField keeps its width, such as 0xFFFF for two bytes.
            v = was + (rng.chance(50) ? 1 : quint64(-1));
        }
        putField(b, f, v);
        break;
    }
    case 5: { // a piece removed or repeated
        const qsizetype at = rng.below(b.size());
        // at lies inside the buffer, so at least one byte remains after it and the upper bound is
        // never 0. Pieces are at most 600 bytes long.
        const qsizetype n = 1 + rng.below(std::min<qsizetype>(b.size() - at, 600));
        // Either way the bytes behind the piece move, so offsets and lengths stored elsewhere in
        // the file no longer fit what they point at.
        if (rng.chance(50))
            b.remove(at, n);
        else
            b.insert(at, b.mid(at, n));
        break;
    }
    default: { // bytes that mean something to one of the readers put in somewhere
        static const QByteArray pieces[] = {
            "\"",       "\"\"", ",",       "\r\n",     "\n",   "\t", ";", "\xEF\xBB\xBF",
            "\xFF\xFE", "\x80", "\xFE",    "\xE4\xB8", "\x00", "<",  ">", "&#0;",
            "&",        "]]>",  "\xC0\x80"};
        const QByteArray& p = pieces[rng.below(std::size(pieces))];
        // size + 1 places, so the piece can also go behind the last byte.
        b.insert(rng.below(b.size() + 1), p);
        break;
    }
    }
    return b;
}

// ---------------------------------------------------------------- fields of each format

// BIFF records from at on: their lengths and the first words of their data.
void biffFields(const QByteArray& s, qsizetype at, std::vector<Field>* out) {
    // A record is a type and a length of two bytes each, then its data; the loop needs those four
    // bytes inside the buffer. Fields are added to out without clearing it, which lets
    // compoundFields put them behind its own.
    while (at + 4 <= s.size()) {
        // The quint8 casts keep a byte of 0x80 or more from being extended with its sign into the
        // length.
        const quint16 len = quint16(quint8(s[at + 2]) | (quint8(s[at + 3]) << 8));
        out->push_back({at + 2, 2});
        // Covers up to 16 bytes of data at every second offset, with widths of 4 and 2 in turn:
        // offset 0 has four bytes, 2 has two, 4 has four. The fields overlap on purpose of reach,
        // since where a record keeps its numbers depends on its kind.
        for (qsizetype k = 0; k < std::min<qsizetype>(len, 16); k += 2)
            out->push_back({at + 4 + k, k % 4 == 0 ? 4 : 2});
        // The step is at least 4, so a record without data still moves the walk on. A length
        // larger than the rest takes it past the end and stops it.
        at += 4 + len;
    }
}

// A compound document's header and directory, and the BIFF records where its workbook starts.
std::vector<Field> compoundFields(const QByteArray& b) {
    std::vector<Field> out;
    // These offsets are listed whatever the file's size is; putField ignores those a short file
    // does not have.
    for (qsizetype at : {0x1E, 0x20})
        out.push_back({at, 2});
    for (qsizetype at : {0x2C, 0x30, 0x38, 0x3C, 0x40, 0x44, 0x48, 0x4C, 0x50})
        out.push_back({at, 4});
    // The sector size and the directory's place are read from the header, which takes 512 bytes.
    if (b.size() >= 512) {
        // A shift of 12 means sectors of 4096 bytes; any other value is taken as 9, sectors of
        // 512.
        const int shift = quint8(b[0x1E]) == 12 ? 12 : 9;
        const quint32 dir = quint32(quint8(b[0x30])) | quint32(quint8(b[0x31])) << 8 |
                            quint32(quint8(b[0x32])) << 16 | quint32(quint8(b[0x33])) << 24;
        // Sector 0 comes after the header, which fills one sector's room, hence the + 1: directory
        // sector 1 starts at 1024 with a shift of 9 and at 8192 with 12.
        const qsizetype at = (qsizetype(dir) + 1) << shift;
        // Up to eight whole entries of 128 bytes, taken as they lie in the file without following
        // the sector chain. A 512-byte sector holds four, so the rest come from whatever sector is
        // next.
        for (qsizetype e = 0; e < 8 && at + 128 * (e + 1) <= b.size(); ++e) {
            const qsizetype base = at + 128 * e;
            // The length of the entry's name, then its links to other entries, its first sector
            // and its size: the numbers that send a reader to other places in the file.
            out.push_back({base + 64, 2});
            for (qsizetype k : {68, 72, 76, 116, 120})
                out.push_back({base + k, 4});
        }
    }
    // The first match is taken, and the records are walked as they lie in the file, across sector
    // borders. Without a match the container's own fields are all there is.
    const qsizetype bof = b.indexOf(QByteArray::fromHex("0908100000060500"));
    if (bof >= 0)
        biffFields(b, bof, &out);
    return out;
}

// Finds the headers by their signatures instead of through the directory. Bytes inside packed data
// that look like a signature are listed too, which only adds another place to damage.
std::vector<Field> zipFields(const QByteArray& b) {
    std::vector<Field> out;
    struct Header {
        const char* magic;
        std::vector<Field> fields; // from the magic
    };
    // A part's sizes stand both in its local header and in its directory entry, at different
    // offsets: the unpacked size at 22 and at 24. Changing one of them makes the two disagree.
    const Header headers[] = {
        {"PK\x03\x04", {{6, 2}, {8, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}}},
        {"PK\x01\x02", {{10, 2}, {16, 4}, {20, 4}, {24, 4}, {28, 2}, {30, 2}, {32, 2}, {42, 4}}},
        {"PK\x05\x06", {{4, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}}},
    };
    for (const Header& h : headers) {
        // A field's offset counts from the signature: one found at 100 with {18, 4} gives the four
        // bytes at 118.
        for (qsizetype at = b.indexOf(h.magic); at >= 0; at = b.indexOf(h.magic, at + 1))
            for (const Field& f : h.fields)
                out.push_back({at + f.at, f.width});
    }
    return out;
}

// ---------------------------------------------------------------- mutations inside containers

// An attribute value or the text of an element replaced by one a reader may choke on.
QByteArray mutateXml(const QByteArray& in, Rng& rng) {
    // Numbers just past 32 and 64 bits, cell references at and beyond the edge of a sheet, doubles
    // near their limit, the names of cell types, an impossible date, and character escapes that
    // stand for no valid character.
    static const char* const values[] = {"",
                                         "-1",
                                         "0",
                                         "4294967296",
                                         "99999999999999999999",
                                         "XFD1048576",
                                         "A0",
                                         "AAAAAAAAAAAAAAAAA1",
                                         "1e308",
                                         "-1e308",
                                         "NaN",
                                         "inf",
                                         "s",
                                         "str",
                                         "inlineStr",
                                         "b",
                                         "e",
                                         "d",
                                         "1904-02-29T25:61:61",
                                         "&#x0;",
                                         "&#xD800;",
                                         "_x0000_",
                                         "_xD83D_",
                                         "]]>"};
    // Characters of number format codes. They are joined at random, so brackets, quotes and
    // escapes are often left open.
    static const char alphabet[] = "0#?.,%E+-/@\"\\_*[]$<>=;yYmMdDhHsSaAP ";
    QByteArray b = in;
    if (b.isEmpty())
        return b;
    // Two of the four draws go to the plain byte mutation at the end; attribute values and tags
    // get one each.
    const int op = int(rng.below(4));
    if (op == 0) { // an attribute's value
        std::vector<qsizetype> quotes;
        // Notes where the value begins, two bytes on from the equals sign. Attributes in single
        // quotes are not found.
        for (qsizetype at = b.indexOf("=\""); at >= 0; at = b.indexOf("=\"", at + 1))
            quotes.push_back(at + 2);
        // A part without attributes is still damaged, at random places, so the draw is not wasted
        // on an unchanged input.
        if (quotes.empty())
            return mutate(b, rng, {});
        const qsizetype at = quotes[size_t(rng.below(qsizetype(quotes.size())))];
        const qsizetype end = b.indexOf('"', at);
        QByteArray v;
        if (rng.chance(30)) { // a number format code, say
            // 1 to 30 characters; the - 1 leaves out the zero that ends the array.
            for (qsizetype n = 1 + rng.below(30); n > 0; --n)
                v += alphabet[rng.below(sizeof(alphabet) - 1)];
            v.replace("\"", "&quot;").replace("<", "&lt;").replace("&", "&amp;");
        } else {
            v = values[rng.below(std::size(values))];
        }
        // Only the text between the quotes is replaced, so the tag around it stays as it was.
        // Without a closing quote the rest of the part goes.
        b.replace(at, (end < 0 ? b.size() : end) - at, v);
    } else if (op == 1) { // an element repeated or dropped
        // Takes a single tag, not an element with its content, from a random position on. Dropping
        // or repeating an opening or a closing tag leaves the nesting unbalanced.
        const qsizetype at = b.indexOf('<', rng.below(b.size()));
        const qsizetype end = at < 0 ? -1 : b.indexOf('>', at);
        if (end < 0)
            return mutate(b, rng, {});
        if (rng.chance(50))
            b.remove(at, end + 1 - at);
        else
            b.insert(at, b.mid(at, end + 1 - at).repeated(1 + int(rng.below(3))));
    } else {
        b = mutate(b, rng, {});
    }
    return b;
}

// ---------------------------------------------------------------- seeds

struct Seed {
    // The run goes by this name: the ending gives the input file its extension, and "password" in
    // it means that no rows are expected.
    QString name;
    FuzzedReader reader;
    QByteArray file;                         // the file as it is
    // Keyed by path inside the archive. The map's order is fixed, so a drawn index picks the same
    // part in each run.
    std::map<std::string, QByteArray> parts; // XLSX: its parts, to damage one and zip again
    // Stays empty for a file that is no compound document; the run then takes the XLS file as bare
    // records from its first byte.
    QByteArray workbook;                     // XLS: its workbook stream, to damage and wrap again
    QString streamName;
};

// An archive that does not open gives an empty map, which the run reports for the seed. Entries
// that cannot be described or opened are passed over.
std::map<std::string, QByteArray> zipParts(const QString& path) {
    std::map<std::string, QByteArray> parts;
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z)
        return parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0)
            continue;
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        if (!f)
            continue;
        QByteArray bytes(qsizetype(st.size), '\0');
        zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        parts[st.name] = bytes;
    }
    // Nothing was changed, so the archive is released without being written back.
    zip_discard(z);
    return parts;
}

// The archive is written anew through a file at scratch, overwritten by each call. Its sizes and
// checksums fit the damaged part, so a reader gets past the container to the XML.
QByteArray zipped(const std::map<std::string, QByteArray>& parts, const QString& scratch) {
    test::writeZip(scratch, parts, test::Packing::Store);
    return test::readFile(scratch);
}

// A BIFF8 workbook with every kind of record the reader knows, small enough for the mini stream.
QByteArray everyRecordWorkbook(int rows) {
    QByteArray globals = record(0x0042, le(1200, 2)) + record(0x0022, le(0, 2)) +
                         test::formatRecord(164, QStringLiteral("000")) +
                         test::formatRecord(165, QStringLiteral("yyyy-mm-dd hh:mm:ss"));
    // XF records are numbered by their order: index 0 has format 0, index 1 has 164 and index 2
    // has 165. Another order would change how the cells that name these indexes are shown.
    for (int f : {0, 164, 165, 14, 9})
        globals += test::xfRecord(f);
    // Four strings. The third claims 6 characters with flags 0x09, two bytes a character and one
    // formatting run, and gives three of them here; the other three stand in the next record.
    QByteArray sst = le(4, 4) + le(4, 4) + test::unicodeString(QStringLiteral("客户姓名")) +
                     test::unicodeString(QStringLiteral("备注")) + le(6, 2) + le(0x09, 1) +
                     le(1, 2) + test::characters(QStringLiteral("中文a"), false);
    // A continuation begins with a flag byte of its own: 0 makes the rest, "bcd", one byte a
    // character. The third string's run of four bytes follows, then the fourth string, with flags
    // 0x05 and four extra bytes behind its text.
    const QByteArray cont = le(0, 1) + "bcd" + le(0, 4) + le(2, 2) + le(0x05, 1) + le(4, 4) +
                            test::characters(QStringLiteral("张三"), false) + le(0, 4);
    // The continuation has to come directly behind the table it carries on.
    globals += record(0x00FC, sst) + record(0x003C, cont);
    QByteArray sheet =
        test::labelSstRecord(0, 0, 0) + test::labelSstRecord(0, 1, 1) +
        record(0x0204, test::cellAt(0, 2) + test::unicodeString(QStringLiteral("编号")));
    for (int r = 1; r <= rows; ++r) {
        sheet += test::labelSstRecord(r, 0, 3) + test::labelSstRecord(r, 1, 2);
        // A small whole number sits above two flag bits, of which 2 means integer: row 3 is stored
        // as (3 << 2) | 2 = 14.
        sheet += record(0x027E, test::cellAt(r, 2, 1) + le((quint32(r) << 2) | 2, 4));
        sheet += test::numberRecord(r, 3, 45359.75, 2);
        // One record for columns 4 and 5: the row, the first column, a pair of format index and
        // number for each cell, and the last column. In 51 the low bits 3 mean an integer in
        // hundredths, 51 >> 2 = 12, so 0.12.
        sheet += record(0x00BD, le(quint64(r), 2) + le(4, 2) + le(3, 2) + le(0x0002EE63, 4) +
                                    le(4, 2) + le(51, 4) + le(5, 2));
        sheet += record(0x0205, test::cellAt(r, 6) + le(1, 1) + le(r % 2, 1));
        // The formula says that its result is text, and the text stands in the record right behind
        // it; the two have to stay together.
        sheet += test::formulaRecord(r, 7, test::formulaSpecial(0)) +
                 record(0x0207, le(3, 2) + le(0, 1) + "abc");
        sheet += test::formulaRecord(r, 8, test::formulaNumber(r * 1.5), 1);
    }
    // A part with a beginning and an end of its own among the sheet's records. It holds a number
    // at row 0, column 0, where the sheet has a title, so a reader must not take its cells for the
    // sheet's.
    const QByteArray chart =
        test::bofRecord(test::kBiff8, 0x0020) + test::numberRecord(0, 0, 1) + test::eofRecord();
    return test::biffWorkbook(test::kBiff8, globals, {{sheet + chart}});
}

QByteArray biff5Workbook() {
    // Text here is bytes in the code page that the globals name, 936, and the length counts bytes,
    // not characters.
    auto label = [](int row, int column, const QByteArray& bytes) {
        return record(0x0204, test::cellAt(row, column) + le(quint64(bytes.size()), 2) + bytes);
    };
    QByteArray globals = record(0x0042, le(936, 2)) +
                         test::formatRecord(164, QStringLiteral("\"SF\"000000"), test::kBiff5) +
                         test::xfRecord(0, test::kBiff5) + test::xfRecord(164, test::kBiff5);
    QByteArray sheet =
        label(0, 0, QByteArray::fromHex("bfcdbba7d0d5c3fb")) +
        label(0, 1, QByteArray::fromHex("b5a5bac5")) +
        label(1, 0, QByteArray::fromHex("d5c5c8fd")) + test::numberRecord(1, 1, 123, 1) +
        record(0x00D6, test::cellAt(2, 0) + le(2, 2) + "ab" + le(1, 1) + le(0, 2)) +
        test::formulaRecord(2, 1, test::formulaSpecial(0)) + record(0x0207, le(2, 2) + "cd");
    return test::biffWorkbook(test::kBiff5, globals, {{sheet}});
}

QString dataFile(const char* name) {
    return QStringLiteral(QH_TEST_DATA "/") + QString::fromLatin1(name);
}

// scratch is a path prefix: files that have to be written first get it with an ending such as
// ".own.xls". The order of the seeds matters, as a seed's index goes into its random numbers.
std::vector<Seed> makeSeeds(const QString& scratch) {
    std::vector<Seed> seeds;
    auto xls = [&](const QString& name, const QByteArray& file) {
        Seed s{name, FuzzedReader::Xls, file, {}, {}, {}};
        CompoundFile doc;
        if (doc.open(file)) {
            for (const char* stream : {"Workbook", "Book"}) {
                // The stream is read with a limit of 1 << 26 bytes, 64 MiB. The first of the two
                // names that can be read is kept, with its name for the wrapping.
                if (doc.hasStream(QString::fromLatin1(stream)) &&
                    doc.readStream(QString::fromLatin1(stream), 1 << 26, &s.workbook)) {
                    s.streamName = QString::fromLatin1(stream);
                    break;
                }
            }
        }
        seeds.push_back(s);
    };
    xls(QStringLiteral("every-record-mini.xls"),
        test::compoundFile({{QStringLiteral("Workbook"), everyRecordWorkbook(3)}}));
    // A row takes some 150 bytes, so 40 rows pass the 4096 bytes below which a compound file keeps
    // a stream in its mini stream; the three rows above stay under it.
    xls(QStringLiteral("every-record-v4.xls"),
        test::compoundFile({{QStringLiteral("Workbook"), everyRecordWorkbook(40)}}, {4, true, 0}));
    xls(QStringLiteral("biff5.xls"),
        test::compoundFile({{QStringLiteral("Book"), biff5Workbook()}}));
    for (const char* name :
         {"lo-1904.xls", "lo-password.xls", "lo-biff8.xls", "lo-shop-orders.xls"})
        xls(QString::fromLatin1(name), test::readFile(dataFile(name)));
    {
        XlsWriter own;
        own.setRowCount(3, false);
        own.setColumnCount(3, false);
        const char* cells[3][3] = {{"客户姓名", "联系电话", "备注"},
                                   {"张三", "13800000000", "送货上门"},
                                   {"李四", "", "a,\"b\""}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                own.setCell(r + 1, c + 1, QString::fromUtf8(cells[r][c]));
        own.save(scratch + QStringLiteral(".own.xls"));
        // Added without the lambda, so no workbook stream is looked for and the file is damaged as
        // bare records.
        seeds.push_back({QStringLiteral("own.xls"),
                         FuzzedReader::Xls,
                         test::readFile(scratch + QStringLiteral(".own.xls")),
                         {},
                         {},
                         {}});
    }

    auto xlsx = [&](const QString& name, const QString& path) {
        seeds.push_back({name, FuzzedReader::Xlsx, test::readFile(path), zipParts(path), {}, {}});
    };
    xlsx(QStringLiteral("lo-saved.xlsx"), dataFile("lo-saved.xlsx"));
    xlsx(QStringLiteral("lo-shop-orders.xlsx"), dataFile("lo-shop-orders.xlsx"));
    {
        // As a script writes a workbook: formulas without results, a second sheet.
        auto parts = test::workbookParts(
            {{"一月", "worksheets/sheet1.xml"}, {"二月", "worksheets/sheet2.xml"}});
        parts["xl/worksheets/sheet1.xml"] = test::sheetXml(
            R"(<row r="1"><c r="A1" t="inlineStr"><is><t>收货人</t></is></c>)"
            R"(<c r="B1" t="inlineStr"><is><t>实付款</t></is></c><c r="C1" t="inlineStr"><is><t>运费</t></is></c></row>)"
            R"(<row r="2"><c r="A2" t="inlineStr"><is><t>甲</t></is></c><c r="B2"><f>1+1</f><v></v></c>)"
            R"(<c r="C2"><v>7.730123456789012E+17</v></c></row>)");
        parts["xl/worksheets/sheet2.xml"] =
            test::sheetXml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)");
        test::writeZip(scratch + QStringLiteral(".script.xlsx"), parts);
        xlsx(QStringLiteral("script.xlsx"), scratch + QStringLiteral(".script.xlsx"));
    }
    {
        const test::XlsxRows rows = {
            {QStringLiteral("客户姓名"), QStringLiteral("交易日期"), QStringLiteral("金额"),
             QStringLiteral("备注")},
            {QStringLiteral("张三"), test::XlsxDate{2024, 3, 7, 9, 30}, 12.5, test::XlsxBool{true}},
            {QStringLiteral("李四"), 45358.0, QStringLiteral("很多"), QStringLiteral("富文本")}};
        test::writeXlsx(scratch + QStringLiteral(".shared.xlsx"), rows);
        xlsx(QStringLiteral("shared.xlsx"), scratch + QStringLiteral(".shared.xlsx"));
        test::writeXlsx(scratch + QStringLiteral(".inline.xlsx"), rows, true);
        xlsx(QStringLiteral("inline.xlsx"), scratch + QStringLiteral(".inline.xlsx"));
    }
    {
        CustomerListModel list;
        test::fillList(list, {test::sampleRow(1), test::sampleRow(2, QStringLiteral("a\"b,c"))});
        writeTableFile(list, scratch + QStringLiteral(".own.xlsx"));
        xlsx(QStringLiteral("own.xlsx"), scratch + QStringLiteral(".own.xlsx"));
        writeTableFile(list, scratch + QStringLiteral(".own.csv"));
        seeds.push_back({QStringLiteral("own.csv"),
                         FuzzedReader::Csv,
                         test::readFile(scratch + QStringLiteral(".own.csv")),
                         {},
                         {},
                         {}});
    }
    // A CSV has neither parts nor a stream, so its mutations are of the whole file.
    auto csv = [&](const char* name, const QByteArray& bytes) {
        seeds.push_back({QString::fromLatin1(name), FuzzedReader::Csv, bytes, {}, {}, {}});
    };
    csv("utf8.csv", "\xEF\xBB\xBF标题\r\n客户姓名,备注,金额\r\n张三,\"送货\r\n上门\",12.5\r\n李四,"
                    "\"a\"\"b\",\r\n");
    csv("gbk.csv", QByteArray::fromHex("bfcdbba7d0d5c3fb2cb1b8d7a20ad5c5c8fd2c800a"));
    {
        // Built by hand: the byte-order mark, then two bytes for each character, the low one
        // first.
        QByteArray utf16 = "\xFF\xFE";
        for (QChar c : QStringLiteral("客户姓名\t备注\r\n王五\t\"x\ty\"\r\n"))
            utf16 += le(c.unicode(), 2);
        csv("utf16.csv", utf16);
    }
    // The quoted phone number contains the separator, so splitting at semicolons alone would give
    // a column too many.
    csv("semicolon.csv", "title;;\n客户姓名;联系电话\n赵六;\"138;0000\"\n");
    csv("shop.csv", "订单编号,收货人姓名,实付款,运单号\r\n=\"6008467994782860595\",张三,¥12.30,"
                    "\t773\r\n\"=\"\"1\"\"\",'=1+1,(12.50),=\"a\"&\"b\"\r\n");
    return seeds;
}

// ---------------------------------------------------------------- the run

// What the input being read is, for the message of a hang.
char g_current[512];

// Runs inside a signal, perhaps in the middle of an allocation, so it keeps to write, strlen and
// _exit and to text prepared beforehand. _exit runs no destructors, so the temporary folder and
// the input in it stay.
extern "C" void onHang(int) {
    static const char head[] = "\nimport_fuzz_test: an input was read for too long: ";
    [[maybe_unused]] ssize_t n = write(2, head, sizeof(head) - 1);
    n = write(2, g_current, strlen(g_current));
    n = write(2, "\n", 1);
    _exit(3);
}

TEST(ImportFuzz, NoMutationOfASmallFileCrashesOrHangsAReader) {
    // The folder is removed when the test returns; it outlasts a crash or the handler's _exit,
    // which skip the destructor.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qh-import-fuzz-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString scratch = dir.filePath(QStringLiteral("seed"));
    const std::vector<Seed> seeds = makeSeeds(scratch);
    // Eight XLS, six XLSX and six CSV files. A seed added or lost has to be counted here.
    ASSERT_EQ(seeds.size(), 20u);
    // The seeds as the starting corpus of the libFuzzer targets: DIR/xlsx, DIR/xls, DIR/csv.
    const QString seedFolder = qEnvironmentVariable("QH_FUZZ_WRITE_SEEDS");
    if (!seedFolder.isEmpty()) {
        for (const Seed& seed : seeds) {
            // The last part of the name after a dot is the folder: "biff5.xls" goes to DIR/xls.
            const QString folder = seedFolder + u'/' + seed.name.section(u'.', -1);
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(test::writeFile(folder + u'/' + seed.name, seed.file));
        }
        std::printf("%zu seeds written to %s\n", seeds.size(), qPrintable(seedFolder));
        return;
    }
    std::printf("inputs are written to %s (the one read last stays there)\n",
                qPrintable(dir.path()));
    std::signal(SIGALRM, onHang);

    // Mutations of each seed (QH_FUZZ_MUTATIONS asks for more, a run of its own); a file of 80 KB
    // gets a quarter of them, as it takes longer to read.
    const int perSeed = std::max(1, qEnvironmentVariableIntValue("QH_FUZZ_MUTATIONS"));
    // Without the variable each seed gets 600. Set to something that is no number, it counts as 0
    // and is raised to 1.
    const int kPerSeed = qEnvironmentVariableIsSet("QH_FUZZ_MUTATIONS") ? perSeed : 600;
    const quint64 salt = quint64(qEnvironmentVariableIntValue("QH_FUZZ_SEED"));
    qint64 inputs = 0, withRows = 0;
    QElapsedTimer total;
    total.start();
    for (size_t s = 0; s < seeds.size(); ++s) {
        const Seed& seed = seeds[s];
        ASSERT_FALSE(seed.file.isEmpty()) << seed.name.toStdString();
        // An empty stream would send the file down the path for bare records below, so a compound
        // seed whose stream was not found must stop here.
        if (seed.reader == FuzzedReader::Xls && seed.name != QLatin1String("own.xls")) {
            ASSERT_FALSE(seed.workbook.isEmpty()) << seed.name.toStdString();
        }
        if (seed.reader == FuzzedReader::Xlsx) {
            ASSERT_FALSE(seed.parts.empty()) << seed.name.toStdString();
        }
        const QString input = dir.filePath(QStringLiteral("input.") + seed.name.section(u'.', -1));
        // The seed itself reads (the password-protected one is refused).
        const qint64 seedRows = test::readFuzzInput(seed.reader, seed.file, input);
        // The undamaged seeds are checked first: a seed the reader refuses would have its
        // mutations refused as well and exercise little.
        if (seed.name.contains(QLatin1String("password"))) {
            ASSERT_EQ(seedRows, 0);
        } else {
            ASSERT_GT(seedRows, 0) << seed.name.toStdString();
        }
        std::vector<Field> fields;
        if (seed.reader == FuzzedReader::Xlsx)
            fields = zipFields(seed.file);
        else if (seed.reader == FuzzedReader::Xls && seed.workbook.isEmpty())
            biffFields(seed.file, 0, &fields); // bare records
        else if (seed.reader == FuzzedReader::Xls)
            fields = compoundFields(seed.file);
        std::vector<Field> streamFields;
        // Offsets here count from the start of the stream, unlike those in fields, which count
        // from the start of the file.
        biffFields(seed.workbook, 0, &streamFields);
        // Each seed has its own sequence, so a change in one seed's mutations leaves the others as
        // they were. The salt sits in the high 32 bits, away from the index; it is 0 when the
        // variable is not set.
        Rng rng(0x17A0000 + s + (salt << 32));
        // Above 65536 bytes the usual 600 become 150.
        const int count = seed.file.size() > (64 << 10) ? kPerSeed / 4 : kPerSeed;
        for (int m = 0; m < count; ++m) {
            QByteArray bytes;
            const char* how = "file";
            // About 60 in 100 mutations of an XLSX go into a part; the others hit the archive's
            // own bytes. XLS files with a stream are split the same way below.
            if (!seed.parts.empty() && rng.chance(60)) {
                // A part damaged inside an intact archive.
                std::map<std::string, QByteArray> parts = seed.parts;
                auto it = std::next(parts.begin(), rng.below(qsizetype(parts.size())));
                it->second = mutateXml(it->second, rng);
                bytes = zipped(parts, dir.filePath(QStringLiteral("zip.tmp")));
                how = "part";
            } else if (!seed.workbook.isEmpty() && rng.chance(60)) {
                // Records damaged inside an intact container.
                QByteArray stream = seed.workbook;
                // One to three mutations on top of each other. The field offsets are those of the
                // undamaged stream, so after an insertion or a cut they may point into other data.
                for (qsizetype n = 1 + rng.below(3); n > 0; --n)
                    stream = mutate(stream, rng, streamFields);
                // The stream goes into a container with the default layout, also for the seed
                // whose own file was built with another.
                bytes = test::compoundFile({{seed.streamName, stream}});
                how = "records";
            } else {
                bytes = mutate(seed.file, rng, fields);
            }
            // Filled before the alarm is set, because the handler prints it. A message that is too
            // long is cut, still with its ending zero.
            std::snprintf(g_current, sizeof g_current, "%s, mutation %d (%s), left in %s",
                          qPrintable(seed.name), m, how, qPrintable(input));
            alarm(kHangSeconds);
            const qint64 rows = test::readFuzzInput(seed.reader, bytes, input);
            // Clears the alarm, so the time spent making the next input does not count against it.
            alarm(0);
            // A negative result means that the input file could not be written; a file the reader
            // refuses gives 0.
            ASSERT_GE(rows, 0) << "cannot write " << input.toStdString();
            ++inputs;
            withRows += rows > 0 ? 1 : 0;
        }
    }
    std::signal(SIGALRM, SIG_DFL);
    std::printf("%lld inputs in %.1f s, %lld of them gave rows\n", inputs,
                double(total.elapsed()) / 1000, withRows);
    // Mutations that leave most files readable and others that refuse them both happen: the
    // corpus reaches past the first checks of the readers.
    EXPECT_GT(withRows, inputs / 10);
    // With 10000 inputs, more than 1000 and fewer than 9000 have to give rows.
    EXPECT_LT(withRows, inputs * 9 / 10);
}

} // namespace
} // namespace qh
