#pragma once

#include "base/result.h"

#include <QString>

namespace qh {

// One connection to a server book, made and closed again ("测试连接", and the password at start):
// success when the server lets us in and its database holds the customer book; otherwise why not,
// in Chinese. A password the server wants and was not given, or refused, fails with
// kServerPasswordCode, so that the seller can be asked for it. Any thread.
Result probeServerBook(const QString& connectionUrl, const QString& password);

} // namespace qh
