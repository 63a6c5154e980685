#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "list/pinyin.h"
#include "list/search_statement.h"

#include "database_fixture.h"
#include "quiet_host.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <set>

namespace qh {
namespace {

char32_t first(const char* utf8) {
    return char32_t(QString::fromUtf8(utf8).toUcs4().value(0));
}

TEST(PinyinTable, ReadingsComeFromTheTransformAndTheCollation) {
    const PinyinTable& table = PinyinTable::instance();
    struct ReadingCase {
        const char* character;
        const char* initials;
        QStringList readings;
    };
    const ReadingCase cases[] = {
        {"张", "z", {"zhang"}},
        // The transform reads zhong; the collation files 重庆 under chong.
        {"重", "cz", {"chong", "zhong"}},
        // ü also as v, the way pinyin keyboards type it.
        {"绿", "l", {"lu", "lv"}},
        {"女", "n", {"nu", "nv"}},
        // A character of the first extension block.
        {"䶮", "y", {"yan"}},
        // The collation knows where 〇 goes (ling) although the transform has nothing.
        {"〇", "l", {}},
        // Neither knows this one; nor letters and digits, which stand for themselves.
        {"𠀀", "", {}},
        {"a", "", {}},
        {"7", "", {}},
    };
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.character);
        EXPECT_EQ(table.initialsOf(first(c.character)), QString::fromUtf8(c.initials));
        EXPECT_EQ(table.readingsOf(first(c.character)), c.readings);
    }
}

TEST(PinyinMatch, InitialsAndFullPinyinContainTheQuery) {
    struct MatchCase {
        const char* text;
        const char* query;
        bool matches;
    };
    const MatchCase cases[] = {
        // Initials and full pinyin, any case, any part of them.
        {"张三", "zs", true},
        {"张三", "ZS", true},
        {"张三", "zhangsan", true},
        {"张三", "ZhangSan", true},
        {"张三", "angs", true},
        {"张三", "sz", false},
        {"张三", "zsa", false}, // initials and full pinyin are not mixed
        {"小张三", "zs", true},
        {"小张三", "xzs", true},
        {"北京市朝阳区", "bjs", true},
        {"北京市朝阳区", "beijing", true},
        {"北京市朝阳区", "bjsz", false},
        // Every reading the program knows: 重 as chong and as zhong.
        {"重庆", "cq", true},
        {"重庆", "zq", true},
        {"重庆", "chongqing", true},
        {"重庆", "zhongqing", true},
        {"绿色", "ls", true},
        {"绿色", "lvse", true},
        {"绿色", "luse", true},
        {"〇号", "lh", true},
        // Latin letters in the text stand for themselves; the text as it is matches too.
        {"A区张三", "aqzs", true},
        {"A区张三", "azs", false},
        {"abc", "ABC", true},
        {"xABCy", "abc", true},
        {"O'Neil", "neil", true},
        // Anything else breaks the run.
        {"O'Neil", "oneil", false},
        {"张 三", "zs", false},
        {"张3三", "zs", false},
        {"𠀀张", "z", true},
        {"𠀀", "h", false},
        {"", "zs", false},
        // A malformed UTF-8 sequence is no character.
        {"\xE5\xBC", "z", false},
        {"\xFF张三", "zs", true},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.query);
        const PinyinMatcher m(QString::fromUtf8(c.query));
        EXPECT_EQ(m.matches(QByteArrayView(c.text)), c.matches);
    }
}

TEST(PinyinMatch, OnlyLetterQueriesAreMatchedByPinyin) {
    struct QueryCase {
        QString text;
        bool pinyin;
    };
    const QueryCase cases[] = {
        {"zs", true},
        {"ZhangSan", true},
        {QString(64, u'z'), true},
        {"", false},
        {"z s", false},
        {"zs1", false},
        {"张", false},
        {"z%", false},
        {"ｚｓ", false},
        {QString(65, u'z'), false},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(isPinyinQuery(c.text), c.pinyin);
    }
}

using test::QuietHost;

// Whether the text holds the query in any spelling of it, worked out independently of the
// matcher: every combination of the characters' readings (initials, or full syllables) written
// out and searched as text.
bool oracleContains(const QString& text, const QString& query) {
    const QString q = query.toLower();
    if (text.toLower().contains(q))
        return true;
    const PinyinTable& table = PinyinTable::instance();
    for (const bool initials : {true, false}) {
        QStringList spellings = {QString()};
        for (const char32_t c : text.toUcs4()) {
            QStringList options;
            if (c < 0x80) {
                options << QString(QChar(char16_t(c))).toLower();
            } else if (initials) {
                for (const QChar l : table.initialsOf(c))
                    options << QString(l);
            } else {
                options = table.readingsOf(c);
            }
            // A character without any reading stands in the way of every match across it.
            if (options.isEmpty())
                options << QStringLiteral("|");
            QStringList next;
            for (const QString& s : spellings) {
                for (const QString& o : options)
                    next << s + o;
            }
            spellings = next;
        }
        for (const QString& s : spellings) {
            QString letters = s;
            for (QChar& ch : letters) {
                if (!(ch >= u'a' && ch <= u'z'))
                    ch = u'|';
            }
            if (letters.contains(q))
                return true;
        }
    }
    return false;
}

