// The library's shared procedures, its per-thread tables and the abstract
// Connection class.
#include "communications/library.h"

#include <memory>

#include "common/boundary.h"
#include "common/componentinfo.h"
#include "communications/Connection.h"
#include "communications/constants.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/net/net.h"
#include "platform/serial/serial.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"

// Keeps the tables and counts that the library's objects share on a thread, and offers waiting,
// error texts, Winsock start and stop, and a hex dump. ThreadState creates the tables on first
// use, and the Winsock functions count in them. The Connection members are published once by name,
// in a table that the board and device classes inherit; the base class itself can be created but
// refuses every call.
COMMON_REGISTER_COMPONENT_INFO("Communications", 1, 0, 0)

namespace communications {

namespace {
// Each thread has its own state, freed when the thread ends, so the counts in it need no lock.
thread_local std::unique_ptr<LibraryState> tlsState;
}

namespace StartUp {
// Also resets a state that exists already. It only forgets descriptors and handles and closes none
// of them, so it belongs before the thread's objects start using the tables.
void Main() {
    if (!tlsState) tlsState = std::make_unique<LibraryState>();
    for (auto& e : tlsState->GpibBoardTable) e = GpibBoardEntry{};
    for (auto& e : tlsState->SerialPortTable) {
        e.handle = -1;
        e.count = 0;
    }
}
}  // namespace StartUp

// The reference is valid only as long as the calling thread lives.
LibraryState& ThreadState() {
    if (!tlsState) StartUp::Main();
    return *tlsState;
}

// ---- ApiCommon ----

namespace ApiCommon {

// With ProcessMessages the thread's events are handled during the wait, so other code may run
// before this returns. Zero or a negative time returns at once.
void Delay(int32_t Milliseconds, bool ProcessMessages) {
    if (Milliseconds < 1) return;
    auto& c = sys::clock();
    if (!ProcessMessages) {
        c.sleep(static_cast<uint32_t>(Milliseconds));
        return;
    }
    const uint32_t start = c.tickCount() & 0x7FFFFFFFu;
    for (;;) {
        // Both ticks are cut to 31 bits and so is their difference, which keeps it right when the
        // counter wraps. From 0x7FFFFFF0 to 0x00000010 gives 0x20, or 32 ms.
        const uint32_t elapsed = ((sys::clock().tickCount() & 0x7FFFFFFFu) - start) & 0x7FFFFFFFu;
        if (elapsed >= static_cast<uint32_t>(Milliseconds)) return;
        sys::doEvents();
        // Sleep in the event loop until an event or the end of the wait,
        // rather than keep a core busy.
        sys::clock().waitForEvents(static_cast<uint32_t>(Milliseconds) - elapsed);
    }
}

std::string SystemErrorText(int32_t code) {
    std::string t = serial::ErrorText(code);
    // A code without a text stays an empty string, without a lone line break.
    if (!t.empty()) t += "\r\n";
    return t;
}

std::string GetSystemErrorText() { return SystemErrorText(serial::lastError()); }

}  // namespace ApiCommon

// ---- Winsock ----

namespace Winsock {

// Only the first use on a thread starts the library, asking for version 1.1. A failed start is not
// counted, so StopWinsock must be called once for each true result and not after false.
bool StartWinsock() {
    auto& s = ThreadState();
    if (s.WinsockCount == 0) {
        if (net::startup(0x0101) != 0) return false;
    }
    ++s.WinsockCount;
    return true;
}

void StopWinsock() {
    auto& s = ThreadState();
    // A stop without a matching start is ignored, so the count cannot fall below 0.
    if (s.WinsockCount == 0) return;
    // Blocking calls of this thread cannot be in progress while we run on it,
    // so there is nothing to cancel before the last use stops the library.
    if (--s.WinsockCount == 0) net::cleanup();
}

// A code of 0 is replaced by the last socket error and written back to the caller, so call it
// before another socket call changes that error.
std::string GetWinsockErrorText(int32_t& code) {
    if (code == 0) code = net::lastError();
    return net::wsaErrorText(code);
}

}  // namespace Winsock

// ---- the dump ----

std::string FormatAsciiHex(const std::string& text, int32_t CharsPerRow) {
    static const char digits[] = "0123456789ABCDEF";
    const size_t per = CharsPerRow < 1 ? 10 : static_cast<size_t>(CharsPerRow);
    std::string out;
    for (size_t pos = 0; pos < text.size(); pos += per) {
        std::string row = text.substr(pos, per);
        for (auto& ch : row) {
            // Without the unsigned cast, a byte above 127 could be negative and index outside the
            // digits.
            const auto code = static_cast<unsigned char>(ch);
            out += digits[code >> 4];
            out += digits[code & 15];
            out += ' ';
            if (code < 32) ch = ' ';
        }
        // Fills a short last row so the text column lines up. With 10 per row, 3 characters take 9
        // places and get 7 * 3 + 5 = 26 spaces, so their text starts after 35 places, as in a full
        // row.
        out.append((per - row.size()) * 3 + 5, ' ');
        out += row;
        out += "\r\n";
    }
    return out;
}

// ---- the abstract Connection ----

namespace {

class AbstractConnection : public Connection {
public:
    std::string ClassName() const override { return CONNECTION_CLASS; }
    const automation::MemberTable* Members() const override;

