#include "list/pinyin_function.h"

#include "db/customer_database.h"
#include "list/pinyin.h"

#include <QByteArray>

#include <sqlite3.h>

namespace qh {

namespace {

void deleteMatcher(void* matcher) {
    delete static_cast<PinyinMatcher*>(matcher);
}

void pinyinContains(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    // The query is the same for every row of a statement: prepared once, kept with it.
    auto* matcher = static_cast<PinyinMatcher*>(sqlite3_get_auxdata(ctx, 1));
    if (!matcher) {
        const QString query =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])),
                              sqlite3_value_bytes(argv[1]));
        // A query the match does not apply to finds nothing here; the statement never asks so.
        if (!isPinyinQuery(query)) {
            sqlite3_result_int(ctx, 0);
            return;
        }
        sqlite3_set_auxdata(ctx, 1, new PinyinMatcher(query), &deleteMatcher);
        matcher = static_cast<PinyinMatcher*>(sqlite3_get_auxdata(ctx, 1));
        if (!matcher) {
            // SQLite could not keep it (out of memory): this row with a matcher of its own.
            const PinyinMatcher once(query);
            sqlite3_result_int(ctx, once.matches(QByteArrayView(text, size)) ? 1 : 0);
            return;
        }
    }
    sqlite3_result_int(ctx, matcher->matches(QByteArrayView(text, size)) ? 1 : 0);
}

} // namespace

void ensurePinyinFunction(CustomerDatabase& db) {
    PinyinTable::instance();
    db.withConnection([](sqlite3* c) {
        if (!c)
            return 0;
        // A statement naming a function the connection lacks does not prepare.
        sqlite3_stmt* probe = nullptr;
        const QByteArray sql = QByteArray("SELECT ") + kPinyinFunctionName + "(NULL, NULL)";
        const int rc = sqlite3_prepare_v2(c, sql.constData(), -1, &probe, nullptr);
        sqlite3_finalize(probe);
        if (rc == SQLITE_OK)
            return 0;
        return sqlite3_create_function_v2(c, kPinyinFunctionName, 2,
                                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                          nullptr, &pinyinContains, nullptr, nullptr, nullptr);
    });
}

} // namespace qh
