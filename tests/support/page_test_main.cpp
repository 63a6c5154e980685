#include "base/numeric_locale.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

// Tests of the page engine measure and paint text, which needs fonts and so a GUI application,
// but no widgets; CTest runs them on the offscreen platform.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    qh::keepPointDecimals(); // as the program does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
