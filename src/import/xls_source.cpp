// XLS files. A workbook in a compound document (what spreadsheet programs save, BIFF5 or BIFF8)
// is read with FreeXL. FreeXL refuses a sheet of bare BIFF records without that container, which
// is what this program's own export writes (and what older versions wrote without a code page):
// those few record kinds are read here.

#include "import/sheet_source.h"

#include <QFile>
#include <QStringDecoder>

#include <freexl.h>

#include <algorithm>
#include <cstring>

namespace qh {

namespace {

using namespace sheet_limits;

QString freexlReason(int code) {
    switch (code) {
    case FREEXL_FILE_NOT_FOUND:
        return QStringLiteral("无法打开文件");
    case FREEXL_INSUFFICIENT_MEMORY:
        return QStringLiteral("内存不足");
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY:
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
    case FREEXL_ILLEGAL_RK_VALUE:
        return QStringLiteral("文件已损坏（XLS 文件结构有误）");
    case FREEXL_CRAFTED_FILE:
        return QStringLiteral("文件已严重损坏（可能是恶意构造的文件），已拒绝读取");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return QStringLiteral("文件里没有工作簿，不是 XLS 表格文件");
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET:
        return QStringLiteral("文件的文字编码无法识别");
    default:
        break;
    }
    return QStringLiteral("无法读取 XLS 文件（FreeXL 错误 %1）").arg(code);
}

// A password-protected XLSX is a compound document holding the encrypted package.
bool holdsEncryptedPackage(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    static const QByteArray name =
        QByteArray("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
    // The directory sits in the first sectors of such a file; a few megabytes are plenty.
    return f.read(8 << 20).contains(name);
}

class FreeXlSource : public SheetSource {
public:
    explicit FreeXlSource(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    ~FreeXlSource() override {
        if (m_handle)
            freexl_close(m_handle);
    }

    bool open(const QString& path) {
        const int rc = freexl_open(QFile::encodeName(path).constData(), &m_handle);
        if (rc != FREEXL_OK) {
            if (m_handle) {
                freexl_close(m_handle);
                m_handle = nullptr;
            }
            if (rc == FREEXL_BIFF_WORKBOOK_NOT_FOUND && holdsEncryptedPackage(path))
                fail(QStringLiteral("文件有密码保护，请先在表格软件中取消密码再导入"));
            else
                fail(freexlReason(rc));
            return false;
        }
        unsigned int value = 0;
        if (freexl_get_info(m_handle, FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK &&
            value == FREEXL_BIFF_OBFUSCATED) {
            fail(QStringLiteral("文件有密码保护，请先在表格软件中取消密码再导入"));
            return false;
        }
        if (freexl_get_info(m_handle, FREEXL_BIFF_SHEET_COUNT, &value) != FREEXL_OK || value == 0) {
            fail(QStringLiteral("工作簿里没有工作表"));
            return false;
        }
        const int selected = freexl_select_active_worksheet(m_handle, 0);
        unsigned short columns = 0;
        if (selected != FREEXL_OK ||
            freexl_worksheet_dimensions(m_handle, &m_rows, &columns) != FREEXL_OK) {
            fail(freexlReason(selected != FREEXL_OK ? selected : FREEXL_BIFF_UNSELECTED_SHEET));
            return false;
        }
        m_columns = std::min<int>(columns, kMaxColumns);
        if (freexl_get_info(m_handle, FREEXL_BIFF_DATEMODE, &value) == FREEXL_OK)
            m_date1904 = value == FREEXL_BIFF_DATEMODE_1904;
        return true;
    }

    bool nextRow(SheetRow& cells) override {
        cells.clear();
        if (failed() || m_next >= m_rows)
            return false;
        if (cancelled()) {
            fail(cancelledReason());
            return false;
        }
        const unsigned int row = m_next++;
        beginRow();
        for (int c = 0; c < m_columns; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(m_handle, row, static_cast<unsigned short>(c), &v) !=
                FREEXL_OK)
                continue;
            SheetCell cell;
            switch (v.type) {
            case FREEXL_CELL_INT:
                cell.kind = SheetCell::Kind::Number;
                cell.number = v.value.int_value;
                break;
            case FREEXL_CELL_DOUBLE:
                cell.kind = SheetCell::Kind::Number;
                cell.number = v.value.double_value;
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_TIME:
                cell.kind = SheetCell::Kind::Text;
                cell.text = QString::fromUtf8(v.value.text_value);
                fitRow(cell.text);
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
                cell.kind = SheetCell::Kind::Date;
                cell.text = QString::fromUtf8(v.value.text_value);
                if (cell.text.endsWith(QLatin1String(" 00:00:00")))
                    cell.text.chop(9);
                break;
            default:
                break;
            }
            if (cell.kind == SheetCell::Kind::Empty ||
                (cell.kind == SheetCell::Kind::Text && cell.text.isEmpty()))
                continue;
            if (cells.size() <= size_t(c))
                cells.resize(size_t(c) + 1);
            cells[size_t(c)] = std::move(cell);
        }
        return true;
    }

private:
    const void* m_handle = nullptr;
    unsigned int m_rows = 0;
    int m_columns = 0;
    unsigned int m_next = 0;
};

// ---------------------------------------------------------------- bare BIFF records

quint16 word(const char* p) {
    return quint16(quint8(p[0]) | (quint16(quint8(p[1])) << 8));
}

quint32 dword(const char* p) {
    return quint32(word(p)) | (quint32(word(p + 2)) << 16);
}

double ieee(const char* p) {
    double d;
    std::memcpy(&d, p, 8);
    return d; // the file is little-endian, as this machine is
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

class BiffStreamSource : public SheetSource {
public:
    explicit BiffStreamSource(const std::atomic<bool>* cancel) { m_cancel = cancel; }

    bool open(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("无法打开文件（%1）").arg(f.errorString()));
            return false;
        }
        if (f.size() > kMaxBiffStreamBytes) {
            fail(QStringLiteral("XLS 文件过大（超过 %1 MB）").arg(kMaxBiffStreamBytes >> 20));
            return false;
        }
        const QByteArray bytes = f.readAll();
        if (bytes.size() != f.size()) {
            fail(QStringLiteral("读取文件时出错"));
            return false;
        }
        if (!parse(bytes))
            return false;
        if (m_tooManyCells) {
            fail(QStringLiteral("XLS 文件的单元格太多（超过 %1 个），无法导入").arg(kMaxBiffCells));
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

    bool nextRow(SheetRow& cells) override {
        cells.clear();
        if (failed() || m_at >= m_cells.size())
            return false;
        const quint32 row = m_cells[m_at].row;
        beginRow();
        for (; m_at < m_cells.size() && m_cells[m_at].row == row; ++m_at) {
            Placed& p = m_cells[m_at];
            if (cells.size() <= size_t(p.column))
                cells.resize(size_t(p.column) + 1);
            if (p.cell.kind == SheetCell::Kind::Text)
                fitRow(p.cell.text);
            cells[size_t(p.column)] = std::move(p.cell);
        }
        return true;
    }

private:
    struct Placed {
        quint32 row;
        int column;
        SheetCell cell;
    };

    // One decoder for the whole sheet: opening a codec costs more than decoding a cell.
    QString decode8(const char* p, qsizetype n) {
        const QByteArrayView bytes(p, n);
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) < 0x80; }))
            return QString::fromLatin1(bytes);
        if (m_codePage == 65001 || !m_decoder.isValid())
            return QString::fromUtf8(bytes);
        QString text = m_decoder.decode(bytes);
        m_decoder.resetState(); // a cell cut inside a character does not spill into the next
        return text;
    }

