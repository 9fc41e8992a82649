#include "trelwin/link/console_sink.h"

#include <gtest/gtest.h>

using namespace trelwin;

namespace {

// A text of n characters with CR LF pairs starting at the given 1-based positions.
std::string TextWithBreaks(std::size_t n, std::initializer_list<std::size_t> breaks) {
    std::string t(n, 'x');
    for (std::size_t p : breaks) {
        t[p - 1] = '\r';
        t[p] = '\n';
    }
    return t;
}

TEST(ConsoleCap, KeepsWhatTheRuleSays) {
    EXPECT_EQ(ApplyConsoleCap(std::string(32000, 'a')).size(), 32000u);

    const std::string n32001(32001, 'b');
    EXPECT_EQ(ApplyConsoleCap(n32001), n32001);

    std::string n40000(40000, 'c');
    n40000[7999] = 'S';  // position 8000 = s, the first kept
    const std::string kept = ApplyConsoleCap(n40000);
    EXPECT_EQ(kept.size(), 32001u);
    EXPECT_EQ(kept.front(), 'S');

    // Breaks at 5000 and 9000: the search starts at 8000 and cuts after 9001.
    const std::string withBreaks = TextWithBreaks(40000, {5000, 9000});
    EXPECT_EQ(ApplyConsoleCap(withBreaks), withBreaks.substr(9001));
    EXPECT_EQ(ApplyConsoleCap(withBreaks).size(), 30999u);

    // A CR at s - 1 with its LF at s is not a cut point.
    std::string straddle(40000, 'd');
    straddle[7998] = '\r';  // position 7999 = s - 1
    straddle[7999] = '\n';  // position 8000 = s
    const std::string cut = ApplyConsoleCap(straddle);
    EXPECT_EQ(cut.size(), 32001u);
    EXPECT_EQ(cut.front(), '\n');
}

TEST(ConsoleOperations, EachEndsInOneAssignment) {
    MemoryConsole console;
    SetConsole(&console);
    ConsoleAppend("ab");
    ConsolePrint("cd");
    ConsolePrint();
    EXPECT_EQ(console.Text(), "abcd\r\n\r\n");
    ConsoleReplace("new");
    EXPECT_EQ(console.Text(), "new");
    ConsoleClear();
    EXPECT_EQ(console.Text(), "");
    EXPECT_EQ(console.assignments(), 5);
    SetConsole(nullptr);
}

}  // namespace
