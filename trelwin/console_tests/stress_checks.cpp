// The repeated command checks, the configuration stress tests, the
// power-supply test and the packet arrival log.
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/stress_procedures.h"
#include "trelwin/console_tests/timing_support.h"

#include <cctype>
#include <filesystem>
#include <tuple>
#include <utility>

namespace trelwin {

// Runs long command exchanges with a unit over the link and reports the replies to the console, to
// result files or to the session log. RegisterStressTests ties a console keyword to each
// procedure, which then works in a cycle of Send, GetResponseOrEnd and, where the reply's code
// matters, DecodePacket. The decoded fields are shared state in Packets.Header, so they describe
// the last decoded packet until the next decode. The settings in Stress bound most of the loops
// and are read while a run is under way. Procedures that start an acquisition have to read or stop
// its stream before a later command's reply can be recognised.
StressSettings Stress;

namespace {

using namespace timing;
using rt::NumText;

// Sends a command, reads and decodes its reply; the reply's code and type.
std::pair<int16_t, int16_t> StressExchange(const std::string& text) {
    Send(text);
    GetResponseOrEnd();
    // Decoding has to come between the read and the two header accesses, because the header still
    // holds the previous packet until then.
    DecodePacket();
    return {rt::CInt(Packets.Header[1]), rt::CInt(Packets.Header[2])};
}

// Reads the last decoded packet, not the last received one: a caller that reads a reply without
// DecodePacket gets the older code again.
int16_t Code() { return rt::CInt(Packets.Header[1]); }

// A long loop ends at the operator's Stop (or the program's end) even when
// every reply is already waiting and no wait of the link runs.
void CheckStop() { CheckWaitRequests(); }

std::string DateTime(const char* between) { return DateNow() + between + TimeNow(); }

}  // namespace

// Counts round trips only: the replies are read but not decoded, so whatever the unit answers
// counts as one trip. The "60-K" in both messages is fixed text that matches the default of 60000
// repetitions; the real number comes from Stress.Sp0Repetitions.
void Do_SP0_Test(std::string&) {
    ConsoleReplace(" 60-K SP0 start time = " + TimeNow() + "\r\n");
    for (int32_t i = 1; i <= Stress.Sp0Repetitions; ++i) {
        Send("SP0 ;");
        GetResponseOrEnd();
        CheckStop();
    }
    ConsolePrint(" 60-K SP0 end time = " + TimeNow());
    LetEventsRun();
}

// Takes the keyword, the expected code, the expected type and then the command, which is the whole
// rest of the line and may contain blanks. The line is copied first, since GetToken consumes what
// it reads.
void Do_CMD_Test(std::string& CommandLine) {
    std::string rest = CommandLine, word;
    GetToken(rest, word);
    GetToken(rest, word);
    const auto expectedCode = static_cast<int16_t>(WholeNumber(word, INT16_MIN, INT16_MAX));
    GetToken(rest, word);
    const auto expectedType = static_cast<int16_t>(WholeNumber(word, INT16_MIN, INT16_MAX));
    const std::string command = StripLeading(rest);
    SetStatus(command);
    // Starting from the expected values lets the loop condition hold before the first reply
    // exists, so at least one command is sent.
    int16_t code = expectedCode, type = expectedType;
    int32_t trips = 0;
    // Ends at the first reply that differs or after 100 matching trips. If the seventh reply
    // differs, the message gives 7 trips with that reply's code and type; after a full run it
    // gives 100 with the expected pair.
    while (code == expectedCode && type == expectedType && trips < 100) {
        ++trips;
        ConsoleReplace(NumText(trips));
        std::tie(code, type) = StressExchange(command);
        LetEventsRun();
    }
    const std::string message = " TEST STOPPED at " + NumText(trips) + " trips with with RC = " + NumText(code) +
                                " and RT = " + NumText(type);
    ConsoleAppend("\r\n" + message + "\r\n");
    // The message goes to the session log; the operator's logging is left
    // as it was found.
    const bool wasOn = TextLogs.LogEnabled;
    if (!wasOn) SetLogging("ON");
    if (TextLogs.SessionLog) TextLogs.SessionLog->WriteTextLine(message);
    if (!wasOn) SetLogging("OFF");
}

void Do_OD0_AD1_OD1_endlessly(std::string& CommandLine) {
    std::string rest = rt::UCase(CommandLine), word;
    GetToken(rest, word);
    LetEventsRun();
    GetToken(rest, word);
    double n = WholeNumber(word, -1e9, 1e9);
    // Values outside 1 to 4 fall back to 2, so an argument of 7 sends "AD1 2;".
    if (n < 1 || n > 4) n = 2;
    int32_t points = 0;
    for (;;) {
        Send("OD0;");
        GetResponseOrEnd();
        Send("AD1 " + NumText(static_cast<int32_t>(n)) + ";");
        GetResponseOrEnd();
        Send("OD1;");
        // One command can bring several packets here, so replies are read and dropped until one
        // decodes to code 111. The next OD0 is not sent before that.
        do {
            GetResponseOrEnd();
            DecodePacket();
        } while (Code() != 111);
        ++points;
        ConsoleReplace(" test point " + NumText(points));
        LetEventsRun();
        CheckStop();
        // With EndlessCycles at 0 the first half of the test is false and the loop goes on; with 3
        // the procedure returns after the third test point.
        if (Stress.EndlessCycles > 0 && points >= Stress.EndlessCycles) return;
    }
}

void Show_AD2_bug(std::string&) {
    Send("AD2 1 ;");
    // The guard is created after the Send, so it covers the read loop but not a Send that throws.
    const OnEarlyEnd stop(StopDefaultUnitStream);
    // The counter is wide enough for any acquisition.
    int32_t count = 0;
    bool done = false;
    while (!done) {
        GetResponseOrEnd();
        ++count;
        // GBR is printed between the read and the decode, so it shows the slot as the read left
        // it. The packet's code can only be added after DecodePacket, which is why the line is
        // written in two parts.
        ConsoleAppend("Packet " + NumText(count) + "   GBR = " + NumText(Slots.GBR));
        DecodePacket();
        ConsoleAppend(" pkt code = " + NumText(Code()) + "\r\n");
        LetEventsRun();
        if (Code() == 102) {
            done = true;
            LetEventsRun();
        }
    }
    LetEventsRun();
}

namespace {

// One setup step in the wording of each torture test. A null sc2 marks a step that only the CA3
// test sends.
struct SetupCommands {
    const char* sc2;
    const char* ca3;
};

// Rows are sent from top to bottom, once, before the cycles start. Both tests share the table, so
// a changed row or order affects both.
constexpr SetupCommands kSetup[] = {
    {"SD1 111 1 32 1", "SD1 111 (1 32 1)  ( 2 64 1 )"},
    {"SD2 111 1 ( 1 0 ) ( 0 100 ) FREE PAM 2 ", "SD2 111 1 ( 1 0 ) ( 0 100 ) FREE PAM 2 "},
    {"SD2 111 2 ( 16 60000 ) ( 0 100 ) FREE PAM 2 ", "SD2 111 2 ( 16 60000 ) ( 0 100 ) FREE PAM 2 "},
    {"SD2 111 3 ( 16 0 ) ( 1 0 ) FREE PAM 3 ", "SD2 111 3 ( 16 0 ) ( 1 0 ) FREE PAM 3 "},
    {"SD3 111 1 101-132", "SD3 111 1 101-132 201-264"},
    {"SD3 111 2 101-132", "SD3 111 2 101-132 201-264"},
    {"SD3 111 3 101-132", "SD3 111 3 101-132 201-264"},
    {"SD5 111 -1 100", "SD5 111 -1 100"},
    {"SD5 111 0 0", "SD5 111 0 0"},
    {"PC1 213 1 diff 0.001 30", "PC1 213 1 diff 0.001 30"},
    {nullptr, "PC4 213 1 "},
    {nullptr, "PC2 213 0.0  3.75  7.50  11.25  15.0 "},
};

// Called at the top of each torture cycle, which makes it the point where a run of up to a million
// cycles looks for the operator's Stop.
void CycleStatus(int32_t cycle) {
    SetStatus(" cycle count = " + NumText(cycle));
    LetEventsRun();
    CheckStop();
}

}  // namespace

void Do_SC2_torture_test(std::string&) {
    try {
        LetEventsRun();
        ResultFile file("SC2-TT");
        file.Open();
        LetEventsRun();
        // The null check is needed because StressExchange takes a std::string, which must not be
        // built from a null pointer. The replies to these setup commands are not checked.
        for (const SetupCommands& s : kSetup)
            if (s.sc2) StressExchange(s.sc2);
        for (int32_t cycle = 1; cycle <= Stress.TortureCycles; ++cycle) {
            CycleStatus(cycle);
            // Passes only on code 182 with type 4. Anything else is written to the file and the
            // console with its spot number, and the cycle carries on, so one run can collect many
            // errors. The spot tells apart calls that send the same text, such as spots 1, 3 and
            // 5.
            auto checked = [&](const char* command, int spot) {
                const auto [code, type] = StressExchange(command);
                if (code == 182 && type == 4) return;
                const std::string line = "Error spot " + std::to_string(spot) + ": rc = " + NumText(code) +
                                         " rt = " + NumText(type) + " cycle count = " + NumText(cycle) + "   " +
                                         DateTime("  ");
                file.Line(line);
                ConsoleReplace(line + "\r\n");
                LetEventsRun();
            };
            // Reads a fixed number of replies without decoding them, so the count passed in has to
            // match what the command is to deliver before the next step.
            auto acquire = [](const char* command, int replies) {
                Send(command);
                for (int i = 0; i < replies; ++i) GetResponseOrEnd();
            };
            checked("SC2 102 0", 1);
            acquire("AD2 1 0", 10);
            // What the acquisition still sends is read here: the link would
            // drop it before the stop command otherwise.
            while (BX_data_waiting(1)) GetResponseOrEnd();
            Send("AD0");
            // Packets of the acquisition can still arrive ahead of the answer to AD0, so
            // everything before code 100 is skipped. Without this wait, the check at spot 2 could
            // take one of them for its own reply.
            do {
                GetResponseOrEnd();
                DecodePacket();
            } while (Code() != 100);
            checked("SC2 102 1", 2);
            checked("SC2 102 0", 3);
            acquire("AD2 2 1", 1);
            checked("SC2 102 1", 4);
            checked("SC2 102 0", 5);
            acquire("AD2 3 1", 3);
            checked("SC2 102 1", 6);
        }
        file.Close();
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in Do_SC2_torture_test.", e);
    }
}

void Do_CA3_torture_test(std::string&) {
    try {
        LetEventsRun();
        ResultFile file("CA3-TT");
        file.Open();
        LetEventsRun();
        // Only the type is tested, since the same check serves the differing setup commands as
        // well as "CA3 1".
        auto checked = [](const std::string& command) {
            const auto [code, type] = StressExchange(command);
            (void)code;
            if (type != 4) ConsolePrint(" **** Error **** ");
        };
        bool first = true;
        for (const SetupCommands& s : kSetup) {
            if (first) {
                checked(s.ca3);
                ConsoleReplace(std::string(s.ca3) + " ;\r\n");
                first = false;
                continue;
            }
            ConsolePrint(s.ca3);
            checked(s.ca3);
        }
        for (int32_t cycle = 1; cycle <= Stress.TortureCycles; ++cycle) {
            CycleStatus(cycle);
            ConsoleReplace(DateTime("  ") + "\r\n");
            ConsolePrint("CA3 1");
            checked("CA3 1");
            ConsolePrint(DateTime("  "));
            file.Line(NumText(cycle) + "  " + DateTime("   "));
            // The file is closed and reopened in each cycle. Every pass must end with it open,
            // because the next pass writes to it and the Close after the loop follows directly.
            file.Close();
            LetEventsRun();
            file.Open();
            LetEventsRun();
        }
        file.Close();
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in Do_CA3_torture_test.", e);
    }
}

void do_PSU_test(std::string&) {
    try {
        // The log's folder is a setting; a missing one is made. A folder
        // given with a drive ("C:\Data-Test\") lies under the program folder.
        const std::string& given = Stress.PsuLogFolder;
        std::string folder = sys::NormalizePath(given);
        // The drive is looked for in the setting as given, while the part joined to the program
        // folder comes from the normalized path without its leading slashes. A path with nothing
        // else left yields an empty remainder, because substr with npos would throw. The cast
        // keeps isalpha defined for characters above 127.
        if (given.size() >= 2 && std::isalpha(static_cast<unsigned char>(given[0])) && given[1] == ':')
            folder = sys::PathJoin(sys::ProgramFolder(), folder.substr(folder.find_first_not_of('/') == std::string::npos
                                                                           ? folder.size()
                                                                           : folder.find_first_not_of('/')));
        if (const auto found = sys::FindCaseInsensitive(folder)) folder = *found;
        std::error_code ec;
        // With the error code argument a failure does not throw here; a folder that could not be
        // made shows up when the log is opened.
        std::filesystem::create_directories(folder, ec);
        const std::string path = sys::PathJoin(folder, "PSU_test.txt");
        ResultFile log(path);
        try {
            log.Open();
        } catch (const rt::RuntimeError&) {
            ConsolePrint(" PSU Test FAILED: the log " + path + " cannot be opened; nothing was sent");
            // Rethrown so that the outer handler logs the error too and the acquisition below is
            // never started.
            throw;
        }
        log.Line(DateTime(" ") + " start of PSU test");
        LetEventsRun();
        Send("AD2 1;");
        // The guard belongs to the try block, so it is destroyed before the handler at the end
        // logs an error.
        const OnEarlyEnd stop(StopDefaultUnitStream);
        ConsoleClear();
        int16_t code = 0;
        // Counted wide: a long acquisition passes 32767 packets.
        int64_t packets = 0;
        int32_t lines = 0;
        while (code != 102) {
            GetResponseOrEnd();
            DecodePacket();
            code = Code();
            const int16_t type = rt::CInt(Packets.Header[2]);
            const int16_t length = rt::CInt(Packets.Header[3]);
            const int16_t unit = rt::CInt(Packets.Header[9]);
            ++packets;
            // Packets 1 to 15 fill the first screen. Packet 16 clears it and is printed with the
            // counter at 0, so the next clearing comes at packet 32.
            if (++lines > 15) {
                ConsoleClear();
                lines = 0;
            }
            const std::string line = "rt =" + NumText(type) + " rc = " + NumText(code) + " crs = " + NumText(unit) +
                                     " len =" + NumText(length) + " total-cnt =" + NumText(packets);
            ConsolePrint(line);
            LetEventsRun();
            log.Line(line);
            // Checked after the line is logged, so a Stop does not lose the packet just read. The
            // packet with code 102 is also counted and logged before the loop ends.
            CheckStop();
        }
        log.Close();
        LetEventsRun();
        ConsoleReplace("PSU Test ended\r\n");
        LetEventsRun();
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_PSU_test.", e);
    }
}

namespace {

std::string XjFile(int32_t n) {
    std::string digits = std::to_string(n);
    // Pads to three digits, so 7 gives "XJ_TEST_007.csv"; longer numbers stay as they are. The
    // size test also keeps the unsigned subtraction from wrapping.
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return DataPath("XJ_TEST_" + digits + ".csv");
}

}  // namespace

void do_XJ_Test(std::string& CommandLine) {
    try {
        std::string rest = rt::UCase(CommandLine), word;
        GetToken(rest, word);
        GetToken(rest, word);
        const auto limit = static_cast<int32_t>(WholeNumber(word, -1e9, 30000));
        int32_t fileNumber = 1, lines = 0;
        TextLogFile file;
        file.OpenFile(XjFile(fileNumber), false);
        Send("AD2 2;");
        const OnEarlyEnd stop(StopDefaultUnitStream);
        // Byte p - 1 of the packet from ResponseString, blank beyond a short packet.
        auto byte = [](std::size_t p) {
            // Positions count from 1. The cast through unsigned char keeps bytes above 127 from
            // turning negative in the log.
            return static_cast<int>(static_cast<unsigned char>(Replies.ResponseString[p - 1]));
        };
        while (fileNumber < Stress.XjLastFile) {
            GetResponseOrEnd();
            // The counter is read right after the reply returns, before formatting and file
            // writing can add to the time.
            const double arrived = FromUnits(Units(Seconds(Counter())));
            ++lines;
            // The last column joins two bytes with the high one first: 1 and 44 give 1 * 256 + 44
            // = 300.
            file.WriteTextLine(rt::Format(arrived, " ########.### ") + " , " + NumText(byte(1)) + " , " +
                               NumText(byte(2)) + " , " + NumText(byte(12)) + " , " + NumText(byte(11)) + " , " +
                               NumText(lines) + " , " + NumText(byte(5) * 256 + byte(6)));
            // The test follows the write, so a limit of 10 changes files after the eleventh line.
            // When the number reaches XjLastFile, that file has just been opened and the loop ends
            // without writing a packet to it.
            if (lines > limit) {
                lines = 0;
                file.CloseFile();
                LetEventsRun();
                ++fileNumber;
                ConsoleReplace(" Orvan Test, cycle = " + NumText(fileNumber) + "\r\n");
                LetEventsRun();
                file.OpenFile(XjFile(fileNumber), false);
                CheckStop();
            }
        }
        file.CloseFile();
        // What the acquisition has already sent is read first: the link drops
        // stale bytes before a command, and the stop reply is looked for
        // among what follows it.
        while (BX_data_waiting(1)) GetResponseOrEnd();
        Send("AD0;");
        // This procedure never calls DecodePacket, so the stop reply is recognised by the first
        // element of the raw packet buffer instead of the header.
        do GetResponseOrEnd();
        while (Replies.PacketBuffer[0] != 100);
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_XJ_Test.", e);
    }
}

// Each lambda adapts the dispatcher's two-argument handler to a procedure that takes only the
// console line; the second argument is not used.
void RegisterStressTests() {
    SetKeywordHandler("SP0-TEST", [](std::string& line, std::string&) { Do_SP0_Test(line); });
    SetKeywordHandler("CMD-TEST", [](std::string& line, std::string&) { Do_CMD_Test(line); });
    SetKeywordHandler("ENDLESS-OD0-AD1-OD1", [](std::string& line, std::string&) { Do_OD0_AD1_OD1_endlessly(line); });
    SetKeywordHandler("SHOW_AD2_BUG", [](std::string& line, std::string&) { Show_AD2_bug(line); });
    SetKeywordHandler("SC2-TEST", [](std::string& line, std::string&) { Do_SC2_torture_test(line); });
    SetKeywordHandler("CA3-TEST", [](std::string& line, std::string&) { Do_CA3_torture_test(line); });
    SetKeywordHandler("PSU-TEST", [](std::string& line, std::string&) { do_PSU_test(line); });
    SetKeywordHandler("XJ-TEST", [](std::string& line, std::string&) { do_XJ_Test(line); });
}

}  // namespace trelwin
