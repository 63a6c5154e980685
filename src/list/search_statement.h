#pragma once

#include "db/customer_database.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>

namespace qh {

enum class SearchMode { All, Search };

// The state of the search bar plus the kept sort; a load turns it into one SELECT.
struct SearchCriteria {
    QString fieldChoice = QStringLiteral("无");
    QString matchMode = QStringLiteral("包含");
    QString searchText;
    QString dateJoin = QStringLiteral("忽略");
    QDate dateFrom;
    QDate dateTo;
    SearchMode searchMode = SearchMode::All;
    int sortColumn = 0;
    bool sortAscending = false;
    // A text-field query of letters only also finds texts whose pinyin contains it (zs: 张三).
    bool matchPinyin = true;
};

// Where the order is made: in the statement's ORDER BY, or by the list after the rows were read
// (the way a load of the program's list orders them): the book then only reads, in the order it
// reads fastest, and the list puts the rows in the default order and then the header sort's.
enum class SortPlace { Statement, Memory };

// The rows a list shows of its first screenful before the rest of them is read.
constexpr int kFirstScreenRows = 100;

struct SearchStatement {
    QString sql;
    SqlValues values;
    std::array<QString, 13> titles; // list columns 1..13
    QString scopeLabel;
    bool matchesNothing = false;
    // With SortPlace::Memory: the statement has no ORDER BY, and the rows are to be put in the
    // default order once read (newest trade date first, then the newest record, as ORDER BY
    // ttime DESC, id DESC would put them).
    bool memoryDefaultOrder = false;
    // ... then sorted (stable) by this list column (0: none), in this direction.
    int memorySortColumn = 0;
    bool memorySortAscending = false;
    // With SortPlace::Memory, for a list of all records in the default order: the statement of
    // its first kFirstScreenRows rows in that order (same values), to be shown while the rest is
    // read.
    QString firstRowsSql;
    // The statement that counts the rows (same values); empty where the reader of the rows
    // matches them itself (a server's pinyin search).
    QString countSql;
    // The statement calls the pinyin match (pinyin_function.h).
    bool usesPinyin = false;
    // On a book whose statements cannot call the pinyin match, the statement reads a superset and
    // the reader keeps a row only when the text of select column pinyinColumn contains pinyinQuery
    // (as the match reads it; does not, with pinyinNegate), or when select column
    // pinyinAcceptColumn (-1: none), a truth the server computed, holds.
    int pinyinColumn = -1;
    bool pinyinNegate = false;
    int pinyinAcceptColumn = -1;
    QString pinyinQuery;
};

// The items of the three combo boxes, in order.
const QStringList& fieldChoices();
const QStringList& matchModes();
const QStringList& dateJoins();

// Base titles of list columns 1..13: the fields' captions.
const std::array<QString, 13>& baseColumnTitles();

// The titles of list columns 1..13 with the sorted column's arrow (none for column 0).
std::array<QString, 13> sortedColumnTitles(int sortColumn, bool ascending);

// In the dialect of the book that is read (CustomerDatabase::dialect): every book gives the same
// rows in the same order for the same records.
SearchStatement buildSearchStatement(const SearchCriteria& c,
                                     SortPlace place = SortPlace::Statement,
                                     const SqlDialect& dialect = {});

} // namespace qh
