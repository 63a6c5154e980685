/*
 * Shows a cell's number the way its number format does, working from the format's code. The
 * constructor splits the code at its semicolons and parses each piece into a Section: tokens, plus
 * what they mean together (a date, grouping, an exponent, a fraction). text() picks a section by
 * the value and hands it to the writer for that kind, which walks the tokens from left to right;
 * dateText() gives a date in the program's own form instead. The number writers take their digits
 * from Decimal, not from the double. NumberFormats parses each id's code once and keeps the
 * result.
 */
#include "import/number_format.h"

#include "base/date_text.h"

#include <QByteArray>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qh {

QDate dateOfDayNumber(qint64 day, bool date1904) {
    // 2958465 is 31 December 9999 counted in the 1900 system; the same bound is applied to 1904
    // day numbers.
    if (day > 2958465)
        return {};
    // Day 0 is 1 January 1904 itself here, while the 1900 system below has no date for day 0.
    if (date1904)
        return day < 0 ? QDate() : QDate(1904, 1, 1).addDays(day);
    if (day < 1)
        return {};
    // The 1900 system counts a 29 February 1900 that never was: day 60 reads as the 28th, and
    // from day 61 on the days are one later than their count.
    if (day >= 61)
        return QDate(1899, 12, 30).addDays(day);
    // Day 1 gives 1 January 1900 and day 59 gives 28 February; day 60 is held at 59. Day 61,
    // counted above from one day earlier, gives 1 March, so no real date is skipped.
    return QDate(1899, 12, 31).addDays(std::min<qint64>(day, 59));
}

namespace {

constexpr qsizetype kMaxCodeChars = 1024;

enum class Tok : unsigned char {
    Literal,
    Zero,  // 0: a digit, or 0 where the number has none
    Hash,  // #: a digit, or nothing
    Space, // ?: a digit, or a space
    Point,
    Comma,
    Percent,
    Exponent, // E+ / E- (count 1 when the sign is always shown)
    Slash,
    Denominator, // a fixed denominator written as a number (count)
    At,
    General,
    Year,
    Month,
    Day,
    Weekday, // aaa, aaaa
    Hour,
    Minute,
    Second,
    Subsecond, // the digits after the seconds' point (count)
    AmPm,      // count: 0 AM/PM, 1 A/P, 2 a/p, 3 上午/下午
    ElapsedHours,
    ElapsedMinutes,
    ElapsedSeconds,
};

// What count means depends on the kind: the length of a run of letters (yyyy is 4), the value of a
// fixed denominator, or the variant of an AM/PM mark. text also carries the letter of an Exponent,
// so that e and E are shown as written.
struct Token {
    Tok kind;
    int count = 1;
    QString text; // Literal
};

bool isDigitToken(Tok t) {
    return t == Tok::Zero || t == Tok::Hash || t == Tok::Space;
}

bool isTimeToken(Tok t) {
    return t == Tok::Hour || t == Tok::Minute || t == Tok::Second || t == Tok::Subsecond ||
           t == Tok::AmPm || t == Tok::ElapsedHours || t == Tok::ElapsedMinutes ||
           t == Tok::ElapsedSeconds;
}

// Times count as dates: a section that shows only hours goes through formatDate too.
bool isDateToken(Tok t) {
    return t == Tok::Year || t == Tok::Month || t == Tok::Day || t == Tok::Weekday ||
           isTimeToken(t);
}

// A number as its decimal digits: value = 0.digits × 10^point, digits without leading or
// trailing zeros (empty for zero). Read from the 15 significant digits a spreadsheet keeps, so
// 0.1 + 0.2 is 0.3 and rounding a 5 goes away from zero as spreadsheets do.
struct Decimal {
    // 1234.5 is "12345" with point 4, and 0.05 is "5" with point -1.
    QByteArray digits;
    int point = 0;

    static Decimal of(double v) {
        Decimal d;
        v = std::fabs(v);
        // Zero and numbers that are not finite both stay without digits, which isZero() takes for
        // zero.
        if (v == 0 || !std::isfinite(v))
            return d;
        const QByteArray e = QByteArray::number(v, 'e', 14); // d.dddddddddddddde±x
        const qsizetype at = e.indexOf('e');
        // 1234.5 is printed as 1.23450000000000e+03: the 1 and the fourteen digits after the point
        // are joined, and the exponent 3 becomes point 4, because the digits here start behind the
        // point.
        d.digits = e.left(1) + e.mid(2, at - 2);
        d.point = e.mid(at + 1).toInt() + 1;
        d.trim();
        return d;
    }

    void trim() {
        qsizetype lead = 0;
        while (lead < digits.size() && digits[lead] == '0')
            ++lead;
        digits.remove(0, lead);
        // Each leading zero dropped moves the digits one place to the left, which the lower point
        // makes up for. Trailing zeros carry no value, so dropping them leaves point alone.
        point -= int(lead);
        while (!digits.isEmpty() && digits.endsWith('0'))
            digits.chop(1);
        if (digits.isEmpty())
            point = 0;
    }

    bool isZero() const { return digits.isEmpty(); }

    // Rounded to this many digits after the point, half away from zero.
    void roundTo(int decimals) {
        // keep counts the digits that survive, leading ones first. 1234.5 rounded to 0 decimals
        // keeps 4 of "12345"; the next digit, 5, rounds up and gives 1235.
        const qsizetype keep = qsizetype(point) + decimals;
        if (keep >= digits.size())
            return;
        // The first digit lies more than one place behind the last decimal kept, so the number
        // rounds to zero: 0.001 to one decimal.
        if (keep < 0) {
            digits.clear();
            point = 0;
            return;
        }
        const bool up = digits[keep] >= '5';
        digits.truncate(keep);
        if (up) {
            qsizetype i = keep - 1;
            for (; i >= 0 && digits[i] == '9'; --i)
                digits[i] = '0';
            // A carry that ran through nothing but nines needs a new leading digit: 9.96 to one
            // decimal turns "99" into "00", then "100" with point 2, which is 10. With keep at 0
            // the same path makes 0.05 into 0.1.
            if (i >= 0) {
                digits[i] = char(digits[i] + 1);
            } else {
                digits.prepend('1');
                ++point;
            }
        }
        trim();
    }

    // The digits before the point ("" for none) and exactly decimals digits after it.
    QByteArray integerDigits() const {
        if (point <= 0)
            return {};
        // Digits are kept without trailing zeros, so these are put back: 1200 is "12" with point
        // 4.
        QByteArray out = digits.left(point);
        if (out.size() < point)
            out.append(QByteArray(point - out.size(), '0'));
        return out;
    }
    QByteArray fractionDigits(int decimals) const {
        QByteArray out;
        out.reserve(decimals);
        for (int i = 0; i < decimals; ++i) {
            // A negative place is a zero between the point and the first digit: 0.05 has point -1,
            // so two decimals are 0 and 5.
            const qsizetype at = qsizetype(point) + i;
            out += (at >= 0 && at < digits.size()) ? digits[at] : '0';
        }
        return out;
    }
};

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
const char* const kWeekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};
const char16_t* const kChineseWeekdays[] = {u"一", u"二", u"三", u"四", u"五", u"六", u"日"};

