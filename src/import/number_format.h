#pragma once

#include <QDate>
#include <QString>
#include <QStringView>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qh {

// The date a spreadsheet's whole day number stands for in the 1900 or the 1904 date system;
// invalid for a number before the first day or past 9999-12-31.
QDate dateOfDayNumber(qint64 day, bool date1904);

// The number format of a spreadsheet cell ("000", "0.00%", "yyyy-mm-dd", "\"SF\"000000", ...),
// read once from its code and then applied to every value of that format: the text a
// spreadsheet shows in the cell, as its own CSV export writes it. Codes this does not understand
// show their numbers as a General cell would.
class NumberFormat {
public:
    explicit NumberFormat(QStringView code);
    ~NumberFormat();
    NumberFormat(const NumberFormat&) = delete;
    NumberFormat& operator=(const NumberFormat&) = delete;

    // The code of a built-in format number, for a workbook that names the number and not the
    // code (as a Chinese-language spreadsheet shows them); empty for General and unknown numbers.
    static QString builtinCode(int id);

    // Shows a number as it is (General, or the text format "@").
    bool isGeneral() const { return m_general; }
    // Shows a date or a time of day.
    bool isDate() const { return m_date; }

    // What a cell of this format shows for value (which may be nothing at all); none where it
    // has no text of its own for it (General, or a date format and a number that is no date).
    std::optional<QString> text(double value, bool date1904) const;
    // For a date format, the day and time the cell shows for a day number, as 2024-03-08, with
    // 09:05:03 after a space when the format shows a time of day and it is not midnight: a cell
    // formatted yyyy-mm-dd shows 2024-03-08 for 2024-03-08 23:59:59.7, one formatted to the
    // second shows 2024-03-09 00:00:00. Empty for a number that is no date.
    QString dateText(double serial, bool date1904) const;

    struct Section;

private:
    const Section* sectionFor(double value, bool* withSign) const;

    std::vector<Section> m_sections;
    bool m_general = false;
    bool m_date = false;
};

// The number formats of one workbook by their number: its own codes and the built-in ones, each
// read once.
class NumberFormats {
public:
    // A code the workbook defines for a number (a later one for the same number replaces it).
    void define(int id, const QString& code);
    // The format of that number; null where numbers show as they are (General, "@", a number
    // with no known code). Valid as long as this object.
    const NumberFormat* format(int id);

private:
    std::map<int, QString> m_codes;
    std::map<int, std::unique_ptr<NumberFormat>> m_formats;
};

} // namespace qh
