#pragma once

#include "base/app_paths.h"
#include "db/customer_database.h"
#include "db/schema.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qh::test {

// One column (or expression) of every stored record, in id order, as text.
inline QStringList storedColumn(CustomerDatabase& db, const char* column) {
    QStringList out;
    for (ResultSet rs = db.query(QStringLiteral("SELECT %1 AS v FROM khlist_tolu ORDER BY id")
                                     .arg(QLatin1String(column)));
         !rs.atEnd(); rs.next())
        out << rs.readText("v");
    return out;
}

// A program folder in a fresh temporary directory, with the database file in place and open.
class DatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        paths = AppPaths::fromProgramFolder(tmp.path());
        ensureDatabaseFile(paths);
        ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    }

    QTemporaryDir tmp;
    AppPaths paths;
    CustomerDatabase db;
};

} // namespace qh::test
