// The worksheets of an XLSX workbook: the zip read with libzip, the parts with
// QXmlStreamReader, the sheet and its shared strings streamed so that neither the packed nor the
// unpacked file is ever held whole.

#include "import/number_format.h"
#include "import/sheet_source.h"

#include "base/failure_reason.h"
#include "base/input_file.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <unistd.h>

namespace qh {

namespace {

using namespace sheet_limits;

QString zipReason(int code) {
    switch (code) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_EOF:
    case ZIP_ER_COMPRESSED_DATA:
        return QStringLiteral("文件已损坏（压缩包不完整或数据有误）");
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return QStringLiteral("文件有密码保护，请先在表格软件中取消密码再导入");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("文件使用了不支持的压缩方式");
    case ZIP_ER_MULTIDISK:
        return QStringLiteral("不支持分卷的压缩包");
    case ZIP_ER_MEMORY:
        return QStringLiteral("内存不足");
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
        return QStringLiteral("读取文件时出错");
    default:
        break;
    }
    // libzip's own texts are English: its code is kept for whoever looks into it.
    return QStringLiteral("无法读取压缩包（错误代码 %1）").arg(code);
}

QString damaged(const QString& what) {
    return QStringLiteral("文件已损坏（%1）").arg(what);
}

// Whether a part that unpacks to this many bytes from packed ones is past what a workbook holds.
bool exceedsUnpackLimits(qint64 unpacked, qint64 packed) {
    return unpacked > kMaxPartBytes ||
           (unpacked > kPackRatioFloor && unpacked > packed * kMaxPackRatio);
}

QString hugePartReason() {
    return QStringLiteral("文件解压后异常巨大（可能是恶意构造的压缩包），已拒绝读取");
}

// One part of the archive, unpacked as it is read. Refuses to unpack past the limits, so a
// small file that unpacks to gigabytes is turned down early.
class ZipPart {
public:
    ZipPart(zip_t* zip, zip_int64_t index) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, zip_uint64_t(index), 0, &st) != 0) {
            m_error = zipReason(zip_error_code_zip(zip_get_error(zip)));
            return;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            m_error = zipReason(ZIP_ER_NOPASSWD);
            return;
        }
        m_packed = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
        m_file = zip_fopen_index(zip, zip_uint64_t(index), 0);
        if (!m_file)
            m_error = zipReason(zip_error_code_zip(zip_get_error(zip)));
    }
    ~ZipPart() {
        if (m_file)
            zip_fclose(m_file);
    }
    ZipPart(const ZipPart&) = delete;
    ZipPart& operator=(const ZipPart&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Up to max bytes; 0 at the end, -1 on a failure (error() says why).
    qint64 read(char* into, qint64 max) {
        if (!m_file || !m_error.isEmpty())
            return -1;
        const zip_int64_t n = zip_fread(m_file, into, zip_uint64_t(max));
        if (n < 0) {
            m_error = zipReason(zip_error_code_zip(zip_file_get_error(m_file)));
            return -1;
        }
        m_unpacked += n;
        if (exceedsUnpackLimits(m_unpacked, m_packed)) {
            m_error = hugePartReason();
            return -1;
        }
        return n;
    }

private:
    zip_file_t* m_file = nullptr;
    qint64 m_packed = 0;
    qint64 m_unpacked = 0;
    QString m_error;
};