QString padded(qint64 v, int width) {
    return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0'));
}

// A number shown as a General cell shows it.
QString generalText(double v) {
    QString s = QString::number(v + 0.0, 'g', 15);
    // 'g' turns to an exponent for very small and very large numbers, as in 1e-05 for 0.00001;
    // those are written out in full instead.
    if (s.contains(u'e'))
        s = QString::number(v + 0.0, 'f', QLocale::FloatingPointShortest);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

} // namespace

// One piece of the code as parseSection leaves it. The fields for numbers keep their defaults when
// date is set, because the parser returns before it fills them. At most one of exponentAt and
// slashAt is set. Both are indexes into tokens, so no token may be inserted or removed once they
// are known.
struct NumberFormat::Section {
    std::vector<Token> tokens;
    bool hasCondition = false;
    QChar op; // '<', '>', '=', 'l' (<=), 'g' (>=), 'n' (<>)
    double operand = 0;
    bool date = false;
    bool time = false;  // shows a time of day or elapsed time
    int subseconds = 0; // digits of the seconds' fraction it shows
    bool twelveHour = false;
    // Numbers.
    bool general = false; // the section is General or shows the number as General does ("@")
    bool percent = false;
    int scale = 0;         // thousands the number is divided by (commas after the digits)
    bool grouping = false; // thousands separators
    int integerDigits = 0, fractionDigits = 0;
    int exponentAt = -1; // index of the exponent token
    int slashAt = -1;    // index of the slash of a fraction
    int fixedDenominator = 0;

    // A section without a condition has a null op and takes every number.
    bool matches(double v) const {
        switch (op.unicode()) {
        case '<':
            return v < operand;
        case '>':
            return v > operand;
        case '=':
            return v == operand;
        case 'l':
            return v <= operand;
        case 'g':
            return v >= operand;
        case 'n':
            return v != operand;
        default:
            return true;
        }
    }

    std::optional<QString> format(double v, bool withSign, bool date1904) const;
    std::optional<QString> formatDate(double v, bool date1904) const;
    QString formatNumber(double v, bool withSign) const;
    QString formatFraction(double v, bool withSign) const;
    QString formatScientific(double v, bool withSign) const;
    // Whole time units of the day number: 10^-subseconds seconds when the section shows a time,
    // whole days otherwise.
    bool split(double v, qint64* day, qint64* units) const;
};