class PinyinSearchTest : public test::DatabaseFixture {};

TEST_F(PinyinSearchTest, SearchesFindWhatAnIndependentFilterOfTheSameRowsFinds) {
    // Names and addresses of every kind, some NULL, over two years.
    const QStringList names = {"张三", "赵四", "周淑芬", "重庆火锅", "小张三", "Zhang San",
                               "ZS",   "绿叶", "吕布",   "〇号",     "欧阳修", "张 三",
                               "abc",  "𠀀张", "曾国藩", "长城",     "",       "北京烤鸭"};
    const QStringList addresses = {"北京市朝阳区", "重庆市渝中区", "上海市", "", "zs路1号"};
    QRandomGenerator random(7);
    struct Stored {
        qint64 id;
        QString date;
        std::optional<QString> name, address;
    };
    std::vector<Stored> stored;
    ASSERT_TRUE(db.beginTransaction().ok);
    for (int i = 0; i < 400; ++i) {
        Stored s;
        s.id = i + 1;
        s.date = QDate(2023, 1, 1).addDays(random.bounded(730)).toString("yyyy-MM-dd");
        if (random.bounded(10))
            s.name = names[random.bounded(int(names.size()))];
        if (random.bounded(10))
            s.address = addresses[random.bounded(int(addresses.size()))];
        auto value = [](const std::optional<QString>& v) {
            return v ? SqlValue(*v) : SqlValue(nullptr);
        };
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (id, ttime, xm, dz, x1, x2) "
                                              "VALUES (?, ?, ?, ?, 0, 0)"),
                               {s.id, s.date, value(s.name), value(s.address)})
                        .ok);
        stored.push_back(s);
    }
    ASSERT_TRUE(db.commitTransaction().ok);
    // The default order: newest date first, then newest id.
    std::sort(stored.begin(), stored.end(), [](const Stored& a, const Stored& b) {
        return a.date != b.date ? a.date > b.date : a.id > b.id;
    });

    struct Case {
        const char* field;
        const char* mode;
        const char* text;
        const char* join;
        bool pinyin;
    };
    const Case cases[] = {
        {"客户姓名", "包含", "zs", "忽略", true},    {"客户姓名", "包含", "ZhangSan", "忽略", true},
        {"客户姓名", "不包含", "zs", "忽略", true},  {"客户姓名", "包含", "cq", "并且", true},
        {"客户姓名", "包含", "lv", "或者", true},    {"通讯地址", "包含", "zs", "忽略", true},
        {"通讯地址", "不包含", "bjs", "并且", true}, {"客户姓名", "包含", "zs", "忽略", false},
        {"客户姓名", "包含", "张三", "忽略", true},
    };
    const QDate from(2023, 6, 1), to(2024, 3, 31);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.mode + " " + c.text + " " + c.join +
                     (c.pinyin ? "" : " (plain)"));
        CustomerListModel model;
        QuietHost host;
        host.bar.fieldChoice = QString::fromUtf8(c.field);
        host.bar.matchMode = QString::fromUtf8(c.mode);
        host.bar.searchText = QString::fromUtf8(c.text);
        host.bar.dateJoin = QString::fromUtf8(c.join);
        host.bar.dateFrom = from;
        host.bar.dateTo = to;
        host.bar.matchPinyin = c.pinyin;
        ListLoader loader(db, model, host);
        loader.searchMode = SearchMode::Search;
        loader.loadCustomerList();
        ASSERT_TRUE(loader.lastSummary().ok) << loader.lastSummary().reason.toStdString();
        QStringList got;
        for (int r = 0; r < model.rowCount(); ++r)
            got << model.cellText(r, 0);

        const bool negate = QString::fromUtf8(c.mode) == QStringLiteral("不包含");
        const QString query = QString::fromUtf8(c.text);
        QStringList want;
        for (const Stored& s : stored) {
            const auto& value =
                QString::fromUtf8(c.field) == QStringLiteral("客户姓名") ? s.name : s.address;
            // NULL is in neither result; the letters also match by pinyin when asked.
            bool field = false;
            if (value) {
                const bool found = c.pinyin && isPinyinQuery(query)
                                       ? oracleContains(*value, query)
                                       : value->toLower().contains(query.toLower());
                field = found != negate;
            }
            const bool inRange =
                s.date >= from.toString("yyyy-MM-dd") && s.date <= to.toString("yyyy-MM-dd");
            const QString join = QString::fromUtf8(c.join);
            const bool keep = join == QStringLiteral("并且")   ? field && inRange
                              : join == QStringLiteral("或者") ? field || inRange
                                                               : field;
            if (keep)
                want << QString::number(s.id);
        }
        EXPECT_EQ(got, want);
        EXPECT_FALSE(want.isEmpty());
    }
}

} // namespace
} // namespace qh
