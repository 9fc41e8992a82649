#include "trelwin/link/discovery.h"

#include "platform/net/net.h"
#include "platform/runtime/error.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/ui/ui.h"
#include "trelwin/link/console_sink.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/line_end.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

namespace trelwin {

DiscoverySettings DiscoveryConfig;
DiscoveryTables Discovery;

namespace {

std::string Str(long long n) { return rt::NumText(n); }

// The reply socket of the try in progress, and its arrival notification.
net::Socket g_replySocket = net::INVALID_SOCKET;
std::unique_ptr<QSocketNotifier> g_notifier;

// Takes every datagram already waiting (the arrival handler, run directly
// where the program lets messages run, so that no reply depends on the
// event loop having noticed it).
void DrainReplies() {
    while (g_replySocket != net::INVALID_SOCKET && net::waitReadable(g_replySocket, 0) == 1)
        Winsock2_DataArrival(0);
}

void LetMessagesRun(int times = 1) {
    for (int i = 0; i < times; ++i) {
        sys::doEvents();
        DrainReplies();
    }
}

void CloseReplySocket() {
    g_notifier.reset();
    if (g_replySocket != net::INVALID_SOCKET) net::closesocket(g_replySocket);
    g_replySocket = net::INVALID_SOCKET;
}

// A socket step that failed: the fault box of the query, then the try goes on.
struct SocketFault {
    int number;
};

void ShowQueryFault(int number, const std::string& description) {
    ui::MsgBox(" UDP Query Fault recorded ,error = " + Str(number) + kCrLf + kCrLf + Str(number) + " = " +
                   description + kCrLf,
               ui::Buttons::OK);
}

void Check(int rc) {
    if (rc == net::SOCKET_ERROR) throw SocketFault{net::lastError()};
}

// Runs one step under the query's error trap; true when it went through.
template <typename Step>
bool Trapped(Step step) {
    try {
        step();
        return true;
    } catch (const SocketFault& f) {
        ShowQueryFault(f.number, net::wsaErrorText(f.number));
    } catch (const rt::RuntimeError& e) {
        ShowQueryFault(e.number(), e.description());
    }
    return false;
}

uint32_t BroadcastAddr() {
    const std::string& a = DiscoveryConfig.BroadcastAddress;
    if (a == "255.255.255.255") return net::AddrNone;
    const uint32_t addr = net::inetAddr(a);
    if (addr == net::AddrNone) {
        net::setLastError(net::WSAEADDRNOTAVAIL);
        throw SocketFault{net::WSAEADDRNOTAVAIL};
    }
    return addr;
}

// One try: bind, query, three seconds of collection, close. The failures of
// the send loop are counted in sendErrors; the flag says the last one stuck.
void RunOneTry() {
    Discovery.QueryTryCount = static_cast<int16_t>(Discovery.QueryTryCount + 1);
    ConsoleAppend(" Starting UDP Query Now -- Try # " + Str(Discovery.QueryTryCount) + kCrLf);
    LetMessagesRun();

    bool sendError = false;
    int sendErrorCount = 0;
    auto fault = [&](auto step) {
        if (!Trapped(step)) {
            sendError = true;
            ++sendErrorCount;
            LetMessagesRun();
            return false;
        }
        return true;
    };

    // The reply socket, bound to the reply port; the query goes out of it too.
    fault([] {
        CloseReplySocket();
        g_replySocket = net::udpSocket();
        if (g_replySocket == net::INVALID_SOCKET) throw SocketFault{net::lastError()};
        Check(net::setReuseAddress(g_replySocket, true));
        Check(net::setBroadcast(g_replySocket, true));
        Check(net::bind(g_replySocket, 0, DiscoveryConfig.ReplyPort));
        if (QCoreApplication::instance()) {
            g_notifier = std::make_unique<QSocketNotifier>(g_replySocket, QSocketNotifier::Read);
            QObject::connect(g_notifier.get(), &QSocketNotifier::activated, [] { Winsock2_DataArrival(0); });
        }
    });
    LetMessagesRun();
    WaitSeconds(1);
    LetMessagesRun();

    for (int i = 1; i <= kMaxQueryResponses; ++i) {
        Discovery.QueryResponses[i].clear();
        Discovery.QuerySender[i] = 0;
    }
    Discovery.QueryResponseCount = 0;
    LetMessagesRun(2);

    // The query; a failed send is reported and sent again. The user clicks
    // away each failure, but a network that never takes the datagram must
    // not hold the start-up for ever: after ten failures the try goes on.
    sendErrorCount = 0;
    sendError = true;
    while (sendError && sendErrorCount < 10) {
        sendError = false;
        LetMessagesRun();
        fault([] {
            if (g_replySocket == net::INVALID_SOCKET) throw SocketFault{net::WSAENOTSOCK};
            static const std::string query = "vok5000";
            Check(net::sendTo(g_replySocket, query.data(), query.size(), BroadcastAddr(),
                              DiscoveryConfig.QueryPort));
        });
        LetMessagesRun();
    }
    LetMessagesRun();

    if (sendError)
        ui::MsgBox(" WSERROR is TRUE ( Sending Query ), count = " + Str(sendErrorCount) + kCrLf, ui::Buttons::OK);

    for (int i = 0; i < 3; ++i) {
        LetMessagesRun();
        WaitSeconds(1);
        LetMessagesRun();
    }

    CloseReplySocket();
    sys::doEvents();

    if (sendError) {
        ui::MsgBox(" WSERROR is TRUE == after 3 sec delay -- UDP Query, count = " + Str(sendErrorCount) + kCrLf,
                   ui::Buttons::OK);
        LetMessagesRun();
    }

    ConsoleAppend(" Winsock 2 closed --- Query Response Count = " + Str(Discovery.QueryResponseCount) + kCrLf);
    LetMessagesRun();
}

// ---- the trace ----

class Trace {
public:
    explicit Trace(const std::string& path) : path_(path) {}
    ~Trace() { Close(); }
    bool Open(bool append) {
        Close();
        f_ = std::fopen(path_.c_str(), append ? "ab" : "wb");
        return f_ != nullptr;
    }
    void Close() {
        if (f_) std::fclose(f_);
        f_ = nullptr;
    }
    void Line(const std::string& text = "") {
        if (!f_) return;
        const std::string line = text + kCrLf;
        std::fwrite(line.data(), 1, line.size(), f_);
    }

private:
    std::string path_;
    std::FILE* f_ = nullptr;
};

std::string DateTimeLine(const std::string& text) {
    const std::tm now = sys::clock().localTime();
    char date[16], time[16];
    std::strftime(date, sizeof date, "%m-%d-%Y", &now);
    std::strftime(time, sizeof time, "%H:%M:%S", &now);
    // Print zones of 14 columns: each item at the next zone start after the last.
    auto toZone = [](std::string& s) { s.resize((s.size() / 14 + 1) * 14, ' '); };
    std::string s = text;
    toZone(s);
    s += date;
    toZone(s);
    s += time;
    return s;
}

bool RecognisedFamily(const std::string& f) { return f == "Ostrel" || f == "Pelliom" || f == "GWN"; }

struct DecodedReply {
    std::string ip, mac, family, firmware, subnet;
    int32_t serial = 0, model = 0;
    bool inUse = false;
};

// A number field as a 32-bit value (halves to the even neighbour); 0, with
// a note for the trace, when it does not fit.
int32_t Number32(const std::string& field, const char* what, std::string& note) {
    const double v = std::nearbyint(rt::Val(field));
    if (v >= -2147483648.0 && v <= 2147483647.0) return static_cast<int32_t>(v);
    note += std::string(" ") + what + " " + field + " beyond the tables, kept as 0;";
    return 0;
}

// The reply decoded, or the reason it is not kept. Control characters in a
// field are written out (ShowControls).
std::optional<DecodedReply> DecodeReply(const std::string& raw, uint32_t sender, std::string& why,
                                        std::string& note) {
    std::string s = rt::Trim(raw);
    if (s.size() < 15) {
        why = "shorter than 15 characters";
        return std::nullopt;
    }
    std::array<std::string, 10> field{};
    for (int k = 1; k <= 9; ++k) {
        const std::size_t p = s.find(',');
        if (p == std::string::npos) {
            why = "fewer than nine fields";
            return std::nullopt;
        }
        field[k] = ShowControls(rt::Trim(s.substr(0, p)));
        s = s.substr(p + 1);
    }
    DecodedReply r;
    r.ip = field[1];
    const uint32_t addr = net::inetAddr(r.ip);
    if (addr == net::AddrNone || addr != sender) {
        why = "address field " + r.ip + " is not the sender " + net::inetNtoa(sender);
        return std::nullopt;
    }
    r.mac = field[2];
    r.serial = Number32(field[3], "serial number", note);
    r.family = field[4];
    r.firmware = field[5];
    r.inUse = field[6] == "1";
    r.model = Number32(field[8], "model number", note);
    r.subnet = field[9];
    return r;
}

// The trace's header for this query, then every reply as received; the trace
// is left open for the decoding's lines.
void TraceQueryResponses(Trace& trace, int received) {
    const DiscoveryTables& d = Discovery;
    trace.Open(false);
    trace.Line();
    trace.Line(DateTimeLine(" UDP Query Debug "));
    trace.Line();
    trace.Line(" Query Response Count = " + Str(received));
    trace.Line();
    trace.Close();
    sys::doEvents();
    sys::doEvents();
    trace.Open(true);
    sys::doEvents();
    sys::doEvents();

    for (int i = 1; i <= received; ++i) trace.Line(Str(i) + " - " + ShowControls(d.QueryResponses[i]));
    trace.Line();
}

void ClearQueryTables(DiscoveryTables& d) {
    for (int k = 1; k <= kMaxQueryUnits; ++k) {
        d.QueryIP[k].clear();
        d.QueryMAC[k].clear();
        d.QuerySerial[k] = 0;
        d.QueryFamily[k].clear();
        d.QueryFirmware[k].clear();
        d.QueryInUse[k] = false;
        d.QueryModel[k] = 0;
        d.QuerySubnet[k].clear();
        d.QueryValid[k] = false;
    }
    for (int i = 1; i <= kMaxQueryResponses; ++i) {
        d.QueryResponses[i].clear();
        d.QuerySender[i] = 0;
    }
}

// Only well-formed replies whose address field is their sender are kept,
// at most as many as the tables hold; the rest are traced and dropped. The
// number kept.
int KeepWellFormedReplies(Trace& trace, int received) {
    DiscoveryTables& d = Discovery;
    std::array<std::string, kMaxQueryResponses + 1> raw = d.QueryResponses;
    std::array<uint32_t, kMaxQueryResponses + 1> sender = d.QuerySender;
    ClearQueryTables(d);
    int kept = 0;
    for (int i = 1; i <= received; ++i) {
        std::string why, note;
        auto r = DecodeReply(raw[i], sender[i], why, note);
        if (r && !note.empty()) trace.Line(" Reply " + Str(i) + " --" + note);
        if (r && kept == kMaxQueryUnits) {
            r.reset();
            why = "more replies than the tables hold";
        }
        if (!r) {
            trace.Line(" Reply " + Str(i) + " dropped -- " + why);
            continue;
        }
        ++kept;
        d.QueryResponses[kept] = raw[i];
        d.QuerySender[kept] = sender[i];
        d.QueryIP[kept] = r->ip;
        d.QueryMAC[kept] = r->mac;
        d.QuerySerial[kept] = r->serial;
        d.QueryFamily[kept] = r->family;
        d.QueryFirmware[kept] = r->firmware;
        d.QueryInUse[kept] = r->inUse;
        d.QueryModel[kept] = r->model;
        d.QuerySubnet[kept] = r->subnet;
    }
    d.QueryResponseCount = static_cast<int16_t>(kept);
    return kept;
}

// The free and the connected units among the kept replies; of several
// replies with one address, only the first counts.
void CountUnits(Trace& trace, int kept) {
    DiscoveryTables& d = Discovery;
    d.FreeUnitCount = 0;
    d.InUseUnitCount = 0;
    if (kept == 1) {
        if (RecognisedFamily(d.QueryFamily[1]) && !d.QueryInUse[1]) {
            d.FreeUnitCount = 1;
            trace.Line(" Exactly one response - Free " + d.QueryFamily[1]);
            trace.Line();
        } else {
            trace.Line(" One Response  - " + d.QueryFamily[1] +
                       (d.QueryInUse[1] ? " Already Connected " : " Available -- not Connected "));
        }
    } else {
        for (int i = 1; i <= kept; ++i) d.QueryValid[i] = true;
        for (int i = 1; i < kept; ++i)
            for (int j = i + 1; j <= kept; ++j)
                if (d.QueryIP[j] == d.QueryIP[i]) d.QueryValid[j] = false;
        for (int i = 1; i <= kept; ++i) {
            if (!RecognisedFamily(d.QueryFamily[i]) || !d.QueryValid[i]) continue;
            if (d.QueryInUse[i])
                ++d.InUseUnitCount;
            else
                ++d.FreeUnitCount;
        }
        trace.Line();
        trace.Line(" Number of Free Devices ( Ostrel, Pelliom, GWN ) = " + Str(d.FreeUnitCount));
        trace.Line(" Number of Connected Devices ( Ostrel, Pelliom, GWN ) = " + Str(d.InUseUnitCount));
        trace.Line();
    }
}

}  // namespace

void StoreQueryResponse(const std::string& text, uint32_t senderAddr) {
    if (Discovery.QueryResponseCount < kMaxQueryResponses)
        Discovery.QueryResponseCount = static_cast<int16_t>(Discovery.QueryResponseCount + 1);
    const int i = Discovery.QueryResponseCount;
    Discovery.QueryResponses[i] = text.substr(0, kMaxReplyChars);
    Discovery.QuerySender[i] = senderAddr;
}

void Winsock2_DataArrival(int32_t) {
    if (g_replySocket == net::INVALID_SOCKET) return;
    char buf[kMaxReplyChars];
    uint32_t from = 0;
    const int n = net::recvFrom(g_replySocket, buf, sizeof buf, &from, nullptr, 0);
    if (n == net::SOCKET_ERROR) return;  // nothing waiting (already taken) or a stray error
    StoreQueryResponse(std::string(buf, static_cast<std::size_t>(n)), from);
}

void RunDiscoveryQuery() {
    for (;;) {
        RunOneTry();
        if (Discovery.QueryResponseCount > 0) break;
        if (Discovery.QueryTryCount < kMaxQueryTries) continue;
        const std::string text =
            std::string(" Query Response = 0 -- and we have tried for 30 seconds.") + kCrLf + kCrLf +
            " PROBABLY - WINDOWS FIREWALL IS BLOCKING Trelwin." + kCrLf + kCrLf +
            " Use Windows CONTROL PANEL, FIREWALL function, to ALLOW Trelwin for all 3:" + kCrLf +
            " Public Networks, Private Networks, and Domain Networks " + kCrLf + kCrLf +
            " You may RETRY or CANCEL -- Cancel will close the program " + kCrLf;
        if (ui::MsgBox(text, ui::Buttons::RetryCancel) != ui::Answer::Retry) {
            LetMessagesRun();
            throw ProgramEndRequested();
        }
    }
    DecodeQueryResponses();
    ConsoleAppend(std::string(" After UDP Query & Decode ") + kCrLf);
    LetMessagesRun();
}

void DecodeQueryResponses() {
    const int received = Discovery.QueryResponseCount;
    Trace trace(DiscoveryConfig.TraceFile);
    TraceQueryResponses(trace, received);
    const int kept = KeepWellFormedReplies(trace, received);
    sys::doEvents();
    CountUnits(trace, kept);
    trace.Close();
    sys::doEvents();
    sys::clock().sleep(50);
    sys::doEvents();
}

}  // namespace trelwin
