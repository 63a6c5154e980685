#include "export/xlsx_sheet.h"

#include "base/customer_fields.h"
#include "base/gbk.h"
#include "base/number_text.h"
#include "export/xls_writer.h"

#include <QDate>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace qh {

namespace {

// About this many bytes of XML to a piece: big enough that a piece's own start-up costs do not
// count, small enough that several threads have pieces to work on and little is held in memory.
constexpr qsizetype kPieceBytes = 1 << 20;
// What a cell adds to its text, at most (tags, reference, a number written out).
constexpr qsizetype kCellOverhead = 96;
// What a text can grow to at most: a control character becomes _xHHHH_.
constexpr qsizetype kEscapeGrowth = 7;
constexpr qsizetype kRowOverhead = 32;

// A growing buffer written through a raw pointer: room() makes sure of the space first.
class Out {
public:
    explicit Out(QByteArray& bytes) : m_bytes(bytes), m_used(bytes.size()) {}
    ~Out() { m_bytes.truncate(m_used); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    char* room(qsizetype size) {
        if (m_bytes.size() - m_used < size)
            m_bytes.resize(std::max(m_bytes.size() + m_bytes.size() / 2, m_used + size + 4096));
        return m_bytes.data() + m_used;
    }
    void done(char* end) { m_used = end - m_bytes.constData(); }
    qsizetype used() const { return m_used; }
    void rollBack(qsizetype to) { m_used = to; }
    void append(std::string_view text) {
        char* at = room(qsizetype(text.size()));
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        done(at + text.size());
    }

private:
    QByteArray& m_bytes;
    qsizetype m_used;
};

inline char* put(char* at, std::string_view text) {
    if (!text.empty())
        std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

inline char* put(char* at, QByteArrayView text) {
    if (!text.isEmpty())
        std::memcpy(at, text.data(), size_t(text.size()));
    return at + text.size();
}

enum class CellKind : unsigned char { Number, Date, Text };

// List columns whose texts become numbers (the running number, deductions, amounts) and dates.
CellKind kindOfListColumn(int listColumn) {
    const int f = fieldOfListColumn(listColumn);
    const FieldKind kind = f >= 0 && f < field::kCount ? fieldKind(f) : FieldKind::Text;
    if (kind == FieldKind::Id || kind == FieldKind::Number)
        return CellKind::Number;
    return kind == FieldKind::Date ? CellKind::Date : CellKind::Text;
}

// The whole text as a finite number, as the list writes them ("12", "1.5", "1e+15").
bool parseNumber(QByteArrayView text, double* value) {
    if (text.isEmpty())
        return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc() && stop == end && std::isfinite(*value);
}

// The number as a spreadsheet keeps it, to 15 significant digits (0.1 + 0.2 is 0.3), and as
// readers take it back: whole numbers of up to 16 digits in plain digits (which readers return
// as integers), others in the shortest form that reads back as the same double, with a capital
// exponent as spreadsheets write it.
char* putNumber(char* at, double value) {
    value = spreadsheetDigits(value);
    char* end = nullptr;
    if (value == std::trunc(value) && std::fabs(value) < 1e16) {
        end = std::to_chars(at, at + 32, value, std::chars_format::fixed).ptr;
    } else {
        end = std::to_chars(at, at + 32, value).ptr;
        for (char* p = at; p < end; ++p) {
            if (*p == 'e')
                *p = 'E';
        }
    }
    return end;
}

// A trade date as stored ("2024-03-07"; a one-digit month or day is taken too) that a spreadsheet
// can hold, as its day number: day 1 is 1900-01-01, and spreadsheets count a 29 February 1900
// that never was.
bool parseDate(QByteArrayView text, qint64* serial) {
    int parts[3] = {0, 0, 0};
    qsizetype i = 0;
    for (int k = 0; k < 3; ++k) {
        const qsizetype start = i;
        while (i < text.size() && i - start < 4 && text[i] >= '0' && text[i] <= '9')
            parts[k] = parts[k] * 10 + (text[i++] - '0');
        const qsizetype digits = i - start;
        if (k == 0 ? digits != 4 : (digits < 1 || digits > 2))
            return false;
        if (k < 2) {
            if (i >= text.size() || text[i] != '-')
                return false;
            ++i;
        }
    }
    const QDate date(parts[0], parts[1], parts[2]);
    if (i != text.size() || parts[0] < 1900 || !date.isValid())
        return false;
    static const qint64 dayZero = QDate(1899, 12, 30).toJulianDay();
    *serial = date.toJulianDay() - dayZero;
    if (date < QDate(1900, 3, 1))
        --*serial;
    return true;
}

// ASCII bytes a text cannot be copied with: XML's markup characters, control characters (tab
// and line feed aside), and the underscore that may start an _xHHHH_ pattern.
constexpr std::array<bool, 128> kAsciiSpecial = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 0x20; ++c)
        t[size_t(c)] = c != '\t' && c != '\n';
    t['&'] = t['<'] = t['>'] = t['_'] = true;
    return t;
}();

// True when the text goes into the XML byte for byte: well-formed UTF-8 with none of the
// characters above, no byte-order mark in front, and no U+FFFE or U+FFFF (which XML does not
// allow).
bool copiesAsIs(QByteArrayView text) {
    const auto* p = reinterpret_cast<const quint8*>(text.data());
    const quint8* const end = p + text.size();
    if (text.startsWith("\xEF\xBB\xBF"))
        return false;
    while (p < end) {
        const quint8 b = *p;
        if (b < 0x80) {
            if (kAsciiSpecial[b])
                return false;
            ++p;
        } else if (b < 0xC2) {
            return false;
        } else if (b < 0xE0) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80)
                return false;
            p += 2;
        } else if (b < 0xF0) {
            if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
                return false;
            if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0) ||
                (b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE))
                return false;
            p += 3;
        } else {
            if (b > 0xF4 || end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 ||
                (p[3] & 0xC0) != 0x80)
                return false;
            if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F))
                return false;
            p += 4;
        }
    }
    return true;
}

