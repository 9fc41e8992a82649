#include "trelwin/console/pending_handlers.h"

#include "platform/runtime/error.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/setup_file.h"

namespace trelwin::pending {

bool ScanTablesCleared = false;
MirrorStandIn Mirror;

void NotAvailable(const std::string& what) {
    ConsolePrint(" " + what + " : this command is not available in this build");
}

int16_t SocketForCRS(int16_t& unitAddress) {
    if (unitAddress == 0) unitAddress = 100;
    for (std::size_t r = 1; r < SystemSetup.DeviceTable.size(); ++r) {
        const auto& row = SystemSetup.DeviceTable[r];
        if (row[kDevCrs] == unitAddress && row[kDevSlot] != 0) return row[kDevSlot];
    }
    return 0;
}

void ResyncAll() { NotAvailable("RESYNC"); }
void ResyncAllFlush() { NotAvailable("RESYNC-X"); }

void ClearPIT() { NotAvailable("CLEARPIT"); }
void Parse_SD1_Command(std::string&) {}
void Parse_SD2_Command(std::string&) {}
void Parse_SD3_Command(std::string&) {}
void Parse_PC1_Command(std::string&) {}
void Parse_PC2_Command(std::string&) {}

int16_t ChannelCodeOf(int16_t row, int16_t set, int i) {
    (void)row;
    if (set < 0 || set >= static_cast<int>(Mirror.ScanList.size()) || i < 0 || i >= static_cast<int>(Mirror.ChannelCode.size()))
        throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    const int16_t pos = Mirror.ScanList[static_cast<std::size_t>(set)][static_cast<std::size_t>(i)];
    if (pos < 0 || pos >= static_cast<int>(Mirror.ChannelCode.size())) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    return Mirror.ChannelCode[static_cast<std::size_t>(pos)];
}

void DiscoverAllScanners() { NotAvailable("DISCOVER"); }
void DefaultInitsAll() { NotAvailable("DEFAULT-INITS"); }

void ParseOpArgs(std::string&) {}
void ParseOpCrs(std::string&) {}
void Read_OP1_data() { NotAvailable("OP1 readout"); }
void Read_OP2_data() { NotAvailable("OP2 readout"); }
void Read_OP4_data() { NotAvailable("OP4 readout"); }
void Read_OP5_data() { NotAvailable("OP5 readout"); }
void Read_OP6_data() { NotAvailable("OP6 readout"); }
void Read_OP7_data() { NotAvailable("OP7 readout"); }
void set_OP1_Expected_Output(std::string&) { NotAvailable("EXPECTED-OP1-OUTPUT"); }

void SetAutoClose(std::string&) { NotAvailable("AUTOCLOSE"); }
void SetDataFileBase(std::string&) { NotAvailable("DATAFILEBASE"); }
void SetAutoStop(std::string&) { NotAvailable("AUTOSTOP"); }
void SetShowBuffer(std::string&) { NotAvailable("SHOWBUFFER"); }
void SetShowTemperature(std::string&) { NotAvailable("SHOWTEMPERATURE"); }

void ReadValvePosition(std::string&) { NotAvailable("READ-VALVE-POS"); }
void ShiftTest(std::string&) { NotAvailable("SHIFT-TEST"); }

void ReadOvenTemp(float&) { NotAvailable("READ-OVEN"); }
void SetOvenTemp(std::string&) { NotAvailable("SET-OVEN"); }

void do_Reconnect() { NotAvailable("RECONNECT"); }
void do_Disconnect() { NotAvailable("DISCONNECT"); }

}  // namespace trelwin::pending
