/*
 * Checks number parsing against a table of texts and values, then its error for numbers out of
 * range, its agreement with the number-to-text functions, and its independence from the process
 * locale. The locale test switches the numeric locale of the whole process and may build a locale
 * with the external localedef command, run through spawnAndWait under a time limit. If no locale
 * with a decimal comma can be had, that test reports itself as skipped.
 */
#include "platform/runtime/val.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <string>

#include "platform/runtime/error.h"
#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"

namespace {

struct ValCase {
    std::string text;
    double value;
};

// Radix cases sit at the edges of the 16-bit and 32-bit ranges: &O177777 is 65535, which fits in
// 16 bits and so reads as -1, while &H10000 needs 17 bits and stays 65536.
const ValCase kValCases[] = {
    {"  -1.5e3xyz", -1500},
    {"&H1F", 31},
    {"&h1f", 31},
    {"abc", 0},
    {"1 2 3", 123},
    {"&HFFFF", -1},
    {"&H8000", -32768},
    {"&H7FFF", 32767},
    {"&H10000", 65536},
    {"&HFFFFFFFF", -1},
    {"&H7FFFFFFF", 2147483647},
    {"&H80000000", -2147483648.0},
    {"&O17", 15},
    {"&O177777", -1},
    {"&O8", 0},
    {"&Hxyz", 0},
    {"&", 0},
    {"&X1", 0},
    {"  &H 1F", 31},
    {"3,5", 3},
    {"", 0},
    {"-", 0},
    {".", 0},
    {".5", 0.5},
    {"-.25", -0.25},
    {"5.", 5},
    {"1.2.3", 1.2},
    {"1D3", 1000},
    {"1d-3", 0.001},
    {"1e", 1},
    {"1e+", 1},
    {"1E 2", 100},
    {"2E-2", 0.02},
    {"e5", 0},
    {".e5", 0},
    {"\t\n 42", 42},
    {"\r42", 0},
    {"+7", 7},
    {"- 5", -5},
    {"--5", 0},
    {"-0", 0},
    {"12abc", 12},
    {" 111 ;", 111},
    {"1e-400", 0},
    {"1E-99999999999999999999", 0},
    {"-0.001E-99999999999999999999", 0},
    {"100000000000000000000E-99999999999999999999", 0},
    {"0.000", 0},
    {"007", 7},
    {"123456789012345678901234567890", 123456789012345678901234567890.0},
};

TEST(Val, Table) {
    for (const ValCase& c : kValCases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(rt::Val(c.text), c.value);
    }
}

TEST(Val, OverflowIsError6) {
    // &H100000000 is the first value that needs 33 bits. The long exponents have more digits than
    // a 64-bit integer holds.
    for (const char* text : {"1e400", "-1e400", "&H100000000", "&O77777777777",
                             "10E9999999999999999999", "-0.01E+99999999999999999999999"}) {
        SCOPED_TRACE(text);
        try {
            rt::Val(text);
            // Reached only when Val returns normally; FAIL leaves the whole test, so later texts
            // are not tried.
            FAIL() << "no error";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.number(), 6);
        }
    }
}

TEST(Val, RoundTripsNumberText) {
    for (double v : {0.5, -0.25, 1234567.0, 1e-5, -2.5e20, 1.0 / 3.0}) {
        EXPECT_DOUBLE_EQ(rt::Val(rt::NumText(v)), rt::Val(rt::GeneralText(v)));
        // The tolerance scales with the value, since a decimal text need not hold 1/3 exactly.
        EXPECT_NEAR(rt::Val(rt::NumText(v)), v, std::abs(v) * 1e-14);
    }
}

// A Qt program takes the user's locale; numbers stay in the C form. A locale
// with a decimal comma is built for the test when the system has none.
bool spawnAndWait(const std::vector<std::string>& args, int limitSeconds) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The spawned program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Twenty polls of 50 ms make a second, so a limit of 30 gives 600 polls.
    for (int waited = 0; waited < limitSeconds * 20; ++waited) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0) return false;
        usleep(50000);
    }
    // After the kill, the blocking wait collects the child so that no zombie stays behind.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

TEST(Val, IgnoresProcessLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    std::filesystem::path made;
    bool changed = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            changed = true;
            break;
        }
    if (!changed) {
        char dir[] = "/tmp/rt-locale-XXXXXX";
        if (mkdtemp(dir)) {
            made = dir;
            if (spawnAndWait({"localedef", "-i", "de_DE", "-f", "UTF-8", (made / "de_DE.UTF-8").string()}, 30)) {
                // LOCPATH must be set before setlocale, which searches that directory for the
                // locale.
                setenv("LOCPATH", dir, 1);
                changed = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
            }
        }
    }
    if (changed) {
        ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
        EXPECT_DOUBLE_EQ(rt::Val("1.5"), 1.5);
        EXPECT_DOUBLE_EQ(rt::Val("1,5"), 1);
        EXPECT_EQ(rt::NumText(1.5), " 1.5");
        EXPECT_EQ(rt::NumText(2.5e20), " 2.5E+20");
        EXPECT_EQ(rt::Format(-2.5, " ######.0#### "), "- 2.5 ");
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!made.empty()) {
        unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    }
    // Comes last because GTEST_SKIP returns at once and would bypass the restoring steps above.
    if (!changed) GTEST_SKIP() << "no locale with a decimal comma available";
}

}  // namespace
