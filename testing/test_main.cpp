// Test entry point for tests without a QApplication. It takes the process's
// locale from the environment, as a desktop program (any Qt client) does at
// its start, so that a run under LC_ALL=de_DE.UTF-8 sees what such a client
// of the libraries would see.
#include "testing/run_selected.h"

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return testing_support::RunSelectedTests();
}
