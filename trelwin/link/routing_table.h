#pragma once
// The routing table: which link (TCP, GPIB or both) a unit command takes,
// as the routing file "cmddest.txt" gives it, and the route and reply-pending
// state of the command sent last, which the readers follow.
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

// The route the table gives text (its first three letters, upper-cased);
// lower-case q and w commands that are not listed go by TCP.
int16_t LookUpRoute(const std::string& text);
// A command continued on the next line ("+", "\" or "MORE" in it): the unit
// takes the lines as one command and answers the last.
bool ContinuesCommand(const std::string& text);

}  // namespace trelwin
