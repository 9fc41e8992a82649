/*
 * Turns device rows into open connections and closes them again. A row's address is checked
 * against the discovery tables, replaced by the operator's pick if need be, then handed to
 * ConnectJXT, which fills the slot of the same number and leaves the outcome in
 * Startup.ConnectSucceeded. Discovery has to have filled its tables before a lookup can find
 * anything. The tables are indexed from 1, with 0 standing for no match. Waits and screen updates
 * run the event loop, so handlers may run in the middle of these functions.
 */
#include "trelwin/console/unit_connection.h"

#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "platform/ui/ui.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/console/macro_lines.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/link/line_end.h"

#include <fstream>

namespace trelwin {

UnitConnectionTables UnitConnection;

namespace {

// The box collects text across calls: ConnectJXT first adds the address and later the outcome with
// a line end, which gives one line per device. Whoever wants a fresh box has to empty it first.
void AppendAddressBox(const std::string& text) {
    MacroHost& host = Host();
    host.SetIpAddressText(host.IpAddressText() + text);
}

// GetToken is given a copy, so the setup entry passed in stays as it was.
std::string FirstWord(const std::string& text) {
    std::string line = text, word;
    GetToken(line, word);
    return rt::Trim(word);
}

// Lines appended to the trace file while ConnectJXT runs.
class TraceAppender {
public:
    // Binary mode keeps the explicit CR LF from being translated a second time. Append mode keeps
    // earlier traces and creates the file if it is missing.
    explicit TraceAppender(const std::string& path) : out_(path, std::ios::binary | std::ios::app) {}
    void Line(const std::string& text = std::string()) {
        // If the file could not be opened nothing is written and the connection goes on without a
        // trace. The flush after each line keeps the trace complete up to the last step, even if
        // the program ends in the middle of connecting.
        if (out_) out_ << text << kCrLf;
        out_.flush();
    }

private:
    std::ofstream out_;
};

// May be called on a slot that is already closed. Marking the socket invalid prevents a second
// call from closing a handle value that the system may have given to another socket since.
void CloseSlot(int16_t slot) {
    const auto i = static_cast<std::size_t>(slot);
    if (Slots.UnitTcpSocket[i] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[i]);
    Slots.UnitTcpSocket[i] = net::INVALID_SOCKET;
    Slots.BX_is_connected[i] = false;
}

// The address device row connects to, noted in the address box, the trace
// and the slot table; inUse: a discovered unit of that address is another
// client's.
std::string TakeAddress(int16_t row, TraceAppender& trace, bool& inUse) {
    const auto r = static_cast<std::size_t>(row);
    std::string address;
    // Discovery is not consulted for such a row, so inUse keeps the caller's false and the
    // operator is not asked about another client.
    if (SystemSetup.DeviceNoQuery[r]) {
        UnitConnection.QueryConnectIndex = row;
        address = FirstWord(SystemSetup.DeviceIPAddress[r]);
        AppendAddressBox(address);
        sys::doEvents();
        Slots.UnitIPAddress[r] = address;
    } else {
        address = FirstWord(SystemSetup.DeviceIPAddress[r]);
        trace.Line();
        trace.Line(" Trying to connect to -- " + address);
        sys::doEvents();
        AppendAddressBox(address);
        sys::doEvents();
        UnitConnection.QueryConnectIndex = 0;
        // The count is capped at the table size, so that more replies than entries cannot lead the
        // loop past the end.
        const int count = std::min<int>(Discovery.QueryResponseCount, kMaxQueryUnits);
        for (int j = 1; j <= count; ++j) {
            const auto k = static_cast<std::size_t>(j);
            // The index doubles as the "not found yet" mark, so the first match wins. If entries 3
            // and 5 both hold the address, the index stays 3 and inUse is that of entry 3.
            if (UnitConnection.QueryConnectIndex == 0 && Discovery.QueryIP[k] == address) {
                UnitConnection.QueryConnectIndex = static_cast<int16_t>(j);
                inUse = Discovery.QueryInUse[k];
            }
        }
        // The slot goes to the address the device was given: never to the
        // slot's former address, nor to "0.0.0.0", when no unit answered for it.
        Slots.UnitIPAddress[r] = address;
        trace.Line(" Query Connect Index = " + rt::NumText(UnitConnection.QueryConnectIndex));
        sys::doEvents();
    }
    return address;
}

// Whether to connect to the address: there is one, and a unit in use by
// another client is taken over only when the operator says so.
bool MayConnect(int16_t row, const std::string& address, bool inUse, TraceAppender& trace) {
    // A refusal here is not an error to the caller: ConnectJXT closes the slot and reports a
    // failed connection in its usual way.
    if (address.empty() || address == "0.0.0.0") {
        ConsolePrint(" No address to connect to for device" + rt::NumText(row));
        return false;
    }
    if (inUse) {
        // Another client has this unit; taking it over is the operator's call.
        const ui::Answer a = ui::MsgBox(" The unit at " + address + " is in use by another client." + kCrLf + kCrLf +
                                            " To connect all the same, click on OK " + kCrLf +
                                            " To leave it alone, click on CANCEL",
                                        ui::Buttons::OKCancel, ui::Icon::Exclamation);
        // Any answer other than OK leaves the unit to its present client.
        if (a != ui::Answer::OK) {
            trace.Line(" Unit in use by another client -- not connected ");
            return false;
        }
    }
    return true;
}

}  // namespace

// Works on the results of the last discovery and sends nothing itself. It can change the row's
// address in SystemSetup, so it has to run before ConnectJXT reads that address.
bool ResolveDeviceIP(int16_t row) {
    const DiscoveryTables& d = Discovery;
    const auto r = static_cast<std::size_t>(row);
    const std::string address = rt::Trim(SystemSetup.DeviceIPAddress[r]);
    const int count = std::min<int>(d.QueryResponseCount, kMaxQueryUnits);
    bool found = false;
    for (int j = 1; !found && j <= count; ++j)
        if (d.QueryIP[static_cast<std::size_t>(j)] == address && !d.QueryInUse[static_cast<std::size_t>(j)]) found = true;
    // With exactly one free unit there is no choice to put to the operator. If entry 2 is that
    // unit and its model is 5206, device 1 takes the address of entry 2 and the result is true; if
    // it is another model, the address stays and the result is false.
    if (row == 1 && !found && d.FreeUnitCount == 1) {
        for (int j = 1; j <= count; ++j) {
            const auto k = static_cast<std::size_t>(j);
            if (d.QueryModel[k] == 5206 && !d.QueryInUse[k]) {
                SystemSetup.DeviceIPAddress[1] = d.QueryIP[k];
                found = true;
            }
        }
    }
    // Counted on every call, whether or not the row was found, and without regard to the model, so
    // the figure can be higher than FreeUnitCount.
    int16_t available = 0;
    for (int j = 1; j <= count; ++j)
        if (!d.QueryInUse[static_cast<std::size_t>(j)]) ++available;
    UnitConnection.AvailableUnitCount = available;
    return found;
}

void ListFreeUnits() {
    MacroHost& host = Host();
    host.SetFunctionList({});
    sys::doEvents();
    std::vector<std::string> entries;
    int16_t n = 0;
    // Zeroed before the loop, so that a click handled while the list is being rebuilt finds no
    // entries of the former list.
    UnitConnection.ListedUnitCount = 0;
    const int count = std::min<int>(Discovery.QueryResponseCount, kMaxQueryUnits);
    for (int j = 1; j <= count; ++j) {
        const auto k = static_cast<std::size_t>(j);
        if (Discovery.QueryInUse[k] || !Discovery.QueryValid[k]) continue;
        // The listed-unit tables hold 24 units; a longer list would offer
        // entries that lead nowhere.
        if (n >= kMaxListedUnits) break;
        // List position and discovery index drift apart as entries are skipped. With entry 1 in
        // use, 2 free, 3 not valid and 4 free, position 1 leads to index 2 and position 2 to index
        // 4; ListedUnitIndex keeps that link.
        ++n;
        const std::string address = rt::Trim(Discovery.QueryIP[k]);
        // The tables first: an entry on show always leads to its unit.
        UnitConnection.ListedUnitIP[static_cast<std::size_t>(n)] = address;
        UnitConnection.ListedUnitIndex[static_cast<std::size_t>(n)] = static_cast<int16_t>(j);
        UnitConnection.ListedUnitCount = n;
        entries.push_back(address);
        host.SetFunctionList(entries);
        sys::doEvents();
    }
}

void SelectDeviceFromList(int16_t row) {
    MacroHost& host = Host();
    Runner.DeviceSelectMode = true;
    ConsoleReplace("The Device IP address specified in the OstrelSetup.txt file" + kCrLf +
                   "was not found (or not available) on the network." + kCrLf + kCrLf +
                   "Select a IP Address from the list AT LEFT " + kCrLf +
                   "and additional information about it will be shown." + kCrLf + kCrLf);
    host.SetContinueCaption("CONNECT");
    host.SetContinueEnabled(false);
    sys::doEvents();
    ConsoleAppend("The CONNECT button (bottom left) will connect the selected unit." + kCrLf + kCrLf);
    sys::doEvents(2);
    ListFreeUnits();
    sys::doEvents();
    host.EnableUI(true);
    // Zeroed just before the wait, so that presses counted earlier do not end it. An event handled
    // inside the loop has to raise the count.
    Runner.ContinueCount = 0;
    // The operator's pick ends this wait; there is deliberately no time-out.
    while (Runner.ContinueCount < 1) {
        // A program end leaves by exception, so the row keeps its old address and the lines after
        // the loop do not run.
        if (EndIsRequested()) throw ProgramEndRequested();
        // The pick is a click, an event, which ends the sleep at once.
        sys::clock().waitForEvents(sys::clock().waitSlice(1000, 200));
        sys::doEvents(2);
    }
    sys::doEvents();
    // The address box carries the pick, so it is read before it is emptied below. It has to be
    // emptied as well, because ConnectJXT appends its own text to whatever the box holds.
    SystemSetup.DeviceIPAddress[static_cast<std::size_t>(row)] = host.IpAddressText();
    host.SetContinueEnabled(false);
    host.EnableUI(false);
    host.SetIpAddressText(std::string());
    sys::doEvents();
}

// Gives a path even when there is no such file; ConnectJXT checks for that itself. Taking over the
// existing spelling avoids a second file beside it where file names are case-sensitive.
std::string ConnectTraceFile() {
    const std::string folder = sys::ProgramFolder();
    const std::string path = sys::PathJoin(folder, "QueryDebug.txt");
    if (auto existing = sys::FindCaseInsensitive(path)) return *existing;
    return path;
}

void ConnectJXT(int16_t row) {
    MacroHost& host = Host();
    const auto r = static_cast<std::size_t>(row);
    // GPIB-only operation counts as connected: no slot is touched and no trace is written, and
    // callers that test ConnectSucceeded go on as after a real connection.
    if (SystemSetup.Gpib488Only) {
        Startup.ConnectSucceeded = true;
        AppendAddressBox(" USING IEEE-488 ONLY " + kCrLf);
        host.EnableUI(true);
        sys::doEvents();
        return;
    }
    const std::string tracePath = ConnectTraceFile();
    // After OK the run continues, and opening the trace below creates the file.
    if (!sys::FileExists(tracePath)) {
        const ui::Answer a = ui::MsgBox(" File QUERYDEBUG.TXT is missing from " + sys::ProgramFolder() + kCrLf + kCrLf +
                                            " To Continue, click on OK " + kCrLf + " To QUIT NOT click on CANCEL",
                                        ui::Buttons::OKCancel);
        if (a == ui::Answer::Cancel) throw ProgramEndRequested();
    }
    TraceAppender trace(tracePath);
    trace.Line();
    trace.Line(" In ConnectJXT routine ");
    trace.Line();

    // A device row past the last connection slot has no connection of its own.
    if (row < 1 || row > kConnectionSlots) {
        // The row may lie outside the device table here, so the index is capped. A negative row
        // becomes a huge value as size_t and is capped to the last entry too.
        const std::string address = FirstWord(SystemSetup.DeviceIPAddress[std::min<std::size_t>(r, kMaxDevices)]);
        ConsolePrint(" Device" + rt::NumText(row) + " has no connection slot (at most" + rt::NumText(kConnectionSlots) +
                     " units) : " + address);
        trace.Line(" No connection slot for device" + rt::NumText(row));
        AppendAddressBox(address + " CONNECT FAILED " + kCrLf);
        Startup.ConnectSucceeded = false;
        return;
    }

    // Has to start as false, because TakeAddress sets it only when a discovered unit matches.
    bool inUse = false;
    const std::string address = TakeAddress(row, trace, inUse);
    if (MayConnect(row, address, inUse, trace)) {
        trace.Line(" Calling BX_connect ");
        BX_connect(row);
        sys::doEvents();
    } else {
        // Success is judged below from the slot's connected flag. Without this close, a connection
        // left in the slot from before would be reported as CONNECTED although the new address was
        // refused.
        CloseSlot(row);
    }

    // BX_connect's outcome is read from the slot table, the same flag that CloseSlot clears, so
    // both branches above end in one test.
    if (Slots.BX_is_connected[r]) {
        trace.Line(" BX_is_connected = True ");
        Startup.ConnectSucceeded = true;
        AppendAddressBox(" CONNECTED " + kCrLf);
        host.EnableUI(true);
    } else {
        trace.Line(" BX_is_connected = false -- connect failed ");
        Startup.ConnectSucceeded = false;
        AppendAddressBox(" CONNECT FAILED " + kCrLf);
    }
    trace.Line();
    sys::doEvents();
    sys::clock().sleep(50);
    sys::doEvents(2);
}

int16_t DefaultUnitQueryIndex() {
    if (SystemSetup.DeviceNoQuery[1]) return 1;
    // Compares with the address noted for the slot when it was connected, not with the setup
    // entry, which may have been changed since. An empty one means that no address was taken, and
    // must not match a blank discovery entry.
    const std::string& address = Slots.UnitIPAddress[1];
    if (address.empty()) return 0;
    const int count = std::min<int>(Discovery.QueryResponseCount, kMaxQueryUnits);
    for (int j = 1; j <= count; ++j)
        if (Discovery.QueryIP[static_cast<std::size_t>(j)] == address) return static_cast<int16_t>(j);
    return 0;
}

void do_Reconnect() {
    MacroHost& host = Host();
    host.SetIpAddressText(std::string());
    ConsoleClear();
    // Blanks the reply buffer at its full size and sets the written length to 0, so that no text
    // from the former connection is taken for a reply of the new one.
    Replies.ResponseString.assign(kResponseStringSize, ' ');
    Replies.ResponseWritten = 0;
    sys::doEvents();
    // The old connection goes first, so that a reconnect never leaves the
    // unit with two of our connections open.
    CloseSlot(1);
    ConnectJXT(1);
    sys::doEvents();
    // Waiting for readiness makes sense only with a connection. GPIB-only operation reports
    // success as well, so the wait runs there too.
    if (Startup.ConnectSucceeded) {
        sys::doEvents(4);
        WaitForJXTSysReady(1);
    }
    sys::doEvents(2);
}

void do_Disconnect() {
    // Comes before the connections are closed; a fast log without records is left as it is.
    if (FastLog.FastLogRecordCount > 0) RollFastLogFile();
    // The configured rows go through BX_disconnect first; the sweep over all slots that follows
    // then finds their sockets already closed or closes what is left.
    for (int row = 1; row <= std::min<int>(SystemSetup.DeviceCount, kMaxDevices); ++row)
        BX_disconnect(static_cast<int16_t>(row));
    // A slot whose device row was dropped from the count (a unit found not
    // available at start-up) may still hold a connection.
    for (int16_t slot = 1; slot < kSlotCount; ++slot) CloseSlot(slot);
    Host().SetIpAddressText(" DISCONNECT -- ALL DEVICES ");
    // The completion text goes to two places, the decoded reply text and the raw reply buffer, and
    // the endings A and B tell which of them is being shown.
    Packets.ResponseText = "            Disconnect Complete - A";
    std::string s = "            Disconnect Complete - B";
    // Pads the text with blanks to the buffer's fixed size, so that the written length set below
    // matches the string's real length.
    s.resize(kResponseStringSize, ' ');
    Replies.ResponseString = s;
    Replies.ResponseWritten = kResponseStringSize;
    sys::clock().sleep(1000);
    sys::doEvents(2);
}

}  // namespace trelwin
