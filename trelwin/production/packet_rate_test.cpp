// How the final test's throughput check judges a step from when its packets
// came: the limit, a step decided only where the notes tell, and which of
// several tries is kept.
#include "trelwin/production/throughput.h"
#include "trelwin/link/arrivals.h"

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace trelwin {
namespace {

// Packets from the start count on, come and read `period` seconds apart
// from second 5, each known to the microsecond.
std::vector<PacketArrival> Arrivals(size_t n, double period) {
    std::vector<PacketArrival> out;
    for (size_t k = 0; k < n; ++k) {
        const double at = 5.0 + static_cast<double>(k) * period;
        out.push_back({at, at, at});
    }
    return out;
}

TEST(PacketRate, EqualToTheLimitFailsAndNoElapsedTimeCountsAsOneSecond) {
    PacketRateRun run;
    run.completed = run.reachedStart = run.reachedEnd = true;
    run.arrivals = Arrivals(996, 1.0 / 995);  // counts 10 to 1005 in one second
    EXPECT_FLOAT_EQ(PacketRates(run, 10, 1005).rate, 995.0f);
    EXPECT_EQ(JudgeRun(run, 10, 1005, 995.0f), StepVerdict::Failed);
    run.arrivals = Arrivals(997, 1.0 / 996);
    EXPECT_EQ(JudgeRun(run, 10, 1006, 995.0f), StepVerdict::Passed);
    run.arrivals = Arrivals(101, 0);
    EXPECT_FLOAT_EQ(PacketRates(run, 10, 110).rate, 100.0f);
    run.reachedEnd = false;  // the end packet came first
    EXPECT_EQ(JudgeRun(run, 10, 110, 9.95f), StepVerdict::Failed);
    run.arrivals.resize(50);
    EXPECT_EQ(PacketRates(run, 10, 110).rate, 0.0f);
}

// A step's decision from what a watch noted, for a healthy unit and one 1 %
// slow: frames of 100 bytes at their pace, the watch looking every
// millisecond and as each frame comes, but for a spell in which neither it
// nor the window thread ran. Whatever the spell, the slow unit never passes and the healthy one
// never fails; where the watch ran on time both are judged.
TEST(PacketRate, AStepIsDecidedOnlyWhereTheNotesTellAndNeverWrongly) {
    const struct {
        const char* name;
        bool aroundEnd;          // the spell is placed around the end count's frame, else the start's
        double from, to;         // the spell, from that frame's arrival
        double readLate;         // the window thread reads each frame this late
        bool judged;             // both units judged
    } cases[] = {
        {"on time", false, 0, 0, 0, true},
        {"the window thread reads 300 ms late", false, 0, 0, 0.3, true},
        {"the start's note 300 ms late", false, 0, 0.3, 0, false},
        {"the end's note 300 ms late", true, 0, 0.3, 0, false},
        {"no look around the start", false, -0.2, 0.2, 0, false},
        {"no look around the end", true, -0.2, 0.2, 0, false},
    };
    const struct {
        double pace;
        int endCount;
        float limit;
    } steps[] = {{10, 110, 9.95f}, {200, 450, 199.0f}, {1000, 1450, 995.0f}};
    constexpr int kStart = 10;
    constexpr uint64_t kFrameBytes = 100, kBefore = 16;
    for (const auto& st : steps) {
        for (const auto& c : cases) {
            for (const double slow : {0.0, 0.01}) {
                SCOPED_TRACE(::testing::Message() << st.pace << " Hz, " << c.name << ", slow by " << slow);
                const double period = (1 + slow) / st.pace;
                const int frames = st.endCount + 20;
                const auto cameAt = [&](int count) { return 100.0 + count * period; };
                const auto bytesAt = [&](double t) {
                    int n = 0;
                    while (n < frames && cameAt(n + 1) <= t) ++n;
                    return kBefore + kFrameBytes * static_cast<uint64_t>(n);
                };
                const double anchor = cameAt(c.aroundEnd ? st.endCount : kStart);
                const auto asleep = [&](double t) { return c.to > c.from && t > anchor + c.from && t <= anchor + c.to; };
                // The looks in time order: a tick a millisecond, and one 20 us after each frame.
                std::vector<double> looks;
                for (double t = cameAt(0); t < cameAt(frames) + 0.5; t += 0.001) looks.push_back(t);
                for (int k = 1; k <= frames; ++k) looks.push_back(cameAt(k) + 20e-6);
                std::sort(looks.begin(), looks.end());
                ArrivalNotes notes;
                for (const double t : looks)
                    if (!asleep(t)) notes.Add(t, bytesAt(t + 1e-6), t + 2e-6);
                PacketRateRun run;
                run.completed = run.reachedStart = run.reachedEnd = true;
                for (int k = kStart; k <= st.endCount; ++k) {
                    const ArrivalSpan span = notes.Span(kBefore + kFrameBytes * static_cast<uint64_t>(k));
                    // The window thread, starved as the watch was, reads no earlier.
                    double read = cameAt(k) + c.readLate + 1e-4;
                    if (asleep(cameAt(k))) read = std::max(read, anchor + c.to + 1e-4);
                    run.arrivals.push_back({span.after, std::min(span.by, read), read});
                }
                const RateSpan r = PacketRates(run, kStart, st.endCount);
                const double truth = st.pace / (1 + slow);
                EXPECT_LE(r.slowest, truth * 1.000001);
                EXPECT_GE(r.fastest, truth * 0.999999);
                const StepVerdict v = JudgeRun(run, kStart, st.endCount, st.limit);
                EXPECT_NE(v, slow > 0 ? StepVerdict::Passed : StepVerdict::Failed) << r.slowest << " " << r.fastest;
                if (c.judged) {
                    EXPECT_EQ(v, slow > 0 ? StepVerdict::Failed : StepVerdict::Passed);
                }
            }
        }
    }
}

// Which of a step's tries stands, at 10 Hz (a thousandth of the rate: 0.01
// Hz): one judged before one not judged, however wide; then one timed within
// that thousandth before one that was not; else a later try only where its
// rates lie closer together by more than that. Closer by less is a tie,
// which the earlier try keeps.
TEST(PacketRate, ALaterTryTakesTheKeptOnesPlaceOnlyWhereTheClockTellsItTighter) {
    const auto at = [](StepVerdict v, double slowest, double fastest) {
        ThroughputStep s;
        s.verdict = v;
        s.slowest = slowest;
        s.fastest = fastest;
        s.rate = (slowest + fastest) / 2;
        return s;
    };
    constexpr StepVerdict kPassed = StepVerdict::Passed, kNot = StepVerdict::NotJudged;
    const struct {
        const char* name;
        ThroughputStep kept, later;
        bool takes;
    } cases[] = {
        {"not judged alike", at(kNot, 9.90, 10.02), at(kNot, 9.90, 10.02), false},
        {"not judged, tighter by less than the clock tells", at(kNot, 9.90, 10.02), at(kNot, 9.905, 10.02), false},
        {"not judged, tighter by more", at(kNot, 9.90, 10.02), at(kNot, 9.92, 10.02), true},
        {"judged coarsely, tighter by less than the clock tells", at(kPassed, 9.96, 10.04), at(kPassed, 9.962, 10.036),
         false},
        {"judged coarsely, tighter by more", at(kPassed, 9.96, 10.04), at(kPassed, 9.97, 10.03), true},
        {"judged, where the kept one was not, though wider", at(kNot, 9.90, 10.00), at(kPassed, 9.96, 10.10), true},
        {"not judged, where the kept one was, however tight", at(kPassed, 9.96, 10.04), at(kNot, 9.949, 9.951), false},
        {"timed within the thousandth, where the kept one was not", at(kPassed, 9.996, 10.011),
         at(kPassed, 9.998, 10.006), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TakesThePlaceOf(c.later, c.kept), c.takes);
    }
}

}  // namespace
}  // namespace trelwin
