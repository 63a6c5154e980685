// CSV text as spreadsheets and shop platforms write it: RFC 4180 quoting (a quoted field may hold
// separators, quotes doubled and line breaks), any of CR LF, LF or CR as line end, UTF-8 with or
// without a byte-order mark, UTF-16 with or without one, or GBK (as code page 936 reads it);
// comma, semicolon or tab as separator, whichever the header row uses. The file is streamed: only
// the row being read is held, and no field grows past what a cell keeps.

#include "import/sheet_source.h"

#include "base/csv_cells.h"
#include "base/customer_fields.h"
#include "base/gbk.h"
#include "base/input_file.h"

#include <QFile>
#include <QStringDecoder>

#include <cstring>

namespace qh {

namespace {

using namespace sheet_limits;

constexpr qint64 kChunkBytes = 1 << 20;
// The header row is looked for in this much text at the start of the file.
constexpr qsizetype kSniffChars = 16 << 20;

class CsvSource : public SheetSource {
public:
    explicit CsvSource(const std::atomic<bool>* cancel) { m_cancel = cancel; }

    bool open(const QString& path) {
        QString why;
        if (!openRegularFile(m_file, path, &why)) {
            fail(why);
            return false;
        }
        const QByteArray head = m_file.peek(4);
        if (head.startsWith("\xEF\xBB\xBF")) {
            m_encoding = QStringConverter::Utf8;
            m_start = 3;
        } else if (head.startsWith("\xFF\xFE")) {
            m_encoding = QStringConverter::Utf16LE;
            m_start = 2;
        } else if (head.startsWith("\xFE\xFF")) {
            m_encoding = QStringConverter::Utf16BE;
            m_start = 2;
        } else if (!chooseEncoding()) {
            return false;
        }
        if (!rewind())
            return false;
        const QString start = decodeSome(4096);
        if (looksLikeMarkup(start)) {
            fail(QStringLiteral("这是网页或 XML 格式的文件，不是表格文件；请在表格软件中打开后"
                                "另存为 XLSX 或 CSV 再导入"));
            return false;
        }
        return rewind() && sniffSeparator() && rewind();
    }

    bool nextRow(SheetRow& cells) override {
        cells.clear();
        if (failed() || m_finished)
            return false;
        beginRow();
        bool columnsCut = false;
        auto endField = [&] {
            if (qsizetype(cells.size()) >= kMaxColumns) {
                columnsCut = true;
            } else {
                SheetCell cell;
                if (!m_field.isEmpty()) {
                    // A copy of its own, so the field's room is used again for the next one.
                    cell.text = QString(m_field.constData(), m_field.size());
                    showCsvText(cell.text);
                    fitRow(cell.text);
                    if (!cell.text.isEmpty())
                        cell.kind = SheetCell::Kind::Text;
                }
                cells.push_back(std::move(cell));
            }
            m_field.resize(0);
            m_state = State::FieldStart;
        };
        auto endRow = [&] {
            endField();
            if (columnsCut)
                countColumnsCut();
            ++m_line;
            ++m_rowNumber;
        };
        for (;;) {
            if (m_pos >= m_buf.size() && !refill()) {
                if (failed())
                    return false;
                m_finished = true;
                if (m_state == State::Quoted) {
                    fail(QStringLiteral("CSV 文件格式有误：第 %1 行开始的引号到文件末尾都没有结束，"
                                        "文件可能不完整")
                             .arg(m_quoteLine));
                    return false;
                }
                // The last line needs no line end; an empty last line is none.
                if (m_state == State::FieldStart && cells.empty())
                    return false;
                endRow();
                return true;
            }
            const QChar* data = m_buf.constData();
            const qsizetype n = m_buf.size();
            if (m_skipLineFeed) {
                m_skipLineFeed = false;
                if (data[m_pos] == u'\n') {
                    ++m_pos;
                    continue;
                }
            }
            const QChar c = data[m_pos];
            switch (m_state) {
            case State::FieldStart:
            case State::Plain: {
                if (m_state == State::FieldStart && c == u'"') {
                    m_state = State::Quoted;
                    m_quoteLine = m_line;
                    ++m_pos;
                    break;
                }
                // The text up to the next separator or line end, in one piece.
                qsizetype end = m_pos;
                while (end < n && data[end] != m_separator && data[end] != u'\n' &&
                       data[end] != u'\r')
                    ++end;
                append(m_pos, end);
                m_state = State::Plain;
                m_pos = end;
                if (end >= n)
                    break;
                ++m_pos;
                if (data[end] == m_separator) {
                    endField();
                } else {
                    m_skipLineFeed = data[end] == u'\r';
                    endRow();
                    return true;
                }
                break;
            }
            case State::Quoted: {
                qsizetype end = m_pos;
                while (end < n && data[end] != u'"') {
                    if (data[end] == u'\n')
                        ++m_line;
                    ++end;
                }
                append(m_pos, end);
                m_pos = end;
                if (end < n) {
                    ++m_pos;
                    m_state = State::QuoteInQuoted;
                }
                break;
            }
            case State::QuoteInQuoted:
                if (c == u'"') {
                    appendChar(u'"');
                    m_state = State::Quoted;
                    ++m_pos;
                } else if (c == m_separator) {
                    ++m_pos;
                    endField();
                } else if (c == u'\n' || c == u'\r') {
                    ++m_pos;
                    m_skipLineFeed = c == u'\r';
                    endRow();
                    return true;
                } else {
                    // "abc"def: what follows the closing quote is kept as text.
                    m_state = State::Plain;
                }
                break;
            }
        }
    }

private:
    enum class State { FieldStart, Plain, Quoted, QuoteInQuoted };

