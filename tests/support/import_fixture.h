#pragma once

// Spreadsheet files for the import tests, written by the tests themselves: workbooks through
// libxlsxwriter, hand-made workbook parts zipped with libzip, XLS compound documents and BIFF8
// records as plain bytes, CSV as plain bytes.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <xlsxwriter.h>
#include <zip.h>

#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qh::test {

// ---------------------------------------------------------------- XLSX through libxlsxwriter

struct XlsxDate {
    int year, month, day;
    int hour = 0, minute = 0;
};
struct XlsxBool {
    bool value;
};
// A cell of a fixture row: empty, text, number, a date written as a date-formatted number, a
// boolean, or a number without a date format (std::monostate for empty).
using XlsxValue = std::variant<std::monostate, QString, double, XlsxDate, XlsxBool>;
using XlsxRows = std::vector<std::vector<XlsxValue>>;

// constantMemory: strings inline in the sheet (as the program's own export writes them);
// otherwise in the shared-strings part, as spreadsheet programs write them.
inline bool writeXlsx(const QString& path, const XlsxRows& rows, bool constantMemory = false) {
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook* wb = workbook_new_opt(name.constData(), &options);
    if (!wb)
        return false;
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* dateFormat = workbook_add_format(wb);
    format_set_num_format(dateFormat, "yyyy/m/d");
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const auto row = lxw_row_t(r);
            const auto col = lxw_col_t(c);
            const XlsxValue& v = rows[r][c];
            if (const auto* s = std::get_if<QString>(&v)) {
                worksheet_write_string(ws, row, col, s->toUtf8().constData(), nullptr);
            } else if (const auto* d = std::get_if<double>(&v)) {
                worksheet_write_number(ws, row, col, *d, nullptr);
            } else if (const auto* t = std::get_if<XlsxDate>(&v)) {
                lxw_datetime dt = {t->year, t->month, t->day, t->hour, t->minute, 0};
                worksheet_write_datetime(ws, row, col, &dt, dateFormat);
            } else if (const auto* b = std::get_if<XlsxBool>(&v)) {
                worksheet_write_boolean(ws, row, col, b->value ? 1 : 0, nullptr);
            }
        }
    }
    return workbook_close(wb) == LXW_NO_ERROR;
}

// ---------------------------------------------------------------- hand-made zip parts

enum class Packing { Deflate, Store };

// fileParts: parts read from files as the archive is written, so a large one is never in memory.
inline bool writeZip(const QString& path, const std::map<std::string, QByteArray>& parts,
                     Packing packing = Packing::Deflate,
                     const std::map<std::string, QString>& fileParts = {}) {
    QFile::remove(path);
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    std::vector<std::pair<std::string, zip_source_t*>> sources;
    for (const auto& [name, bytes] : parts) {
        // libzip copies nothing until it closes; the buffers live in parts until then.
        if (!fileParts.count(name))
            sources.emplace_back(
                name, zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0));
    }
    for (const auto& [name, file] : fileParts)
        sources.emplace_back(name, zip_source_file(z, QFile::encodeName(file).constData(), 0, -1));
    for (const auto& [name, src] : sources) {
        if (!src) {
            zip_discard(z);
            return false;
        }
        const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        zip_set_file_compression(z, zip_uint64_t(index),
                                 packing == Packing::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    return zip_close(z) == 0;
}

// The parts of a workbook around its sheets: sheets are (name in the workbook, part file) in
// workbook order.
inline std::map<std::string, QByteArray>
workbookParts(const std::vector<std::pair<std::string, std::string>>& sheets,
              const QByteArray& workbookPr = {}) {
    std::map<std::string, QByteArray> parts;
    parts["[Content_Types].xml"] =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>)";
    parts["_rels/.rels"] =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    QByteArray wb =
        R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
    wb += workbookPr + "<sheets>";
    QByteArray rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    int id = 1;
    for (const auto& [name, file] : sheets) {
        const QByteArray rid = "rId" + QByteArray::number(id);
        wb += "<sheet name=\"" + QByteArray(name.c_str()) + "\" sheetId=\"" +
              QByteArray::number(id) + "\" r:id=\"" + rid + "\"/>";
        rels += "<Relationship Id=\"" + rid +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "worksheet\" Target=\"" +
                QByteArray(file.c_str()) + "\"/>";
        ++id;
    }
    rels += "<Relationship Id=\"rId" + QByteArray::number(id) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    rels += "<Relationship Id=\"rId" + QByteArray::number(id + 1) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "styles\" Target=\"styles.xml\"/>";
    parts["xl/workbook.xml"] = wb + "</sheets></workbook>";
    parts["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
    return parts;
}

inline QByteArray sheetXml(const QByteArray& sheetData) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           sheetData + "</sheetData></worksheet>";
}