namespace {

using Section = NumberFormat::Section;

// Splits a code into its sections at the semicolons outside quotes and brackets.
std::vector<QString> splitSections(QStringView code) {
    // Starts with one empty piece, so even an empty code has a section. Quotes, brackets and
    // backslashes stay in the pieces, since parseSection reads them again: 0;"a;b" gives 0 and
    // "a;b" with its quotes.
    std::vector<QString> out(1);
    bool quoted = false, bracket = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != u'"';
        } else if (bracket) {
            bracket = c != u']';
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'[') {
            bracket = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            // The character after one of these belongs to it, so a semicolon there does not end
            // the section.
            out.back() += c;
            if (i + 1 < code.size())
                out.back() += code[++i];
            continue;
        } else if (c == u';') {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

void addLiteral(std::vector<Token>& tokens, const QString& text) {
    if (text.isEmpty())
        return;
    // Neighbouring texts grow into one token, so text written character by character does not
    // become a token for each.
    if (!tokens.empty() && tokens.back().kind == Tok::Literal)
        tokens.back().text += text;
    else
        tokens.push_back({Tok::Literal, 1, text});
}

// What a bracket holds: elapsed time, a currency and locale, a condition; colours and the rest
// show nothing.
void readBracket(const QString& inner, Section& s) {
    const QString lower = inner.toLower();
    auto allOf = [&](QChar c) {
        // An empty bracket must not pass: all_of is true for an empty range, and [] would be read
        // as hours.
        return !lower.isEmpty() &&
               std::all_of(lower.begin(), lower.end(), [c](QChar x) { return x == c; });
    };
    if (allOf(u'h')) {
        s.tokens.push_back({Tok::ElapsedHours, int(lower.size()), {}});
    } else if (allOf(u'm')) {
        s.tokens.push_back({Tok::ElapsedMinutes, int(lower.size()), {}});
    } else if (allOf(u's')) {
        s.tokens.push_back({Tok::ElapsedSeconds, int(lower.size()), {}});
    } else if (inner.startsWith(u'$')) {
        // [$¥-804]: the symbol before the locale number.
        const qsizetype dash = inner.indexOf(u'-');
        // In $¥-804 the dash is at 2, so one character is taken from place 1. In $-804 it is at 1,
        // nothing is taken, and addLiteral drops the empty text.
        addLiteral(s.tokens, inner.mid(1, dash < 0 ? -1 : dash - 1));
    } else if (!inner.isEmpty() && (inner[0] == u'<' || inner[0] == u'>' || inner[0] == u'=')) {
        qsizetype n = 1;
        QChar op = inner[0];
        // Conditions of two characters are folded into one: <= becomes l, >= becomes g and <>
        // becomes n, the letters matches() knows.
        if (inner.size() > 1 && inner[1] == u'=' && op != u'=') {
            op = op == u'<' ? u'l' : u'g';
            n = 2;
        } else if (inner.size() > 1 && op == u'<' && inner[1] == u'>') {
            op = u'n';
            n = 2;
        }
        bool ok = false;
        const double v = inner.mid(n).trimmed().toDouble(&ok);
        // Without a readable number the bracket is passed over and the section stays
        // unconditional.
        if (ok) {
            s.hasCondition = true;
            s.op = op;
            s.operand = v;
        }
    }
}

// Works in passes, each needing the one before: the text becomes tokens, each m is settled as
// month or minute, the date flags are set, and only for a number are the point, exponent, slash,
// digits and commas located. The order of the tests in the first pass matters, since longer words
// must be tried before the single letters they contain.
Section parseSection(const QString& text) {
    Section s;
    std::vector<Token>& t = s.tokens;
    const qsizetype n = text.size();
    auto lowerAt = [&](qsizetype i) { return i < n ? text[i].toLower() : QChar(); };
    // Length of the run of one letter from i on, in either case: 4 for yyyy and for yyYY.
    auto runOf = [&](qsizetype i) {
        const QChar c = lowerAt(i);
        qsizetype k = i;
        while (k < n && text[k].toLower() == c)
            ++k;
        return k - i;
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = text[i];
        const QChar l = c.toLower();
        if (c == u'"') {
            // A quote that is not closed takes the rest of the section as its text; a bracket
            // below does the same.
            const qsizetype end = text.indexOf(u'"', i + 1);
            addLiteral(t, text.mid(i + 1, end < 0 ? -1 : end - i - 1));
            i = end < 0 ? n : end + 1;
        } else if (c == u'\\') {
            addLiteral(t, text.mid(i + 1, 1));
            // This may step past the end after a trailing backslash; the loop's condition allows
            // for it, and the text added is then empty.
            i += 2;
        } else if (c == u'_') {
            addLiteral(t, QStringLiteral(" ")); // the room of the next character
            i += 2;
        } else if (c == u'*') {
            i += 2; // a fill: a cell's width, which a text has not
        } else if (c == u'[') {
            const qsizetype end = text.indexOf(u']', i + 1);
            readBracket(text.mid(i + 1, end < 0 ? -1 : end - i - 1), s);
            i = end < 0 ? n : end + 1;
        } else if (text.mid(i, 7).compare(QLatin1String("general"), Qt::CaseInsensitive) == 0) {
            // Taken as a whole word, since the e in it would otherwise be read as a year.
            t.push_back({Tok::General, 1, {}});
            i += 7;
        } else if (c == u'0' || c == u'#' || c == u'?') {
            t.push_back({c == u'0' ? Tok::Zero : c == u'#' ? Tok::Hash : Tok::Space, 1, {}});
            ++i;
        } else if (c == u'.') {
            // After seconds, the digits of their fraction.
            qsizetype k = i + 1;
            while (k < n && text[k] == u'0')
                ++k;
            bool afterSeconds = false;
            // Texts in between are looked past, and the nearest other token decides: in ss.00 the
            // point belongs to the seconds and both zeros become one Subsecond of count 2, while
            // in 0.00 it is an ordinary decimal point.
            for (auto it = t.rbegin(); it != t.rend(); ++it) {
                if (it->kind == Tok::Literal)
                    continue;
                afterSeconds = it->kind == Tok::Second || it->kind == Tok::ElapsedSeconds;
                break;
            }
            if (afterSeconds && k > i + 1) {
                t.push_back({Tok::Subsecond, int(k - i - 1), {}});
                i = k;
            } else {
                t.push_back({Tok::Point, 1, {}});
                ++i;
            }
        } else if (c == u',') {
            t.push_back({Tok::Comma, 1, {}});
            ++i;
        } else if (c == u'%') {
            t.push_back({Tok::Percent, 1, {}});
            ++i;
        } else if (l == u'e' && i + 1 < n && (text[i + 1] == u'+' || text[i + 1] == u'-')) {
            // An e counts as an exponent only with a sign behind it; without one it falls through
            // to the year further down.
            t.push_back({Tok::Exponent, text[i + 1] == u'+' ? 1 : 0, c == u'e' ? "e" : "E"});
            i += 2;
        } else if (c == u'/') {
            t.push_back({Tok::Slash, 1, {}});
            ++i;
            // A fixed denominator: a number that does not begin with 0.
            qsizetype k = i;
            while (k < n && text[k].isDigit() && text[k].unicode() < 128)
                ++k;
            // # ?/16 gets the denominator 16. A run that starts with 0 is left in place and read
            // as digit placeholders on the next turns.
            if (k > i && text[i] != u'0') {
                t.push_back({Tok::Denominator, text.mid(i, k - i).toInt(), {}});
                i = k;
            }
        } else if (c == u'@') {
            t.push_back({Tok::At, 1, {}});
            ++i;
        } else if (text.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            // Tried before the runs of letters, where the m of am/pm would become a month.
            t.push_back({Tok::AmPm, 0, {}});
            i += 5;
        } else if (text.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            t.push_back({Tok::AmPm, c == u'a' ? 2 : 1, {}});
            i += 3;
        } else if (text.mid(i, 5) == QStringLiteral(u"上午/下午")) {
            t.push_back({Tok::AmPm, 3, {}});
            i += 5;
        } else if (l == u'a' && runOf(i) >= 3) {
            const qsizetype k = runOf(i);
            // One or two letters a are not a weekday and end up as plain text below.
            t.push_back({Tok::Weekday, int(k), {}});
            i += k;
        } else if (l == u'y' || l == u'e' || l == u'm' || l == u'd' || l == u'h' || l == u's') {
            const qsizetype k = runOf(i);
            const Tok kind = l == u'y' || l == u'e' ? Tok::Year
                             : l == u'm'            ? Tok::Month
                             : l == u'd'            ? Tok::Day
                             : l == u'h'            ? Tok::Hour
                                                    : Tok::Second;
            // The letter e stands for the full year however often it is written, hence the fixed
            // count of 4.
            t.push_back({kind, l == u'e' ? 4 : int(k), {}});
            i += k;
        } else {
            // Whatever has no meaning of its own shows as itself: spaces, dashes, parentheses, the
            // digits 1 to 9, 年 and 月.
            addLiteral(t, QString(c));
            ++i;
        }
    }

    // m is the minute right after an hour or right before a second, the month elsewhere.
    for (size_t i = 0; i < t.size(); ++i) {
        // Three or more letters are the month's name and are never minutes. In yyyy/m/d h:mm the
        // first m has slashes as its neighbours and stays a month; the second has the hour before
        // it, past the colon, and becomes minutes. In mm:ss the seconds after it decide.
        if (t[i].kind != Tok::Month || t[i].count > 2)
            continue;
        Tok before = Tok::Literal, after = Tok::Literal;
        for (size_t k = i; k-- > 0;) {
            if (t[k].kind != Tok::Literal) {
                before = t[k].kind;
                break;
            }
        }
        for (size_t k = i + 1; k < t.size(); ++k) {
            if (t[k].kind != Tok::Literal) {
                after = t[k].kind;
                break;
            }
        }
        if (before == Tok::Hour || before == Tok::ElapsedHours || after == Tok::Second ||
            after == Tok::ElapsedSeconds)
            t[i].kind = Tok::Minute;
    }

    // Has to come after m is settled: a month makes the section a date, but minutes make it show a
    // time as well.
    for (const Token& k : t) {
        if (isDateToken(k.kind))
            s.date = true;
        if (isTimeToken(k.kind))
            s.time = true;
        // The most precise fraction in the section sets the unit that split() rounds to. Six
        // digits at most keep the count of units for the last day within a qint64.
        if (k.kind == Tok::Subsecond)
            s.subseconds = std::max(s.subseconds, std::min(k.count, 6));
        // Kept for the section as a whole, because the hour may stand before the mark that makes
        // it a twelve-hour one.
        if (k.kind == Tok::AmPm)
            s.twelveHour = true;
    }
    if (s.date) {
        // In a date the signs of a number are text: 2024/3/8, March 8, 2024.
        for (Token& k : t) {
            // Kinds not named here, such as # and ?, are left as they are; formatDate shows
            // nothing for them.
            switch (k.kind) {
            case Tok::Slash:
                k = {Tok::Literal, 1, QStringLiteral("/")};
                break;
            case Tok::Comma:
                k = {Tok::Literal, 1, QStringLiteral(",")};
                break;
            case Tok::Point:
                k = {Tok::Literal, 1, QStringLiteral(".")};
                break;
            case Tok::Percent:
                k = {Tok::Literal, 1, QStringLiteral("%")};
                break;
            case Tok::Zero:
                k = {Tok::Literal, 1, QStringLiteral("0")};
                break;
            case Tok::Denominator:
                k = {Tok::Literal, 1, QString::number(k.count)};
                break;
            default:
                break;
            }
        }
        return s;
    }

    // A number: where its parts are.
    int point = -1;
    for (size_t i = 0; i < t.size(); ++i) {
        const Tok k = t[i].kind;
        // Only the first point before an exponent or slash is the decimal point.
        if (k == Tok::Point && point < 0 && s.exponentAt < 0 && s.slashAt < 0)
            point = int(i);
        else if (k == Tok::Exponent && s.exponentAt < 0 && s.slashAt < 0)
            s.exponentAt = int(i);
        else if (k == Tok::Slash && s.slashAt < 0 && s.exponentAt < 0)
            s.slashAt = int(i);
        else if (k == Tok::Percent)
            s.percent = true;
        else if (k == Tok::General || k == Tok::At)
            s.general = true;
    }
    if (s.slashAt >= 0) {
        // A fraction needs digits before its slash and a denominator after it.
        const bool before = s.slashAt > 0 && isDigitToken(t[size_t(s.slashAt) - 1].kind);
        const bool after =
            size_t(s.slashAt) + 1 < t.size() && (isDigitToken(t[size_t(s.slashAt) + 1].kind) ||
                                                 t[size_t(s.slashAt) + 1].kind == Tok::Denominator);
        if (!before || !after) {
            // Without digits on both sides the slash is plain text, and the section is written as
            // an ordinary number.
            t[size_t(s.slashAt)] = {Tok::Literal, 1, QStringLiteral("/")};
            s.slashAt = -1;
        } else if (t[size_t(s.slashAt) + 1].kind == Tok::Denominator) {
            s.fixedDenominator = t[size_t(s.slashAt) + 1].count;
        }
    }
    // The integer part ends at the decimal point, or at the exponent when there is no point, or
    // with the last token.
    const size_t integerEnd = size_t(point >= 0          ? point
                                     : s.exponentAt >= 0 ? s.exponentAt
                                                         : int(t.size()));
    int lastDigit = -1;
    for (size_t i = 0; i < t.size(); ++i) {
        if (!isDigitToken(t[i].kind))
            continue;
        lastDigit = int(i);
        // The exponent's digits are neither integer nor decimal places; formatScientific counts
        // them itself for its width.
        if (s.exponentAt >= 0 && int(i) > s.exponentAt)
            continue;
        if (i < integerEnd)
            ++s.integerDigits;
        else
            ++s.fractionDigits;
    }
    // Commas between digits of the integer part group thousands; after the last digit before the
    // point (or the last digit at all) each divides by a thousand; elsewhere they are text.
    // Whether a digit comes before each token, and one of the integer part after it.
    std::vector<bool> digitBefore(t.size() + 1, false), digitAfter(t.size() + 1, false);
    // digitBefore[i] covers the tokens before i, and digitAfter[i] those from i to the end of the
    // integer part. The extra element at the end lets the loop below ask for i + 1 at the last
    // token.
    for (size_t i = 0; i < t.size(); ++i)
        digitBefore[i + 1] = digitBefore[i] || isDigitToken(t[i].kind);
    for (size_t i = integerEnd; i-- > 0;)
        digitAfter[i] = digitAfter[i + 1] || isDigitToken(t[i].kind);
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Tok::Comma)
            continue;
        // In #,##0 the comma has digits on both sides and groups. In #,##0, the last comma has
        // none after it and divides by a thousand, so 1234567 shows as 1,235. In 0,.0 the comma
        // right before the point divides too.
        if (digitBefore[i] && i < integerEnd && digitAfter[i + 1]) {
            s.grouping = true;
            // The comma is blanked and not erased, so that exponentAt and slashAt still point at
            // their tokens.
            t[i] = {Tok::Literal, 0, {}}; // an empty literal: the digits carry the separators
        } else if (digitBefore[i] &&
                   (int(i) > lastDigit || (i + 1 < t.size() && t[i + 1].kind == Tok::Point))) {
            ++s.scale;
            t[i] = {Tok::Literal, 0, {}};
        } else {
            t[i] = {Tok::Literal, 1, QStringLiteral(",")};
        }
    }
    return s;
}

} // namespace