    void append(qsizetype from, qsizetype to) {
        const qsizetype room = kMaxCellChars + 1 - m_field.size();
        if (room > 0)
            m_field.append(QStringView(m_buf).mid(from, std::min(to - from, room)));
    }
    void appendChar(QChar c) {
        if (m_field.size() <= kMaxCellChars)
            m_field.append(c);
    }

    bool rewind() {
        if (!m_file.seek(m_start)) {
            fail(QStringLiteral("读取文件时出错"));
            return false;
        }
        m_decoder = QStringDecoder(m_encoding);
        m_gbkDecoder.reset();
        m_decoderFinished = false;
        m_rowNumber = 0;
        m_buf.clear();
        m_pos = 0;
        m_line = 1;
        m_state = State::FieldStart;
        m_skipLineFeed = false;
        m_finished = false;
        m_field.clear();
        return true;
    }

    bool refill() {
        if (cancelled()) {
            fail(cancelledReason());
            return false;
        }
        // One buffer for the file's bytes and one for their text, used again for every piece.
        if (m_raw.size() != kChunkBytes)
            m_raw.resize(kChunkBytes);
        for (;;) {
            const qint64 got = m_file.read(m_raw.data(), kChunkBytes);
            if (got <= 0) {
                if (got < 0 || m_file.error() != QFileDevice::NoError) {
                    fail(QStringLiteral("读取文件时出错"));
                    return false;
                }
                m_buf.resize(0);
                m_pos = 0;
                // What the file's last bytes read as, when they ended inside what the codec
                // reads.
                if (m_gbk && !m_decoderFinished) {
                    m_decoderFinished = true;
                    m_gbkDecoder.finish(m_buf);
                    if (!m_buf.isEmpty())
                        return true;
                }
                return false;
            }
            const QByteArrayView bytes(m_raw.constData(), got);
            if (m_gbk) {
                m_buf.resize(0);
                m_gbkDecoder.decodeInto(bytes, m_buf);
            } else {
                m_buf = m_decoder.decode(bytes);
            }
            m_pos = 0;
            if (!m_buf.isEmpty())
                return true;
        }
    }

    QString decodeSome(qsizetype chars) {
        QString out;
        while (out.size() < chars && refill())
            out += m_buf;
        return out;
    }

