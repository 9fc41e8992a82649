/*
 * Checks the token splitter, the text helpers, the file and folder tests and the two waits against
 * worked cases. The waits run on a driven clock that a scoped object puts in place of the real
 * one, so they pass without real waiting and their length can be measured exactly. The test of a
 * very long line measures real processor time instead. The console sink and Defaults are shared by
 * the whole program, so a test that changes them puts them back at its end.
 */
#include "trelwin/link/utilities.h"

#include "platform/runtime/error.h"
#include "platform/system/clock.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using namespace trelwin;

namespace {

// Splits a whole line, returning each token and the rest of the line after it.
std::vector<std::pair<std::string, std::string>> Split(std::string line, int calls) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < calls; ++i) {
        std::string token;
        // GetToken takes the token off the front of line itself, so the next round carries on from
        // what this one left.
        GetToken(line, token);
        out.emplace_back(token, line);
    }
    return out;
}

using Steps = std::vector<std::pair<std::string, std::string>>;

TEST(GetToken, SplitsAsTheReadersExpect) {
    struct Case {
        std::string line;
        Steps steps;
    };
    // The first case, call by call: the leading blanks go and SD1 is taken, then "( " is stripped
    // and 1 taken, then 2, and the last call finds only ")" and empties the line. One separator
    // after a token is dropped with it, so "A,,B" leaves ",B". A parenthesis or a line feed inside
    // a token does not end it, but a carriage return does, which is why the line feed of "A\r\nB"
    // begins the second token.
    const std::vector<Case> cases = {
        {"  SD1 ( 1 2 )", {{"SD1", "( 1 2 )"}, {"1", "2 )"}, {"2", ")"}, {"", ""}}},
        {"A,,B", {{"A", ",B"}, {"B", ""}}},
        {"LA4(111)", {{"LA4(111)", ""}}},
        {"(111)", {{"111)", ""}}},
        {"ABC", {{"ABC", ""}}},
        {"", {{"", ""}}},
        {" , ,, ", {{"", ""}}},
        {"A\nB", {{"A\nB", ""}}},
        {"A\r\nB", {{"A", "\nB"}, {"\nB", ""}}},
        {"PRINT  two  blanks", {{"PRINT", " two  blanks"}}},
        {std::string("X\0Y Z", 5), {{std::string("X\0Y", 3), "Z"}}},
        {"\t\tTAB\tNEXT", {{"TAB", "NEXT"}}},
    };
    for (const Case& c : cases) {
        // The number of expected steps is also the number of calls made.
        EXPECT_EQ(Split(c.line, static_cast<int>(c.steps.size())), c.steps) << "line: " << c.line;
    }
}

TEST(GetToken, LeavesTheStrippedLineWhenTheTokenIsEmpty) {
    std::string line = "  ";
    // The old text shows that an empty result is written to the token, not merely left out.
    std::string token = "old";
    GetToken(line, token);
    EXPECT_EQ(token, "");
    EXPECT_EQ(line, "");
}

TEST(StripLeading, RemovesOnlyTheLeadingStripSet) {
    EXPECT_EQ(StripLeading("(,\t x"), "x");
    EXPECT_EQ(StripLeading("x "), "x ");
    // The length is given because a string built from the bare literal would end at its leading
    // zero character and be empty.
    EXPECT_EQ(StripLeading(std::string("\0\r)x", 4)), "x");
    EXPECT_EQ(StripLeading(""), "");
    EXPECT_EQ(StripLeading("\nx"), "\nx");  // line feed is not stripped
}

TEST(FixMinusSigns, MovesSignsUpToTheirDigits) {
    // A sign trades places with the blanks after it, so the text keeps its length: the first case
    // has 13 characters before and after. A sign with only blanks behind it moves to the end, and
    // one with its digit next to it stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-  2.000  - 3", "  -2.000   -3"},
        {"1-2", "1-2"},
        {"-   1.5", "   -1.5"},
        {"- ", " -"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        std::string t = in;
        FixMinusSigns(t);
        EXPECT_EQ(t, out) << in;
    }
}

TEST(FixMinusSigns, RefusesTextsBeyondSixteenBitPositions) {
    // 40000 is beyond 32767, the largest signed 16-bit number. The text has no minus sign, so its
    // length alone must raise the error.
    std::string t(40000, 'x');
    EXPECT_THROW(FixMinusSigns(t), rt::RuntimeError);
}

TEST(PadRight, PadsButNeverShortens) {
    // The width is a minimum: "AB" at 5 gains three blanks, while a width of zero or less changes
    // nothing.
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"AB", 5, "AB   "}, {"ABCDEF", 5, "ABCDEF"}, {"AB", 0, "AB"}, {"AB", -3, "AB"}, {"", 2, "  "},
    };
    for (const auto& [in, width, out] : cases) {
        std::string t = in;
        PadRight(t, width);
        EXPECT_EQ(t, out);
    }
}

class ExistenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratch.path();
        fs::create_directories(dir / "Sub");
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before a test looks for it.
        std::ofstream(dir / "Data.TXT") << "x";
    }
    testsupport::ScratchDir scratch{"trelwin-util"};
    fs::path dir;
};

TEST_F(ExistenceTest, FindsFilesButNotFolders) {
    EXPECT_TRUE(DirFileExists((dir / "Data.TXT").string()));
    EXPECT_TRUE(DirFileExists((dir / "data.txt").string()));  // found without regard to case
    EXPECT_TRUE(DirFileExists((dir / "*.TXT").string()));
    EXPECT_FALSE(DirFileExists((dir / "Missing.txt").string()));
    EXPECT_FALSE(DirFileExists((dir / "Sub").string()));
}