    // A string of BIFF8 (count, flags, characters of 1 or 2 bytes) or of BIFF2..5 (count, bytes)
    // at p, with countBytes bytes of count; false when it runs past end.
    bool readString(const char* p, const char* end, int countBytes, QString* out) {
        if (end - p < countBytes)
            return false;
        const qsizetype count = countBytes == 1 ? quint8(*p) : word(p);
        p += countBytes;
        if (!m_biff8) {
            if (end - p < count)
                return false;
            *out = decode8(p, count);
            return true;
        }
        if (end - p < 1)
            return false;
        const quint8 flags = quint8(*p++);
        if (flags & 0x08)
            p += 2; // rich-text run count
        if (flags & 0x04)
            p += 4; // phonetic block size
        const qsizetype bytes = (flags & 1) ? 2 * count : count;
        if (p > end || end - p < bytes)
            return false;
        if (flags & 1) {
            out->resize(count);
            for (qsizetype i = 0; i < count; ++i)
                (*out)[i] = QChar(word(p + 2 * i));
        } else {
            *out = QString::fromLatin1(p, count);
        }
        return true;
    }

    void put(quint32 row, int column, SheetCell cell) {
        if (column >= kMaxColumns) {
            countColumnsCut();
            return;
        }
        if (qsizetype(m_cells.size()) >= kMaxBiffCells) {
            m_tooManyCells = true;
            return;
        }
        if (cell.kind == SheetCell::Kind::Text) {
            limitText(cell.text);
            if (cell.text.isEmpty())
                return;
        }
        m_cells.push_back({row, column, std::move(cell)});
    }

