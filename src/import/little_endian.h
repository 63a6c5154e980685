#pragma once

#include <QtGlobal>

// Numbers as binary spreadsheet files store them: little-endian, whatever the machine.
namespace qh::le {

inline quint16 word(const char* p) {
    return quint16(quint8(p[0]) | (quint16(quint8(p[1])) << 8));
}

inline quint32 dword(const char* p) {
    return quint32(word(p)) | (quint32(word(p + 2)) << 16);
}

} // namespace qh::le
