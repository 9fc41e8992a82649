#pragma once
// Command routing: which link (TCP, GPIB or both) a unit command takes, from
// the routing file "cmddest.txt", and the three senders that complete and
// send a command by its route.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kMaxRoutes = 128;  // entries 1 to 128

enum CommandRoute : int16_t {
    kRouteNone = 0,  // not sent
    kRouteTcp = 1,   // framed, on the slot's connection
    kRouteGpib = 2,  // unframed, to the scanner's GPIB device
    kRouteBoth = 3,  // TCP first, then GPIB
};

struct RoutingTables {
    // The mnemonics of the routing file, concatenated in file order.
    std::string CmdDestList;
    // Route of entry i (1-based); index 0 is never looked up.
    std::array<int16_t, kMaxRoutes + 1> CmdDestRoute{};
    // Route of the command being sent.
    int16_t CmdRoute = kRouteNone;
    // The last text continues on the next one, which keeps its route.
    bool CmdContinued = false;
    // A route-3 command waits for its TCP and its GPIB reply.
    bool TcpReplyPending = false;
    bool GpibReplyPending = false;
    // GPIB descriptors of the board "GPIB0", the scanner "DEV5" and the
    // chamber controller "DEV6"; -1 until opened.
    int16_t GpibBoardUd = -1;
    int16_t GpibScannerUd = -1;
    int16_t GpibOvenUd = -1;
    // Whether the last command actually went out on its TCP and GPIB links.
    // A reader reads only the links the command went out on, so that a
    // command that was not sent is never judged by an older reply.
    bool TcpSent = false;
    bool GpibSent = false;
    // The last command as the senders completed it, sent or not.
    std::string LastCommand;

    void reset() { *this = RoutingTables(); }
};

extern RoutingTables Routing;

// The names under which the GPIB descriptors are opened.
inline constexpr const char* kGpibBoardName = "GPIB0";
inline constexpr const char* kGpibScannerName = "DEV5";
inline constexpr const char* kGpibOvenName = "DEV6";

// Reads the routing file (SystemSetup.CmdDestFile) into CmdDestList and
// CmdDestRoute, applies GPIB-only mode and opens the GPIB descriptors when a
// route uses GPIB. Errors show a message and go to the error log.
void ReadCommandDestinations();

// The route the table gives text (its first three letters, upper-cased);
// lower-case q and w commands that are not listed go by TCP.
int16_t LookUpRoute(const std::string& text);

// Route, complete (" ;") and send text to the default unit (slot 1).
void SendCmd(std::string& text);
// SendCmd of a copy of text.
inline void Send(std::string text) { SendCmd(text); }
// The same to the unit of the given slot (0 to 6). A slot that is not
// connected (outside GPIB-only mode) shows " No Device for this command: "
// and ends the running function (FunctionAborted).
void SendSocketCmd(std::string& text, int16_t slot);
// SendSocketCmd with the connection slot of device row row (0 to 65).
void SendDeviceCmd(std::string& text, int16_t row);

}  // namespace trelwin