    void Clear() override { refuse("Clear function"); }
    std::string Command() override { refuse("Command property"); }
    void SetCommand(const std::string&) override { refuse("Command property"); }
    void Connect() override { refuse("Connect function"); }
    void Disconnect() override { refuse("Disconnect function"); }
    std::string GetAsciiHexResponse(int32_t) override { refuse("GetAsciiHexResponse function"); }
    int32_t Initialize() override { refuse("Initialize function"); }
    bool Initialized() override { refuse("Initialized property"); }
    std::string Key() override { refuse("Key property"); }
    std::string LastResponse() override { refuse("LastResponse property"); }
    std::string Response() override { refuse("Response property"); }

private:
    // Being noreturn, it lets the members above that have a result type end without a return
    // statement.
    [[noreturn]] void refuse(const std::string& what) {
        automation::Raise(CONN_E_NOTIMPL, ClassName(), what + " not available for Connection base class.");
    }
};

}  // namespace

// The members of Connection by name, for late-bound clients of any class
// that implements it.
const automation::MemberTable& ConnectionMembers();

// The entries call through Connection's virtual methods, so one table serves every class that
// inherits it, and the object's own version runs.
const automation::MemberTable& ConnectionMembers() {
    using automation::Variant;
    static const automation::MemberTable table = common::Guarded(
        automation::MemberTableOf<Connection>()
            .Method("Clear", [](Connection& c, std::vector<Variant>&) { c.Clear(); return Variant(); })
            .Get("Command", [](Connection& c) { return Variant(c.Command()); })
            .Let("Command", [](Connection& c, const Variant& v) { c.SetCommand(v.ToString()); })
            .Method("Connect", [](Connection& c, std::vector<Variant>&) { c.Connect(); return Variant(); })
            .Method("Disconnect", [](Connection& c, std::vector<Variant>&) { c.Disconnect(); return Variant(); })
            .Method("GetAsciiHexResponse",
                    [](Connection& c, std::vector<Variant>& a) {
                        // The default of 10 matches the default argument in the board and device
                        // classes.
                        return Variant(c.GetAsciiHexResponse(a.empty() ? 10 : a[0].ToLong()));
                    })
            .Method("Initialize", [](Connection& c, std::vector<Variant>&) { return Variant(c.Initialize()); })
            .Get("Initialized", [](Connection& c) { return Variant(c.Initialized()); })
            .Get("Key", [](Connection& c) { return Variant(c.Key()); })
            .Get("LastResponse", [](Connection& c) { return Variant(c.LastResponse()); })
            .Get("Response", [](Connection& c) { return Variant(c.Response()); })
            .Default("Key")
            .Table());
    return table;
}

// The names can still be found on the base class, so a late-bound call reaches refuse and gets its
// error text.
const automation::MemberTable* AbstractConnection::Members() const { return &ConnectionMembers(); }

}  // namespace communications

AUTOMATION_REGISTER_CLASS("Communications.Connection", communications::AbstractConnection)
