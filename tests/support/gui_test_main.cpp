#include "base/numeric_locale.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Window tests need a widget application; CTest runs them on the offscreen platform.
int main(int argc, char** argv) {
    // Qt's file dialog remembers its folders in the user's own configuration; tests keep theirs
    // in Qt's test location instead.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    qh::keepPointDecimals(); // as the program does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