    void putNumber(quint32 row, int column, double v) {
        SheetCell cell;
        cell.kind = SheetCell::Kind::Number;
        cell.number = v;
        put(row, column, std::move(cell));
    }

    void putText(quint32 row, int column, QString text) {
        SheetCell cell;
        cell.kind = SheetCell::Kind::Text;
        cell.text = std::move(text);
        put(row, column, std::move(cell));
    }

    bool parse(const QByteArray& bytes) {
        const char* base = bytes.constData();
        const qsizetype size = bytes.size();
        qsizetype at = 0;
        bool first = true;
        // A formula whose text result follows in a STRING record.
        bool pendingString = false;
        quint32 pendingRow = 0;
        int pendingColumn = 0;
        const QString broken = QStringLiteral("文件已损坏（XLS 记录不完整）");
        while (at + 4 <= size) {
            if ((at & 0xFFFFF) == 0 && cancelled()) {
                fail(cancelledReason());
                return false;
            }
            const quint16 type = word(base + at);
            const quint16 len = word(base + at + 2);
            const char* p = base + at + 4;
            if (at + 4 + len > size) {
                fail(broken);
                return false;
            }
            const char* end = p + len;
            at += 4 + len;
            if (first) {
                first = false;
                // BOF: BIFF8 has version 0x0600 in its first word; this program's sheet has 0.
                m_biff8 = type == 0x0809 && len >= 2 && word(p) == 0x0600;
                continue;
            }
            auto cellAt = [&](qsizetype need) { return len >= need; };
            switch (type) {
            case 0x000A: // EOF
                return true;
            case 0x0042: // CODEPAGE
                if (cellAt(2))
                    setCodePage(word(p));
                break;
            case 0x0022: // DATEMODE
                if (cellAt(2))
                    m_date1904 = word(p) == 1;
                break;
            case 0x0204: // LABEL
            case 0x00D6: // RSTRING
            {
                QString text;
                if (!cellAt(8) || !readString(p + 6, end, 2, &text)) {
                    fail(broken);
                    return false;
                }
                putText(word(p), word(p + 2), std::move(text));
                break;
            }
            case 0x0004: // LABEL of BIFF2
            {
                QString text;
                if (!cellAt(8) || !readString(p + 7, end, 1, &text)) {
                    fail(broken);
                    return false;
                }
                putText(word(p), word(p + 2), std::move(text));
                break;
            }
            case 0x0203: // NUMBER
                if (cellAt(14))
                    putNumber(word(p), word(p + 2), ieee(p + 6));
                break;
            case 0x0003: // NUMBER of BIFF2
                if (cellAt(15))
                    putNumber(word(p), word(p + 2), ieee(p + 7));
                break;
            case 0x0002: // INTEGER of BIFF2
                if (cellAt(9))
                    putNumber(word(p), word(p + 2), word(p + 7));
                break;
            case 0x027E: // RK
                if (cellAt(10))
                    putNumber(word(p), word(p + 2), rkValue(dword(p + 6)));
                break;
            case 0x00BD: // MULRK
                if (cellAt(6)) {
                    const quint16 row = word(p);
                    const int firstColumn = word(p + 2);
                    const qsizetype n = (len - 6) / 6;
                    for (qsizetype i = 0; i < n; ++i)
                        putNumber(row, firstColumn + int(i), rkValue(dword(p + 4 + 6 * i + 2)));
                }
                break;
            case 0x0205: // BOOLERR
                if (cellAt(8)) {
                    SheetCell cell;
                    const quint8 v = quint8(p[6]);
                    if (p[7] == 0) {
                        cell.kind = SheetCell::Kind::Bool;
                        cell.number = v ? 1 : 0;
                        put(word(p), word(p + 2), std::move(cell));
                    } else {
                        putText(word(p), word(p + 2), errorText(v));
                    }
                }
                break;
            case 0x0006: // FORMULA: its cached result
            case 0x0406:
                if (cellAt(14)) {
                    const quint16 row = word(p), column = word(p + 2);
                    if (word(p + 12) != 0xFFFF) {
                        putNumber(row, column, ieee(p + 6));
                    } else if (p[6] == 0) {
                        pendingString = true;
                        pendingRow = row;
                        pendingColumn = column;
                    } else if (p[6] == 1) {
                        SheetCell cell;
                        cell.kind = SheetCell::Kind::Bool;
                        cell.number = p[8] ? 1 : 0;
                        put(row, column, std::move(cell));
                    } else if (p[6] == 2) {
                        putText(row, column, errorText(quint8(p[8])));
                    }
                }
                break;
            case 0x0207: // STRING: the text result of the formula before it
                if (pendingString) {
                    QString text;
                    if (!readString(p, end, 2, &text)) {
                        fail(broken);
                        return false;
                    }
                    putText(pendingRow, pendingColumn, std::move(text));
                    pendingString = false;
                }
                break;
            default:
                break;
            }
        }
        // Without its EOF the sheet may have been cut short.
        fail(broken);
        return false;
    }