// A format that counts as General keeps no sections, or a single plain one, and text() then gives
// nothing: the caller is left to show the number itself.
NumberFormat::NumberFormat(QStringView code) {
    const QString trimmed = code.trimmed().toString();
    // Spreadsheets keep codes of at most 255 characters; a far longer one is no format of theirs
    // and is not worth the time it would take on every cell.
    if (trimmed.isEmpty() || trimmed.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0 ||
        trimmed == QLatin1String("@") || trimmed.size() > kMaxCodeChars) {
        m_general = true;
        return;
    }
    // The sections come from the untrimmed code, because spaces at its ends are part of what a
    // cell shows.
    for (const QString& text : splitSections(code))
        m_sections.push_back(parseSection(text));
    // A fourth section is for texts only.
    if (m_sections.size() > 3)
        m_sections.resize(3);
    // The first section alone decides whether this is a date format; dateText() reads its flags
    // from there too.
    m_date = m_sections.front().date;
    const Section& first = m_sections.front();
    // A lone General or @ adds nothing to the number, even with a colour before it, since colours
    // leave no token: [Red]General counts as General.
    m_general = m_sections.size() == 1 && first.general && first.tokens.size() == 1;
}

NumberFormat::~NumberFormat() = default;

// The codes that ids stand for without a definition in the file. An id not listed gives an empty
// code, which the constructor takes for General.
QString NumberFormat::builtinCode(int id) {
    switch (id) {
    case 1:
        return QStringLiteral("0");
    case 2:
        return QStringLiteral("0.00");
    case 3:
        return QStringLiteral("#,##0");
    case 4:
        return QStringLiteral("#,##0.00");
    case 5:
        return QStringLiteral(u"\"¥\"#,##0;\"¥\"\\-#,##0");
    case 6:
        return QStringLiteral(u"\"¥\"#,##0;[Red]\"¥\"\\-#,##0");
    case 7:
        return QStringLiteral(u"\"¥\"#,##0.00;\"¥\"\\-#,##0.00");
    case 8:
        return QStringLiteral(u"\"¥\"#,##0.00;[Red]\"¥\"\\-#,##0.00");
    case 9:
        return QStringLiteral("0%");
    case 10:
        return QStringLiteral("0.00%");
    case 11:
        return QStringLiteral("0.00E+00");
    case 12:
        return QStringLiteral("# ?/?");
    case 13:
        return QStringLiteral("# ?\?/??");
    case 14:
        return QStringLiteral("yyyy/m/d");
    case 15:
        return QStringLiteral("d-mmm-yy");
    case 16:
        return QStringLiteral("d-mmm");
    case 17:
        return QStringLiteral("mmm-yy");
    case 18:
        return QStringLiteral("h:mm AM/PM");
    case 19:
        return QStringLiteral("h:mm:ss AM/PM");
    case 20:
        return QStringLiteral("h:mm");
    case 21:
        return QStringLiteral("h:mm:ss");
    case 22:
        return QStringLiteral("yyyy/m/d h:mm");
    case 27:
    case 36:
    case 50:
    case 52:
    case 57:
        return QStringLiteral(u"yyyy\"年\"m\"月\"");
    case 28:
    case 29:
    case 51:
    case 53:
    case 54:
    case 58:
        return QStringLiteral(u"m\"月\"d\"日\"");
    case 30:
        return QStringLiteral("m-d-yy");
    case 31:
        return QStringLiteral(u"yyyy\"年\"m\"月\"d\"日\"");
    case 32:
        return QStringLiteral(u"h\"时\"mm\"分\"");
    case 33:
        return QStringLiteral(u"h\"时\"mm\"分\"ss\"秒\"");
    case 34:
    case 55:
        return QStringLiteral(u"上午/下午h\"时\"mm\"分\"");
    case 35:
    case 56:
        return QStringLiteral(u"上午/下午h\"时\"mm\"分\"ss\"秒\"");
    case 37:
        return QStringLiteral("#,##0 ;(#,##0)");
    case 38:
        return QStringLiteral("#,##0 ;[Red](#,##0)");
    case 39:
        return QStringLiteral("#,##0.00;(#,##0.00)");
    case 40:
        return QStringLiteral("#,##0.00;[Red](#,##0.00)");
    case 41:
        return QStringLiteral("_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)");
    case 42:
        return QStringLiteral(u"_(\"¥\"* #,##0_);_(\"¥\"* \\(#,##0\\);_(\"¥\"* \"-\"_);_(@_)");
    case 43:
        return QStringLiteral("_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"?\?_);_(@_)");
    case 44:
        return QStringLiteral(
            u"_(\"¥\"* #,##0.00_);_(\"¥\"* \\(#,##0.00\\);_(\"¥\"* \"-\"?\?_);_(@_)");
    case 45:
        return QStringLiteral("mm:ss");
    case 46:
        return QStringLiteral("[h]:mm:ss");
    case 47:
        return QStringLiteral("mm:ss.0");
    case 48:
        return QStringLiteral("##0.0E+0");
    default:
        return {};
    }
}