// Cuts text runs between two tags that are longer than kMaxXmlTextRunBytes before the XML
// reader sees them: the reader buffers a run whole, and a single cell of 100 MB must not cost
// hundreds of megabytes. Markup itself is never longer than that in a real workbook; a tag that
// is, is refused.
class TextRunLimiter {
public:
    // Filters bytes in place; false when a tag is too long.
    bool filter(QByteArray& chunk) {
        char* out = chunk.data();
        const char* in = chunk.constData();
        const char* end = in + chunk.size();
        char* start = out;
        for (; in < end; ++in) {
            const char c = *in;
            if (c == '<') {
                m_inTag = true;
                m_run = 0;
                m_skipping = m_cutDue = m_inEntity = false;
                *out++ = c;
                continue;
            }
            if (c == '>' && m_inTag) {
                m_inTag = false;
                m_run = 0;
                *out++ = c;
                continue;
            }
            if (m_skipping)
                continue;
            if (++m_run > kMaxXmlTextRunBytes) {
                if (m_inTag)
                    return false;
                m_cutDue = true;
            }
            // The cut falls between two characters and outside an entity, so what is kept
            // stays UTF-8 and well-formed.
            if (m_cutDue && !m_inEntity && (quint8(c) & 0xC0) != 0x80) {
                m_skipping = true;
                continue;
            }
            if (c == '&')
                m_inEntity = true;
            else if (c == ';')
                m_inEntity = false;
            *out++ = c;
        }
        chunk.truncate(out - start);
        return true;
    }

private:
    bool m_inTag = false;
    bool m_skipping = false;
    bool m_cutDue = false;
    bool m_inEntity = false;
    qsizetype m_run = 0;
};

// A streamed XML part: the reader is fed chunk by chunk as it asks for more.
class XmlPartReader {
public:
    XmlPartReader(zip_t* zip, zip_int64_t index, const std::atomic<bool>* cancel)
        : m_part(zip, index), m_cancel(cancel) {}

