#pragma once

// What a fuzzed input goes through: the readers of the import, one file at a time, as the
// fixed-seed mutation test and the libFuzzer targets hand it to them.

#include "base/customer_fields.h"
#include "import/customer_file.h"
#include "import/sheet_source.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

namespace qh::test {

enum class FuzzedReader { Xlsx, Xls, Csv };

// Writes the bytes to path and reads every row of them with the reader (the XLS reader both as
// a compound document and as bare BIFF records), turning each cell into the text of a date, a
// number and a text column as the import does, and then reads them as the import does. What the
// reader makes of the bytes, rows or a reason, is its own affair: only a crash, a sanitizer report
// or a hang is a fault. Returns the rows read, -1 when the file could not be written.
inline qint64 readFuzzInput(FuzzedReader reader, const QByteArray& bytes, const QString& path) {
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return -1;
    }
    qint64 rows = 0;
    auto drain = [&rows](std::unique_ptr<SheetSource> source) {
        if (!source)
            return;
        SheetRow cells;
        while (source->nextRow(cells)) {
            ++rows;
            for (const auto& placed : cells.cells())
                for (int column : {field::kTradeDate, field::kAmount, field::kRemark})
                    importedCellText(column, placed.cell, source->date1904());
        }
    };
    // And as the import reads the file: its header, the columns' values, the other sheets.
    auto importAll = [&rows, &path] {
        CustomerFileReader customers;
        if (!customers.open(path))
            return;
        EntryRow row;
        while (customers.next(row))
            ++rows;
        customers.notes();
    };
    QString error;
    switch (reader) {
    case FuzzedReader::Xlsx:
        drain(openXlsxSource(path, &error, nullptr));
        break;
    case FuzzedReader::Xls:
        drain(openXlsSource(path, &error, nullptr));
        drain(openBiffStreamSource(path, &error, nullptr));
        break;
    case FuzzedReader::Csv:
        drain(openCsvSource(path, &error, nullptr));
        break;
    }
    importAll();
    return rows;
}

} // namespace qh::test