const NumberFormat::Section* NumberFormat::sectionFor(double v, bool* withSign) const {
    *withSign = true;
    if (m_sections.empty())
        return nullptr;
    // Without conditions the sections are for positive numbers, negative ones and zero, in that
    // order. With two, zero goes to the first; with one, everything does.
    const size_t n = m_sections.size();
    const bool conditions = std::any_of(m_sections.begin(), m_sections.end(),
                                        [](const Section& s) { return s.hasCondition; });
    if (conditions) {
        for (size_t i = 0; i < n; ++i) {
            const Section& s = m_sections[i];
            // The first section that fits wins, and one without a condition fits any number. With
            // [>100]0.0;0.00 the value 50 fails the first and takes the second.
            if (s.hasCondition ? s.matches(v) : true) {
                // A section for numbers below zero (or at most zero) shows them without a sign.
                *withSign = !(s.hasCondition && (s.op == u'<' || s.op == u'l') && s.operand <= 0);
                return &s;
            }
        }
        // No condition held: the first section is used, and a negative number keeps its sign.
        return &m_sections.front();
    }
    if (n == 1 || (v > 0) || (v == 0 && n == 2))
        return &m_sections[0];
    // The section for negative numbers brings its own mark, so the writer must not add a minus: -5
    // in 0;(0) shows as (5).
    if (v < 0) {
        *withSign = false;
        return &m_sections[1];
    }
    return &m_sections[2];
}

// No text means that the format has nothing to say: it is General, the value is not finite, or a
// date section was given a number outside the days it can show.
std::optional<QString> NumberFormat::text(double value, bool date1904) const {
    if (m_general || !std::isfinite(value))
        return {};
    bool withSign = true;
    const Section* s = sectionFor(value, &withSign);
    if (!s)
        return {};
    return s->format(value, withSign, date1904);
}

QString NumberFormat::dateText(double serial, bool date1904) const {
    if (!m_date || !std::isfinite(serial) || serial < 0)
        return {};
    const Section& s = m_sections.front();
    qint64 day = 0, units = 0;
    if (!s.split(serial, &day, &units))
        return {};
    const QDate date = dateOfDayNumber(day, date1904);
    if (!date.isValid())
        return {};
    QString text = formatTradeDate(date);
    // units counts tenths, hundredths and so on when the section shows them. Each division drops
    // one such digit, so the fraction of a second is cut off and not rounded.
    qint64 seconds = units;
    for (int i = 0; i < s.subseconds; ++i)
        seconds /= 10;
    // Midnight adds no time: under yyyy/m/d h:mm, 45359 gives the date alone and 45359.5 the date
    // followed by 12:00:00.
    if (s.time && seconds > 0)
        text += QStringLiteral(" %1:%2:%3")
                    .arg(padded(seconds / 3600, 2), padded(seconds / 60 % 60, 2),
                         padded(seconds % 60, 2));
    return text;
}

bool NumberFormat::Section::split(double v, qint64* day, qint64* units) const {
    if (!std::isfinite(v) || v < 0 || v >= 2958466.0)
        return false;
    // A section without a time cuts to the day, so 45359.9 is still day 45359.
    if (!time) {
        *day = qint64(std::floor(v));
        *units = 0;
        return true;
    }
    qint64 perSecond = 1;
    for (int i = 0; i < subseconds; ++i)
        perSecond *= 10;
    const qint64 perDay = 86400 * perSecond;
    // Day and time are rounded together, as one count of units. A time stored a hair below a full
    // second thus does not show the second before, and 23:59:59.9 under h:mm:ss moves to midnight
    // of the next day instead of showing 24:00:00.
    const qint64 total = std::llround(v * double(perDay));
    *day = total / perDay;
    *units = total % perDay;
    // Rounding may have carried the last moment of the last day into a day that has no date.
    return *day <= 2958465;
}

std::optional<QString> NumberFormat::Section::format(double v, bool withSign, bool date1904) const {
    // The date test comes first, and only this branch can end without a text; the number writers
    // below take any finite value.
    if (date)
        return formatDate(v, date1904);
    if (general) {
        // General among other text: the number as it is.
        QString out;
        for (const Token& t : tokens) {
            if (t.kind == Tok::Literal)
                out += t.text;
            else if (t.kind == Tok::General || t.kind == Tok::At)
                out += generalText(withSign ? v : std::fabs(v));
        }
        return out;
    }
    if (slashAt >= 0)
        return formatFraction(v, withSign);
    if (exponentAt >= 0)
        return formatScientific(v, withSign);
    return formatNumber(v, withSign);
}