// ---------------------------------------------------------------- XLS: compound document

inline void putLe(QByteArray& b, qsizetype at, quint64 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A compound document (version 3, 512-byte sectors) holding one stream of that name. The stream
// is padded to 4096 bytes so that it is a regular stream, not one of the mini stream.
inline QByteArray compoundDocument(const QString& streamName, QByteArray stream) {
    constexpr quint32 kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFat = 0xFFFFFFFD;
    const quint32 streamSize = quint32(std::max<qsizetype>(stream.size(), 4096));
    stream.resize((streamSize + 511) / 512 * 512, '\0');
    const quint32 sectors = quint32(stream.size() / 512);
    QByteArray header(512, '\0');
    header.replace(0, 8, QByteArray::fromHex("d0cf11e0a1b11ae1"));
    putLe(header, 0x18, 0x003E, 2);
    putLe(header, 0x1A, 0x0003, 2);
    putLe(header, 0x1C, 0xFFFE, 2);
    putLe(header, 0x1E, 9, 2);
    putLe(header, 0x20, 6, 2);
    putLe(header, 0x2C, 1, 4);      // one FAT sector
    putLe(header, 0x30, 1, 4);      // the directory in sector 1
    putLe(header, 0x38, 0x1000, 4); // mini stream cutoff
    putLe(header, 0x3C, kEnd, 4);
    putLe(header, 0x44, kEnd, 4);
    for (int i = 0; i < 109; ++i)
        putLe(header, 0x4C + 4 * i, i == 0 ? 0 : kFree, 4);
    QByteArray fat(512, '\xFF');
    putLe(fat, 0, kFat, 4);
    putLe(fat, 4, kEnd, 4);
    for (quint32 s = 0; s < sectors; ++s)
        putLe(fat, 4 * (2 + s), s + 1 == sectors ? kEnd : 3 + s, 4);
    QByteArray dir(512, '\0');
    auto entry = [&](int i, const QString& name, int type, quint32 child, quint32 start,
                     quint32 size) {
        const qsizetype at = 128 * i;
        for (qsizetype k = 0; k < name.size(); ++k)
            putLe(dir, at + 2 * k, name[k].unicode(), 2);
        putLe(dir, at + 64, quint64(name.isEmpty() ? 0 : 2 * (name.size() + 1)), 2);
        dir[at + 66] = char(type);
        dir[at + 67] = 1; // black
        putLe(dir, at + 68, kFree, 4);
        putLe(dir, at + 72, kFree, 4);
        putLe(dir, at + 76, child, 4);
        putLe(dir, at + 116, start, 4);
        putLe(dir, at + 120, size, 4);
    };
    entry(0, QStringLiteral("Root Entry"), 5, 1, kEnd, 0);
    entry(1, streamName, 2, kFree, 2, streamSize);
    entry(2, {}, 0, kFree, 0, 0);
    entry(3, {}, 0, kFree, 0, 0);
    return header + fat + dir + stream;
}

// ---------------------------------------------------------------- XLS: BIFF8 records

inline QByteArray record(quint16 type, const QByteArray& data) {
    QByteArray r(4, '\0');
    putLe(r, 0, type, 2);
    putLe(r, 2, quint64(data.size()), 2);
    return r + data;
}

inline QByteArray le(quint64 v, int bytes) {
    QByteArray b(bytes, '\0');
    putLe(b, 0, v, bytes);
    return b;
}

inline QByteArray ieeeBytes(double v) {
    QByteArray b(8, '\0');
    std::memcpy(b.data(), &v, 8);
    return b;
}

// A BIFF8 unicode string with a 16-bit count, stored as UTF-16.
inline QByteArray unicodeString(const QString& s) {
    QByteArray b = le(quint64(s.size()), 2) + QByteArray(1, '\x01');
    for (QChar c : s)
        b += le(c.unicode(), 2);
    return b;
}

// One BIFF8 cell of a fixture sheet.
struct BiffCell {
    enum Kind { Text, Number, Rk, Date, Bool } kind;
    int row, column;
    QString text;
    double number = 0;
};

// A BIFF8 workbook stream with one worksheet: text cells through the shared-string table,
// numbers as NUMBER or RK records, dates as numbers with a date format. extraGlobals is put
// into the workbook globals (a FILEPASS record, say); dimensionRows/Columns override the sheet's
// stated size.
inline QByteArray biff8Workbook(const std::vector<BiffCell>& cells,
                                const QByteArray& extraGlobals = {}, bool date1904 = false,
                                int dimensionRows = -1, int dimensionColumns = -1) {
    auto bof = [](quint16 kind) {
        return record(0x0809, le(0x0600, 2) + le(kind, 2) + le(0x0DBB, 2) + le(0x07CC, 2) +
                                  le(0, 4) + le(6, 4));
    };
    QStringList strings;
    for (const BiffCell& c : cells)
        if (c.kind == BiffCell::Text && !strings.contains(c.text))
            strings << c.text;
    QByteArray globals = bof(0x0005) + extraGlobals + record(0x0042, le(1200, 2)) +
                         record(0x0022, le(date1904 ? 1 : 0, 2));
    // XF 0: general; XF 1: the built-in date format 14.
    for (int fmt : {0, 14}) {
        QByteArray xf = le(0, 2) + le(quint64(fmt), 2) + le(fmt == 0 ? 0xFFF5 : 0x0001, 2);
        xf += QByteArray(14, '\0');
        globals += record(0x00E0, xf);
    }
    QByteArray sst = le(quint64(strings.size()), 4) + le(quint64(strings.size()), 4);
    for (const QString& s : strings)
        sst += unicodeString(s);
    const QByteArray sheetName = le(5, 1) + le(0, 1) + "Sheet";
    const QByteArray tail = record(0x00FC, sst) + record(0x000A, {});
    const qsizetype boundsheetSize = 4 + 6 + sheetName.size();
    const qsizetype sheetOffset = globals.size() + boundsheetSize + tail.size();
    globals += record(0x0085, le(quint64(sheetOffset), 4) + le(0, 2) + sheetName) + tail;

    int rows = 0, columns = 0;
    for (const BiffCell& c : cells) {
        rows = std::max(rows, c.row + 1);
        columns = std::max(columns, c.column + 1);
    }
    if (dimensionRows >= 0)
        rows = dimensionRows;
    if (dimensionColumns >= 0)
        columns = dimensionColumns;
    QByteArray sheet = bof(0x0010) + record(0x0200, le(0, 4) + le(quint64(rows), 4) + le(0, 2) +
                                                        le(quint64(columns), 2) + le(0, 2));
    for (const BiffCell& c : cells) {
        const QByteArray at = le(quint64(c.row), 2) + le(quint64(c.column), 2);
        switch (c.kind) {
        case BiffCell::Text:
            sheet += record(0x00FD, at + le(0, 2) + le(quint64(strings.indexOf(c.text)), 4));
            break;
        case BiffCell::Number:
            sheet += record(0x0203, at + le(0, 2) + ieeeBytes(c.number));
            break;
        case BiffCell::Date:
            sheet += record(0x0203, at + le(1, 2) + ieeeBytes(c.number));
            break;
        case BiffCell::Rk: // an integer RK value
            sheet += record(0x027E, at + le(0, 2) + le((quint64(qint64(c.number)) << 2) | 2, 4));
            break;
        case BiffCell::Bool:
            sheet += record(0x0205, at + le(0, 2) + le(c.number != 0, 1) + le(0, 1));
            break;
        }
    }
    sheet += record(0x000A, {});
    return globals + sheet;
}

inline QByteArray xlsFile(const std::vector<BiffCell>& cells, const QByteArray& extraGlobals = {},
                          bool date1904 = false) {
    return compoundDocument(QStringLiteral("Workbook"),
                            biff8Workbook(cells, extraGlobals, date1904));
}

} // namespace qh::test