// The text as the list shows it, in the form every reader returns alike: malformed stored bytes
// as the replacement characters the list displays, a leading byte-order mark dropped as the list
// drops it, NUL bytes dropped (readers end a text there). A carriage return stays: it is written
// as _x000D_, as spreadsheets write it, and a line break CR LF reads back whole.
void shownText(QByteArrayView utf8, std::string& out) {
    if (isWellFormedUtf8(utf8) && !utf8.contains('\0') && !utf8.startsWith("\xEF\xBB\xBF")) {
        out.assign(utf8.data(), size_t(utf8.size()));
    } else {
        QByteArray shown = QString::fromUtf8(utf8).toUtf8();
        shown.replace('\0', QByteArray());
        out.assign(shown.constData(), size_t(shown.size()));
    }
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Readers turn every _xHHHH_ pattern of a text back into its character: a text that holds one
// literally gets its underscore escaped as _x005F_, or it would not read back as written.
void escapeLiteralEscapes(std::string& text) {
    if (text.find("_x") == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && isHex(text[i + 2]) &&
            isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) && text[i + 6] == '_')
            out += "_x005F";
        out += text[i];
    }
    text.swap(out);
}

qsizetype codePoints(std::string_view utf8) {
    qsizetype n = 0;
    for (const char c : utf8)
        n += (quint8(c) & 0xC0) != 0x80;
    return n;
}

char* putEscapeCode(char* at, unsigned code) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    *at++ = '_';
    *at++ = 'x';
    for (int shift = 12; shift >= 0; shift -= 4)
        *at++ = kHex[(code >> shift) & 0xF];
    *at++ = '_';
    return at;
}