    bool ok() const { return m_error.isEmpty() && m_part.ok(); }
    QString error() const { return m_part.ok() ? m_error : m_part.error(); }
    // The next token, feeding the reader as it runs dry. NoToken at the end or on an error.
    QXmlStreamReader::TokenType next() {
        for (;;) {
            if (!ok())
                return QXmlStreamReader::NoToken;
            const QXmlStreamReader::TokenType t = m_xml.readNext();
            if (t == QXmlStreamReader::StartElement) {
                ++m_depth;
            } else if (t == QXmlStreamReader::EndElement && --m_depth == 0) {
                m_rootClosed = true;
            }
            if (t != QXmlStreamReader::Invalid)
                return t;
            // Fed piece by piece, the reader cannot know the data has ended: after the root
            // element it waits for more. Past the root's end that is the end of the part.
            if (m_atEnd && m_rootClosed &&
                m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return QXmlStreamReader::NoToken;
            if (m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || m_atEnd) {
                if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                    m_error = damaged(QStringLiteral("工作表不完整"));
                else
                    m_error = damaged(describeXmlError(m_xml.error(), m_xml.lineNumber()));
                return QXmlStreamReader::NoToken;
            }
            if (!feed())
                return QXmlStreamReader::NoToken;
        }
    }
    QXmlStreamReader& xml() { return m_xml; }

private:
    bool feed() {
        if (m_cancel && m_cancel->load()) {
            m_error = cancelledReason();
            return false;
        }
        QByteArray chunk(1 << 16, Qt::Uninitialized);
        const qint64 n = m_part.read(chunk.data(), chunk.size());
        if (n < 0)
            return false;
        if (n == 0) {
            m_atEnd = true;
            return true;
        }
        chunk.truncate(n);
        if (!m_limiter.filter(chunk)) {
            m_error = damaged(QStringLiteral("XML 标记过长"));
            return false;
        }
        m_xml.addData(chunk);
        return true;
    }

    ZipPart m_part;
    const std::atomic<bool>* m_cancel;
    QXmlStreamReader m_xml;
    TextRunLimiter m_limiter;
    QString m_error;
    bool m_atEnd = false;
    int m_depth = 0;
    bool m_rootClosed = false;
};

// _xHHHH_ stands for the character HHHH (how a workbook keeps control characters such as a
// carriage return); _x005F_ escapes the underscore of a literal "_x....". Anything else stays.
QString decodeEscapes(const QString& text) {
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == u'_' && i + 6 < n && text[i + 1] == u'x' && text[i + 6] == u'_') {
            bool ok = false;
            const uint code = QStringView(text).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The column of a cell reference such as "AB12", 0-based; -1 when it has none.
int columnOfReference(QStringView ref) {
    qint64 col = 0;
    qsizetype i = 0;
    for (; i < ref.size(); ++i) {
        const char16_t c = ref[i].unicode();
        if (c >= u'A' && c <= u'Z')
            col = col * 26 + (c - u'A' + 1);
        else if (c >= u'a' && c <= u'z')
            col = col * 26 + (c - u'a' + 1);
        else
            break;
        if (col > kMaxColumns + 1)
            col = kMaxColumns + 1; // far right; only the order matters from here
    }
    return i == 0 ? -1 : int(col - 1);
}

// Shared strings, kept as one text and the ends of its items.
class SharedStrings {
public:
    void append(const QString& s) {
        m_text += s;
        m_ends.push_back(m_text.size());
    }
    qsizetype size() const { return qsizetype(m_ends.size()); }
    qsizetype chars() const { return m_text.size(); }
    QString at(qsizetype i) const {
        if (i < 0 || i >= size())
            return {};
        const qsizetype begin = i == 0 ? 0 : m_ends[size_t(i - 1)];
        return m_text.mid(begin, m_ends[size_t(i)] - begin);
    }

private:
    QString m_text;
    std::vector<qsizetype> m_ends;
};

QString resolvePartPath(const QString& base, const QString& target) {
    QString path = target.startsWith(u'/') ? target.mid(1) : base + target;
    QStringList parts;
    for (const QString& p : path.split(u'/', Qt::SkipEmptyParts)) {
        if (p == QLatin1String(".."))
            parts.isEmpty() ? void() : parts.removeLast();
        else if (p != QLatin1String("."))
            parts.append(p);
    }
    return parts.join(u'/');
}

class XlsxSource : public SheetSource {
public:
    explicit XlsxSource(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    ~XlsxSource() override {
        m_sheet.reset();
        if (m_zip)
            zip_discard(m_zip);
    }

    bool open(const QString& path) {
        QString why;
        const int fd = openRegularFileDescriptor(path, &why);
        if (fd < 0) {
            fail(why);
            return false;
        }
        int code = 0;
        // libzip owns the descriptor once it has opened the archive.
        m_zip = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (!m_zip) {
            ::close(fd);
            fail(zipReason(code));
            return false;
        }
        if (!checkDeclaredSizes())
            return false;
        QString workbook = QStringLiteral("xl/workbook.xml");
        QHash<QString, QString> rootRels = relations(QStringLiteral("_rels/.rels"), {});
        for (auto it = rootRels.cbegin(); it != rootRels.cend(); ++it) {
            if (it.key().endsWith(QLatin1String("/officeDocument")))
                workbook = it.value();
        }
        if (failed())
            return false;
        if (locate(workbook) < 0) {
            fail(QStringLiteral("压缩包里没有工作簿，不是 XLSX 表格文件"));
            return false;
        }
        const qsizetype slash = workbook.lastIndexOf(u'/');
        const QString folder = workbook.left(slash + 1);
        const QString relsPath =
            folder + QStringLiteral("_rels/") + workbook.mid(slash + 1) + QStringLiteral(".rels");

        if (!readWorkbook(workbook))
            return false;
        QHash<QString, QString> byId;
        QString sharedPath = folder + QStringLiteral("sharedStrings.xml");
        QString stylesPath = folder + QStringLiteral("styles.xml");
        const QHash<QString, QString> rels = relations(relsPath, folder, &byId);
        if (failed())
            return false;
        for (auto it = rels.cbegin(); it != rels.cend(); ++it) {
            if (it.key().endsWith(QLatin1String("/sharedStrings")))
                sharedPath = it.value();
            else if (it.key().endsWith(QLatin1String("/styles")))
                stylesPath = it.value();
        }
        for (Sheet& sheet : m_sheets)
            sheet.part = byId.value(sheet.relation);
        // A workbook without relations for its sheets keeps its first one at the usual place.
        if (m_sheets.front().part.isEmpty())
            m_sheets.front().part = folder + QStringLiteral("worksheets/sheet1.xml");
        if (locate(m_sheets.front().part) < 0) {
            fail(damaged(QStringLiteral("找不到第一个工作表")));
            return false;
        }
        if (!readStyles(stylesPath) || !readSharedStrings(sharedPath))
            return false;
        return openSheet(0);
    }

    bool nextSheet() override {
        if (failed())
            return false;
        // Sheets whose part is missing are passed over: there is nothing in them to read.
        for (size_t next = m_current + 1; next < m_sheets.size(); ++next) {
            if (!m_sheets[next].part.isEmpty() && locate(m_sheets[next].part) >= 0)
                return openSheet(next);
        }
        return false;
    }

    bool nextRow(SheetRow& cells) override {
        cells.clear();
        if (failed() || m_done)
            return false;
        bool inRow = false, columnsCut = false;
        // The cell being read.
        int column = -1, lastColumn = -1;
        QString type, value, inlineText;
        int style = -1;
        bool inValue = false, inInline = false, inInlineText = false, formula = false;
        int phonetic = 0;
        for (;;) {
            const QXmlStreamReader::TokenType t = m_sheet->next();
            if (t == QXmlStreamReader::NoToken) {
                if (!m_sheet->ok())
                    fail(m_sheet->error());
                else
                    m_done = true;
                return inRow && !failed();
            }
            QXmlStreamReader& x = m_sheet->xml();
            if (t == QXmlStreamReader::StartElement) {
                const QStringView name = x.name();
                if (name == QLatin1String("row")) {
                    inRow = true;
                    lastColumn = -1;
                    beginRow();
                    // Rows the file leaves out (empty ones) still count in the numbering.
                    bool numbered = false;
                    const qint64 r = x.attributes().value(QLatin1String("r")).toLongLong(&numbered);
                    m_rowNumber = numbered && r > m_rowNumber ? r : m_rowNumber + 1;
                } else if (inRow && name == QLatin1String("c")) {
                    const QXmlStreamAttributes a = x.attributes();
                    const int ref = columnOfReference(a.value(QLatin1String("r")));
                    column = ref >= 0 ? ref : lastColumn + 1;
                    lastColumn = column;
                    type = a.value(QLatin1String("t")).toString();
                    bool ok = false;
                    style = a.value(QLatin1String("s")).toInt(&ok);
                    if (!ok)
                        style = -1;
                    // Emptied, not freed: the next cell's text reuses the room.
                    value.resize(0);
                    inlineText.resize(0);
                    formula = false;
                } else if (name == QLatin1String("f")) {
                    formula = true;
                } else if (name == QLatin1String("v")) {
                    inValue = true;
                } else if (name == QLatin1String("is")) {
                    inInline = true;
                } else if (name == QLatin1String("rPh")) {
                    ++phonetic;
                } else if (inInline && name == QLatin1String("t")) {
                    inInlineText = true;
                }
            } else if (t == QXmlStreamReader::Characters) {
                if (inValue)
                    appendLimited(value, x.text());
                else if (inInlineText && phonetic == 0)
                    appendLimited(inlineText, x.text());
            } else if (t == QXmlStreamReader::EndElement) {
                const QStringView name = x.name();
                if (name == QLatin1String("v")) {
                    inValue = false;
                } else if (name == QLatin1String("is")) {
                    inInline = false;
                } else if (name == QLatin1String("rPh")) {
                    --phonetic;
                } else if (name == QLatin1String("t")) {
                    inInlineText = false;
                } else if (name == QLatin1String("c") && inRow) {
                    if (column >= kMaxColumns) {
                        columnsCut = true;
                        continue;
                    }
                    SheetCell cell = makeCell(type, value, inlineText, style);
                    // A formula's text result may be empty; any other result has a value.
                    if (formula && value.isEmpty() && type != QLatin1String("str") &&
                        type != QLatin1String("inlineStr"))
                        cell.kind = SheetCell::Kind::NoResult;
                    if (cell.kind == SheetCell::Kind::Text)
                        fitRow(cell.text);
                    // Only the cells present are kept: the cost of a row follows them, not
                    // how far right the last one is.
                    if (cell.kind != SheetCell::Kind::Empty)
                        cells[size_t(column)] = std::move(cell);
                } else if (name == QLatin1String("row")) {
                    if (columnsCut)
                        countColumnsCut();
                    return true;
                } else if (name == QLatin1String("sheetData")) {
                    m_done = true;
                    return inRow;
                }
            }
        }
    }

private:
    // A worksheet of the workbook: its name, its relation and the part that relation names.
    struct Sheet {
        QString name;
        QString relation;
        QString part;
    };

    bool openSheet(size_t index) {
        const zip_int64_t part = locate(m_sheets[index].part);
        if (part < 0) {
            fail(damaged(QStringLiteral("找不到工作表“%1”").arg(m_sheets[index].name)));
            return false;
        }
        m_current = index;
        m_sheetName = m_sheets[index].name;
        m_rowNumber = 0;
        m_done = false;
        m_sheet = std::make_unique<XmlPartReader>(m_zip, part, m_cancel);
        return true;
    }

    // What the archive's directory says each part unpacks to, against the limits a part is held
    // to while it is read: a part that claims too much is refused before anything is unpacked
    // (its reading would otherwise go on for minutes before the limit is reached).
    bool checkDeclaredSizes() {
        const zip_int64_t entries = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < entries; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0)
                continue; // told when the part is read, if it is
            if (!(st.valid & ZIP_STAT_SIZE))
                continue;
            const qint64 packed = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
            if (exceedsUnpackLimits(qint64(std::min<zip_uint64_t>(st.size, quint64(1) << 62)),
                                    packed)) {
                fail(hugePartReason());
                return false;
            }
        }
        return true;
    }

    zip_int64_t locate(const QString& name) {
        return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    }

    // A small part read whole; empty with no failure when the archive has no such part.
    bool readSmallPart(const QString& name, QByteArray* bytes, bool required) {
        bytes->clear();
        const zip_int64_t index = locate(name);
        if (index < 0) {
            if (required)
                fail(damaged(QStringLiteral("缺少 %1").arg(name)));
            return !required;
        }
        ZipPart part(m_zip, index);
        if (!part.ok()) {
            fail(part.error());
            return false;
        }
        QByteArray chunk(1 << 16, Qt::Uninitialized);
        for (;;) {
            const qint64 n = part.read(chunk.data(), chunk.size());
            if (n < 0) {
                fail(part.error());
                return false;
            }
            if (n == 0)
                return true;
            bytes->append(chunk.constData(), n);
            if (bytes->size() > kMaxSmallPartBytes) {
                fail(damaged(QStringLiteral("%1 过大").arg(name)));
                return false;
            }
        }
    }

    bool xmlFailed(QXmlStreamReader& x, const QString& part) {
        if (!x.hasError())
            return false;
        fail(damaged(
            QStringLiteral("%1：%2").arg(part, describeXmlError(x.error(), x.lineNumber()))));
        return true;
    }

    // Relation type -> resolved target, and id -> target when byId is given.
    QHash<QString, QString> relations(const QString& name, const QString& base,
                                      QHash<QString, QString>* byId = nullptr) {
        QHash<QString, QString> out;
        QByteArray bytes;
        if (!readSmallPart(name, &bytes, false) || bytes.isEmpty())
            return out;
        QXmlStreamReader x(bytes);
        while (!x.atEnd()) {
            if (x.readNext() == QXmlStreamReader::StartElement &&
                x.name() == QLatin1String("Relationship")) {
                const QXmlStreamAttributes a = x.attributes();
                const QString target =
                    resolvePartPath(base, a.value(QLatin1String("Target")).toString());
                const QString type = a.value(QLatin1String("Type")).toString();
                if (!out.contains(type))
                    out.insert(type, target);
                if (byId)
                    byId->insert(a.value(QLatin1String("Id")).toString(), target);
            }
        }
        xmlFailed(x, name);
        return out;
    }

    // The date system and the sheets: the visible ones in the workbook's order, then the hidden.
    bool readWorkbook(const QString& name) {
        QByteArray bytes;
        if (!readSmallPart(name, &bytes, true))
            return false;
        QXmlStreamReader x(bytes);
        std::vector<Sheet> hidden;
        while (!x.atEnd()) {
            if (x.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes a = x.attributes();
            if (x.name() == QLatin1String("workbookPr")) {
                const QStringView v = a.value(QLatin1String("date1904"));
                m_date1904 = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (x.name() == QLatin1String("sheet")) {
                Sheet sheet;
                sheet.name = a.value(QLatin1String("name")).toString();
                for (const QXmlStreamAttribute& attr : a) {
                    if (attr.name() == QLatin1String("id"))
                        sheet.relation = attr.value().toString();
                }
                const QStringView state = a.value(QLatin1String("state"));
                if (state == QLatin1String("hidden") || state == QLatin1String("veryHidden"))
                    hidden.push_back(std::move(sheet));
                else
                    m_sheets.push_back(std::move(sheet));
            }
        }
        if (xmlFailed(x, name))
            return false;
        std::move(hidden.begin(), hidden.end(), std::back_inserter(m_sheets));
        if (m_sheets.empty()) {
            fail(QStringLiteral("工作簿里没有工作表"));
            return false;
        }
        return true;
    }

    bool readStyles(const QString& name) {
        QByteArray bytes;
        if (!readSmallPart(name, &bytes, false))
            return false;
        if (bytes.isEmpty())
            return true;
        QXmlStreamReader x(bytes);
        bool inCellXfs = false;
        std::vector<int> formats;
        while (!x.atEnd()) {
            const QXmlStreamReader::TokenType t = x.readNext();
            if (t == QXmlStreamReader::StartElement) {
                const QXmlStreamAttributes a = x.attributes();
                if (x.name() == QLatin1String("numFmt")) {
                    m_formats.define(a.value(QLatin1String("numFmtId")).toInt(),
                                     a.value(QLatin1String("formatCode")).toString());
                } else if (x.name() == QLatin1String("cellXfs")) {
                    inCellXfs = true;
                } else if (inCellXfs && x.name() == QLatin1String("xf")) {
                    formats.push_back(a.value(QLatin1String("numFmtId")).toInt());
                }
            } else if (t == QXmlStreamReader::EndElement && x.name() == QLatin1String("cellXfs")) {
                inCellXfs = false;
            }
        }
        if (xmlFailed(x, name))
            return false;
        m_styleFormats.reserve(formats.size());
        for (int id : formats)
            m_styleFormats.push_back(m_formats.format(id));
        return true;
    }

    bool readSharedStrings(const QString& name) {
        const zip_int64_t index = locate(name);
        if (index < 0)
            return true;
        XmlPartReader part(m_zip, index, m_cancel);
        QString item;
        bool inItem = false, inText = false;
        int phonetic = 0;
        for (;;) {
            const QXmlStreamReader::TokenType t = part.next();
            if (t == QXmlStreamReader::NoToken)
                break;
            QXmlStreamReader& x = part.xml();
            if (t == QXmlStreamReader::StartElement) {
                if (x.name() == QLatin1String("si")) {
                    inItem = true;
                    item.resize(0);
                } else if (x.name() == QLatin1String("rPh")) {
                    ++phonetic;
                } else if (inItem && x.name() == QLatin1String("t")) {
                    inText = true;
                }
            } else if (t == QXmlStreamReader::Characters) {
                if (inText && phonetic == 0)
                    appendLimited(item, x.text());
            } else if (t == QXmlStreamReader::EndElement) {
                if (x.name() == QLatin1String("t")) {
                    inText = false;
                } else if (x.name() == QLatin1String("rPh")) {
                    --phonetic;
                } else if (x.name() == QLatin1String("si")) {
                    inItem = false;
                    m_shared.append(finishText(item));
                    if (m_shared.chars() > kMaxSharedChars) {
                        fail(QStringLiteral("工作簿的共享文字表过大（超过 %1 个字符），无法导入")
                                 .arg(kMaxSharedChars));
                        return false;
                    }
                }
            }
        }
        if (!part.ok()) {
            fail(part.error());
            return false;
        }
        return true;
    }

    // Texts grow to one character past the cell's limit, so a cut is seen and counted.
    static void appendLimited(QString& to, QStringView text) {
        const qsizetype room = kMaxCellChars + 1 - to.size();
        if (room > 0)
            to += text.left(room);
    }

    QString finishText(const QString& raw) {
        QString text = decodeEscapes(raw);
        limitText(text);
        return text;
    }

    SheetCell makeCell(const QString& type, const QString& value, const QString& inlineText,
                       int style) {
        SheetCell cell;
        if (type == QLatin1String("inlineStr")) {
            cell.text = finishText(inlineText);
            cell.kind = cell.text.isEmpty() ? SheetCell::Kind::Empty : SheetCell::Kind::Text;
            return cell;
        }
        if (value.isEmpty())
            return cell;
        if (type == QLatin1String("s")) {
            bool ok = false;
            const qlonglong i = value.trimmed().toLongLong(&ok);
            cell.text = ok ? m_shared.at(qsizetype(i)) : QString();
            cell.kind = cell.text.isEmpty() ? SheetCell::Kind::Empty : SheetCell::Kind::Text;
        } else if (type == QLatin1String("str") || type == QLatin1String("e")) {
            cell.text = finishText(value);
            cell.kind = SheetCell::Kind::Text;
        } else if (type == QLatin1String("b")) {
            cell.kind = SheetCell::Kind::Bool;
            cell.number = value.trimmed() == QLatin1String("1") ? 1 : 0;
        } else if (type == QLatin1String("d")) {
            // An ISO 8601 date and time.
            QString iso = value.trimmed();
            iso.replace(u'T', u' ');
            if (iso.endsWith(QLatin1String(" 00:00:00")))
                iso.chop(9);
            cell.kind = SheetCell::Kind::Date;
            cell.text = iso;
        } else {
            bool ok = false;
            const double v = value.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(v)) {
                cell.kind = SheetCell::Kind::Text;
                cell.text = finishText(value);
                return cell;
            }
            cell.number = v;
            cell.kind = SheetCell::Kind::Number;
            if (style >= 0 && size_t(style) < m_styleFormats.size())
                cell.format = m_styleFormats[size_t(style)];
            if (cell.format && cell.format->isDate()) {
                const QString date = cell.format->dateText(v, m_date1904);
                if (!date.isEmpty()) {
                    cell.kind = SheetCell::Kind::Date;
                    cell.text = date;
                }
            }
        }
        return cell;
    }

    zip_t* m_zip = nullptr;
    NumberFormats m_formats;
    std::vector<const NumberFormat*> m_styleFormats; // by style number; null for General
    SharedStrings m_shared;
    std::unique_ptr<XmlPartReader> m_sheet;
    std::vector<Sheet> m_sheets;
    size_t m_current = 0;
    bool m_done = false;
};

} // namespace

std::unique_ptr<SheetSource> openXlsxSource(const QString& path, QString* error,
                                            const std::atomic<bool>* cancel) {
    auto source = std::make_unique<XlsxSource>(cancel);
    if (!source->open(path)) {
        *error = source->error();
        return nullptr;
    }
    return source;
}

} // namespace qh
