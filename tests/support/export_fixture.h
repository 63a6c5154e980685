#pragma once

#include "list/customer_list_model.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <ostream>
#include <vector>

namespace qh::test {

// The 13 visible texts of one list row, "序号" first.
using ListRow = std::array<QString, 13>;

// Fills the list as a load would: ids 1.. in column 0, the given texts in columns 1..13.
inline void fillList(CustomerListModel& list, const std::vector<ListRow>& rows) {
    RowBatch batch;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::array<QByteArray, 14> owned;
        std::array<QByteArrayView, 14> cells;
        owned[0] = QByteArray::number(qulonglong(r + 1));
        for (int c = 1; c < 14; ++c)
            owned[size_t(c)] = rows[r][size_t(c - 1)].toUtf8();
        for (int c = 0; c < 14; ++c)
            cells[size_t(c)] = owned[size_t(c)];
        batch.appendRow(cells);
    }
    list.appendBatch(batch);
}

// A plain row: numbered, with a few Chinese texts, every other cell as given.
inline ListRow sampleRow(int number, const QString& remark = QStringLiteral("备注")) {
    return {QString::number(number),
            QStringLiteral("2024-03-07"),
            QStringLiteral("小王"),
            QStringLiteral("BH%1").arg(number),
            QStringLiteral("张三"),
            QStringLiteral("13800138000"),
            QStringLiteral("北京市朝阳区"),
            QStringLiteral("茶叶"),
            QStringLiteral("1.5"),
            QStringLiteral("100"),
            QStringLiteral("SF123"),
            QStringLiteral("已签收"),
            remark};
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// Creates a file whose last change lies the given number of seconds back.
inline bool agedFile(const QString& path, int secondsAgo) {
    QFile f(path);
    // Written out before the time is set: a flush at closing would make it new again.
    return f.open(QIODevice::WriteOnly) && f.write("left behind") > 0 && f.flush() &&
           f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo),
                         QFileDevice::FileModificationTime);
}

inline QByteArray hexBytes(const char* spaced) {
    return QByteArray::fromHex(spaced);
}

// A sheet read back from BIFF records: the texts by 0-based row and column, "<blank>" for a
// BLANK record. Fails (ok false) on any record this program does not write.
struct ParsedSheet {
    bool ok = false;
    QString problem;
    bool codePage936 = false;
    std::vector<std::vector<QByteArray>> cells;
};

inline ParsedSheet parseSheet(const QByteArray& bytes) {
    ParsedSheet s;
    auto word = [&](qsizetype at) {
        return quint16(quint8(bytes[at]) | (quint16(quint8(bytes[at + 1])) << 8));
    };
    qsizetype at = 0;
    bool sawBof = false, sawEof = false;
    while (at + 4 <= bytes.size()) {
        const quint16 type = word(at), len = word(at + 2);
        if (at + 4 + len > bytes.size()) {
            s.problem = QStringLiteral("record past the end at %1").arg(at);
            return s;
        }
        const qsizetype data = at + 4;
        if (type == 0x0809) {
            sawBof = at == 0 && len == 8;
        } else if (type == 0x0042) {
            s.codePage936 = len == 2 && word(data) == 936;
        } else if (type == 0x0204 || type == 0x0201) {
            const quint16 row = word(data), col = word(data + 2);
            if (s.cells.size() <= row)
                s.cells.resize(size_t(row) + 1);
            auto& r = s.cells[row];
            if (r.size() <= col)
                r.resize(size_t(col) + 1);
            if (type == 0x0204) {
                const quint16 cch = word(data + 6);
                if (len != cch + 8 || word(data + 4) != 0) {
                    s.problem = QStringLiteral("bad LABEL at %1").arg(at);
                    return s;
                }
                r[col] = bytes.mid(data + 8, cch);
            } else {
                if (len != 6 || word(data + 4) != 0x17) {
                    s.problem = QStringLiteral("bad BLANK at %1").arg(at);
                    return s;
                }
                r[col] = "<blank>";
            }
        } else if (type == 0x000A) {
            sawEof = len == 0 && at + 4 == bytes.size();
        } else {
            s.problem = QStringLiteral("unexpected record %1").arg(type, 4, 16);
            return s;
        }
        at += 4 + len;
    }
    s.ok = sawBof && sawEof && at == bytes.size();
    if (!s.ok && s.problem.isEmpty())
        s.problem = QStringLiteral("missing BOF or EOF");
    return s;
}

} // namespace qh::test

// Long byte strings are cut, so a failed comparison of two files stays readable.
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << b.size() << " bytes: " << b.left(96).toHex(' ').toStdString()
        << (b.size() > 96 ? " ..." : "");
}