std::optional<QString> NumberFormat::Section::formatDate(double v, bool date1904) const {
    qint64 day = 0, units = 0;
    if (!split(v, &day, &units))
        return {};
    QDate date;
    // Only these tokens need a calendar day. Day 0 of the 1900 system has none, yet 0.5 under h:mm
    // must still show 12:00.
    const bool needsDate = std::any_of(tokens.begin(), tokens.end(), [](const Token& t) {
        return t.kind == Tok::Year || t.kind == Tok::Month || t.kind == Tok::Day ||
               t.kind == Tok::Weekday;
    });
    if (needsDate) {
        date = dateOfDayNumber(day, date1904);
        if (!date.isValid())
            return {};
    }
    qint64 perSecond = 1;
    for (int i = 0; i < subseconds; ++i)
        perSecond *= 10;
    const qint64 seconds = units / perSecond;
    const qint64 fraction = units % perSecond;
    const qint64 hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
    // Elapsed units count the days in: 1.5 is 129600 seconds, so [h]:mm shows 36:00, where h:mm
    // would show 12:00.
    const qint64 totalSeconds = day * 86400 + seconds;
    QString out;
    for (const Token& t : tokens) {
        switch (t.kind) {
        case Tok::Year:
            out += t.count <= 2 ? padded(date.year() % 100, 2) : QString::number(date.year());
            break;
        case Tok::Month:
            // The run's length is the width: March is 3 for m and 03 for mm. Three letters give
            // Mar, four March, and five the initial alone.
            if (t.count <= 2)
                out += padded(date.month(), t.count);
            else if (t.count == 3)
                out += QLatin1String(kMonths[date.month() - 1], 3);
            else if (t.count == 5)
                out += QLatin1Char(kMonths[date.month() - 1][0]);
            else
                out += QLatin1String(kMonths[date.month() - 1]);
            break;
        case Tok::Day:
            if (t.count <= 2)
                out += padded(date.day(), t.count);
            else if (t.count == 3)
                out += QLatin1String(kWeekdays[date.dayOfWeek() - 1], 3);
            else
                out += QLatin1String(kWeekdays[date.dayOfWeek() - 1]);
            break;
        case Tok::Weekday:
            // aaa shows 五 for a Friday and aaaa shows 星期五.
            if (t.count > 3)
                out += QStringLiteral(u"星期");
            out += QString::fromUtf16(kChineseWeekdays[date.dayOfWeek() - 1]);
            break;
        case Tok::Hour: {
            // On a twelve-hour clock both midnight and noon are 12: hours 0 and 12 leave no
            // remainder, and 13 becomes 1.
            qint64 h = hour;
            if (twelveHour)
                h = h % 12 == 0 ? 12 : h % 12;
            out += padded(h, std::min(t.count, 2));
            break;
        }
        case Tok::Minute:
            out += padded(minute, std::min(t.count, 2));
            break;
        case Tok::Second:
            out += padded(second, std::min(t.count, 2));
            break;
        case Tok::Subsecond:
            // The fraction is padded to the section's full precision first, so that 7 hundredths
            // are .07 and not .7; a token with fewer digits then cuts it from the right.
            out += u'.' + padded(fraction, subseconds).left(t.count);
            break;
        case Tok::AmPm:
            if (t.count == 3)
                out += hour < 12 ? QStringLiteral(u"上午") : QStringLiteral(u"下午");
            else if (t.count == 0)
                out += hour < 12 ? QLatin1String("AM") : QLatin1String("PM");
            else
                out += QLatin1Char(hour < 12 ? (t.count == 1 ? 'A' : 'a')
                                             : (t.count == 1 ? 'P' : 'p'));
            break;
        case Tok::ElapsedHours:
            // The count is only a least width; 36 hours stay 36 under [h], and 5 hours become 05
            // under [hh].
            out += padded(totalSeconds / 3600, t.count);
            break;
        case Tok::ElapsedMinutes:
            out += padded(totalSeconds / 60, t.count);
            break;
        case Tok::ElapsedSeconds:
            out += padded(totalSeconds, t.count);
            break;
        case Tok::Literal:
            out += t.text;
            break;
        default: // number parts in a date make no sense and show nothing
            break;
        }
    }
    return out;
}

namespace {

// The digits of a whole number put into the placeholders from the right; digits left over go to
// the first placeholder. grouping puts thousands separators between the digits shown.
QString integerPart(const std::vector<Token>& tokens, size_t begin, size_t end,
                    const QByteArray& digits, bool grouping) {
    std::vector<Tok> places;
    for (size_t i = begin; i < end; ++i)
        if (isDigitToken(tokens[i].kind))
            places.push_back(tokens[i].kind);
    // What each slot shows, from the left.
    std::vector<QString> shown(places.size());
    const qsizetype n = digits.size();
    // at is the digit that falls on a slot, counted from the right, and is negative once the
    // digits have run out. "7" in 000 fills the last slot, and the other two show 0: 007. "1234"
    // in 00 puts 4 in the last slot and 123 in the first. A # without a digit stays empty.
    for (size_t slot = places.size(); slot-- > 0;) {
        const qsizetype at = n - qsizetype(places.size() - slot);
        if (slot == 0 && at > 0)
            shown[slot] = QString::fromLatin1(digits.left(at + 1));
        else if (at >= 0)
            shown[slot] = QChar(char16_t(digits[at]));
        else if (places[slot] == Tok::Zero)
            shown[slot] = QStringLiteral("0");
        else if (places[slot] == Tok::Space)
            shown[slot] = QStringLiteral(" ");
    }
    QString out;
    if (grouping) {
        // The digits shown together, separated, where the first placeholder stands.
        QString all;
        for (const QString& s : shown)
            all += s;
        QString grouped;
        int count = 0;
        // Separators are set from the right, before every third digit already placed. Zeros from
        // placeholders count as digits, so 5 in 0,000 shows 0,005; the spaces of ? do not, so no
        // comma lands among them.
        for (qsizetype i = all.size(); i-- > 0;) {
            const QChar c = all[i];
            if (c.isDigit()) {
                if (count > 0 && count % 3 == 0)
                    grouped.prepend(u',');
                ++count;
            }
            grouped.prepend(c);
        }
        bool placed = false;
        for (size_t i = begin; i < end; ++i) {
            if (isDigitToken(tokens[i].kind)) {
                if (!placed)
                    out += grouped;
                placed = true;
            } else if (tokens[i].kind == Tok::Literal) {
                out += tokens[i].text;
            }
        }
    } else {
        // Here texts keep their place between the digits: 5551234 in 000-0000 shows 555-1234.
        size_t slot = 0;
        for (size_t i = begin; i < end; ++i) {
            if (isDigitToken(tokens[i].kind))
                out += shown[slot++];
            else if (tokens[i].kind == Tok::Literal)
                out += tokens[i].text;
        }
    }
    return out;
}

// The digits after the point into their placeholders: 0 always, # and ? only up to the last
// digit that is not zero (? shows a space past it).
QString fractionPart(const std::vector<Token>& tokens, size_t begin, size_t end,
                     const QByteArray& digits) {
    qsizetype last = digits.size();
    while (last > 0 && digits[last - 1] == '0')
        --last;
    QString out;
    qsizetype d = 0;
    for (size_t i = begin; i < end; ++i) {
        const Tok k = tokens[i].kind;
        if (isDigitToken(k)) {
            // For the digits 500 under .0## last is 1: the 5 is shown and both # show nothing.
            // Under .000 all three places are filled.
            if (d < last || k == Tok::Zero)
                out += QChar(char16_t(d < digits.size() ? digits[d] : '0'));
            else if (k == Tok::Space)
                out += u' ';
            ++d;
        } else if (k == Tok::Literal) {
            out += tokens[i].text;
        } else if (k == Tok::Percent) {
            out += u'%';
        }
    }
    return out;
}

} // namespace