    // Without a byte-order mark. NUL bytes at every other place only are UTF-16 (every line end
    // and separator has one); a text of 8-bit characters holds none. UTF-8 when its byte
    // sequences are UTF-8, and also when only a few are not among many that are (a file written as
    // UTF-8 with a byte damaged somewhere: GBK text forms a valid UTF-8 sequence now and then, but
    // never mostly); else GBK.
    bool chooseEncoding() {
        const QByteArray head = m_file.peek(kChunkBytes);
        if (head.contains('\0')) {
            qsizetype even = 0, odd = 0;
            for (qsizetype i = 0; i < head.size(); ++i) {
                if (head[i] == '\0')
                    ++((i % 2) ? odd : even);
            }
            const bool le = even == 0, be = odd == 0;
            if (le || be) {
                QStringDecoder utf16(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
                const QString decoded = utf16.decode(head.left(head.size() & ~qsizetype(1)));
                if (!utf16.hasError()) {
                    m_encoding = le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
                    return true;
                }
            }
            fail(QStringLiteral("不是表格文件（文件中有二进制数据，不是 XLSX、XLS 或 CSV）"));
            return false;
        }
        Utf8Count utf8;
        for (;;) {
            if (cancelled()) {
                fail(cancelledReason());
                return false;
            }
            const QByteArray bytes = m_file.read(kChunkBytes);
            if (bytes.isEmpty()) {
                if (m_file.error() != QFileDevice::NoError) {
                    fail(QStringLiteral("读取文件时出错"));
                    return false;
                }
                break;
            }
            if (std::memchr(bytes.constData(), 0, size_t(bytes.size()))) {
                fail(QStringLiteral("不是表格文件（文件中有二进制数据，不是 XLSX、XLS 或 CSV）"));
                return false;
            }
            if (!utf8.decided())
                utf8.add(bytes);
        }
        utf8.finish();
        if (utf8.invalid == 0)
            return true;
        if (utf8.valid >= 20 * utf8.invalid) {
            addNote(
                QStringLiteral("文件按 UTF-8 读取，其中有 %1 处字节不是有效的文字（第一处在文件的"
                               "第 %2 行），这些地方显示为“\uFFFD”，请核对")
                    .arg(utf8.invalid)
                    .arg(utf8.firstInvalidLine));
            return true;
        }
        if (GbkDecoder().isValid())
            m_gbk = true; // else no codec: shown with replacements
        return true;
    }

    // UTF-8 sequences of a text read piece by piece: how many are whole multi-byte ones and how
    // many are not UTF-8 (each such byte counts once), and the line of the first of those.
    struct Utf8Count {
        qint64 valid = 0;
        qint64 invalid = 0;
        qint64 firstInvalidLine = 0;
        qint64 line = 1;
        int need = 0;    // continuation bytes still expected
        quint8 lead = 0; // the sequence's first byte
        int seen = 0;    // continuation bytes seen of it

        void bad() {
            ++invalid;
            if (firstInvalidLine == 0)
                firstInvalidLine = line;
        }
        // Enough is seen to know the text is no UTF-8 with a few damaged bytes.
        bool decided() const { return invalid > 64 && invalid * 20 > valid; }
        void add(QByteArrayView bytes) {
            const auto* p = reinterpret_cast<const quint8*>(bytes.data());
            const qsizetype n = bytes.size();
            for (qsizetype i = 0; i < n; ++i) {
                // Runs of ASCII eight bytes at a time, counting their line ends.
                if (need == 0) {
                    while (i + 8 <= n) {
                        quint64 word;
                        std::memcpy(&word, p + i, 8);
                        if (word & 0x8080808080808080ULL)
                            break;
                        for (int k = 0; k < 8; ++k)
                            line += p[i + k] == '\n';
                        i += 8;
                    }
                    if (i >= n)
                        break;
                }
                const quint8 b = p[i];
                if (need > 0) {
                    // The second byte's range is narrower for some leads (no overlong forms, no
                    // surrogates, nothing past U+10FFFF).
                    bool ok = (b & 0xC0) == 0x80;
                    if (ok && seen == 0) {
                        ok = !(lead == 0xE0 && b < 0xA0) && !(lead == 0xED && b > 0x9F) &&
                             !(lead == 0xF0 && b < 0x90) && !(lead == 0xF4 && b > 0x8F);
                    }
                    if (ok) {
                        ++seen;
                        if (--need == 0)
                            ++valid;
                        continue;
                    }
                    bad();
                    need = 0;
                }
                if (b < 0x80) {
                    line += b == '\n';
                } else if (b >= 0xC2 && b <= 0xDF) {
                    need = 1;
                } else if (b >= 0xE0 && b <= 0xEF) {
                    need = 2;
                } else if (b >= 0xF0 && b <= 0xF4) {
                    need = 3;
                } else {
                    bad();
                    continue;
                }
                lead = b;
                seen = 0;
            }
        }
        void finish() {
            if (need > 0)
                bad();
            need = 0;
        }
    };

    static bool looksLikeMarkup(const QString& start) {
        const QString t = start.trimmed().left(256).toLower();
        if (!t.startsWith(u'<'))
            return false;
        for (const char* tag : {"<!doctype", "<html", "<table", "<?xml", "<head", "<meta"}) {
            if (t.startsWith(QLatin1String(tag)))
                return true;
        }
        return false;
    }

    // The separator the header row uses: that of the first line that has a cell naming the
    // customer ("客户姓名", "收货人", …) when split at it. Any other line could be a title with
    // commas in it, or one that names the customer in a sentence.
    bool sniffSeparator() {
        static const QChar seps[3] = {u',', u'\t', u';'};
        qsizetype seen = 0;
        QString line;
        QString firstNaming; // the first line that mentions the customer at all
        bool quoted = false;
        // A cell of the line, split at sep, that is the caption of the customer's name.
        auto namesCustomer = [](const QString& l, QChar sep) {
            QString cell;
            bool q = false;
            auto isName = [&cell] {
                QString t = cell.trimmed();
                if (t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"'))
                    t = t.mid(1, t.size() - 2);
                return fieldForHeader(t) == field::kName;
            };
            for (const QChar c : l) {
                if (c == u'"')
                    q = !q;
                if (c == sep && !q) {
                    if (isName())
                        return true;
                    cell.clear();
                } else {
                    cell += c;
                }
            }
            return isName();
        };
        auto decide = [&](const QString& l) {
            for (const QChar sep : seps) {
                if (namesCustomer(l, sep)) {
                    m_separator = sep;
                    return true;
                }
            }
            return false;
        };
        // No line has the caption as a cell: the most frequent separator of the first line that
        // mentions the customer, as the reader will then say what it found.
        auto fallBack = [&] {
            int counts[3] = {0, 0, 0};
            bool q = false;
            for (QChar c : std::as_const(firstNaming)) {
                if (c == u'"')
                    q = !q;
                else if (!q)
                    for (int i = 0; i < 3; ++i)
                        counts[i] += c == seps[i];
            }
            int best = 0;
            for (int i = 1; i < 3; ++i)
                if (counts[i] > counts[best])
                    best = i;
            m_separator = seps[best];
        };
        auto mentionsCustomer = [](const QString& l) {
            for (const char16_t* title : headerTitles(field::kName)) {
                if (l.contains(QStringView(title)))
                    return true;
            }
            return false;
        };
        auto endLine = [&] {
            bool found = false;
            if (mentionsCustomer(line)) {
                if (firstNaming.isEmpty())
                    firstNaming = line;
                found = decide(line);
            }
            line.clear();
            return found;
        };
        while (seen < kSniffChars && refill()) {
            seen += m_buf.size();
            for (QChar c : std::as_const(m_buf)) {
                if (c == u'"')
                    quoted = !quoted;
                if (!quoted && (c == u'\n' || c == u'\r')) {
                    if (endLine())
                        return true;
                } else if (line.size() < (1 << 20)) {
                    line += c;
                }
            }
        }
        if (failed())
            return false;
        if (!endLine())
            fallBack();
        return true;
    }

    QFile m_file;
    qint64 m_start = 0;
    QStringConverter::Encoding m_encoding = QStringConverter::Utf8;
    bool m_gbk = false; // else m_encoding
    QStringDecoder m_decoder;
    GbkDecoder m_gbkDecoder;
    bool m_decoderFinished = false;
    QByteArray m_raw;
    QChar m_separator = u',';
    QString m_buf;
    qsizetype m_pos = 0;
    QString m_field;
    State m_state = State::FieldStart;
    bool m_skipLineFeed = false;
    bool m_finished = false;
    qint64 m_line = 1;
    qint64 m_quoteLine = 1;
};

} // namespace

std::unique_ptr<SheetSource> openCsvSource(const QString& path, QString* error,
                                           const std::atomic<bool>* cancel) {
    auto source = std::make_unique<CsvSource>(cancel);
    if (!source->open(path)) {
        *error = source->error();
        return nullptr;
    }
    return source;
}

} // namespace qh