// Element text: markup characters as entities; the characters XML cannot hold (controls other
// than tab and line feed, U+FFFE, U+FFFF) in the workbook's own _xHHHH_ form.
char* putEscaped(char* at, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const quint8 b = quint8(*p);
        if (b == '&') {
            at = put(at, std::string_view("&amp;"));
        } else if (b == '<') {
            at = put(at, std::string_view("&lt;"));
        } else if (b == '>') {
            at = put(at, std::string_view("&gt;"));
        } else if (b < 0x20 && b != '\t' && b != '\n') {
            at = putEscapeCode(at, b);
        } else if (b == 0xEF && end - p >= 3 && quint8(p[1]) == 0xBF && quint8(p[2]) >= 0xBE) {
            at = putEscapeCode(at, 0xFFFEu + (quint8(p[2]) - 0xBE));
            p += 3;
            continue;
        } else {
            *at++ = char(b);
        }
        ++p;
    }
    return at;
}

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A caption without the sort mark the list puts behind the sorted column.
QByteArray plainCaption(const QString& title) {
    QString t = title;
    if (t.endsWith(QStringLiteral(" ↑")) || t.endsWith(QStringLiteral(" ↓")))
        t.chop(2);
    return t.toUtf8();
}

QByteArray columnName(int column) {
    QByteArray name;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        name.prepend(char('A' + (n - 1) % 26));
    return name;
}

// One row's cells, written into a buffer the row has made room for.
class RowWriter {
public:
    RowWriter(Out& out, const std::vector<QByteArray>& columnNames, std::string& scratch)
        : m_out(out), m_names(columnNames), m_scratch(scratch) {}

    void startRow(int sheetRow) {
        m_rowStart = m_out.used();
        m_cells = 0;
        m_rowText = QByteArrayView(
            m_rowDigits, std::to_chars(m_rowDigits, m_rowDigits + 16, sheetRow).ptr - m_rowDigits);
        char* at = m_out.room(kRowOverhead);
        at = put(at, std::string_view("<row r=\""));
        at = put(at, m_rowText);
        at = put(at, std::string_view("\">"));
        m_out.done(at);
        m_sheetRow = sheetRow;
    }

    // A row without a cell is left out, as spreadsheets leave it out.
    void endRow() {
        if (m_cells == 0) {
            m_out.rollBack(m_rowStart);
            return;
        }
        m_out.append("</row>");
    }

    void number(int column, double value) {
        char* at = cellStart(column, kCellOverhead);
        at = put(at, std::string_view("\"><v>"));
        at = putNumber(at, value);
        m_out.done(put(at, std::string_view("</v></c>")));
    }

    void date(int column, qint64 serial) {
        char* at = cellStart(column, kCellOverhead);
        at = put(at, std::string_view("\" s=\"2\"><v>"));
        at = std::to_chars(at, at + 24, serial).ptr;
        m_out.done(put(at, std::string_view("</v></c>")));
    }

    // False (with why) when the text is longer than a cell holds.
    bool text(int column, QByteArrayView utf8, int style, QString* why) {
        if (utf8.isEmpty())
            return true;
        std::string_view shown(utf8.data(), size_t(utf8.size()));
        const bool asIs = copiesAsIs(utf8);
        if (!asIs) {
            shownText(utf8, m_scratch);
            if (m_scratch.empty())
                return true;
            shown = m_scratch;
        }
        if (qsizetype(shown.size()) > kXlsxMaxCellCharacters) {
            const qsizetype length = codePoints(shown);
            if (length > kXlsxMaxCellCharacters) {
                *why = QStringLiteral("第 %1 行第 %2 列：文字有 %3 个字符，超过了 XLSX 格式单元格"
                                      "最多 %4 个字符的上限，无法写成 XLSX 文件。请改用 CSV "
                                      "格式导出。")
                           .arg(m_sheetRow)
                           .arg(column + 1)
                           .arg(length)
                           .arg(kXlsxMaxCellCharacters);
                return false;
            }
        }
        if (!asIs) {
            escapeLiteralEscapes(m_scratch);
            shown = m_scratch;
        }
        char* at = cellStart(column, kCellOverhead + kEscapeGrowth * qsizetype(shown.size()));
        if (style == XlsxSheetXml::kHeaderStyle)
            at = put(at, std::string_view("\" s=\"1"));
        at = put(at, std::string_view("\" t=\"inlineStr\"><is><t"));
        if (isXmlSpace(shown.front()) || isXmlSpace(shown.back()))
            at = put(at, std::string_view(" xml:space=\"preserve\""));
        *at++ = '>';
        at = asIs ? put(at, shown) : putEscaped(at, shown);
        m_out.done(put(at, std::string_view("</t></is></c>")));
        return true;
    }

private:
    char* cellStart(int column, qsizetype room) {
        ++m_cells;
        char* at = m_out.room(room + m_names[size_t(column)].size() + m_rowText.size());
        at = put(at, std::string_view("<c r=\""));
        at = put(at, m_names[size_t(column)]);
        return put(at, m_rowText);
    }