// 1234.5 under #,##0.00 becomes the digits 12345 with point 4; the integer part 1234 is grouped,
// the decimals are 50, and the result is 1,234.50.
QString NumberFormat::Section::formatNumber(double v, bool withSign) const {
    double x = std::fabs(v);
    if (percent)
        x *= 100;
    for (int i = 0; i < scale; ++i)
        x /= 1000;
    // The scaling above is done on the double and may leave noise in its last bits. Taking fifteen
    // digits here drops that noise before the rounding can see it.
    Decimal d = Decimal::of(x);
    d.roundTo(fractionDigits);
    const QByteArray intDigits = d.integerDigits();
    const QByteArray fracDigits = d.fractionDigits(fractionDigits);

    size_t point = tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == Tok::Point) {
            point = i;
            break;
        }
    }
    // Both stay at point when no placeholder stands before it; the test firstDigit < point below
    // relies on that.
    size_t firstDigit = point, lastInt = point;
    for (size_t i = 0; i < point; ++i) {
        if (isDigitToken(tokens[i].kind)) {
            firstDigit = std::min(firstDigit, i);
            lastInt = i;
        }
    }
    QString out;
    // A number that rounds to zero shows no minus: -0.001 under 0.00 is 0.00. The sign goes in
    // front of any leading text, so -5 under "¥"0.00 is -¥5.00.
    if (withSign && v < 0 && !d.isZero())
        out += u'-';
    out += fractionPart(tokens, 0, firstDigit, {});
    if (firstDigit < point) {
        // Literals between the digits of the integer part stay in place.
        out += integerPart(tokens, firstDigit, lastInt + 1, intDigits, grouping);
        out += fractionPart(tokens, lastInt + 1, point, {});
    } else if (point < tokens.size()) {
        out += QString::fromLatin1(intDigits); // no placeholder before the point: .50, 12.50
    }
    if (point < tokens.size()) {
        // 0.## shows 5 for 5, not "5.".
        const bool digitsAfter =
            std::any_of(fracDigits.begin(), fracDigits.end(), [](char c) { return c != '0'; }) ||
            std::any_of(tokens.begin() + qsizetype(point), tokens.end(),
                        [](const Token& t) { return t.kind == Tok::Zero || t.kind == Tok::Space; });
        // A code whose point has no placeholders behind it, such as 0., asks for the bare point
        // and gets it.
        if (fractionDigits == 0 || digitsAfter)
            out += u'.';
        out += fractionPart(tokens, point + 1, tokens.size(), fracDigits);
    }
    return out;
}

// 12345 under 0.00E+00 has e = 4, so the point moves back by 4, the digits round to 1.23 and the
// result is 1.23E+04. Under ##0.0E+0 the exponent is held to multiples of 3, which gives 12.3E+3.
QString NumberFormat::Section::formatScientific(double v, bool withSign) const {
    double x = std::fabs(v);
    if (percent)
        x *= 100;
    const size_t expAt = size_t(exponentAt);
    size_t point = expAt, firstDigit = expAt;
    for (size_t i = 0; i < expAt; ++i) {
        if (tokens[i].kind == Tok::Point && point == expAt)
            point = i;
        if (isDigitToken(tokens[i].kind) && firstDigit == expAt)
            firstDigit = i;
    }
    // A code may have no placeholder before its point; the integer part is then empty, not a
    // stretch that reaches past the point.
    firstDigit = std::min(firstDigit, point);
    // ##0.0E+0 keeps exponents that are a multiple of the digits before the point; otherwise
    // every such digit is filled (00.0E+0 shows 12.3E+3).
    const int k = std::max(integerDigits, 1);
    const bool engineering = integerDigits > 1 && tokens[firstDigit].kind == Tok::Hash;
    Decimal d = Decimal::of(x);
    int exponent = 0;
    if (!d.isZero()) {
        const int e = d.point - 1; // x = d.ddd × 10^e
        // The division has to round down for negative exponents too: 0.05 has e = -2, floor(-2 /
        // 3) is -1 and the exponent -3, which leaves 50. Integer division would give 0 and leave
        // no digit before the point.
        exponent = engineering ? int(std::floor(double(e) / k)) * k : e - (k - 1);
        d.point -= exponent;
        d.roundTo(fractionDigits);
        // Rounding up may carry into one more digit: 9.996 → 10.00.
        if (d.point > k) {
            // The value is kept: what the exponent gains, the point loses. 999.96 under ##0.0E+0
            // rounds to 1000.0, has four digits where three are allowed, and becomes 1.0E+3.
            const int shift = engineering ? k : 1;
            exponent += shift;
            d.point -= shift;
            d.roundTo(fractionDigits);
        }
    }
    const QByteArray intDigits = d.integerDigits();
    QString out;
    if (withSign && v < 0 && !d.isZero())
        out += u'-';
    out += fractionPart(tokens, 0, firstDigit, {});
    // Zero has no digits at all, so one is supplied for the placeholders.
    out += integerPart(tokens, firstDigit, point, intDigits.isEmpty() ? QByteArray("0") : intDigits,
                       false);
    if (point < expAt) {
        if (fractionDigits > 0)
            out += u'.';
        out += fractionPart(tokens, point + 1, expAt, d.fractionDigits(fractionDigits));
    }
    const Token& e = tokens[expAt];
    out += e.text;
    // A minus is shown for both E+ and E-; the plus only where the code asks for it.
    if (exponent < 0)
        out += u'-';
    else if (e.count == 1)
        out += u'+';
    int width = 0;
    size_t i = expAt + 1;
    // The placeholders after the E give the least width of the exponent, so 4 under E+00 is 04;
    // what follows them is text.
    for (; i < tokens.size() && isDigitToken(tokens[i].kind); ++i)
        ++width;
    out += padded(std::abs(exponent), std::max(width, 1));
    out += fractionPart(tokens, i, tokens.size(), {});
    return out;
}

