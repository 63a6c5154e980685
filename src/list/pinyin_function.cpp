#include "list/pinyin_function.h"

#include "db/customer_database.h"
#include "list/pinyin.h"

namespace qh {

namespace {

class PinyinTest final : public TextTest {
public:
    explicit PinyinTest(const QString& query) : m_matcher(query) {}
    bool holds(QByteArrayView utf8) const override { return m_matcher.matches(utf8); }

private:
    PinyinMatcher m_matcher;
};

// A query the match does not apply to finds nothing here; the statement never asks so.
std::unique_ptr<TextTest> makePinyinTest(const QString& query) {
    if (!isPinyinQuery(query))
        return nullptr;
    return std::make_unique<PinyinTest>(query);
}

} // namespace

void ensurePinyinFunction(CustomerDatabase& db) {
    PinyinTable::instance();
    db.defineTextFunction(kPinyinFunctionName, &makePinyinTest);
}

} // namespace qh
