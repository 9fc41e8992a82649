// Test entry point for tests that need a QApplication (windows, timers,
// socket notifiers). Runs on the offscreen platform unless told otherwise.
#include <QApplication>

#include "testing/run_selected.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testing_support::RunSelectedTests();
}
