#pragma once

#include <clocale>

namespace qh {

// The application object hands the C library the user's locale, whose printf and strtod then
// write and read "12,5" under de_DE or fr_FR: amounts in the status bar, the files and the
// server's statements would come out with a comma, and a server refuses "12,5" as a number. The
// program's numbers have a point for decimals in every language; called right after the
// application object is made (it sets the locale) and before any thread starts.
inline void keepPointDecimals() {
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace qh
