/*
 * Watches one channel of a continuous stream and records the moment it leaves its baseline. Each
 * round starts the stream, takes the baseline from the tenth packet, compares the packets that
 * follow, and on a jump stops the stream, reports, waits and appends a line to the result file.
 * ChannelWord reads the raw bytes in Replies and Slots, so the streamed packets are not decoded;
 * only the replies after the stop command are.
 */
#include "trelwin/console_tests/msdi_data_test.h"

#include "platform/runtime/numtext.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/timing_support.h"

#include <cstdint>
#include <cstdlib>

namespace trelwin {

namespace {

using rt::NumText;
using timing::LetEventsRun;

constexpr int kFirstChannelByte = 24;
// Channel -11 gives byte 24 + 2 × (-12) = 0, and a lower one would index before the buffer.
constexpr int kLowestChannel = -11;  // reads the packet's head from byte 0
constexpr int kHighestChannel = 4084;  // the last word inside the receive buffer

// The channel word of the packet just read, or nothing when the packet ends
// before it.
bool ChannelWord(int channel, int32_t& value) {
    // Channel 1 starts at byte 24 and each channel takes two bytes, so channel 5 is bytes 32 and
    // 33 and needs a packet of at least 34 bytes.
    const int at = kFirstChannelByte + 2 * (channel - 1);
    if (at + 1 >= Slots.GBR) {
        ConsoleReplace(" ZUB mSDI test -- packet of" + NumText(Slots.GBR) + " bytes has no channel" + NumText(channel) +
                       ", skipped \r\n");
        return false;
    }
    // High byte first: bytes 3 and 213 give 3 × 256 + 213 = 981.
    value = Replies.PacketBuffer[static_cast<std::size_t>(at)] * 256 + Replies.PacketBuffer[static_cast<std::size_t>(at + 1)];
    return true;
}

}  // namespace

void do_msdi_data_test1(std::string& CommandLine) {
    std::string rest = CommandLine, word;
    GetToken(rest, word);
    GetToken(rest, word);  // accepted and not used
    GetToken(rest, word);
    const int channel = word.empty() ? 5 : static_cast<int>(timing::WholeNumber(word, INT16_MIN, INT16_MAX));
    LetEventsRun();
    GetToken(rest, word);
    const auto threshold = word.empty() ? 25 : static_cast<int32_t>(timing::WholeNumber(word, INT32_MIN, INT32_MAX));
    if (channel < kLowestChannel || channel > kHighestChannel) {
        ConsoleReplace(" ZUB-TEST-1 not run: the channel must be" + NumText(kLowestChannel) + " to" +
                       NumText(kHighestChannel) + " \r\n");
        return;
    }

    // Ends only on the operator's Stop or the program's end, which every
    // wait below watches.
    for (;;) {
        CheckWaitRequests();
        int64_t passed = 0;
        ConsoleReplace(timing::DateNow() + " " + timing::TimeNow() + " Start of MSDI Test for ZUB \r\n");
        LetEventsRun();
        Send("AD2 2;");
        // Send has just set the route. Without one no packet would come, and the reads below would
        // wait for nothing.
        if (Routing.CmdRoute == kRouteNone) {
            ConsoleReplace(" ZUB-TEST-1 ended: \"AD2 2;\" has no route to the unit \r\n");
            return;
        }
        int32_t baseline = 0, value = 0;
        // Stopped mid-stream, the unit is stopped as the failure stops it.
        const OnEarlyEnd stop(StopDefaultUnitStream);
        // Leaves the tenth packet in the buffer as the baseline; if it is too short for the
        // channel, the next one that is long enough serves.
        for (int i = 0; i < 10; ++i) GetResponseOrEnd();
        while (!ChannelWord(channel, baseline)) GetResponseOrEnd();
        for (;;) {
            GetResponseOrEnd();
            if (!ChannelWord(channel, value)) continue;
            // A difference equal to the threshold already fails: with baseline 981 and threshold
            // 39, 1019 passes and 1020 does not. A threshold of 0 or less fails at the first
            // comparison. Packets without the channel are not counted in passed.
            if (std::llabs(static_cast<int64_t>(value) - baseline) < threshold) {
                if (++passed % 1000 == 0) {
                    ConsoleReplace(" MSDI Test running -- count currently at " + NumText(static_cast<double>(passed)));
                    LetEventsRun();
                }
                continue;
            }
            Send("AD0 ;");
            // Stream packets may still be on their way, so replies are dropped until the one with
            // code 100; otherwise they could supply the next round's baseline.
            do {
                GetResponse();
                DecodePacket();
            } while (static_cast<int>(Packets.Header[1]) != 100);
            LetEventsRun();
            break;
        }
        ConsoleReplace(timing::DateNow() + " " + timing::TimeNow() + " ZUB mSDI test -- FAILURE OCCURED -- n-points = " +
                       NumText(static_cast<double>(passed)) + "\r\n");
        LetEventsRun();
        WaitSeconds(10);
        timing::ResultFile file(timing::DataPath("zub-msdi-test1.txt"));
        file.Open();
        file.Line(timing::DateNow() + " " + timing::TimeNow() + " ZUB mSDI test -- FAILURE OCCURED -- n-points = " +
                  NumText(static_cast<double>(passed)) + "   Baseline = " + NumText(baseline) + " Current value = " +
                  NumText(value) + "  index = " + NumText(channel) + "  **eod** ");
        LetEventsRun();
        file.Close();
        LetEventsRun();
    }
}

void RegisterMsdiDataTest() {
    SetKeywordHandler("ZUB-TEST-1", [](std::string& line, std::string&) { do_msdi_data_test1(line); });
}

}  // namespace trelwin