TEST_F(ExistenceTest, FolderTestAddsTheSeparatorWhateverTheResult) {
    // A named string is needed here because the call changes its argument, adding the separator.
    std::string folder = (dir / "Sub").string();
    EXPECT_TRUE(DirFolderExists(folder));
    EXPECT_EQ(folder, (dir / "Sub").string() + "/");

    std::string missing = (dir / "Nowhere").string();
    EXPECT_FALSE(DirFolderExists(missing));
    EXPECT_EQ(missing.back(), '/');

    // A path that already ends in the separator must not get a second one.
    std::string already = (dir / "Sub").string() + "/";
    EXPECT_TRUE(DirFolderExists(already));
    EXPECT_EQ(already, (dir / "Sub").string() + "/");
}

TEST(WaitSeconds, WaitsTheTimeAndShowsTheConsole) {
    // The clock starts at 1000 seconds after midnight, yet now() is compared with the bare length
    // of the wait: it counts from the clock's start, not from midnight.
    sys::DrivenClock clock(1000.0);
    sys::ScopedClock scoped(clock);
    MemoryConsole console;
    SetConsole(&console);
    WaitSeconds(2.5f);
    EXPECT_TRUE(console.shown());
    EXPECT_GE(clock.now(), 2.499);  // the end time is held in single precision
    EXPECT_LT(clock.now(), 2.6);
    // The console is a local object, so the sink must let go of it before the test returns.
    SetConsole(nullptr);
}

// A wait that ends at or crosses midnight lasts what it says.
TEST(WaitSeconds, LastsWhatItSaysAcrossMidnight) {
    struct Case {
        double start;
        float seconds;
    };
    // The first two cases cross midnight, the third ends exactly on it and the last ends at
    // 86399.5, before it. Across midnight the time of day falls back: a look at 86399 followed by
    // one at 2 counts as 2 + 86400 - 86399 = 3 seconds.
    for (const Case c : {Case{86395.0, 10.0f}, Case{86399.5, 1.0f}, Case{86390.0, 10.0f}, Case{86399.0, 0.5f}}) {
        SCOPED_TRACE(c.start);
        sys::DrivenClock clock(c.start);
        sys::ScopedClock scoped(clock);
        WaitSeconds(c.seconds);
        EXPECT_GE(clock.now(), c.seconds - 1e-6);
        EXPECT_LT(clock.now(), c.seconds + 0.1);
    }
}

TEST(ShowControls, WritesControlCharactersOut) {
    // The blank before the last c matters: without it c, being a hexadecimal digit, would be read
    // as part of the escape before it.
    EXPECT_EQ(ShowControls("a\r\nb\x7f\x01 c"), "a<0D><0A>b<7F><01> c");
    EXPECT_EQ(ShowControls("plain"), "plain");
}

// Linear time shows as a line eight times as long taking about eight times
// as long, not sixty-four times. The time is the thread's own processor
// time, which the other work of a busy machine does not add to; the best of
// several runs of each keeps what is left of it (a cold cache) out of the
// ratio.
double ThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(NextToken, ReadsAVeryLongLineInLinearTime) {
    const auto bestSeconds = [](int tokens) {
        std::string line;
        for (int i = 0; i < tokens; ++i) line += "12.5 ";
        double best = 1e9;
        for (int run = 0; run < 7; ++run) {
            // Only this view shrinks as tokens are read; the line stays whole, so each run reads
            // the same text.
            std::string_view rest(line);
            int n = 0;
            const double start = ThreadSeconds();
            while (!NextToken(rest).empty()) ++n;
            best = std::min(best, ThreadSeconds() - start);
            EXPECT_EQ(n, tokens);
        }
        return best;
    };
    const double small = bestSeconds(5000);
    const double large = bestSeconds(40000);
    // Eight times the tokens would take about 8 times as long in linear time and 64 times in
    // quadratic time; 24 lies between the two with room for noise on either side.
    EXPECT_LT(large, 24 * small) << "8 times the line took " << large / small << " times as long";
}

TEST(WaitSeconds, ZeroOrLessReturnsAtOnce) {
    sys::DrivenClock clock(500.0);
    sys::ScopedClock scoped(clock);
    // The elapsed time starts at 0, which already satisfies a wait of zero or less, so the first
    // look returns before any sleep.
    WaitSeconds(0.0f);
    WaitSeconds(-3.0f);
    EXPECT_LT(clock.now(), 0.05);
}

TEST(PreciseWait, BusyWaitsOnTheCounter) {
    sys::DrivenClock clock;
    // PreciseWait never sleeps, it only reads the counter. The clock must therefore move by being
    // read, or the loop would never end; at 0.001 a read, 0.25 seconds take about 250 reads.
    clock.setStepPerRead(0.001);
    sys::ScopedClock scoped(clock);
    // PreciseWait divides the counted ticks by this value, so it has to be the driven clock's own
    // frequency.
    Defaults.PerfFrequency = clock.perfFrequency();
    const double before = clock.now();
    PreciseWait(0.25f);
    EXPECT_GE(clock.now() - before, 0.25 - 1e-6);
    EXPECT_LT(clock.now() - before, 0.26);

    const double at = clock.now();
    PreciseWait(0.0f);
    PreciseWait(-1.0f);
    EXPECT_LT(clock.now() - at, 0.01);
    Defaults.reset();
}

TEST(PreciseWait, WithoutAFrequencyIsAnError) {
    Defaults.reset();
    // The wait must be above zero to reach the error, since zero or less returns before the
    // frequency is looked at.
    EXPECT_THROW(PreciseWait(0.1f), rt::RuntimeError);
}

}  // namespace
