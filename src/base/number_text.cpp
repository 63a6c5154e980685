#include "base/number_text.h"

#include "base/typed_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace qh {

namespace {

// What the scanner takes around the plain form of a number.
struct NumberForm {
    bool typed = false;  // spaces around it, full-width digits, thousands separators
    bool prefix = false; // only the number at the start counts; spaces and tabs before it go
};

struct ScannedNumber {
    bool valid = false;    // the text has the form of a number
    bool overflow = false; // ... but its value does not fit a double
    bool negativeExponent = false;
    double value = 0;
};

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isYuanSign(QChar c) {
    return c == QChar(0x00A5) || c == QChar(0xFFE5); // ¥ and its full-width form ￥
}

// An amount as shops and accounting formats write it: "¥12.30", "￥12.30", "-¥5", "12.5元",
// "(12.50)" for -12.50. The number inside, with *negate set for the parentheses; the text
// itself when it has none of these.
QStringView withoutMoneySigns(QStringView t, QString& scratch, bool* negate) {
    *negate = false;
    if (t.size() >= 2 && t.front() == u'(' && t.back() == u')') {
        t = t.mid(1, t.size() - 2).trimmed();
        *negate = true;
    }
    if (t.endsWith(u'元'))
        t = t.chopped(1).trimmed();
    if (t.size() >= 2 && (t[0] == u'-' || t[0] == u'+') && isYuanSign(t[1])) {
        scratch = t.first(1).toString() + t.mid(2).trimmed().toString();
        t = scratch;
    } else if (!t.isEmpty() && isYuanSign(t[0])) {
        t = t.mid(1).trimmed();
    }
    return t;
}

// The one reader of number texts; by hand, because it runs for two cells of every saved row.
ScannedNumber scanNumber(QStringView text, NumberForm form) {
    ScannedNumber out;
    QString scratch, moneyScratch;
    QStringView t = text;
    bool negate = false;
    if (form.typed) {
        t = halfWidthTrimmed(text, scratch);
        // Written with a buffer of this size until now; a longer text is no number a seller types.
        if (t.size() >= 80)
            return out;
        t = withoutMoneySigns(t, moneyScratch, &negate);
        // "(-12)" is no amount: the parentheses are its sign.
        if (negate && !t.isEmpty() && (t[0] == u'-' || t[0] == u'+'))
            return out;
    }
    qsizetype i = 0;
    const qsizetype len = t.size();
    if (form.prefix) {
        while (i < len && (t[i] == u' ' || t[i] == u'\t'))
            ++i;
    }
    // ASCII from here: a copy without thousands separators, which must group by three.
    std::string buf;
    buf.reserve(size_t(std::min<qsizetype>(len - i, 64)));
    if (i < len && (t[i] == u'-' || t[i] == u'+')) {
        if (t[i] == u'-')
            buf += '-';
        ++i;
    }
    const qsizetype intStart = i;
    bool grouped = false;
    qsizetype run = 0;
    while (i < len && (isDigit(t[i]) || (form.typed && t[i] == u','))) {
        if (t[i] == u',') {
            // 1,234 and 12,345,678: 1 to 3 digits first, then groups of exactly 3.
            if ((!grouped && (run < 1 || run > 3)) || (grouped && run != 3))
                return out;
            grouped = true;
            run = 0;
        } else {
            buf += char(t[i].unicode());
            ++run;
        }
        ++i;
    }
    if (grouped && run != 3)
        return out;
    const bool intDigits = i > intStart;
    bool fracDigits = false;
    if (i < len && t[i] == u'.') {
        buf += '.';
        ++i;
        while (i < len && isDigit(t[i])) {
            buf += char(t[i++].unicode());
            fracDigits = true;
        }
    }
    if (!intDigits && !fracDigits)
        return out;
    if (i < len && (t[i] == u'e' || t[i] == u'E')) {
        qsizetype j = i + 1;
        bool negative = false;
        if (j < len && (t[j] == u'+' || t[j] == u'-'))
            negative = t[j++] == u'-';
        if (j < len && isDigit(t[j])) {
            buf += 'e';
            if (negative)
                buf += '-';
            while (j < len && isDigit(t[j]))
                buf += char(t[j++].unicode());
            out.negativeExponent = negative;
            i = j;
        } else if (!form.prefix) {
            return out; // an exponent without digits
        }
    }
    if (!form.prefix && i != len)
        return out;
    out.valid = true;
    const char* first = buf.data();
    const char* last = first + buf.size();
    const std::from_chars_result r = std::from_chars(first, last, out.value);
    out.overflow = r.ec == std::errc::result_out_of_range;
    if (r.ec != std::errc() || r.ptr != last)
        out.value = 0;
    if (negate)
        out.value = -out.value;
    return out;
}

} // namespace

