#pragma once
// The configuration program: loads stored set-up files (SETUP<crs>.DAT) into
// the calibration unit with the range (PC1) and conversion (CV0) commands
// that each unit's revision and type call for, and appends the end time.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin::calunit {

class ProgramConsole;

// One unit slot of a set-up file as the configuration program reads it.
struct ConfigUnit {
    int16_t crs = 0;
    std::string serial;
    double fullScale = 0;
    int16_t type = 0;
    int16_t mode = 0;
    int16_t transducerCode = 0;
    float revision = 0;
};

// Runs the whole program in the window.
void CONF517(ProgramConsole& w);

}  // namespace trelwin::calunit
