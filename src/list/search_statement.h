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
};

struct SearchStatement {
    QString sql;
    SqlValues values;
    std::array<QString, 13> titles; // list columns 1..13
    QString scopeLabel;
    bool matchesNothing = false;
};

// The items of the three combo boxes, in order.
const QStringList& fieldChoices();
const QStringList& matchModes();
const QStringList& dateJoins();

// Base titles of list columns 1..13: the fields' captions.
const std::array<QString, 13>& baseColumnTitles();

SearchStatement buildSearchStatement(const SearchCriteria& c);

} // namespace qh
