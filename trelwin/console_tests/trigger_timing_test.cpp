// The trigger timing record fed with frames built by hand: what it keeps per
// unit, the synchronisation tolerance, frames outside its tables, and the
// lines of the sweep result file.
#include "platform/ui/ui.h"
#include "testing/file_text.h"
#include "testing/scratch_dir.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/console_tests/trigger_timing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace trelwin {
namespace {

constexpr int64_t kDay = 86400000;  // the frames' day 1

class TriggerTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Packets.reset();
        SetConsole(&console);
        ui::SetBackend(&boxes);
        SystemSetup.BasePath = dir.path() + "/";
        Defaults.PerfFrequency = 1000000;
    }
    void TearDown() override {
        SetConsole(nullptr);
        ui::SetBackend(nullptr);
        SystemSetup.reset();
        Packets.reset();
    }
    // One frame of unit address at ms milliseconds of day 1 (from 02:00:00).
    void Frame(int address, int frame, int64_t ms, int raw = 0) {
        const int64_t t = 2 * 3600000 + ms;
        Packets.Header[7] = static_cast<float>(frame);
        Packets.Header[9] = static_cast<float>(address);
        Packets.Header[15] = 1;
        Packets.Header[16] = static_cast<float>(t / 3600000);
        Packets.Header[17] = static_cast<float>(t / 60000 % 60);
        Packets.Header[18] = static_cast<float>(t / 1000 % 60);
        Packets.Header[19] = static_cast<float>(t % 1000);
        Packets.PacketData[17] = static_cast<float>(raw / 65536);
        Packets.PacketData[18] = static_cast<float>(raw % 65536);
        record.AddTriggerReply(window);
    }
    // The read-back of one frequency: f × 100 + 10 frames per unit, unit i
    // skew[i] ms late; frame `late` of the last unit a further `extra` ms.
    void Sweep(int f, const std::vector<int>& skew, int late = -1, int extra = 0) {
        window = f * 100;
        record.ResetTriggerTiming();
        for (int k = 0; k < window + 10; ++k)
            for (std::size_t i = 0; i < skew.size(); ++i) {
                int64_t at = k * 1000 / f + skew[i];
                if (k == late && i + 1 == skew.size()) at += extra;
                Frame(111 + static_cast<int>(i), k, at, 70000 + k);
            }
        record.CloseTriggerTiming(static_cast<int>(skew.size()));
    }
    bool Write(int f, int n, bool& header) {
        bool synced = true;
        record.WriteSweepLine(f, f * 100, n, "01-02-2026 , 03:04:05", 1000000, 3512345, synced, header);
        return synced;
    }
    std::string Read(const std::string& name) const {
        return ::testing_support::ReadAll(dir / name);
    }
    static std::string Golden(const std::string& name) {
        return ::testing_support::ReadAll(std::string(FW_GOLDEN_DIR) + "/" + name);
    }

    testsupport::ScratchDir dir{"trigger-timing"};
    MemoryConsole console;
    ui::ScriptedBackend boxes;
    TriggerTimingRecord record;
    int32_t window = 0;
};

TEST_F(TriggerTimingTest, KeepsFirstLastAndIntervalsOfTheWindow) {
    Sweep(4, {0, 1});
    const auto& u = record.unit(1);
    // Frame 5 at 1250 ms, the last in the window (404) at 101000 ms, the last read (409) at 102250.
    EXPECT_EQ(u.Start, (kDay + 2 * 3600000 + 1250) * 10000LL);
    EXPECT_EQ(u.End, (kDay + 2 * 3600000 + 102250) * 10000LL);
    EXPECT_EQ(u.longest, 250 * 10000LL);
    EXPECT_EQ(u.shortest, 250 * 10000LL);
    EXPECT_EQ(u.startRaw, (70005) * 10000LL);
    EXPECT_EQ(u.endRaw, (70404) * 10000LL);
    EXPECT_EQ(u.firstHour, 2);
    EXPECT_EQ(u.firstSecond, 1);
    EXPECT_EQ(u.firstMs, 250);
    EXPECT_EQ(record.stamp(409, 2), (kDay + 2 * 3600000 + 102251) * 10000LL);
}

