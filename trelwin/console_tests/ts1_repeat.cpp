#include "trelwin/console_tests/ts1_repeat.h"

#include "platform/runtime/format.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/console_tests/timing_support.h"

#include <array>
#include <cstdint>
#include <vector>

namespace trelwin {

namespace {

constexpr int kRepeats = 1000;
constexpr int kFirstByte = 5;  // bytes 5 to 12 of a reply: the counter
constexpr int kBytes = 8;

void SendTs1() {
    std::string text = "TS1 111;";
    SendCmd(text);
}

}  // namespace

void do_T1_test1(std::string& CommandLine) {
    (void)CommandLine;
    std::vector<std::array<uint8_t, kBytes>> rows(kRepeats);
    SendTs1();
    GetResponse();
    // Each row takes the reply read before the command just sent; the
    // arithmetic waits until every reply is in.
    for (auto& row : rows) {
        SendTs1();
        for (int b = 0; b < kBytes; ++b) row[static_cast<std::size_t>(b)] = Replies.PacketBuffer[static_cast<std::size_t>(kFirstByte + b)];
        GetResponse();
    }
    timing::LetEventsRun();
    // In the data folder, where the other results lie, not wherever the
    // process happens to run.
    timing::ResultFile file(timing::DataPathJoined("TS1TEST.CSV"));
    file.Open();
    for (const auto& row : rows) {
        double value = 0;
        for (uint8_t b : row) value = value * 256 + b;
        file.Line(rt::Format(value, " ##########.## "));
    }
    file.Close();
    timing::LetEventsRun();
    ConsoleReplace("T1 Test finished ");
    timing::LetEventsRun();
}

void RegisterTs1RepeatTest() {
    SetKeywordHandler("T1TEST", [](std::string& line, std::string&) { do_T1_test1(line); });
}

}  // namespace trelwin