    static QString errorText(quint8 code) {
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
            name = "windows-1252";
            break;
        case 932:
            name = "Shift_JIS";
            break;
        case 949:
            name = "EUC-KR";
            break;
        default: // 936, and pages unknown here: GBK, what this program's files have always been
            m_codePage = 936;
            return;
        }
        QStringDecoder other(name);
        if (other.isValid())
            m_decoder = std::move(other);
    }

    bool m_biff8 = false;
    quint16 m_codePage = 936;
    QStringDecoder m_decoder{"GB18030"};
    std::vector<Placed> m_cells;
    bool m_tooManyCells = false;
    size_t m_at = 0;
};

} // namespace

std::unique_ptr<SheetSource> openXlsSource(const QString& path, QString* error,
                                           const std::atomic<bool>* cancel) {
    auto source = std::make_unique<FreeXlSource>(cancel);
    if (!source->open(path)) {
        *error = source->error();
        return nullptr;
    }
    return source;
}

std::unique_ptr<SheetSource> openBiffStreamSource(const QString& path, QString* error,
                                                  const std::atomic<bool>* cancel) {
    auto source = std::make_unique<BiffStreamSource>(cancel);
    if (!source->open(path)) {
        *error = source->error();
        return nullptr;
    }
    return source;
}

} // namespace qh
