#include "import/number_format.h"

#include <gtest/gtest.h>

namespace qh {
namespace {

struct Shown {
    double value;
    const char* code;
    const char* text; // nullptr: the format has no text of its own for the value
};

void expectShown(const Shown* begin, const Shown* end, bool date1904 = false) {
    for (const Shown* c = begin; c != end; ++c) {
        const NumberFormat f(QString::fromUtf8(c->code));
        const std::optional<QString> got = f.text(c->value, date1904);
        if (!c->text)
            EXPECT_FALSE(got.has_value())
                << c->code << " " << c->value << ": " << got.value_or(QString()).toStdString();
        else
            EXPECT_EQ(got.value_or(QStringLiteral("<none>")), QString::fromUtf8(c->text))
                << c->code << " " << c->value;
    }
}

// What a spreadsheet shows in a cell (and writes into its CSV export), for the formats sellers
// give codes, phones, order numbers and times.
TEST(NumberFormat, NumbersAreShownAsTheirCellShowsThem) {
    const Shown cases[] = {
        // Leading zeros, placeholders that show nothing, text around the digits.
        {7, "000", "007"},
        {7551234567, "0##########", "07551234567"},
        {5, "0####", "05"},
        {123, "\"SF\"000000", "SF000123"},
        {7, "\"编号\"000", "编号007"},
        {5.5, "0\" 元\"", "6 元"},
        {5.5, "\\$0.00", "$5.50"},
        {12, "000-0000", "000-0012"},
        {1234567, "000-0000", "123-4567"},
        {13800138000, "000 0000 0000", "138 0013 8000"},
        {13800138000, "###-####-####", "138-0013-8000"},
        {7, "0000000000", "0000000007"},
        {0, "#", ""},
        {0, "#.##", ""},
        // Rounding goes away from zero; a result of zero has no sign.
        {2.5, "0", "3"},
        {3.5, "0", "4"},
        {-0.4, "0", "0"},
        {-0.6, "0", "-1"},
        {999999.999, "#,##0.00", "1,000,000.00"},
        {1.23456789012345e15, "0", "1234567890123450"},
        {123456789012345678.0, "0", "123456789012346000"}, // 15 digits, as spreadsheets keep
        {1e20, "0", "100000000000000000000"},
        {0.1, "0.000000000000000000", "0.100000000000000000"},
        // Decimals that show only when there are digits.
        {5, "0.##", "5"},
        {0.5, "#.##", ".5"},
        {123.456, "0.0#", "123.46"},
        {5, "00.00", "05.00"},
        {0.000001, "0.00", "0.00"},
        // Thousands, and commas that divide by a thousand.
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {-1234567, "#,##0", "-1,234,567"},
        {1234.5, "0.0,", "1.2"},
        {1234567, "#,", "1235"},
        {1234567.5, "#,##0,", "1,235"},
        {1234567.5, "0.0,,\"M\"", "1.2M"},
        // Percent.
        {0.5, "0%", "50%"},
        {0.05, "0.0%", "5.0%"},
        {0.001, "0.0%", "0.1%"},
        {1234.5, "0.00\"%\"", "1234.50%"},
        {12, "0\\%", "12%"},
        // Sections: negative, zero; conditions; colours show nothing.
        {-1234.5, "#,##0.00;(#,##0.00)", "(1,234.50)"},
        {-7, "0;0", "7"},
        {-7, "0;\"neg\"0", "neg7"},
        {0, "0.00;-0.00;\"zero\"", "zero"},
        {0, "0;-0;", ""},
        {-0.5, "0.0;(0.0)", "(0.5)"},
        {12, "[Red]0;[Blue]-0", "12"},
        {1234, "#,##0.00;[Red]-#,##0.00", "1,234.00"},
        {150, "[>100]\"big\"0;[<=100]\"small\"0", "big150"},
        {50, "[>100]\"big\"0;[<=100]\"small\"0", "small50"},
        // Room for a character and fills take no text.
        {5.5, "_(0_)", " 6 "},
        {5.5, "*-0", "6"},
        {1234.5, "0.00_ ", "1234.50 "},
        // Currencies and locales.
        {12.5, "[$¥-804]#,##0.00", "¥12.50"},
        {1234.5, "[$$-409]#,##0.00", "$1,234.50"},
        {1234.5, "¥#,##0.00", "¥1,234.50"},
        // Exponents.
        {12345.678, "0.00E+00", "1.23E+04"},
        {0.00012, "0.00E+00", "1.20E-04"},
        {12345.678, "##0.0E+0", "12.3E+3"},
        {1234, "0.0E+00", "1.2E+03"},
        {0.5, "0.0E+00", "5.0E-01"},
        {-12345, "0.00E-00", "-1.23E04"},
        {12345, "0.00e+0", "1.23e+4"},
        {0, "0.00E+00", "0.00E+00"},
        {9.996, "0.00E+00", "1.00E+01"},
        // Fractions.
        {2.75, "# ?/?", "2 3/4"},
        {2.75, "# ?\?/??", "2  3/4 "},
        {2.75, "?/8", "22/8"},
        {0.3333333, "# ??\?/???", "   1/3  "},
        {2.999, "# ?/?", "3    "},
        {0.01, "# ?/?", "0    "},
        {-2.75, "# ?/?", "-2 3/4"},
        {1.5, "#/100", "150/100"},
        {1.5, "# ?/100", "1 50/100"},
        {3.14159265, "# ??\?\?/????", "3   16/113 "},
        {0.142857142857, "# ?/?", " 1/7"},
        {5.0625, "# ?\?/??", "5  1/16"},
        {0.9999, "# ??\?/???", "1        "},
        // General among text, and alone.
        {7, "\"A\"General", "A7"},
        {45359.5, "General;General", "45359.5"},
        {7, "General", nullptr},
        {7, "@", nullptr},
    };
    expectShown(std::begin(cases), std::end(cases));
}

TEST(NumberFormat, DatesAndTimesAreShownAsTheirCellShowsThem) {
    const Shown cases[] = {
        {0.3785069444444444, "hh:mm:ss", "09:05:03"},
        // 23:59:59.7: a day alone is the day it is; to the second it is the next midnight.
        {45359.9999965278, "yyyy-mm-dd", "2024-03-08"},
        {45359.9999965278, "yyyy-mm-dd hh:mm:ss", "2024-03-09 00:00:00"},
        {45359.9999965278, "yyyy-mm-dd hh:mm", "2024-03-09 00:00"},
        {45359.9999965278, "hh:mm:ss.0", "23:59:59.7"},
        {45359.4999, "h:mm", "11:59"},
        {45359.5, "yyyy\"年\"m\"月\"d\"日\"", "2024年3月8日"},
        {45359.5, "m/d/yy h:mm AM/PM", "3/8/24 12:00 PM"},
        {45359.5, "yyyy/mm/dd hh:mm:ss AM/PM", "2024/03/08 12:00:00 PM"},
        {45359.5, "dddd, mmmm d", "Friday, March 8"},
        {45359.5, "ddd mmm", "Fri Mar"},
        {45359, "mmmmm", "M"},
        {45359, "yyyy-m-d", "2024-3-8"},
        {45359, "yy-mm-dd", "24-03-08"},
        {45359, "d-mmm-yy", "8-Mar-24"},
        {45359.5, "YYYY-MM-DD", "2024-03-08"},
        {45359.5, "[$-804]yyyy/m/d", "2024/3/8"},
        {45359.5, "yyyy-mm-dd hh:mm:ss.000", "2024-03-08 12:00:00.000"},
        {45359.123456, "ss.000", "46.598"},
        {45359, "aaaa", "星期五"},
        {45359, "aaa", "五"},
        {45359.75, "上午/下午h\"时\"mm\"分\"", "下午6时00分"},
        {45359.75, "h:mm A/P", "6:00 P"},
        {0.75, "h:mm AM/PM", "6:00 PM"},
        // Elapsed time counts past a day.
        {1.5, "[h]:mm:ss", "36:00:00"},
        {45359.5, "[h]:mm:ss", "1088628:00:00"},
        {0.5, "[mm]:ss", "720:00"},
        {0.5, "[ss]", "43200"},
        {0.5, "mm:ss", "00:00"},
        // Days of the 1900 system, with its 29 February that never was.
        {1, "yyyy-mm-dd", "1900-01-01"},
        {60, "yyyy-mm-dd", "1900-02-28"},
        {61, "yyyy-mm-dd", "1900-03-01"},
        {73110, "yyyy-mm-dd", "2100-03-01"},
        {2958465, "yyyy-mm-dd", "9999-12-31"},
        // No date: before the first day, past the last one, below zero.
        {0.5, "yyyy-mm-dd", nullptr},
        {2958466, "yyyy-mm-dd", nullptr},
        {-1, "yyyy-mm-dd", nullptr},
    };
    expectShown(std::begin(cases), std::end(cases));
    const Shown late[] = {{0, "yyyy-mm-dd", "1904-01-01"}, {43896, "yyyy-mm-dd", "2024-03-07"}};
    expectShown(std::begin(late), std::end(late), true);
}

TEST(NumberFormat, TheDayOfADateCellIsTheDayItShows) {
    struct Case {
        double serial;
        const char* code;
        bool date1904;
        const char* day;
    };
    const Case cases[] = {
        {45359.9999965278, "yyyy-mm-dd", false, "2024-03-08"},
        {45359.9999965278, "yyyy/m/d h:mm:ss", false, "2024-03-09"},
        {45359.9999965278, "hh:mm:ss.0", false, "2024-03-08 23:59:59"},
        {45359.5, "yyyy-mm-dd hh:mm", false, "2024-03-08 12:00:00"},
        {45359.5, "yyyy-mm-dd", false, "2024-03-08"},
        {43896, "yyyy-mm-dd", true, "2024-03-07"},
        {0.5, "yyyy-mm-dd", false, ""},
        {-2, "yyyy-mm-dd", false, ""},
        {45359, "0.00", false, ""}, // no date format
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberFormat(QString::fromUtf8(c.code)).dateText(c.serial, c.date1904),
                  QString::fromUtf8(c.day))
            << c.code << " " << c.serial;
}

TEST(NumberFormat, AWorkbooksFormatsByTheirNumbers) {
    NumberFormats formats;
    formats.define(164, QStringLiteral("000"));
    struct Case {
        int id;
        double value;
        const char* text; // nullptr: shown as it is
        bool date;
    };
    const Case cases[] = {
        {0, 7, nullptr, false},  // General
        {49, 7, nullptr, false}, // text
        {1, 7.4, "7", false},    // built-in numbers
        {4, 1234.5, "1,234.50", false},
        {9, 0.5, "50%", false},
        {14, 45359, "2024/3/8", true}, // built-in dates, as a Chinese spreadsheet shows them
        {21, 0.3785069444444444, "9:05:03", true},
        {31, 45359, "2024年3月8日", true},
        {58, 45359, "3月8日", true},
        {164, 7, "007", false},   // the workbook's own
        {200, 7, nullptr, false}, // a number with no code
    };
    for (const Case& c : cases) {
        const NumberFormat* f = formats.format(c.id);
        if (!c.text) {
            EXPECT_EQ(f, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.id;
        EXPECT_EQ(f->text(c.value, false).value_or(QString()), QString::fromUtf8(c.text)) << c.id;
        EXPECT_EQ(f->isDate(), c.date) << c.id;
    }
    // A later code for the same number replaces the first; the format is read once.
    EXPECT_EQ(formats.format(164), formats.format(164));
    formats.define(164, QStringLiteral("0000"));
    EXPECT_EQ(formats.format(164)->text(7, false).value_or(QString()), QStringLiteral("0007"));
}

TEST(NumberFormat, CodesFromAnywhereNeverBreakIt) {
    // Codes a damaged or hostile workbook may hold: each gives some text or none, never more
    // than a few characters per character of code.
    const char* codes[] = {"",
                           ";;;;;;",
                           "[",
                           "]",
                           "\"",
                           "\\",
                           "_",
                           "*",
                           "[h",
                           "0/",
                           "/0",
                           "E+",
                           "0E+",
                           "#,,,,,,,,",
                           "0.0.0.0",
                           "?\?/???????????",
                           "[>",
                           "[<=abc]0",
                           "yyyyyyyyyyyy",
                           "mmmmmmmmmmmm",
                           "[hhhhhhhhhhhhhhhhhh]",
                           "ss.0000000000",
                           "0%%%%%%%%%%%%%%%%%%%%%",
                           "# ?/?;# ?/?;# ?/?",
                           "上午/下午",
                           "aaaaaa"};
    const double values[] = {0, -1, 1e308, -1e308, 1e-308, 0.5, 45359.5, 2958465.99999999};
    // A code far longer than a spreadsheet keeps is none of theirs: its numbers show as they are.
    EXPECT_TRUE(NumberFormat(QString(5000, u'0')).isGeneral());
    EXPECT_FALSE(NumberFormat(QString(200, u'0')).isGeneral());
    for (const char* code : codes) {
        const NumberFormat f(QString::fromUtf8(code));
        for (double v : values) {
            const QString text = f.text(v, false).value_or(QString());
            EXPECT_LT(text.size(), 400 + 40 * qsizetype(strlen(code))) << code << " " << v;
            f.dateText(v, true);
        }
    }
}

} // namespace
} // namespace qh
