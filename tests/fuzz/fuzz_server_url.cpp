// A libFuzzer target for the server URL reader: every input, read as UTF-8, must be read or
// refused with a reason, and what reads must be written out and read back to the same address
// without its password.

#include "server_url_fuzz.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString url =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString fault = qh::test::checkServerUrl(url);
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", url.toUtf8().constData(), fault.toUtf8().constData());
        std::abort();
    }
    return 0;
}
