#pragma once
// Routines of the link that the dispatcher calls and that are not in the tree
// yet. Each stands in for the routine of the same name; when the real one
// lands, its body here forwards to it (or its callers switch to it). Keyword
// routines say on the console that they are not available in this build;
// the scan-definition mirror routines do nothing.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin::pending {

// The console line of a command this build does not have.
void NotAvailable(const std::string& what);

// Unit readiness.
int16_t SocketForCRS(int16_t& unitAddress);
void ResyncAll();
void ResyncAllFlush();

// Scan-definition mirror.
void ClearPIT();
void Parse_SD1_Command(std::string& line);
void Parse_SD2_Command(std::string& line);
void Parse_SD3_Command(std::string& line);
void Parse_PC1_Command(std::string& line);
void Parse_PC2_Command(std::string& line);
extern bool ScanTablesCleared;
// ChannelCode(row, ScanList(set, i)): the channel code of value i of scan set
// set, in the channel table of device row row. Until the mirror is in the
// tree, these two small tables stand in for it (tests fill them).
struct MirrorStandIn {
    std::array<std::array<int16_t, 4107>, 5> ScanList{};  // [set][i]
    std::array<int16_t, 4107> ChannelCode{};              // row 1, [position]
};
extern MirrorStandIn Mirror;
int16_t ChannelCodeOf(int16_t row, int16_t set, int i);

// Default scan set-up and scanner discovery.
void DiscoverAllScanners();
void DefaultInitsAll();

// Calibration-data readouts.
void ParseOpArgs(std::string& line);
void ParseOpCrs(std::string& line);
void Read_OP1_data();
void Read_OP2_data();
void Read_OP4_data();
void Read_OP5_data();
void Read_OP6_data();
void Read_OP7_data();
void set_OP1_Expected_Output(std::string& line);

// Console flag keywords.
void SetAutoClose(std::string& rest);
void SetDataFileBase(std::string& rest);
void SetAutoStop(std::string& rest);
void SetShowBuffer(std::string& rest);
void SetShowTemperature(std::string& rest);

// Valve shift test and valve position.
void ReadValvePosition(std::string& line);
void ShiftTest(std::string& line);

// Temperature chamber.
void ReadOvenTemp(float& temperature);
void SetOvenTemp(std::string& rest);

// Unit connection (the main window's RECONNECT and DISCONNECT).
void do_Reconnect();
void do_Disconnect();

}  // namespace trelwin::pending
