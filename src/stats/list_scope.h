#pragma once

#include "list/search_statement.h"

#include <QString>

namespace qh {

// What a list of this many rows, loaded with these criteria, is, in the words of the search bar:
// "所有记录，共 3 个记录", "搜索结果：客户姓名 包含 张，2024-01-01 至 2024-12-31，共 233 个记录".
QString describeListScope(const SearchCriteria& criteria, int rows);

} // namespace qh
