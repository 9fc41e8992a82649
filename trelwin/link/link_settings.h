#pragma once
// Settings of the scanner link, with the values the program starts with.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace trelwin {

struct LinkSettings {
    // The unit's command port.
    uint16_t UnitPort = 8400;
    // How long a wait for a unit's reply may last, in milliseconds of the
    // clock in force; 0 waits for as long as the unit takes.
    uint32_t ReplyTimeoutMs = 0;
    // The four-character word the unit checks before a reset ("~ 1240") or a
    // commit of its identity ("~ 1243"). Never shown or logged.
    std::string TildeGuardWord = "VK01";
    // The identity a unit is given at the factory: the three bytes of the
    // maker's MAC vendor prefix (hex pairs, separated by "-", ":" or blanks)
    // and the two first octets of the units' private network ("a.b").
    // Never shown or logged beyond the identity window's own boxes.
    std::string MacVendorPrefix = "02-5A-00";
    std::string NetworkPrefix = "10.128";

    void reset() { *this = LinkSettings(); }
};

extern LinkSettings Link;

// Ends the running function after its message was shown; the macro runner
// catches it and returns to the console, and the program goes on.
class FunctionAborted : public std::runtime_error {
public:
    explicit FunctionAborted(const std::string& why) : std::runtime_error(why) {}
};

// The user chose to quit (Cancel on a box that offers it), or the program was
// asked to end (the main window closed, SIGTERM, SIGINT). The main window
// catches it and ends the program cleanly: logs, fast-log file and sockets
// closed, window placement saved.
class ProgramEndRequested : public std::exception {
public:
    const char* what() const noexcept override { return "program end requested"; }
};

// Shows a modal OK message box with the program's title. The link's messages
// go through here so that the main window (or a test) decides how they are
// shown; until one is set the text goes to the console.
using LinkMessageHandler = std::function<void(const std::string&)>;
void LinkMessage(const std::string& text);
void SetLinkMessageHandler(LinkMessageHandler handler);  // empty: back to the console

}  // namespace trelwin