    Out& m_out;
    const std::vector<QByteArray>& m_names;
    std::string& m_scratch;
    char m_rowDigits[16] = {};
    QByteArrayView m_rowText;
    qsizetype m_rowStart = 0;
    int m_cells = 0;
    int m_sheetRow = 0;
};

QByteArray cellRange(int columns, qint64 rows, const std::vector<QByteArray>& names) {
    if (columns == 0)
        return "A1";
    return "A1:" + names[size_t(columns - 1)] + QByteArray::number(rows);
}

// Spreadsheets keep a column's width in characters of 7 pixels, in 256ths.
QByteArray widthText(int pixels) {
    const double width = std::floor(double(std::max(0, pixels)) * 256.0 / 7.0) / 256.0;
    char digits[32];
    return QByteArray(digits, std::to_chars(digits, digits + sizeof digits, width).ptr - digits);
}

} // namespace

QByteArray xlsxColumnName(int column) {
    return columnName(column);
}

QByteArray xlsxColumnWidth(int pixels) {
    return widthText(pixels);
}

void appendXlsxNumberValue(QByteArray& bytes, double value) {
    Out out(bytes);
    char* at = out.room(48);
    at = put(at, std::string_view("<v>"));
    at = putNumber(at, value);
    out.done(put(at, std::string_view("</v>")));
}

bool appendXlsxInlineText(QByteArray& bytes, QByteArrayView utf8, QString* why) {
    std::string shown;
    shownText(utf8, shown);
    if (codePoints(shown) > kXlsxMaxCellCharacters) {
        *why = QStringLiteral("文字有 %1 个字符，超过了 XLSX 格式单元格最多 %2 个字符的上限")
                   .arg(codePoints(shown))
                   .arg(kXlsxMaxCellCharacters);
        return false;
    }
    escapeLiteralEscapes(shown);
    Out out(bytes);
    char* at = out.room(qsizetype(64 + kEscapeGrowth * shown.size()));
    at = put(at, std::string_view("<is><t"));
    if (!shown.empty() && (isXmlSpace(shown.front()) || isXmlSpace(shown.back())))
        at = put(at, std::string_view(" xml:space=\"preserve\""));
    *at++ = '>';
    at = putEscaped(at, shown);
    out.done(put(at, std::string_view("</t></is>")));
    return true;
}

XlsxSheetXml::XlsxSheetXml(const std::function<QString(int)>& titles, int columns, qint64 rows)
    : m_rowCount(std::max<qint64>(0, rows)), m_columns(std::max(0, columns)) {
    for (int c = 0; c < m_columns; ++c) {
        m_columnNames.push_back(columnName(c));
        m_captions.push_back(plainCaption(titles(c + 1)));
    }
}

QByteArray XlsxSheetXml::range() const {
    return cellRange(m_columns, rowCount() + 1, m_columnNames);
}

bool XlsxSheetXml::Planner::startsPiece(const CustomerListSnapshot& rows, int row) {
    const bool starts = m_rowsInPiece == 0 || m_bytes >= kPieceBytes ||
                        (m_maxRows > 0 && m_rowsInPiece >= m_maxRows);
    if (starts) {
        m_bytes = 0;
        m_rowsInPiece = 0;
    }
    m_bytes += kRowOverhead;
    const auto cells = rows.rowCells(row);
    for (int c = 1; c <= m_columns && c < CustomerListSnapshot::kColumns; ++c) {
        const qsizetype text = cells[size_t(c)].size();
        m_textBytes += quint64(text);
        m_bytes += text + 40;
    }
    ++m_rowsInPiece;
    return starts;
}

