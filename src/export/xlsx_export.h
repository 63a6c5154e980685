#pragma once

#include "export/xls_writer.h"

#include <QString>

namespace qh {

class CustomerListModel;

// The list as a workbook a seller can sum and filter: 序号, 扣减 and 金额 as numbers, 交易日期 as
// a date cell shown yyyy-mm-dd when it holds a valid date, every other cell as text; a bold,
// frozen header row without the sort mark, with an autofilter; column widths from the list.
// Written through libxlsxwriter's constant-memory mode into a temporary file beside the target,
// which takes the target's name only once the workbook closed without error.
//
// The hook gets the share of the work done. Writing the rows is the first part; assembling and
// compressing the workbook takes about twice as long again, and its share is read off how far the
// library has read its own scratch files (where the system shows that; a negative share says the
// writer cannot tell). Without a hook the thread's pending events run.
WriteResult writeXlsxFromList(const CustomerListModel& list, const QString& fileName,
                              ProgressHook progress = {});

} // namespace qh