bool parseDecimalNumber(QStringView text, double* value) {
    const ScannedNumber n = scanNumber(text, {});
    if (!n.valid || n.overflow)
        return false;
    if (value)
        *value = n.value;
    return true;
}

std::optional<double> parseEntryNumber(QStringView text) {
    const ScannedNumber n = scanNumber(text, {.typed = true});
    if (!n.valid || n.overflow || !std::isfinite(n.value))
        return std::nullopt;
    return n.value + 0.0; // no negative zero
}

double storedNumber(QStringView cellText) {
    return parseEntryNumber(cellText).value_or(0.0);
}

QString displayedNumber(const QString& cellText) {
    const std::optional<double> v = parseEntryNumber(cellText);
    if (!v)
        return cellText;
    // What the save will store, in the list's own form: a cell and the list row it becomes read
    // the same.
    return formatNumberText(*v);
}

double leadingNumber(QStringView text) {
    const ScannedNumber n = scanNumber(text, {.prefix = true});
    return n.valid && !n.overflow && std::isfinite(n.value) ? n.value : 0;
}

int roundedInt(double v) {
    if (!std::isfinite(v))
        return 0;
    const double r = std::round(v);
    if (r >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(r);
}

int roundedNumber(QStringView text) {
    return roundedInt(leadingNumber(text));
}

CountNumber parseCountNumber(QStringView text) {
    const ScannedNumber n = scanNumber(text, {.typed = true});
    CountNumber c;
    if (!n.valid)
        return c;
    c.valid = true;
    // 1e400 rows is simply too many rows; 1e-400 is none.
    c.value = std::round(n.overflow ? (n.negativeExponent ? 0.0 : HUGE_VAL) : n.value);
    return c;
}

int formatNumberChars(double value, char* buf, int size) {
    auto r = std::to_chars(buf, buf + size, value, std::chars_format::general, 13);
    return int(r.ptr - buf);
}

double spreadsheetDigits(double value) {
    if (!std::isfinite(value) || value == 0)
        return value;
    char digits[40];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 14).ptr;
    double rounded = value;
    std::from_chars(digits, end, rounded);
    return rounded;
}

bool listTextLosesDigits(double value) {
    if (!std::isfinite(value) || value == 0)
        return false;
    // Run for every number of every row a list loads: nearly all are cents below 10^11, which
    // the list's 13 digits write exactly. Such a value is the double nearest to its cents / 100
    // (any whole number of cents that gives it back will do; nearbyint is a call to the library
    // on plain x86-64, the conversion an instruction).
    const double scaled = value * 100;
    if (std::fabs(scaled) < 1e13) {
        const double cents = double(qint64(scaled + (scaled < 0 ? -0.5 : 0.5)));
        if (cents / 100 == value)
            return false;
    }
    char buf[40];
    const int n = formatNumberChars(value, buf, sizeof buf);
    double shown = 0;
    std::from_chars(buf, buf + n, shown);
    return shown != spreadsheetDigits(value);
}

QString formatNumberText(double value) {
    char buf[40];
    return QString::fromLatin1(buf, formatNumberChars(value, buf, sizeof buf));
}

QString formatTotalText(double value) {
    double rounded = std::round(value * 100.0) / 100.0 + 0.0; // + 0.0 turns -0 into 0
    if (rounded == 0)
        rounded = 0;
    // Up to fifteen digits a double holds every cent: written with its two decimals directly,
    // where "%.13g" would round 999999999999.99 to 1000000000000.
    if (std::abs(rounded) < 1e15) {
        char buf[40];
        const int n = std::snprintf(buf, sizeof buf, "%.2f", rounded);
        return QString::fromLatin1(buf, n);
    }
    QString s = formatNumberText(rounded);
    if (s.contains(u'e') || s.contains(u'n') || s.contains(u'i'))
        return s;
    const qsizetype dot = s.indexOf(u'.');
    if (dot < 0)
        return s + QStringLiteral(".00");
    while (s.size() - dot - 1 < 2)
        s += u'0';
    return s;
}

} // namespace qh
