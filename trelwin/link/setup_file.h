#pragma once
// The device table and the system set-up values, with the reader of the set-up
// file "OstrelSetup.txt" that fills them at start-up.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

// Device type codes (column 1 of DeviceTable); 0 for a type word not listed.
enum DeviceType : int16_t {
    kDeviceUnknown = 0,
    kDeviceOstrel = 1,       // OSTREL
    kDevice5206Sp = 2,       // 5206-SP
    kDevicePelliomSp = 3,    // PELLIOM-SP
    kDevice5206Ls = 4,       // 5206-LS
    kDevice5206Rp = 5,       // 5206-RP
    kDevice5238Fiu = 6,      // 5238-FIU
    kDevicePelliomFiu = 7,   // PELLIOM-FIU
    kDevice524XPcu = 8,      // 524X-PCU
    kDevice6X27 = 9,         // 6X27
    kDevice6X57 = 10,        // 6X57
    kDevice604XPcu = 11,     // 604X-PCU
    kDeviceUdp = 12,         // UDP-DEVICE
    kDeviceGwn = 13,         // GWN
};

// The type code of a type word (upper case), or kDeviceUnknown.
int16_t DeviceTypeCode(const std::string& word);

// Columns of DeviceTable.
inline constexpr int kDevType = 1;    // device type code
inline constexpr int kDevCrs = 2;     // unit address used in unit commands
inline constexpr int kDevLrn = 3;     // second number (types 8 and 11)
inline constexpr int kDevSlot = 4;    // connection slot
inline constexpr int kDevShared = 5;  // kSharedConnection when the slot is an earlier row's
inline constexpr int16_t kSharedConnection = 999;

inline constexpr int kMaxDevices = 64;        // rows 1 to 64
inline constexpr int kMaxScanners = 65;       // scanner numbers 0 to 65
inline constexpr int kConnectionSlots = 6;    // slots 1 to 6 may be connected

inline constexpr const char* kDefaultDeviceAddress = "192.168.128.1";

// The set-up file's line that made a device row, and the row as that line
// left it: a save writes a row the operator did not edit back as it was read.
struct DeviceSource {
    std::string line;  // empty for a row no line made
    int16_t type = 0;
    int16_t crs = 0;
    int16_t lrn = 0;
    std::string address;
};

struct SetupTables {
    // Rows 0 to 65, columns 0 to 8; rows 1 to 64 and columns 1 to 5 are used.
    std::array<std::array<int16_t, 9>, kMaxDevices + 2> DeviceTable{};
    int16_t DeviceCount = 0;
    std::array<std::string, kMaxDevices + 1> DeviceIPAddress{};
    std::array<bool, kMaxDevices + 1> DeviceNoQuery{};
    bool Gpib488Only = false;
    std::array<DeviceSource, kMaxDevices + 1> DeviceSources{};

    // Indexed by scanner number 0 to 65.
    std::array<int16_t, kMaxScanners + 1> ScannerUse{};  // 1 not used, 2 normal, 3 sensitive
    std::array<int16_t, kMaxScanners + 1> ScannerLrn{};

    int16_t MasterCrs = 111;
    int16_t ZFTPcuCrs = 113;

    // Folders end in "/" once set.
    std::string BasePath;
    std::string ZFTPath;
    std::string MSDITPath;
    std::string FunctionFile;
    std::string CmdDestFile;
    bool NoAppend = false;
    int32_t LowThermUpdate = 0;

    void reset() { *this = SetupTables(); }
};

extern SetupTables SystemSetup;

// Sets every set-up value to its default, then reads "OstrelSetup.txt" in the
// program folder over them. cmdLineX / cmdLineName: in factory mode, "-X" was
// given with this name, which then names the function file (BasePath, the
// name and ".mac"). Problems go to the error log; nothing is thrown.
void ReadSetupFile(bool cmdLineX = false, const std::string& cmdLineName = std::string());

}  // namespace trelwin
