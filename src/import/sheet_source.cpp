/*
 * Looks up and inserts the cells of a sparse row, turns day numbers into date text, and picks the
 * reader for a file from its first bytes. The row functions are the slower paths behind SheetRow's
 * inline operators and rely on its cells staying sorted by column. openSheetSource refuses folders
 * and empty files, then hands path, error and cancel flag to one opener.
 */
#include "import/sheet_source.h"

#include "base/date_text.h"
#include "base/input_file.h"
#include "import/number_format.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace qh {

const SheetCell& SheetRow::find(size_t column) const {
    // Shared by all rows, so the reference returned for a gap stays valid after the call.
    static const SheetCell empty;
    const auto at =
        std::lower_bound(m_cells.begin(), m_cells.end(), column,
                         [](const Placed& p, size_t c) { return size_t(p.column) < c; });
    return at != m_cells.end() && size_t(at->column) == column ? at->cell : empty;
}

SheetCell& SheetRow::place(size_t column) {
    const auto at =
        std::lower_bound(m_cells.begin(), m_cells.end(), column,
                         [](const Placed& p, size_t c) { return size_t(p.column) < c; });
    if (at != m_cells.end() && size_t(at->column) == column)
        return at->cell;
    // Inserting here keeps the order the binary searches need; references taken to cells earlier
    // may dangle afterwards.
    return m_cells.insert(at, {int(column), SheetCell()})->cell;
}

void SheetRow::resize(size_t width) {
    while (!m_cells.empty() && size_t(m_cells.back().column) >= width)
        m_cells.pop_back();
    m_width = width;
}

QString cancelledReason() {
    return QStringLiteral("导入已取消");
}

QString dateFromSerial(double serial, bool date1904) {
    // Day numbers past 9999-12-31 or before the first day are no dates.
    if (!std::isfinite(serial) || serial < (date1904 ? 0.0 : 1.0) || serial >= 2958466.0)
        return {};
    double day = std::floor(serial);
    qint64 seconds = std::llround((serial - day) * 86400.0);
    // A fraction of 0.999999 gives 86399.91 seconds, which rounds to 86400: midnight of the next
    // day, not 24:00:00.
    if (seconds >= 86400) {
        day += 1;
        seconds = 0;
    }
    const QDate date = dateOfDayNumber(qint64(day), date1904);
    // The carry can step past the last day, and 1904 day numbers reach it 1462 earlier than the
    // bound above.
    if (!date.isValid())
        return {};
    QString text = formatTradeDate(date);
    if (seconds > 0)
        text += QStringLiteral(" %1:%2:%3")
                    .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                    .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return text;
}

std::unique_ptr<SheetSource> openSheetSource(const QString& path, QString* error,
                                             const std::atomic<bool>* cancel) {
    QString ignored;
    if (!error)
        error = &ignored;
    error->clear();
    if (QFileInfo(path).isDir()) {
        *error = QStringLiteral("这是一个文件夹，不是表格文件");
        return nullptr;
    }
    // Only a regular file: a named pipe or a device would keep the read waiting for ever.
    QFile file;
    if (!openRegularFile(file, path, error))
        return nullptr;
    const QByteArray head = file.read(8);
    file.close();
    if (head.isEmpty()) {
        *error = QStringLiteral("文件是空的");
        return nullptr;
    }
    // What the bytes are decides, not the name: shop platforms often hand out a CSV text or
    // a workbook under another extension.
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06"))
        return openXlsxSource(path, error, cancel);
    if (head.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")))
        return openXlsSource(path, error, cancel);
    // A BIFF stream opens with a BOF record, its type stored low byte first: 09 08 is 0x0809.
    if (head.size() >= 4 && head[0] == '\x09' &&
        (head[1] == '\x00' || head[1] == '\x02' || head[1] == '\x04' || head[1] == '\x08'))
        return openBiffStreamSource(path, error, cancel);
    // Any other content counts as text, so no format is refused here.
    return openCsvSource(path, error, cancel);
}

} // namespace qh
