// A libFuzzer target for one reader of the import, named by QH_FUZZ_READER (Xlsx, Xls or Csv):
// every input is written to a file and read as the import reads one.

#include "reader_fuzz.h"

#include <QCoreApplication>
#include <QDir>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers take a path; one file per process, in memory where the machine has it.
    static const QString path =
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                   : QDir::tempPath()) +
        QStringLiteral("/qh-fuzz-%1.input").arg(getpid());
    qh::test::readFuzzInput(qh::test::FuzzedReader::QH_FUZZ_READER,
                            QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), path);
    return 0;
}
