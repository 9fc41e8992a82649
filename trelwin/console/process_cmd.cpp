#include "trelwin/console/process_cmd.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/console/macro_lines.h"
#include "trelwin/console/stream_readers.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/cal_readouts.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/dumps.h"
#include "trelwin/link/error_log.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/oven.h"
#include "trelwin/link/owed_replies.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/valve_test.h"
#include "trelwin/link/wait.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>

namespace trelwin {

DispatcherTables Dispatcher;

namespace {

constexpr const char* kQLine = "q-line";
constexpr const char* kWLine = "w-line";
constexpr const char* kShowAd2Bug = "SHOW_AD2_BUG";
// The unit address of the system itself (an address of 0 counts as it).
constexpr int16_t kSystemAddress = 100;

struct Entry {
    std::string keyword;
    bool prefix = false;
};

// ---- the keyword table ----

const std::vector<Entry>& Table() {
    static const std::vector<Entry> table = [] {
        const char* const order[] = {
            "XJ-TEST", "AD2-1-REPEAT", "RECONNECT", "DISCONNECT", "PSU-TEST", "AD0-TEST", "EXPECTED-OP1-OUTPUT",
            "ADC-CODES", "MENSOR-PCUCOMP7", "PCUCOMP6", "FILE-COEF-UPLOAD", "SP0-TEST", "CMD-TEST", "SYNC-PFIUS",
            "EZ-TIMES", "T1TEST", "ZUB-TEST-1", "HARD-TRIG-TEST", "SOFT-TRIG-TEST", "TIME-STAMP-TEST",
            "CLOCK-ACCY-DEMO", "ENDLESS-OD0-AD1-OD1", "LA4-TEST", "AD2-TIMING", "AD1-AD2-TIMING", "FW-TEST",
            "SC2-TEST", "CA3-TEST", "CLTEST", "UDP-SPEED", "RAWSPANTEST", "RAWSPANCLEAR", "RAWSPANTOLERANCE",
            "SET-DEVICES", "SPEED-CHECK-2", "SPEED-CHECK-3", "RESYNC", "RESYNC-X", "WAITREAD", "UPDATE-FIRMWARE",
            "MULTI-POINT-CAL", "SENSITIVE-CAL", "WAIT", "PLAYBACK", "IP-ADDRESS-CHANGE",
            "DUMP-JXT-COEFFS-SCANNER-TO-DISK", "LOAD-COEFFS-DISK-TO-JXT-SCANNER", "CONFIGURE", "ZFT", "MSDI-TEST",
            "PCU-CAL", "AAT", "NOISE", "CAAT", "CALL", "CHNCHK", "CHNLCHK", "CHANNELCHECK", "CHNLCHECK", "CLEARPIT",
            "HISTOGRAM", "INPUT", "LET", "LOG", "AUTOCLOSE", "DATAFILEBASE", "AUTOSTOP", "OUTPUT", "PAUSE", "PRINT",
            "PRINTBUFFER", "RDSRQ", "SHOWBUFFER", "SHOWSCAN", "SHOSCN", "SHOWTEMPERATURE", "CLS", "DATE", "TIME",
            "READ-VALVE-POS", "RD-VALVE-POS", "SHIFT-TEST", "TB-DEMO", "RTWAVE", "RTFFT", "MAXPDEMO", "SPEED",
            "DISCOVER", "DEFAULT-INITS", kQLine, kWLine, "X1TEST", "READ-OVEN", "SET-OVEN", "AATP1", "AATP2",
            "BEEP", "COEFCHK", "CRT", "FULLSCALE", "IBCLR", "LEAK", "PRT", "SHOACC", "SHOWHEADER", "XLEAK",
        };
        std::vector<Entry> t;
        int n = 0;
        for (const char* k : order) {
            Entry e;
            e.keyword = k;
            e.prefix = n++ < 10 && k != std::string(kQLine);
            t.push_back(e);
        }
        return t;
    }();
    return table;
}

// ---- handlers of the dispatcher itself ----

// Appends text to the console while the echo is on, and to the session log
// while logging is on.
void EchoAndLog(const std::string& text) {
    if (Defaults.ConsoleEcho) {
        ConsolePrint(text);
        sys::doEvents();
    }
    SessionLogLine(text);
}

void DoOutput(std::string& line) {
    line = rt::UCase(rt::RTrim(Runner.MacroVarA + " " + Runner.MacroVarB + " " + Runner.MacroVarC + " " +
                               Runner.MacroVarD + " " + Runner.MacroVarE));
    EchoAndLog(line);
    SendCmd(line);
    sys::doEvents();
    // A command that did not go out has no reply of its own to read.
    if (Routing.TcpSent || Routing.GpibSent) GetResponse();
}

void DoPause() {
    ConsolePrint(" Please enter the requested data in the text box below, then press CONTINUE.");
    sys::doEvents();
    MacroHost& host = Host();
    host.SetStatusText("");
    host.FocusStatus();
    host.SetContinueEnabled(true);
    Runner.PauseWaiting = true;
    // Waits on the operator, as long as it takes; the window stays live.
    try {
        WaitUntil([] { return !Runner.PauseWaiting; });
    } catch (...) {
        host.SetContinueEnabled(false);
        throw;
    }
    host.SetContinueEnabled(false);
}

void DoCls() {
    if (Defaults.ConsoleEcho) ConsoleClear(), sys::doEvents();
    if (TextLogs.LogEnabled && TextLogs.SessionLog) TextLogs.SessionLog->WriteText("\f");
}

void DoDateTime(const std::string& text) {
    EchoAndLog(text);
}

std::map<std::string, KeywordHandler> DefaultHandlers() {
    std::map<std::string, KeywordHandler> h;
    auto none = [](std::string&, std::string&) {};
    for (const char* k : {"AATP1", "AATP2", "BEEP", "COEFCHK", "CRT", "FULLSCALE", "IBCLR", "LEAK", "PRT", "SHOACC",
                          "SHOWHEADER", "XLEAK"})
        h[k] = none;

    h["RECONNECT"] = [](std::string&, std::string&) { do_Reconnect(); };
    h["DISCONNECT"] = [](std::string&, std::string&) { do_Disconnect(); };
    h["EXPECTED-OP1-OUTPUT"] = [](std::string& line, std::string&) { set_OP1_Expected_Output(line); };
    h["RESYNC"] = [](std::string&, std::string&) { ResyncAll(); };
    h["RESYNC-X"] = [](std::string&, std::string&) { ResyncAllFlush(); };
    h["WAITREAD"] = [](std::string&, std::string&) { GetSocketResponse(1); };
    h["WAIT"] = [](std::string&, std::string& rest) { WaitSeconds(static_cast<float>(rt::Val(rest))); };
    h["PLAYBACK"] = [](std::string&, std::string&) {
        if (FastLog.FastLogRecordCount > 0) RollFastLogFile();
    };
    h["CALL"] = [](std::string&, std::string& rest) { CallFunction(rest); };
    h["CLEARPIT"] = [](std::string&, std::string&) { ClearPIT(); };
    h["INPUT"] = [](std::string&, std::string& rest) { getinput(rest); };
    h["LET"] = [](std::string&, std::string& rest) { dolet(rest); };
    h["LOG"] = [](std::string&, std::string& rest) { SetLogging(rest); };
    h["AUTOCLOSE"] = [](std::string&, std::string& rest) { SetAutoClose(rest); };
    h["DATAFILEBASE"] = [](std::string&, std::string& rest) { SetDataFileBase(rest); };
    h["AUTOSTOP"] = [](std::string&, std::string& rest) { SetAutoStop(rest); };
    h["OUTPUT"] = [](std::string& line, std::string&) { DoOutput(line); };
    h["PAUSE"] = [](std::string&, std::string&) { DoPause(); };
    h["PRINT"] = [](std::string& line, std::string&) { prompt(line); };
    h["PRINTBUFFER"] = [](std::string&, std::string&) { PrintBuffer(); };
    h["RDSRQ"] = [](std::string&, std::string&) {
        GetResponse();
        DecodePacket();
    };
    h["SHOWBUFFER"] = [](std::string&, std::string& rest) { SetShowBuffer(rest); };
    h["SHOWTEMPERATURE"] = [](std::string&, std::string& rest) { SetShowTemperature(rest); };
    h["CLS"] = [](std::string&, std::string&) { DoCls(); };
    h["DATE"] = [](std::string&, std::string&) { DoDateTime(rt::DateText()); };
    h["TIME"] = [](std::string&, std::string&) { DoDateTime(rt::TimeText()); };
    h["READ-VALVE-POS"] = [](std::string& line, std::string&) { ReadValvePosition(line); };
    h["RD-VALVE-POS"] = h["READ-VALVE-POS"];
    h["SHIFT-TEST"] = [](std::string& line, std::string&) { ShiftTest(line); };
    h["DISCOVER"] = [](std::string&, std::string&) { DiscoverAllScanners(); };
    h["DEFAULT-INITS"] = [](std::string&, std::string&) {
        ClearPIT();
        DiscoverAllScanners();
        DefaultInitsAll();
        ScanMirror.ScanTablesCleared = false;
    };
    h["READ-OVEN"] = [](std::string&, std::string&) { ReadOvenTemp(Dispatcher.OvenTemperature); };
    h["SET-OVEN"] = [](std::string&, std::string& rest) { SetOvenTemp(rest); };
    h[kQLine] = [](std::string& line, std::string&) {
        std::string reply;
        SendTildeGetFour(line, reply);
        ConsolePrint(line);
        ConsolePrint(reply);
        sys::doEvents();
    };
    h[kWLine] = [](std::string& line, std::string&) {
        std::string reply;
        SendTildeAll(line, reply);
        ConsolePrint(line);
        ConsolePrint(reply);
        sys::doEvents();
    };
    return h;
}

std::map<std::string, KeywordHandler>& Handlers() {
    static std::map<std::string, KeywordHandler> handlers = DefaultHandlers();
    return handlers;
}

// Runs the keyword's handler. The tool modules wire theirs at start-up; a
// keyword left without one is a fault of the program, said on the console
// rather than passed over in silence.
void RunHandler(const std::string& keyword, std::string& line, std::string& rest) {
    const auto it = Handlers().find(keyword);
    if (it == Handlers().end() || !it->second) return ReportUnwired(keyword);
    const KeywordHandler handler = it->second;  // a handler may rewire the table
    handler(line, rest);
}

// ---- unit commands ----

enum class RouteKind { AllUnits, Addressed, DefaultUnit };

// One send of a unit command, with the links it went out on and the replies
// it awaits, so that each reply is read as its own send left things.
struct Send {
    int16_t slot = 1;
    int16_t route = kRouteNone;
    bool tcpSent = false, gpibSent = false, tcpPending = false, gpibPending = false;
};

Send Record(int16_t slot) {
    return Send{slot, Routing.CmdRoute, Routing.TcpSent, Routing.GpibSent, Routing.TcpReplyPending,
                Routing.GpibReplyPending};
}

void Select(const Send& s) {
    Routing.CmdRoute = s.route;
    Routing.TcpSent = s.tcpSent;
    Routing.GpibSent = s.gpibSent;
    Routing.TcpReplyPending = s.tcpPending;
    Routing.GpibReplyPending = s.gpibPending;
}

bool IsOneOf(const std::string& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

bool IsScannerUnit(int16_t type) {
    return type == kDeviceOstrel || type == kDevice5206Sp || type == kDevicePelliomSp || type == kDeviceGwn;
}

// The number the n-th word of text (1-based) begins with; with rest, the
// number that the text after the n-th word begins with.
double WordNumber(const std::string& text, int n, bool afterIt = false) {
    std::string copy = text, word;
    for (int i = 0; i < n; ++i) GetToken(copy, word);
    return rt::Val(afterIt ? copy : word);
}

// A configured device row has this unit address.
bool AddressConfigured(int16_t address) {
    for (int r = 1; r <= SystemSetup.DeviceCount && r < static_cast<int>(SystemSetup.DeviceTable.size()); ++r)
        if (SystemSetup.DeviceTable[static_cast<std::size_t>(r)][kDevCrs] == address) return true;
    return false;
}

// The slot of an addressed command whose address no configured unit has.
// Address 100 is the system's own, which every unit answers on its
// connection, as the program's own firmware-version reads send it: it goes
// to the default unit, and the console says so. Any other address reaches no
// unit: the console says so and the function ends (a box in the middle of a
// function would hold everything until it is answered).
int16_t SlotForUnknownAddress(const std::string& line, int16_t address) {
    std::string typed = line;
    if (!typed.empty() && typed.back() == ';') typed.pop_back();  // the ";" the dispatcher added
    const std::string head = " No configured unit has address" + rt::NumText(address) + ": \"" + typed + "\"";
    if (address == kSystemAddress) {
        ConsolePrint(head + " goes to the default unit (unit" + rt::NumText(SystemSetup.DeviceTable[1][kDevCrs]) +
                     "), which answers for its system ");
        return 1;
    }
    ConsolePrint(head + " was not sent ");
    throw FunctionAborted("no unit has address" + rt::NumText(address));
}

std::vector<Send> SendUnitCommand(std::string& line, const std::string& word, RouteKind kind) {
    std::vector<Send> sends;
    if (kind == RouteKind::AllUnits) {
        for (int r = 1; r <= SystemSetup.DeviceCount && r <= kMaxDevices; ++r) {
            const auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(r)];
            if (!IsScannerUnit(row[kDevType])) continue;
            // A row that shares an earlier row's connection is that unit: it
            // goes to the owner's slot, and each unit gets the command once.
            const int16_t slot = row[kDevSlot];
            if (slot < 1 || slot >= kSlotCount) {
                ConsolePrint(" No connection slot for device row" + rt::NumText(r) + " : " + line);
                continue;
            }
            if (std::any_of(sends.begin(), sends.end(), [slot](const Send& s) { return s.slot == slot; })) continue;
            SendSocketCmd(line, slot);
            sends.push_back(Record(slot));
        }
    } else if (kind == RouteKind::Addressed) {
        int16_t address = rt::CInt(WordNumber(line, 2));
        int16_t slot = SocketForCRS(address);
        if (slot == 0 && !SystemSetup.Gpib488Only && !AddressConfigured(address)) slot = SlotForUnknownAddress(line, address);
        SendSocketCmd(line, slot);
        sends.push_back(Record(slot));
    } else {
        SendSocketCmd(line, 1);
        sends.push_back(Record(1));
    }
    (void)word;
    return sends;
}

// The reply of one send of the command word (the link passes over the late
// replies of earlier commands that come before it).
void ReadOwnReply(const Send& s) {
    Select(s);
    GetSocketResponse(s.slot);
}

void ReadReplies(const std::vector<Send>& sends, bool decode) {
    for (std::size_t i = 0; i < sends.size(); ++i) {
        try {
            ReadOwnReply(sends[i]);
        } catch (...) {
            // Nobody waits for the other units' replies now: each is read,
            // dropped and said when it comes, never taken for the reply of
            // whatever is sent next.
            for (std::size_t j = i + 1; j < sends.size(); ++j)
                if (sends[j].tcpSent) RepliesNotAwaited(sends[j].slot);
            throw;
        }
        if (decode) DecodePacket();
    }
}

RouteKind RouteOf(const std::string& word) {
    if (IsOneOf(word, {"AD1", "OD1", "OD0", "AD2", "PC4", "CV1", "CA1", "CA2", "CA3"})) return RouteKind::AllUnits;
    if (IsOneOf(word, {"OP1", "OP2", "OP3", "OP5", "SD1", "SD2", "SD3", "SD4", "SD5", "LA1", "LA4"}))
        return RouteKind::Addressed;
    return RouteKind::DefaultUnit;
}

// A readout command's reply, read and shown. The line went out: its reply is
// read even when its arguments fail, so that it is not left for the next
// command.
void Readout(const std::string& line, const Send& sent, void (*parse)(const std::string&), void (*show)()) {
    std::exception_ptr failed;
    if (parse) {
        try {
            parse(line);
        } catch (...) {
            failed = std::current_exception();
        }
    }
    ReadReplies({sent}, true);
    if (failed) std::rethrow_exception(failed);
    show();
}

// What the stream readers read from: every send of the start command. The
// routing is left as the last send left it, with no reply pending (the
// readers take them).
std::vector<StreamSource> StreamSources(const std::vector<Send>& sends) {
    std::vector<StreamSource> sources;
    for (const Send& s : sends) sources.push_back(StreamSource{s.slot, s.tcpSent, s.gpibSent});
    Select(sends.back());
    Routing.TcpReplyPending = Routing.GpibReplyPending = false;
    return sources;
}

void UnitCommand(std::string& line, const std::string& word) {
    EchoAndLog(line);
    line = rt::UCase(line + ";");

    const RouteKind kind = RouteOf(word);
    std::vector<Send> all = SendUnitCommand(line, word, kind);
    std::vector<Send> sends;
    for (const Send& s : all)
        if (s.tcpSent || s.gpibSent) sends.push_back(s);
    // A command that went nowhere has no reply: nothing is read or judged.
    if (sends.empty()) return;

    const std::string cmd = rt::LTrim(rt::UCase(line));
    auto begins = [&cmd](const char* p) { return cmd.rfind(p, 0) == 0; };
    const bool decodeStandard = kind == RouteKind::AllUnits;
    auto standard = [&] { ReadReplies(sends, decodeStandard); };
    auto readout = [&](void (*parse)(const std::string&), void (*show)()) { Readout(line, sends.front(), parse, show); };
    auto streams = [&] { return StreamSources(sends); };

    if (begins("AD1")) {
        Dispatcher.AcqSetNumber = rt::CInt(WordNumber(cmd, 2));
        standard();
    } else if (begins("PC4")) {
        UserInfo.UnitIndex = rt::CInt(WordNumber(cmd, 2, true));
        standard();
    } else if (begins("SD1")) {
        Parse_SD1_Command(line);
        standard();
    } else if (begins("SD2")) {
        Parse_SD2_Command(line);
        standard();
    } else if (begins("SD3")) {
        Parse_SD3_Command(line);
        standard();
    } else if (begins("PC1")) {
        Parse_PC1_Command(line);
        standard();
    } else if (begins("PC2")) {
        Parse_PC2_Command(line);
        standard();
    } else if (begins("OP1")) {
        readout(ParseOpArgs, Read_OP1_data);
    } else if (begins("OP2") || begins("OP3")) {
        readout(ParseOpArgs, Read_OP2_data);
    } else if (begins("OP4")) {
        readout(ParseOpCrs, Read_OP4_data);
    } else if (begins("OP5")) {
        readout(nullptr, Read_OP5_data);
    } else if (begins("OP6")) {
        readout(nullptr, Read_OP6_data);
    } else if (begins("OP7")) {
        readout(nullptr, Read_OP7_data);
    } else if (begins(kShowAd2Bug)) {
        std::string rest;
        RunHandler(kShowAd2Bug, line, rest);
    } else if (begins("AD2")) {
        Read_AD2_data(streams());
    } else if (begins("OD1")) {
        Read_OD1_data(streams());
    } else if (begins("LA4")) {
        ReadReplies(sends, true);
    } else {
        standard();
    }
}

bool Matches(const Entry& e, const std::string& word) {
    return e.prefix ? word.rfind(e.keyword, 0) == 0 : word == e.keyword;
}

}  // namespace

std::vector<KeywordInfo> KeywordTable() {
    std::vector<KeywordInfo> out;
    for (const Entry& e : Table()) {
        const auto it = Handlers().find(e.keyword);
        out.push_back(KeywordInfo{e.keyword, e.prefix, it != Handlers().end() && it->second});
    }
    return out;
}

void ReportUnwired(const std::string& keyword) {
    ConsolePrint(" " + keyword + " : no routine is wired to this keyword in this program");
}

std::string MatchKeyword(const std::string& word) {
    for (const Entry& e : Table()) {
        if (e.keyword == kQLine || e.keyword == kWLine) continue;
        if (Matches(e, word)) return e.keyword;
    }
    return std::string();
}

bool SetKeywordHandler(const std::string& keyword, KeywordHandler handler) {
    auto& h = Handlers();
    const bool known = keyword == kShowAd2Bug ||
                       std::any_of(Table().begin(), Table().end(), [&](const Entry& e) { return e.keyword == keyword; });
    if (!known) return false;
    h[keyword] = std::move(handler);
    return true;
}

void ResetKeywordHandlers() {
    Handlers() = DefaultHandlers();
}

void ProcessCmd(std::string& line) {
    std::string rest = rt::UCase(line), word;
    GetToken(rest, word);
    for (const Entry& e : Table()) {
        if (e.keyword == kQLine || e.keyword == kWLine) {
            // These look at the line as received: a lower-case q or w only.
            if (line.empty() || line[0] != (e.keyword == kQLine ? 'q' : 'w')) continue;
        } else if (!Matches(e, word)) {
            continue;
        }
        if (e.keyword == "AD2-TIMING") line += "          AD2-ONLY   ";
        if (e.keyword == "SHOWSCAN" || e.keyword == "SHOSCN")
            Dispatcher.ShowScanTsLog = rest.find("TS-LOG") != std::string::npos;
        RunHandler(e.keyword, line, rest);
        return;
    }
    UnitCommand(line, word);
}

}  // namespace trelwin
