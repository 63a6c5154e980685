/*
 * Clamps a typed row count to 2..kMaxEntryRows; a count already in range leaves boxText unset.
 */
#include "entry/entry_values.h"

#include "base/number_text.h"
#include "entry/entry_state.h"

namespace qh {

RowCountChoice parseEntryRowCount(const QString& boxText) {
    const double v = parseCountNumber(boxText).value; // 0 when the text is no number
    RowCountChoice c;
    // The negated test sends NaN here too, never to the cast.
    if (!(v >= 2)) {
        c.rows = 2;
        c.boxText = QStringLiteral("2");
    } else if (v > kMaxEntryRows) {
        c.rows = kMaxEntryRows;
        c.boxText = QString::number(kMaxEntryRows);
    } else {
        c.rows = int(v);
    }
    return c;
}

} // namespace qh
