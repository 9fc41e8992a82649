#pragma once
// The OP readouts: what a unit keeps of its calibration (output voltages,
// calibration data of a set, calibration pressures, the output table and the
// coefficient tables of a pressure calibration unit) printed in fixed columns
// on the console and in the session log, with a dated copy of the OP1 to OP4
// readouts appended to "lastcal.dat" in the data folder. The dispatcher sends
// the OP line, reads and decodes the reply, then calls the readout.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

inline constexpr int kCalDataRows = 660;    // CalDataTable rows 0 to 660
inline constexpr int kCalDataCols = 30;     // CalDataTable columns 0 to 30
inline constexpr int kOpReadoutRows = 680;  // most rows one OP1 or OP2/OP3 readout holds
inline constexpr int kScanPortSlots = 600;  // ScanPortList 0 to 600

inline constexpr const char* kLastCalFile = "lastcal.dat";

struct CalReadoutTables {
    // The OP argument words, kept until the next OP line changes them.
    int16_t OpCrs = 0;
    int16_t OpSet = 0;
    int16_t OpDashPos = 0;
    int16_t OpFirstPort = 0;
    int16_t OpLastPort = 0;
    int16_t OpPort = 0;

    // The OP1 check of EXPECTED-OP1-OUTPUT.
    bool Op1ExpectedEnabled = false;
    float Op1Tolerance = 0;
    std::array<float, 6> Op1Expected{};  // 1 to 5 used

    // Every value the OP2/OP3 readout printed: row (place of the port in the
    // range, from 1), column (from 1). Reach it through CalData.
    std::vector<float> CalDataTable = std::vector<float>((kCalDataRows + 1) * (kCalDataCols + 1), 0.0f);
    float& CalData(int row, int col);

    // The ports of unit 111's scan as the scan display last read them; the
    // default port range of an OP line that gives none.
    std::array<int16_t, kScanPortSlots + 1> ScanPortList{};
    int16_t ScanPortCount = 0;

    void reset() { *this = CalReadoutTables(); }
};

extern CalReadoutTables CalReadouts;

// The parsers take the OP line as it was sent; they work on an upper-cased
// copy and leave the line unchanged.
void ParseOpCrs(const std::string& line);   // OP4: OpCrs from the second word
void ParseOpArgs(const std::string& line);  // OP1/OP2/OP3: unit, set and port range

// The readouts of the decoded reply (Packets). A reply that is not a table
// (an error or a reply of another kind) is reported on the console and
// nothing is printed from it or written to lastcal.dat.
void Read_OP1_data();
void Read_OP2_data();  // OP2 and OP3; fills CalDataTable
void Read_OP4_data();
void Read_OP5_data();
void Read_OP6_data();
void Read_OP7_data();

// EXPECTED-OP1-OUTPUT ON tolerance v1 .. v5 | OFF (the whole line).
void set_OP1_Expected_Output(const std::string& line);

// A number through a column pattern: minus sign next to the digits, blanks
// appended to width (a longer text stays whole).
std::string ColumnText(float value, const char* pattern, int width);

// The path of lastcal.dat: BasePath followed by the name (an existing file is
// found without regard to case).
std::string LastCalPath();

}  // namespace trelwin