TEST_F(TriggerTimingTest, ToleranceIsOneMsAtOneHertzAndTwoOtherwise) {
    struct Case {
        int f, extra;
        bool synced;
    } cases[] = {{1, 1, true}, {1, 2, false}, {4, 2, true}, {4, 3, false}, {5, 3, false}};
    for (const auto& c : cases) {
        TriggerTimingRecord fresh;
        record = fresh;
        // The check also looks at frame f × 100 + 5, outside the statistics window.
        Sweep(c.f, {0, 0, 0, 0}, c.f * 100 + 5, c.extra);
        bool header = false;
        EXPECT_EQ(Write(c.f, 4, header), c.synced) << c.f << " Hz, " << c.extra << " ms";
    }
}

TEST_F(TriggerTimingTest, OneUnitComparesNothing) {
    Sweep(2, {0});
    bool header = false;
    EXPECT_TRUE(Write(2, 1, header));
}

TEST_F(TriggerTimingTest, FramesOutsideTheTablesAreReportedAndSkipped) {
    window = 100;
    record.ResetTriggerTiming();
    boxes.answer(ui::Answer::Ignore).answer(ui::Answer::Ignore);
    Frame(110, 5, 10);   // index 0: asked about, recorded where nothing reads it
    Frame(105, 5, 10);   // below the tables: asked about, then skipped
    Frame(115, 5, 10);   // above them: skipped
    Frame(115, 6, 10);   // said once per unit, not once per frame
    Frame(105, 6, 10);
    Frame(111, 50001, 10);
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].prompt, " bad crs index =  0");
    EXPECT_EQ(boxes.shown()[1].prompt, " bad crs index = -5");
    EXPECT_EQ(boxes.shown()[0].buttons, ui::Buttons::AbortRetryIgnore);
    EXPECT_NE(record.stamp(5, 0), 0);
    EXPECT_EQ(record.unit(1).latest, 0);
    const std::string text = console.Text();
    const std::string unit115 = " frames from unit address  115 skipped";
    ASSERT_NE(text.find(unit115), std::string::npos) << text;
    EXPECT_EQ(text.find(unit115, text.find(unit115) + 1), std::string::npos) << text;
    const std::string unit105 = " frames from unit address  105 skipped";
    ASSERT_NE(text.find(unit105), std::string::npos) << text;
    EXPECT_EQ(text.find(unit105, text.find(unit105) + 1), std::string::npos) << text;
}

TEST_F(TriggerTimingTest, WritesHeaderOnceAndOneLinePerFrequency) {
    bool header = true;
    Sweep(4, {0, 1});
    EXPECT_TRUE(Write(4, 2, header));
    EXPECT_FALSE(header);
    // A unit 3 ms late fails; an empty frequency shows .0 and 99999.0, and
    // still fails on the stamps the 5 Hz frames left in the table.
    Sweep(5, {0, 3});
    EXPECT_FALSE(Write(5, 2, header));
    record.ResetTriggerTiming();
    record.CloseTriggerTiming(2);
    bool synced = true;
    record.WriteSweepLine(6, 600, 2, "01-02-2026 , 03:04:05", 0, 0, synced, header);
    const std::string text = Read("HardTriggerSweep.csv");
    EXPECT_EQ(text, Golden("hard_trigger_sweep.csv"));
    // The console holds the last line's fields, a break after each unit.
    EXPECT_NE(console.Text().find(" FG FREQ =  6 n-points =  600\r\n"), std::string::npos);
    EXPECT_EQ(console.Text().find("FAILED"), std::string::npos);
}

}  // namespace
}  // namespace trelwin