quint64 XlsxSheetXml::sizeBound(quint64 textBytes) const {
    qint64 captions = 0;
    for (const QByteArray& c : m_captions)
        captions += c.size();
    const quint64 cells = quint64(rowCount() + 1) * quint64(m_columns);
    return 64 * 1024 + quint64(m_columns) * 128 + quint64(kEscapeGrowth) * quint64(captions) +
           quint64(rowCount() + 1) * quint64(kRowOverhead) + cells * quint64(kCellOverhead) +
           quint64(kEscapeGrowth) * textBytes;
}

void XlsxSheetXml::appendStart(QByteArray& bytes) const {
    Out out(bytes);
    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
               "<dimension ref=\"");
    out.append(range().toStdString());
    out.append("\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
               "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
               "<selection pane=\"bottomLeft\"/></sheetView></sheetViews>"
               "<sheetFormatPr defaultRowHeight=\"15\"/>");
    if (m_columns > 0) {
        out.append("<cols>");
        for (int c = 0; c < m_columns; ++c) {
            const std::string n = std::to_string(c + 1);
            out.append("<col min=\"" + n + "\" max=\"" + n + "\" width=\"" +
                       widthText(CustomerListModel::columnWidth(c + 1)).toStdString() +
                       "\" customWidth=\"1\"/>");
        }
        out.append("</cols>");
    }
    out.append("<sheetData>");
}

void XlsxSheetXml::appendEnd(QByteArray& bytes) const {
    Out out(bytes);
    out.append("</sheetData>");
    if (m_columns > 0)
        out.append("<autoFilter ref=\"" + range().toStdString() + "\"/>");
    out.append("<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
               "header=\"0.3\" footer=\"0.3\"/></worksheet>");
}

WriteResult XlsxSheetXml::appendPiece(const CustomerListSnapshot& rows, int first, int end,
                                      qint64 at, QByteArray& bytes) const {
    if (at == 0)
        appendStart(bytes);
    std::string scratch;
    QString why;
    {
        Out out(bytes);
        RowWriter row(out, m_columnNames, scratch);
        if (at == 0 && m_columns > 0) {
            row.startRow(1);
            for (int c = 0; c < m_columns; ++c) {
                if (!row.text(c, m_captions[size_t(c)], kHeaderStyle, &why))
                    return WriteResult::failure(why);
            }
            row.endRow();
        }
        std::array<CellKind, CustomerListSnapshot::kColumns> kinds{};
        for (int c = 1; c <= m_columns && c < CustomerListSnapshot::kColumns; ++c)
            kinds[size_t(c)] = kindOfListColumn(c);
        for (int r = first; r < end; ++r) {
            row.startRow(int(at + (r - first) + 2));
            // Number cells with every digit a spreadsheet keeps, where the list shows fewer.
            const auto cells = rows.storedRowCells(r);
            for (int c = 1; c <= m_columns; ++c) {
                const QByteArrayView cell =
                    c < CustomerListSnapshot::kColumns ? cells[size_t(c)] : QByteArrayView();
                if (cell.isEmpty())
                    continue;
                const CellKind kind =
                    c < CustomerListSnapshot::kColumns ? kinds[size_t(c)] : CellKind::Text;
                double number = 0;
                qint64 serial = 0;
                if (kind == CellKind::Number && parseNumber(cell, &number))
                    row.number(c - 1, number);
                else if (kind == CellKind::Date && parseDate(cell, &serial))
                    row.date(c - 1, serial);
                else if (!row.text(c - 1, cell, 0, &why))
                    return WriteResult::failure(why);
            }
            row.endRow();
        }
    }
    if (at + (end - first) >= rowCount())
        appendEnd(bytes);
    return WriteResult::success();
}

} // namespace qh
