#pragma once

namespace qh {

class CustomerDatabase;

// The pinyin match (pinyin.h) as an SQL function of the book, so that a search statement filters
// by it where the book reads the rows (where its statements can call it):
// qh_pinyin_contains(text, query) is 1 when the text contains the letters query as it is or in
// its pinyin, 0 when not, and NULL for a NULL text.
inline constexpr char kPinyinFunctionName[] = "qh_pinyin_contains";

// Makes the function known to the book if it is not yet (a book opened anew has none); the
// tables behind it are built before, not while the statement holds the connection.
void ensurePinyinFunction(CustomerDatabase& db);

} // namespace qh
