#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <utility>
#include <vector>

namespace qh::test {

// Stored numbers and what the list and a workbook of it show of each: the list 13 digits, a
// workbook the 15 a spreadsheet keeps.
struct StoredNumberCase {
    double stored;
    const char* inWorkbook;
    const char* shown; // in the list and a CSV
};

inline const std::vector<StoredNumberCase>& storedNumberCases() {
    static const std::vector<StoredNumberCase> cases = {
        {123456789012.345, "123456789012.345", "123456789012.3"},
        {0.1 + 0.2, "0.3", "0.3"},
        {999999999999.99, "999999999999.99", "1000000000000"},
        {12345678901234.5, "12345678901234.5", "1.234567890123e+13"},
        {-98.49, "-98.49", "-98.49"},
        {1e-7, "1E-07", "1e-07"},
        {0, "0", "0"},
    };
    return cases;
}

inline bool canReadWorkbooks() {
    return !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty();
}

// The 扣减 and 金额 cells (sheet columns I and J) of a workbook the window exported, by 客户姓名
// (column E); empty when the sheet cannot be read back.
inline std::map<QString, std::pair<QString, QString>>
workbookNumbersByName(const QString& workbook) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), workbook, QStringLiteral("xl/worksheets/sheet1.xml")});
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0)
        return {};
    QXmlStreamReader xml(unzip.readAllStandardOutput());
    std::map<QString, std::pair<QString, QString>> byName;
    QString column, name, x1, x2;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == u"row") {
            if (!name.isEmpty())
                byName[name] = {x1, x2};
            name.clear();
            x1.clear();
            x2.clear();
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"c") {
            column = xml.attributes()
                         .value(QStringLiteral("r"))
                         .toString()
                         .remove(QRegularExpression("[0-9]"));
        } else if (xml.name() == u"v" || xml.name() == u"t") {
            const QString value = xml.readElementText();
            if (column == u"E")
                name = value;
            else if (column == u"I")
                x1 = value;
            else if (column == u"J")
                x2 = value;
        }
    }
    byName.erase(QStringLiteral("客户姓名")); // the header row
    return byName;
}

} // namespace qh::test
