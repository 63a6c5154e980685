// CSV text as spreadsheets and shop platforms write it: RFC 4180 quoting (a quoted field may hold
// separators, quotes doubled and line breaks), any of CR LF, LF or CR as line end, UTF-8 with or
// without a byte-order mark, UTF-16 with one, or GBK/GB18030; comma, semicolon or tab as
// separator, whichever the header row uses. The file is streamed: only the row being read is
// held, and no field grows past what a cell keeps.

#include "import/sheet_source.h"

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
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("无法打开文件（%1）").arg(m_file.errorString()));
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
        } else if (!chooseEightBitEncoding()) {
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
                    cell.kind = SheetCell::Kind::Text;
                    cell.text = m_field;
                    fitRow(cell.text);
                }
                cells.push_back(std::move(cell));
            }
            m_field.clear();
            m_state = State::FieldStart;
        };
        auto endRow = [&] {
            endField();
            if (columnsCut)
                countColumnsCut();
            ++m_line;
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
        m_decoder = m_encodingName ? QStringDecoder(m_encodingName) : QStringDecoder(m_encoding);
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
        for (;;) {
            const QByteArray bytes = m_file.read(kChunkBytes);
            if (bytes.isEmpty()) {
                if (m_file.error() != QFileDevice::NoError) {
                    fail(QStringLiteral("读取文件时出错（%1）").arg(m_file.errorString()));
                    return false;
                }
                m_buf.clear();
                m_pos = 0;
                return false;
            }
            m_buf = m_decoder.decode(bytes);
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

    // Without a byte-order mark: UTF-8 when every byte sequence of the file is UTF-8, else the
    // GBK family (GB18030). A text file holds no NUL byte.
    bool chooseEightBitEncoding() {
        QStringDecoder utf8(QStringConverter::Utf8);
        bool isUtf8 = true;
        for (;;) {
            if (cancelled()) {
                fail(cancelledReason());
                return false;
            }
            const QByteArray bytes = m_file.read(kChunkBytes);
            if (bytes.isEmpty()) {
                if (m_file.error() != QFileDevice::NoError) {
                    fail(QStringLiteral("读取文件时出错（%1）").arg(m_file.errorString()));
                    return false;
                }
                break;
            }
            if (std::memchr(bytes.constData(), 0, size_t(bytes.size()))) {
                fail(QStringLiteral("不是表格文件（文件中有二进制数据，不是 XLSX、XLS 或 CSV）"));
                return false;
            }
            if (isUtf8) {
                // The decoding runs only when its result is taken.
                const QString decoded = utf8.decode(bytes);
                isUtf8 = !utf8.hasError();
            }
        }
        if (!isUtf8) {
            if (QStringDecoder("GB18030").isValid())
                m_encodingName = "GB18030";
            else
                m_encoding = QStringConverter::Utf8; // no codec: shown with replacements
        }
        return true;
    }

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

    // The separator the header row uses: the first line that names the customer. Any other
    // line could be a title with commas in it.
    bool sniffSeparator() {
        qsizetype seen = 0;
        QString line;
        bool quoted = false;
        auto decide = [&](const QString& l) {
            int counts[3] = {0, 0, 0};
            static const QChar seps[3] = {u',', u'\t', u';'};
            bool q = false;
            for (QChar c : l) {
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
        while (seen < kSniffChars && refill()) {
            seen += m_buf.size();
            for (QChar c : std::as_const(m_buf)) {
                if (c == u'"')
                    quoted = !quoted;
                if (!quoted && (c == u'\n' || c == u'\r')) {
                    if (line.contains(QStringLiteral("客户姓名"))) {
                        decide(line);
                        return true;
                    }
                    line.clear();
                } else if (line.size() < (1 << 20)) {
                    line += c;
                }
            }
        }
        if (failed())
            return false;
        if (line.contains(QStringLiteral("客户姓名")))
            decide(line);
        return true;
    }

    QFile m_file;
    qint64 m_start = 0;
    QStringConverter::Encoding m_encoding = QStringConverter::Utf8;
    const char* m_encodingName = nullptr;
    QStringDecoder m_decoder;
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
