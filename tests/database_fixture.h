#pragma once

#include "db/app_paths.h"
#include "db/customer_database.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qh::test {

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
