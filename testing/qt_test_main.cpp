// Test entry point for tests that need a QApplication (windows, timers,
// socket notifiers). Runs on the offscreen platform unless told otherwise.
#include <QApplication>
#include <QThreadPool>

#include "testing/run_selected.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The raster engine hands a paint's fills to the pool's threads and waits
    // for them all: on a busy machine each hand-over waits for a core, and a
    // window test took many times longer than its share of the machine. One
    // thread keeps that to one hand-over; what the tests show is the same.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    ::testing::InitGoogleTest(&argc, argv);
    return testing_support::RunSelectedTests();
}
