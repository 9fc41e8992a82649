#pragma once
// The scanner coefficient dump: reads one scanner's header record, trailer
// record and the 23 coefficients of each port from its unit, shows the header
// on the console, writes a coefficient load file, and in comparison mode
// compares what it read with the table of the last ordinary dump and appends
// the verdict to the compare result file. Afterwards the scan definitions and
// the scanner table of every unit are set up anew.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

inline constexpr int kCoefStorePorts = 660;   // port entries 0 to 660
inline constexpr int kCoefStoreValues = 30;   // value entries 0 to 30
inline constexpr int kCoefStoreCleared = 66;  // ports an ordinary dump clears first

struct CoefDumpTables {
    // Port 0, values 1 to 6: the header values of the last ordinary dump;
    // port p, values 1 to 23: the coefficients of the p-th port it read.
    std::vector<std::array<float, kCoefStoreValues + 1>> CoefStore =
        std::vector<std::array<float, kCoefStoreValues + 1>>(kCoefStorePorts + 1);
    // Set as the last step of every dump.
    bool CoefDumpDone = false;
    // Set by a dump that wrote the whole coefficient file of its scanner; a
    // refused or cut-short dump leaves it false, so nothing takes it for a backup.
    bool CoefDumpWritten = false;

    void reset() { *this = CoefDumpTables(); }
};

extern CoefDumpTables CoefDump;

// The keyword DUMP-JXT-COEFFS-SCANNER-TO-DISK: line is the console line as
// received: the keyword, the unit address, the scanner position read,
// optionally the scanner number the file addresses, and COMPARE anywhere for
// a comparison. The line is not changed.
void DumpCoefficients(const std::string& line);

}  // namespace trelwin
