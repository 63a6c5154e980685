#pragma once

#include <QString>

#include <optional>

namespace qh {

// The row count the box asks for: the number rounded to the nearest whole number (a text that
// is no number counts as 0), at least 2 and at most kMaxEntryRows. boxText is set when the box
// is to show another text than it does (the limit that was applied).
struct RowCountChoice {
    int rows = 2;
    std::optional<QString> boxText;
};
RowCountChoice parseEntryRowCount(const QString& boxText);

} // namespace qh
