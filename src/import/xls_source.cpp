// XLS files: a workbook in a compound document (BIFF8 as spreadsheet programs save it since
// 1997, BIFF5/7 before), or a sheet of bare BIFF records without that container, as this
// program's own export writes it. Both are read here from their bytes, every record's length
// checked against what the file holds.

#include "base/gbk.h"
#include "import/compound_file.h"
#include "import/little_endian.h"
#include "import/number_format.h"
#include "import/sheet_source.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace qh {

namespace {

using namespace sheet_limits;

using le::dword;
using le::word;

double ieee(const char* p) {
    quint64 bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | quint8(p[i]);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

double rkValue(quint32 rk) {
    double v;
    if (rk & 2) {
        v = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 1) ? v / 100 : v;
}

QString errorText(quint8 code) {
    switch (code) {
    case 0x00:
        return QStringLiteral("#NULL!");
    case 0x07:
        return QStringLiteral("#DIV/0!");
    case 0x0F:
        return QStringLiteral("#VALUE!");
    case 0x17:
        return QStringLiteral("#REF!");
    case 0x1D:
        return QStringLiteral("#NAME?");
    case 0x24:
        return QStringLiteral("#NUM!");
    default:
        return QStringLiteral("#N/A");
    }
}

QString brokenReason() {
    return QStringLiteral("文件已损坏（XLS 记录不完整）");
}

QString lockedReason() {
    return QStringLiteral("文件有密码保护，请先在表格软件中取消密码再导入");
}

namespace rec {
constexpr quint16 kBof = 0x0809, kBof2 = 0x0009, kBof3 = 0x0209, kBof4 = 0x0409;
constexpr quint16 kEof = 0x000A, kContinue = 0x003C, kFilePass = 0x002F;
constexpr quint16 kCodePage = 0x0042, kDateMode = 0x0022, kFormat = 0x041E, kXf = 0x00E0;
constexpr quint16 kBoundSheet = 0x0085, kSst = 0x00FC;
constexpr quint16 kLabelSst = 0x00FD, kLabel = 0x0204, kRString = 0x00D6, kNumber = 0x0203;
constexpr quint16 kRk = 0x027E, kMulRk = 0x00BD, kBoolErr = 0x0205, kString = 0x0207;
constexpr quint16 kFormula = 0x0006, kFormula3 = 0x0206, kFormula4 = 0x0406;
constexpr quint16 kLabel2 = 0x0004, kNumber2 = 0x0003, kInteger2 = 0x0002, kBoolErr2 = 0x0005;
constexpr quint16 kRow = 0x0208, kBlank = 0x0201, kMulBlank = 0x00BE;
} // namespace rec

bool isBof(quint16 type) {
    return type == rec::kBof || type == rec::kBof2 || type == rec::kBof3 || type == rec::kBof4;
}

bool isCell(quint16 type) {
    switch (type) {
    case rec::kLabelSst:
    case rec::kLabel:
    case rec::kRString:
    case rec::kNumber:
    case rec::kRk:
    case rec::kMulRk:
    case rec::kBoolErr:
    case rec::kFormula:
    case rec::kFormula3:
    case rec::kFormula4:
    case rec::kLabel2:
    case rec::kNumber2:
    case rec::kInteger2:
    case rec::kBoolErr2:
    case rec::kBlank:
    case rec::kMulBlank:
        return true;
    default:
        return false;
    }
}

// A record's data and the data of the CONTINUE records after it, read as one run of bytes. A
// string's characters that go on in the next piece begin there with a new option byte.
class Pieces {
public:
    void add(const char* p, qsizetype n) { m_pieces.push_back({p, n}); }

    bool atEnd() {
        nextIfDone();
        return m_at >= m_pieces.size();
    }
    bool byte(quint8* v) {
        char c;
        if (!bytes(&c, 1))
            return false;
        *v = quint8(c);
        return true;
    }
    bool word16(quint16* v) {
        char b[2];
        if (!bytes(b, 2))
            return false;
        *v = word(b);
        return true;
    }
    bool word32(quint32* v) {
        char b[4];
        if (!bytes(b, 4))
            return false;
        *v = dword(b);
        return true;
    }
    bool skip(quint64 n) {
        while (n > 0) {
            nextIfDone();
            if (m_at >= m_pieces.size())
                return false;
            const quint64 k = std::min<quint64>(n, quint64(left()));
            m_offset += qsizetype(k);
            n -= k;
        }
        return true;
    }

    // A string of count characters whose first ones are of 8 or 16 bits as highByte says;
    // each piece it goes on in begins with its own option byte.
    bool characters(qsizetype count, bool highByte, QString* out) {
        out->clear();
        out->reserve(std::min<qsizetype>(count, 1 << 16));
        while (count > 0) {
            if (left() == 0) {
                if (m_at + 1 >= m_pieces.size())
                    return false;
                ++m_at;
                m_offset = 0;
                if (left() == 0)
                    return false;
                highByte = quint8(m_pieces[m_at].first[0]) & 1;
                m_offset = 1;
                continue;
            }
            const qsizetype width = highByte ? 2 : 1;
            const qsizetype n = std::min(count, left() / width);
            if (n == 0)
                return false; // half a character before the end of a piece
            const char* p = m_pieces[m_at].first + m_offset;
            if (highByte) {
                const qsizetype was = out->size();
                out->resize(was + n);
                QChar* to = out->data() + was;
                for (qsizetype i = 0; i < n; ++i)
                    to[i] = QChar(word(p + 2 * i));
            } else {
                out->append(QLatin1String(p, n));
            }
            m_offset += n * width;
            count -= n;
        }
        return true;
    }

private:
    qsizetype left() const { return m_at < m_pieces.size() ? m_pieces[m_at].second - m_offset : 0; }
    void nextIfDone() {
        while (m_at < m_pieces.size() && left() == 0) {
            ++m_at;
            m_offset = 0;
        }
    }
    bool bytes(char* to, qsizetype n) {
        while (n > 0) {
            nextIfDone();
            if (m_at >= m_pieces.size())
                return false;
            const qsizetype k = std::min(n, left());
            std::memcpy(to, m_pieces[m_at].first + m_offset, size_t(k));
            to += k;
            m_offset += k;
            n -= k;
        }
        return true;
    }

    std::vector<std::pair<const char*, qsizetype>> m_pieces;
    size_t m_at = 0;
    qsizetype m_offset = 0;
};

// A BIFF8 unicode string: a count of 8 or 16 bits, an option byte, then with rich set the
// counts of its formatting runs and phonetic block, the characters, and those runs and block.
bool unicodeString(Pieces& in, int countBytes, bool rich, QString* out) {
    quint16 count = 0;
    quint8 count8 = 0, flags = 0;
    if (countBytes == 1) {
        if (!in.byte(&count8))
            return false;
        count = count8;
    } else if (!in.word16(&count)) {
        return false;
    }
    if (!in.byte(&flags))
        return false;
    quint16 runs = 0;
    quint32 phonetic = 0;
    if (rich && (flags & 0x08) && !in.word16(&runs))
        return false;
    if (rich && (flags & 0x04) && !in.word32(&phonetic))
        return false;
    if (!in.characters(count, flags & 1, out))
        return false;
    return in.skip(quint64(runs) * 4) && in.skip(phonetic);
}

enum class Version : unsigned char { Biff2, Biff3, Biff4, Biff5, Biff8 };

class XlsSource : public SheetSource {
public:
    explicit XlsSource(const std::atomic<bool>* cancel) { m_cancel = cancel; }

    // A workbook in a compound document.
    bool openWorkbook(const QString& path) {
        {
            QByteArray file;
            if (!readFile(path, &file))
                return false;
            CompoundFile doc;
            if (!doc.open(file)) {
                fail(doc.error());
                return false;
            }
            // A password-protected XLSX is a compound document holding the encrypted package.
            if (doc.hasStream(u"EncryptedPackage")) {
                fail(lockedReason());
                return false;
            }
            const QStringView name = doc.hasStream(u"Workbook") ? QStringView(u"Workbook")
                                     : doc.hasStream(u"Book")   ? QStringView(u"Book")
                                                                : QStringView();
            if (name.isEmpty()) {
                fail(QStringLiteral("文件里没有工作簿，不是 XLS 表格文件"));
                return false;
            }
            if (!doc.readStream(name, kMaxBiffStreamBytes, &m_stream)) {
                fail(doc.error());
                return false;
            }
        }
        return readStream();
    }

    // A stream of BIFF records without the container: one sheet, or a whole workbook.
    bool openBare(const QString& path) {
        if (!readFile(path, &m_stream))
            return false;
        return readStream();
    }

    // The next worksheet, for a file whose customers are not on the first one.
    bool nextSheet() override {
        if (failed() || m_current + 1 >= m_worksheets.size())
            return false;
        return loadSheet(m_current + 1);
    }

    bool nextRow(SheetRow& cells) override {
        cells.clear();
        if (failed() || m_at >= m_cells.size())
            return false;
        const quint32 row = m_cells[m_at].row;
        // Only rows holding cells have records, so the rows read do not count the empty ones
        // between them; the index the records carry is the row the spreadsheet shows.
        m_rowNumber = qint64(row) + 1;
        beginRow();
        for (; m_at < m_cells.size() && m_cells[m_at].row == row; ++m_at) {
            SheetCell cell = makeCell(m_cells[m_at]);
            if (cell.kind == SheetCell::Kind::Text) {
                fitRow(cell.text);
                if (cell.text.isEmpty())
                    continue;
            } else if (cell.kind == SheetCell::Kind::Empty) {
                continue;
            }
            const size_t column = m_cells[m_at].column;
            if (cells.size() <= column)
                cells.resize(column + 1);
            cells[column] = std::move(cell);
        }
        return true;
    }

private:
    // A cell as the sheet holds it, until its row is asked for.
    struct Placed {
        enum Kind : quint8 { Number, Bool, Error, Shared, Bytes, Text, NoResult };
        quint32 row;
        quint16 column;
        quint16 xf;
        Kind kind;
        union {
            double number;
            quint32 index; // Shared: into the string table; Text: into m_texts
            struct {
                quint32 offset, size; // Bytes: text in the code page, in m_stream
            } bytes;
        };
    };

    bool readFile(const QString& path, QByteArray* bytes) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("无法打开文件（%1）").arg(f.errorString()));
            return false;
        }
        if (f.size() > kMaxBiffStreamBytes) {
            fail(QStringLiteral("XLS 文件过大（超过 %1 MB）").arg(kMaxBiffStreamBytes >> 20));
            return false;
        }
        *bytes = f.readAll();
        if (bytes->size() != f.size()) {
            fail(QStringLiteral("读取文件时出错"));
            return false;
        }
        return true;
    }

    // One record at an offset of the stream; false where the stream ends within it.
    struct Record {
        quint16 type = 0;
        quint16 size = 0;
        const char* data = nullptr;
        qsizetype next = 0; // offset of the record after it
    };
    bool recordAt(qsizetype at, Record* r) const {
        if (at < 0 || at + 4 > m_stream.size())
            return false;
        const char* p = m_stream.constData() + at;
        r->type = word(p);
        r->size = word(p + 2);
        if (at + 4 + r->size > m_stream.size())
            return false;
        r->data = p + 4;
        r->next = at + 4 + r->size;
        return true;
    }
    // The record and the CONTINUE records after it; *next is past them.
    Pieces withContinues(const Record& r, qsizetype* next) const {
        Pieces pieces;
        pieces.add(r.data, r.size);
        *next = r.next;
        Record c;
        while (recordAt(*next, &c) && c.type == rec::kContinue) {
            pieces.add(c.data, c.size);
            *next = c.next;
        }
        return pieces;
    }

    bool readStream() {
        Record first;
        if (!recordAt(0, &first) || !isBof(first.type) || first.size < 4) {
            fail(brokenReason());
            return false;
        }
        m_version = versionOf(first);
        const bool workbook = first.type == rec::kBof && word(first.data + 2) == 0x0005;
        if (workbook) {
            qsizetype end = 0;
            if (!readGlobals(&end) || !findSheets(end))
                return false;
        } else {
            m_worksheets.push_back(0);
            m_worksheetNames.emplace_back();
        }
        // Room for the cells of a sheet of short texts; one record takes 20 bytes or more.
        m_cells.reserve(size_t(std::min<qsizetype>(m_stream.size() / 20, kMaxBiffCells)));
        return loadSheet(0);
    }

    // Reads the cells of worksheet `index` (of m_worksheets) in place of the sheet read before.
    bool loadSheet(size_t index) {
        m_cells.clear();
        // The texts of the sheet read before are no cells of this one, nor part of its room.
        m_texts.clear();
        m_textChars = 0;
        m_at = 0;
        m_rowNumber = 0;
        m_current = index;
        m_sheetName = m_worksheetNames[index];
        if (!readSheet(m_worksheets[index]))
            return false;
        resolveFormats();
        if (m_tooManyCells) {
            fail(QStringLiteral("XLS 文件的单元格太多（超过 %1 个），无法导入").arg(kMaxBiffCells));
            return false;
        }
        if (m_tooMuchText) {
            fail(QStringLiteral("XLS 文件的文字过多（超过 %1 个字符），无法导入")
                     .arg(kMaxSharedChars));
            return false;
        }
        auto before = [](const Placed& a, const Placed& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        };
        // Written row by row, as sheets nearly always are, there is nothing to sort.
        if (!std::is_sorted(m_cells.begin(), m_cells.end(), before))
            std::stable_sort(m_cells.begin(), m_cells.end(), before);
        return true;
    }

    static Version versionOf(const Record& bof) {
        switch (bof.type) {
        case rec::kBof2:
            return Version::Biff2;
        case rec::kBof3:
            return Version::Biff3;
        case rec::kBof4:
            return Version::Biff4;
        default:
            // This program's own sheets say 0 here; they are 8-bit text like BIFF5.
            return word(bof.data) == 0x0600 ? Version::Biff8 : Version::Biff5;
        }
    }
    bool biff8() const { return m_version == Version::Biff8; }

    bool checkCancel(qsizetype& records) {
        if ((++records & 0xFFFF) == 0 && cancelled()) {
            fail(cancelledReason());
            return false;
        }
        return true;
    }

    // The workbook's globals: code page, date system, formats, the sheet list, the strings.
    bool readGlobals(qsizetype* end) {
        Record r;
        recordAt(0, &r);
        qsizetype at = r.next, records = 0;
        for (;;) {
            if (!checkCancel(records))
                return false;
            if (!recordAt(at, &r)) {
                fail(brokenReason());
                return false;
            }
            qsizetype next = r.next;
            switch (r.type) {
            case rec::kEof:
                *end = next;
                return true;
            case rec::kBoundSheet:
                if (!readBoundSheet(r))
                    return false;
                break;
            case rec::kSst:
                if (!readSharedStrings(withContinues(r, &next)))
                    return false;
                break;
            default:
                if (!readSetting(r))
                    return false;
                break;
            }
            at = next;
        }
    }

    // A sheet of the workbook's list: its offset, visibility, kind and name.
    bool readBoundSheet(const Record& r) {
        if (r.size < (biff8() ? 8 : 7)) {
            fail(brokenReason());
            return false;
        }
        Sheet sheet{dword(r.data), quint8(r.data[5]), (quint8(r.data[4]) & 0x03) != 0, {}};
        if (biff8()) {
            Pieces pieces;
            pieces.add(r.data + 6, r.size - 6);
            // A name that does not fit is only a name: the sheet is read all the same.
            if (!unicodeString(pieces, 1, false, &sheet.name))
                sheet.name.clear();
        } else {
            sheet.name = decode8(r.data + 7, std::min<qsizetype>(quint8(r.data[6]), r.size - 7));
        }
        m_sheets.push_back(std::move(sheet));
        return true;
    }

    // Records that set up how cells read; a sheet of bare records has them among its cells. One
    // shorter than its kind is damage, as a short cell is.
    bool readSetting(const Record& r) {
        const bool withFormats = m_version == Version::Biff5 || biff8();
        auto shorterThan = [&](qsizetype minimum) {
            if (r.size >= minimum)
                return false;
            fail(brokenReason());
            return true;
        };
        switch (r.type) {
        case rec::kFilePass:
            fail(lockedReason());
            return false;
        case rec::kCodePage:
            if (shorterThan(2))
                return false;
            setCodePage(word(r.data));
            break;
        case rec::kDateMode:
            if (shorterThan(2))
                return false;
            m_date1904 = word(r.data) == 1;
            break;
        case rec::kXf:
            if (!withFormats)
                break;
            if (shorterThan(biff8() ? 20 : 16))
                return false;
            m_xfFormat.push_back(word(r.data + 2));
            break;
        case rec::kFormat:
            if (withFormats) {
                if (shorterThan(biff8() ? 5 : 3))
                    return false;
                QString code;
                if (biff8()) {
                    Pieces pieces;
                    pieces.add(r.data + 2, r.size - 2);
                    if (!unicodeString(pieces, 2, false, &code))
                        break;
                } else {
                    const qsizetype n = std::min<qsizetype>(quint8(r.data[2]), r.size - 3);
                    code = decode8(r.data + 3, n);
                }
                m_formats.define(word(r.data), code);
            }
            break;
        default:
            break;
        }
        return true;
    }

    bool readSharedStrings(Pieces pieces) {
        quint32 total = 0, unique = 0;
        if (!pieces.word32(&total) || !pieces.word32(&unique))
            return true; // an empty table
        qsizetype chars = 0;
        QString s;
        // A table may claim more strings than it holds; the ones there are count.
        for (quint32 i = 0; i < unique && !pieces.atEnd(); ++i) {
            if (!unicodeString(pieces, 2, true, &s)) {
                fail(QStringLiteral("文件已损坏（XLS 文件的共享文字表有误）"));
                return false;
            }
            chars += s.size();
            if (chars > kMaxSharedChars) {
                fail(QStringLiteral("工作簿的共享文字表过大（超过 %1 个字符），无法导入")
                         .arg(kMaxSharedChars));
                return false;
            }
            m_shared.push_back(s);
        }
        return true;
    }

    // The worksheets in the order they are looked through for the customers: by the sheet list,
    // the visible ones first, then the hidden ones; where the list points at none, the first
    // worksheet after the globals.
    bool findSheets(qsizetype globalsEnd) {
        auto isWorksheetAt = [this](qsizetype at) {
            Record r;
            return recordAt(at, &r) && r.type == rec::kBof && r.size >= 4 &&
                   word(r.data + 2) == 0x0010;
        };
        for (const bool hidden : {false, true}) {
            for (const Sheet& s : m_sheets) {
                if (s.kind == 0 && s.hidden == hidden && isWorksheetAt(qsizetype(s.offset))) {
                    m_worksheets.push_back(qsizetype(s.offset));
                    m_worksheetNames.push_back(s.name);
                }
            }
        }
        if (!m_worksheets.empty())
            return true;
        Record r;
        int depth = 0;
        for (qsizetype at = globalsEnd; recordAt(at, &r); at = r.next) {
            if (r.type == rec::kBof) {
                if (depth == 0 && isWorksheetAt(at)) {
                    m_worksheets.push_back(at);
                    m_worksheetNames.emplace_back();
                    return true;
                }
                ++depth;
            } else if (r.type == rec::kEof && depth > 0) {
                --depth;
            }
        }
        fail(QStringLiteral("工作簿里没有工作表"));
        return false;
    }

    void resolveFormats() {
        m_xfFormats.resize(m_xfFormat.size());
        for (size_t i = 0; i < m_xfFormat.size(); ++i)
            m_xfFormats[i] = m_formats.format(m_xfFormat[i]);
    }

    bool readSheet(qsizetype from) {
        Record r;
        recordAt(from, &r);
        const bool bare = from == 0 && !(r.type == rec::kBof && word(r.data + 2) == 0x0005);
        qsizetype at = r.next, records = 0;
        int depth = 0; // charts and other sheets within the sheet
        // A formula whose text result follows in a STRING record.
        bool pendingString = false;
        Placed pending{};
        for (;;) {
            if (!checkCancel(records))
                return false;
            if (!recordAt(at, &r)) {
                // Without its EOF the sheet may have been cut short.
                fail(brokenReason());
                return false;
            }
            qsizetype next = r.next;
            const char* p = r.data;
            const quint16 len = r.size;
            if (isBof(r.type)) {
                ++depth;
            } else if (r.type == rec::kEof) {
                if (depth == 0) {
                    if (pendingString)
                        putNoResult(pending);
                    return true;
                }
                --depth;
            } else if (depth > 0) {
                // inside an embedded chart: nothing of the sheet's
            } else if (isCell(r.type)) {
                // A text result comes in the STRING record after its formula; without one the
                // file holds the formula only.
                if (pendingString)
                    putNoResult(pending);
                pendingString = false;
                if (!readCell(r, &pending, &pendingString))
                    return false;
            } else if (r.type == rec::kString) {
                if (pendingString) {
                    pendingString = false;
                    QString text;
                    if (biff8()) {
                        Pieces pieces = withContinues(r, &next);
                        if (!unicodeString(pieces, 2, false, &text)) {
                            fail(brokenReason());
                            return false;
                        }
                    } else if (len >= 2) {
                        text = decode8(p + 2, std::min<qsizetype>(word(p), len - 2));
                    } else {
                        fail(brokenReason());
                        return false;
                    }
                    putText(pending, std::move(text));
                }
            } else if (bare && r.type != rec::kRow) {
                if (r.type == rec::kSst) {
                    if (!readSharedStrings(withContinues(r, &next)))
                        return false;
                } else if (!readSetting(r)) {
                    return false;
                }
            }
            at = next;
        }
    }

    // The fewest bytes a cell record of the kind holds in this file's version.
    qsizetype minimumCellSize(quint16 type) const {
        switch (type) {
        case rec::kNumber:
            return 14;
        case rec::kNumber2:
            return 15;
        case rec::kInteger2:
            return 9;
        case rec::kRk:
            return 10;
        case rec::kMulRk:
            return 12; // row, first column, one (XF, RK), last column
        case rec::kLabelSst:
            return 10;
        case rec::kLabel:
        case rec::kRString:
        case rec::kLabel2:
        case rec::kBoolErr:
            return 8;
        case rec::kBoolErr2:
            return 9;
        case rec::kFormula:
            // cell, result, options, (BIFF5 on: a reserved word), the formula's length
            return m_version == Version::Biff2 ? 17 : m_version >= Version::Biff5 ? 22 : 18;
        case rec::kFormula3:
        case rec::kFormula4:
            return 18;
        case rec::kBlank:
            return 6;
        case rec::kMulBlank:
            return 8;
        default:
            return 4;
        }
    }

    bool readCell(const Record& r, Placed* pending, bool* pendingString) {
        const char* p = r.data;
        const qsizetype len = r.size;
        // Damage, like every other: the file is refused rather than read without its cells.
        if (len < minimumCellSize(r.type)) {
            fail(brokenReason());
            return false;
        }
        Placed c{};
        c.row = word(p);
        c.column = word(p + 2);
        // BIFF2 cells have three bytes of attributes where later ones have their XF.
        c.xf = r.type != rec::kLabel2 && r.type != rec::kNumber2 && r.type != rec::kInteger2 &&
                       r.type != rec::kBoolErr2
                   ? word(p + 4)
                   : 0xFFFF;
        switch (r.type) {
        case rec::kNumber:
            putNumber(c, ieee(p + 6));
            break;
        case rec::kNumber2:
            putNumber(c, ieee(p + 7));
            break;
        case rec::kInteger2:
            putNumber(c, word(p + 7));
            break;
        case rec::kRk:
            putNumber(c, rkValue(dword(p + 6)));
            break;
        case rec::kMulRk:
            // row, first column, (XF, RK) per cell, last column
            for (qsizetype i = 0; 4 + 6 * (i + 1) + 2 <= len; ++i) {
                if (c.column + i > 0xFFFF)
                    break;
                Placed m = c;
                m.column = quint16(c.column + i);
                m.xf = word(p + 4 + 6 * i);
                putNumber(m, rkValue(dword(p + 4 + 6 * i + 2)));
            }
            break;
        case rec::kLabelSst:
            c.kind = Placed::Shared;
            c.index = dword(p + 6);
            put(c);
            break;
        case rec::kLabel:
        case rec::kRString:
            if (biff8()) {
                Pieces pieces;
                pieces.add(p + 6, len - 6);
                QString text;
                if (!unicodeString(pieces, 2, false, &text)) {
                    fail(brokenReason());
                    return false;
                }
                putText(c, std::move(text));
            } else {
                if (word(p + 6) > len - 8) {
                    fail(brokenReason());
                    return false;
                }
                putBytes(c, p + 8, word(p + 6));
            }
            break;
        case rec::kLabel2:
            if (quint8(p[7]) > len - 8) {
                fail(brokenReason());
                return false;
            }
            putBytes(c, p + 8, quint8(p[7]));
            break;
        case rec::kBoolErr:
        case rec::kBoolErr2: {
            const qsizetype at = r.type == rec::kBoolErr ? 6 : 7;
            if (p[at + 1] == 0) {
                c.kind = Placed::Bool;
                c.number = p[at] ? 1 : 0;
            } else {
                c.kind = Placed::Error;
                c.number = quint8(p[at]);
            }
            put(c);
            break;
        }
        case rec::kFormula:
        case rec::kFormula3:
        case rec::kFormula4: {
            // The result the formula had when the file was saved.
            const qsizetype at = m_version == Version::Biff2 ? 7 : 6;
            if (m_version == Version::Biff2)
                c.xf = 0xFFFF;
            const char* v = p + at;
            if (word(v + 6) != 0xFFFF) {
                putNumber(c, ieee(v));
            } else if (v[0] == 0) {
                *pending = c;
                *pendingString = true;
            } else if (v[0] == 1) {
                c.kind = Placed::Bool;
                c.number = v[2] ? 1 : 0;
                put(c);
            } else if (v[0] == 2) {
                c.kind = Placed::Error;
                c.number = quint8(v[2]);
                put(c);
            }
            // 3: an empty text
            break;
        }
        default: // blank cells
            break;
        }
        return true;
    }

    void putNoResult(Placed c) {
        c.kind = Placed::NoResult;
        put(c);
    }

    void put(const Placed& c) {
        if (c.column >= kMaxColumns) {
            countColumnsCut();
            return;
        }
        if (qsizetype(m_cells.size()) >= kMaxBiffCells) {
            m_tooManyCells = true;
            return;
        }
        m_cells.push_back(c);
    }
    void putNumber(Placed c, double v) {
        c.kind = Placed::Number;
        c.number = v;
        put(c);
    }
    void putText(Placed c, QString text) {
        if (text.isEmpty())
            return;
        // Texts of formulas and of cells that hold their own are kept until their rows are
        // read; together they get the room of a workbook's shared strings.
        m_textChars += text.size();
        if (m_textChars > kMaxSharedChars) {
            m_tooMuchText = true;
            return;
        }
        c.kind = Placed::Text;
        c.index = quint32(m_texts.size());
        m_texts.push_back(std::move(text));
        put(c);
    }
    void putBytes(Placed c, const char* p, qsizetype n) {
        if (n == 0)
            return;
        c.kind = Placed::Bytes;
        c.bytes.offset = quint32(p - m_stream.constData());
        c.bytes.size = quint32(n);
        put(c);
    }

    SheetCell makeCell(const Placed& c) {
        SheetCell cell;
        switch (c.kind) {
        case Placed::Number: {
            cell.kind = SheetCell::Kind::Number;
            cell.number = c.number;
            cell.format = c.xf < m_xfFormats.size() ? m_xfFormats[c.xf] : nullptr;
            if (cell.format && cell.format->isDate()) {
                const QString date = cell.format->dateText(c.number, m_date1904);
                if (!date.isEmpty()) {
                    cell.kind = SheetCell::Kind::Date;
                    cell.text = date;
                }
            }
            break;
        }
        case Placed::Bool:
            cell.kind = SheetCell::Kind::Bool;
            cell.number = c.number;
            break;
        case Placed::Error:
            cell.kind = SheetCell::Kind::Text;
            cell.text = errorText(quint8(c.number));
            break;
        case Placed::Shared:
            // An index past the table reads as empty, as in a workbook of the other format.
            cell.kind = SheetCell::Kind::Text;
            if (c.index < m_shared.size())
                cell.text = m_shared[c.index];
            break;
        case Placed::Bytes:
            cell.kind = SheetCell::Kind::Text;
            cell.text = decode8(m_stream.constData() + c.bytes.offset, c.bytes.size);
            break;
        case Placed::Text:
            cell.kind = SheetCell::Kind::Text;
            cell.text = std::move(m_texts[c.index]);
            break;
        case Placed::NoResult:
            cell.kind = SheetCell::Kind::NoResult;
            break;
        }
        return cell;
    }

    // One decoder for the whole sheet: opening a codec costs more than decoding a cell.
    QString decode8(const char* p, qsizetype n) {
        const QByteArrayView bytes(p, n);
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) < 0x80; }))
            return QString::fromLatin1(bytes);
        if (m_codePage == 936) {
            if (!m_gbk.isValid())
                return QString::fromUtf8(bytes);
            // GbkDecoder, not a bare GB18030 one: code page 936 reads the byte 0x80 as the euro
            // sign, where GB18030 has no character for it.
            // A cell cut inside a character does not spill into the next.
            return m_gbk.decodeWhole(bytes);
        }
        if (m_codePage == 65001 || !m_decoder.isValid())
            return QString::fromUtf8(bytes);
        QString text = m_decoder.decode(bytes);
        m_decoder.resetState();
        return text;
    }

    void setCodePage(quint16 cp) {
        const char* name = nullptr;
        m_codePage = cp;
        switch (cp) {
        case 65001:
        case 1200: // not an 8-bit page; the bytes are taken as UTF-8
            m_codePage = 65001;
            return;
        case 950:
            name = "Big5";
            break;
        case 1252:
        case 32769: // the code page of BIFF2..4 files from Windows
            name = "windows-1252";
            break;
        case 932:
            name = "Shift_JIS";
            break;
        case 949:
            name = "EUC-KR";
            break;
        case 1250:
        case 1251:
        case 1253:
        case 1254:
        case 1255:
        case 1256:
        case 1257:
        case 1258: {
            static const char* const names[] = {"windows-1250", "windows-1251", "windows-1252",
                                                "windows-1253", "windows-1254", "windows-1255",
                                                "windows-1256", "windows-1257", "windows-1258"};
            name = names[cp - 1250];
            break;
        }
        case 10000:
        case 32768:
            name = "macintosh";
            break;
        default: // 936, and pages unknown here: GBK, what this program's files have always been
            m_codePage = 936;
            return;
        }
        QStringDecoder other(name);
        if (other.isValid())
            m_decoder = std::move(other);
        else
            m_codePage = 936; // a page this Qt cannot read is read as GBK, as unknown ones are
    }

    struct Sheet {
        quint32 offset;
        quint8 kind; // 0 worksheet, 2 chart, 6 module, 1 macros
        bool hidden;
        QString name;
    };

    QByteArray m_stream;
    Version m_version = Version::Biff8;
    quint16 m_codePage = 936;
    GbkDecoder m_gbk;         // code page 936
    QStringDecoder m_decoder; // the other 8-bit pages
    std::vector<Sheet> m_sheets;
    // Where each worksheet starts in the stream, in the order they are looked through, and its
    // name.
    std::vector<qsizetype> m_worksheets;
    std::vector<QString> m_worksheetNames;
    size_t m_current = 0;
    std::vector<QString> m_shared;
    std::vector<quint16> m_xfFormat; // the format number of each XF
    NumberFormats m_formats;
    std::vector<const NumberFormat*> m_xfFormats;
    std::vector<Placed> m_cells;
    std::vector<QString> m_texts;
    qsizetype m_textChars = 0;
    bool m_tooManyCells = false;
    bool m_tooMuchText = false;
    size_t m_at = 0;
};

} // namespace

std::unique_ptr<SheetSource> openXlsSource(const QString& path, QString* error,
                                           const std::atomic<bool>* cancel) {
    auto source = std::make_unique<XlsSource>(cancel);
    if (!source->openWorkbook(path)) {
        *error = source->error();
        return nullptr;
    }
    return source;
}

std::unique_ptr<SheetSource> openBiffStreamSource(const QString& path, QString* error,
                                                  const std::atomic<bool>* cancel) {
    auto source = std::make_unique<XlsSource>(cancel);
    if (!source->openBare(path)) {
        *error = source->error();
        return nullptr;
    }
    return source;
}

} // namespace qh