namespace {

// The fraction nearest to x (0 <= x < 1) whose denominator is at most maxDen, from the
// continued fraction of x: its convergents, and between the last two the best in-between one.
void nearestFraction(double x, qint64 maxDen, qint64* num, qint64* den) {
    // p1/q1 is the latest convergent and p0/q0 the one before; 0/1 and 1/0 are the usual values to
    // start from. For 0.333 and denominators up to 9 the terms are 0 and 3, giving 0/1 and then
    // 1/3; the next term is over 300 and ends the search.
    qint64 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double rest = x;
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(rest);
        // After so large a term no denominator within the limit comes closer, and stopping here
        // keeps a huge value out of the conversion to qint64.
        if (a > double(maxDen) * 2)
            break;
        const qint64 ai = qint64(a);
        const qint64 q2 = q0 + ai * q1;
        if (q2 > maxDen) {
            // The best between p0/q0 and p1/q1 that fits.
            const qint64 k = (maxDen - q0) / std::max<qint64>(q1, 1);
            const qint64 pk = p0 + k * p1, qk = q0 + k * q1;
            if (qk > 0 &&
                std::fabs(x - double(pk) / double(qk)) < std::fabs(x - double(p1) / double(q1))) {
                p1 = pk;
                q1 = qk;
            }
            break;
        }
        const qint64 p2 = p0 + ai * p1;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const double frac = rest - a;
        // Stops once x is met, which also keeps a remainder of zero out of the division below.
        if (frac < 1e-12 || std::fabs(x - double(p1) / double(q1)) < 1e-15)
            break;
        rest = 1 / frac;
    }
    if (q1 <= 0) {
        p1 = 0;
        q1 = 1;
    }
    *num = p1;
    *den = q1;
}

} // namespace

// 1.25 under # ?/? has the whole part 1 and the rest 0.25, whose nearest fraction is 1/4: it shows
// 1 1/4. Under ?/? there is no place for a whole part, so all of 1.25 goes into the fraction: 5/4.
QString NumberFormat::Section::formatFraction(double v, bool withSign) const {
    const size_t slash = size_t(slashAt);
    // The numerator: the digits right before the slash; the whole part: digits before those,
    // separated from them by something else.
    size_t numBegin = slash;
    while (numBegin > 0 && isDigitToken(tokens[numBegin - 1].kind))
        --numBegin;
    size_t firstDigit = 0;
    while (firstDigit < numBegin && !isDigitToken(tokens[firstDigit].kind))
        ++firstDigit;
    const bool hasWhole = firstDigit < numBegin;
    size_t wholeEnd = firstDigit;
    for (size_t i = firstDigit; i < numBegin; ++i)
        if (isDigitToken(tokens[i].kind))
            wholeEnd = i + 1;
    // Both ends meet at the numerator, so that the text before it is written once, by the first
    // call of fractionPart.
    if (!hasWhole)
        firstDigit = wholeEnd = numBegin;
    size_t denEnd = slash + 1;
    int denominatorDigits = 0;
    for (; denEnd < tokens.size(); ++denEnd) {
        if (isDigitToken(tokens[denEnd].kind))
            ++denominatorDigits;
        else if (tokens[denEnd].kind != Tok::Denominator)
            break;
    }

    double x = std::fabs(v);
    if (percent)
        x *= 100;
    double whole = hasWhole ? std::floor(x) : 0;
    const double part = x - whole;
    qint64 num = 0, den = 1;
    if (fixedDenominator > 0) {
        den = fixedDenominator;
        // A fixed denominator is kept as it is and not reduced: 0.5 in eighths is 4/8.
        num = std::llround(part * double(den));
    } else {
        // The nearest fraction whose denominator has no more digits than its placeholders.
        const qint64 maxDen = qint64(std::pow(10.0, std::clamp(denominatorDigits, 1, 4))) - 1;
        nearestFraction(part, maxDen, &num, &den);
    }
    // Rounding can fill the fraction up: 1.97 in eighths rounds to 8/8, which moves into the whole
    // part and leaves 2 with nothing over.
    if (hasWhole && num >= den) {
        whole += double(num / den);
        num %= den;
    }
    QString out;
    // Tested after the rounding, so a number that shows as zero has no minus.
    if (withSign && v < 0 && (whole > 0 || num > 0))
        out += u'-';
    out += fractionPart(tokens, 0, firstDigit, {});
    if (hasWhole) {
        // Zero gives no digits, so 0.25 under # ?/? shows no 0 before its 1/4.
        QByteArray digits = Decimal::of(whole).integerDigits();
        // A whole number without a fraction shows its 0.
        if (digits.isEmpty() && num == 0)
            digits = "0";
        out += integerPart(tokens, firstDigit, wholeEnd, digits, grouping);
    }
    // The numerator right-aligned in its placeholders, the denominator left-aligned.
    QString fraction = fractionPart(tokens, wholeEnd, numBegin, {});
    QString numText = num > 0 || !hasWhole ? QString::number(num) : QString();
    const qsizetype numSlots = qsizetype(slash - numBegin);
    QString pad;
    // Only the slots the numerator leaves free are padded, the leftmost ones; a numerator longer
    // than its slots is shown whole.
    for (qsizetype i = 0; i < numSlots - numText.size(); ++i) {
        const Tok k = tokens[numBegin + size_t(i)].kind;
        if (k != Tok::Hash)
            pad += k == Tok::Zero ? u'0' : u' ';
    }
    numText.prepend(pad);
    QString denText = QString::number(den);
    // A fixed denominator has no placeholders to fill, so this padding is for the others only.
    if (fixedDenominator == 0) {
        for (size_t slot = slash + 1 + size_t(denText.size()); slot < denEnd; ++slot)
            if (tokens[slot].kind != Tok::Hash)
                denText += u' ';
    }
    fraction += numText + u'/' + denText;
    // A whole number keeps the room of the fraction it has not.
    if (hasWhole && num == 0)
        fraction = QString(fraction.size(), u' ');
    out += fraction;
    out += fractionPart(tokens, denEnd, tokens.size(), {});
    return out;
}

void NumberFormats::define(int id, const QString& code) {
    m_codes[id] = code;
    // The parsed format must go too, or format() would go on giving the one made from the old
    // code. A pointer handed out for this id earlier is no longer valid after this.
    m_formats.erase(id);
}

const NumberFormat* NumberFormats::format(int id) {
    auto at = m_formats.find(id);
    if (at == m_formats.end()) {
        const auto own = m_codes.find(id);
        // The file's own code for an id goes before the built-in one. An id known to neither gives
        // an empty code and so a General format.
        const QString code = own != m_codes.end() ? own->second : NumberFormat::builtinCode(id);
        at = m_formats.emplace(id, std::make_unique<NumberFormat>(code)).first;
    }
    // Null stands for General: the number is to be shown without a format. The parsed object is
    // kept even then, so later cells with this id do not parse it again.
    return at->second->isGeneral() ? nullptr : at->second.get();
}

} // namespace qh
