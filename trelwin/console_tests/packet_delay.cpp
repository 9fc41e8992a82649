/*
 * Measures what one data request brings back from unit 112: how many replies, how many bytes and
 * how many data packets. RunX1Test writes a heading to the result file, defines the scan with four
 * commands, starts the acquisition and counts until the closing reply, then writes the totals to
 * the file and the console. Each definition's reply is read before the next command goes out, so
 * the count starts with the replies to "AD2 1;".
 */
#include "trelwin/console_tests/packet_delay.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/slots.h"
#include "trelwin/console_tests/timing_support.h"

#include <cstdint>

namespace trelwin {

namespace {

using rt::NumText;
using timing::LetEventsRun;

std::string M(int64_t v, const char* mask) { return rt::Format(static_cast<double>(v), mask); }

}  // namespace

void RunX1Test() {
    Host().ShowConsoleFrame();
    ConsoleReplace(" Measurement Set Delay vs number of data packets \r\n");
    ConsoleAppend("\r\n A test of JXT System Firmware \r\n\r\n");
    LetEventsRun();

    // The file is appended to, so each run adds its own block after the earlier ones.
    timing::ResultFile file("x1test.txt");
    file.Open();
    file.Line();
    file.Line(" " + std::string(47, '*'));
    file.Line();
    std::string stamp = timing::DateNow();
    // Pads the ten-character date to 14, which leaves four blanks before the time.
    stamp.resize(14, ' ');
    file.Line(stamp + timing::TimeNow());
    file.Line();

    // The bound equals the start, so the body runs once, for 150; a bound of 140 would measure
    // 150, 145 and 140.
    for (int16_t delay = 150; delay >= 150; delay = static_cast<int16_t>(delay - 5)) {
        Send("SD1  112  1-4 64 1;");
        GetResponse();
        DecodePacket();
        const std::string sd2 = "sd2 112 1  1 0 " + NumText(5) + "  " + NumText(delay) + " free pam 1;";
        ConsoleAppend(sd2 + "\r\n");
        LetEventsRun();
        Send(sd2);
        GetResponse();
        DecodePacket();
        Send("sd3 112  1  101-464;");
        GetResponse();
        DecodePacket();
        Send("sd5 112 -1 1200;");
        GetResponse();
        DecodePacket();
        LetEventsRun();

        int32_t replies = 0, data = 0;
        int64_t bytes = 0;
        int r = 0;
        // The closing reply ends the count; the operator's Stop (or any
        // early end) ends the run too, so that a unit that never closes does
        // not hold the console, and stops the acquisition: the unit is left
        // idle, as after its closing reply.
        {
            const OnEarlyEnd stop(StopDefaultUnitStream);
            Send("AD2 1;");
            // The closing reply, code 102, is counted in replies and bytes too, because the test
            // comes after the counting.
            while (r != 102) {
                GetResponseOrEnd();
                // Shows the data packets counted before this reply, so the first line of a run
                // starts with 0.
                ConsoleAppend(NumText(data) + " : " + NumText(Slots.GBR) + "\r\n");
                LetEventsRun();
                ++replies;
                bytes += Slots.GBR;
                DecodePacket();
                r = rt::CInt(Packets.Header[1]);
                if (r == 250) ++data;
            }
        }
        LetEventsRun();
        file.Line("delay= " + M(delay, " 0000 ") + " Tot-pkts = " + M(replies, " 00000 ") + " Tot-Bytes= " +
                  M(bytes, " 0000000 ") + " Data-pkts= " + M(data, " 00000 "));
        ConsoleAppend("Dly= " + M(delay, " 0000 ") + " N-pkts " + M(replies, " 00000 ") + " T-bytes " +
                      M(bytes, " 0000000 ") + " n-data " + M(data, " 00000 ") + "\r\n");
        LetEventsRun();
    }
    file.Close();
}

void RegisterPacketDelayTest() {
    SetKeywordHandler("X1TEST", [](std::string&, std::string&) { RunX1Test(); });
}

}  // namespace trelwin
