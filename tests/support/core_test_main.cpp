#include "base/numeric_locale.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests of the headless logic need an application object for event loops and queued calls, but
// no display.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qh::keepPointDecimals(); // as the program does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
