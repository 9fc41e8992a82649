#pragma once
// The mirror of the scan definitions sent to the units: which scanners each
// unit has (SD1), which channels each scan set lists (SD3) and which unit each
// logical range belongs to (PC1). It records what was sent, never what a unit
// answered; the data readers, tests and calibrations label and pick channels
// from it without asking the units.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

inline constexpr int kScannerSlots = 65;        // ScannerTable 0 to 65; slots 1 to 64 used
inline constexpr int kScannersPerDevice = 8;    // slot of scanner s of row d: (d - 1) * 8 + s
inline constexpr int kScannerTableRows = 8;     // device rows that have ScannerTable slots
inline constexpr int kChannelRows = 32;         // channel-table rows 0 to 32
inline constexpr int kChannelPositions = 4106;  // positions 0 to 4106
inline constexpr int kSearchPositions = 4096;   // a channel search looks at 1 to 4096
inline constexpr int kNotFound = 4097;          // the position a failed search gives
inline constexpr int kScanSets = 4;             // sets 0 to 4
inline constexpr int kScanSetParts = 30;        // SD3 commands 1 to 30 per set
inline constexpr int kLogicalRanges = 13;       // ranges 0 to 13
inline constexpr int kInfoRange = 1;            // ChannelInfo field: logical range number
inline constexpr int kInfoCrs = 2;              // ChannelInfo field: unit address of the SD1

struct ScanMirrorTables {
    // Ports of each scanner slot; 0 means no scanner.
    std::array<int16_t, kScannerSlots + 1> ScannerTable{};
    // Channel positions the last mirrored SD1 defined, per device row.
    std::array<int16_t, kChannelRows + 1> ChannelCount{};
    // SD3 commands mirrored per set since the last clear, and per part its
    // unit address and the first and last scan-list positions it filled.
    std::array<int16_t, kScanSets + 1> ScanSetCount{};
    std::array<std::array<int16_t, kScanSetParts + 1>, kScanSets + 1> ScanSetCrs{};
    std::array<std::array<int16_t, kScanSetParts + 1>, kScanSets + 1> ScanSetStart{};
    std::array<std::array<int16_t, kScanSetParts + 1>, kScanSets + 1> ScanSetEnd{};
    // Unit address named by the last PC1 for each logical range.
    std::array<float, kLogicalRanges + 1> RangeCrs{};
    // SD1 commands are mirrored only while this holds.
    bool ScanTablesCleared = false;

    // The large tables live on the heap; reach them through the accessors.
    std::vector<int32_t> ChannelCodes = std::vector<int32_t>((kChannelRows + 1) * (kChannelPositions + 1), 0);
    std::vector<int16_t> ChannelInfos = std::vector<int16_t>((kChannelRows + 1) * (kChannelPositions + 1) * 3, 0);
    std::vector<int32_t> ScanLists = std::vector<int32_t>((kScanSets + 1) * (kChannelPositions + 1), 0);

    // Channel code (scanner * 100 + port) at position j of device row d.
    int32_t& ChannelCode(int d, int j);
    // Field f (1 logical range, 2 unit address; 0 unused) of that position.
    int16_t& ChannelInfo(int d, int j, int f);
    // Column s (1 to 4): channel-table position of scan-list position n of
    // set s; column 0: its device row.
    int32_t& ScanList(int s, int n);

    void reset() { *this = ScanMirrorTables(); }
};

extern ScanMirrorTables ScanMirror;

// Ports of the scanner on connector (1 to 8) of the unit the tables mirror.
inline int ConnectorPorts(int connector) { return ScanMirror.ScannerTable[static_cast<size_t>(connector + 8)]; }

// Clears the tables (ScanList excepted: ScanSetEnd tells how much of it is
// filled) and sets ScanTablesCleared.
void ClearPIT();

// The parsers take the command line as it is sent (upper case). They never
// look at a reply, and a command that would reach past the tables stops at
// the word that does (what came before stays mirrored) with one console line.
void Parse_SD1_Command(const std::string& cmd);
void Parse_SD2_Command(const std::string& cmd);  // accepted; changes nothing
void Parse_SD3_Command(const std::string& cmd);
void Parse_PC1_Command(const std::string& cmd);
void Parse_PC2_Command(const std::string& cmd);  // accepted; changes nothing

// The last device row 1 to DeviceCount whose unit address is crs; 0 when none.
int16_t LastDeviceRowForCrs(int crs);

}  // namespace trelwin
