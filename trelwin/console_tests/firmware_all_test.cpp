// The whole ALL sequence against the reference firmware and against the
// shifted one. The build registers each firmware's case as a test of its own,
// so that the two long runs go side by side.
#include "trelwin/console_tests/fw_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace trelwin::fwtesting {
namespace {

// Runs the whole sequence once per firmware flavour; the parameter is true for the shifted one.
// The result file is parsed into a Summary, which is then held against the expected counts,
// markers and failures and against the unit's own command log.
class FirmwareAllTest : public FirmwareBench, public ::testing::WithParamInterface<bool> {
protected:
    // A failed command stands in both checked and failed, so the size of checked is the number of
    // all judged lines and passes is that size less the failures.
    struct Summary {
        std::vector<std::string> lines;
        std::vector<std::string> checked;  // commands of the check lines, in file order
        std::vector<std::string> failed;   // commands of the fail lines
        std::vector<std::string> mismatches;
        long passes = 0;
    };
    // Sorts the result file's lines by the wording that the run's judging step writes; a change to
    // that wording has to be made here too. A "Command: " line with neither the pass nor the fail
    // text, such as one for a command that was not sent, fails the test at once.
    Summary Summarise() const {
        Summary s;
        s.lines = SplitLines(Read("FirmTest.txt"));
        for (const auto& l : s.lines) {
            if (l.rfind("AD2 Test: setup n_packets", 0) == 0) s.mismatches.push_back(l);
            if (l.rfind("Command: ", 0) != 0) continue;
            const std::size_t pass = l.find(" // expected rc / rt / val ");
            const std::size_t fail = l.find(" had values rc = ");
            if (pass == std::string::npos && fail == std::string::npos) {
                ADD_FAILURE() << l;
                continue;
            }
            // "Command: " is nine characters long. With "LA4 111 ;" after it the pass text starts
            // at 18, so nine characters are taken from position 9.
            const std::string cmd = l.substr(9, (pass != std::string::npos ? pass : fail) - 9);
            s.checked.push_back(cmd);
            if (pass != std::string::npos) ++s.passes;
            else s.failed.push_back(cmd);
        }
        return s;
    }
    // The lines that mark the sub-tests, in the order they stand.
    static std::vector<std::string> Markers(const Summary& s) {
        std::vector<std::string> out;
        // Head lines end in a date and time and are cut at the date, so they compare equal from
        // run to run. For a line without a date find gives npos, and substr keeps the whole line.
        for (const auto& l : s.lines)
            if (l.find("Firmware Test - Testing") != std::string::npos || l.find("TESTING") == 0 ||
                l.rfind("SD", 0) == 0 || l.rfind("WARNING", 0) == 0 || l.rfind(" AD2 Test # 001", 0) == 0 ||
                l.rfind("'' testing", 0) == 0 || l.rfind(" Firmware Test ", 0) == 0)
                out.push_back(l.substr(0, l.find(" 01-01-2026")));
        return out;
    }
    // The check lines follow the commands as the unit received them.
    void ExpectInUnitOrder(const Summary& s) const {
        // One command can be judged for several replies in a row, so neighbouring repeats are
        // reduced to one on both sides before comparing.
        auto collapse = [](std::vector<std::string> v) {
            v.erase(std::unique(v.begin(), v.end()), v.end());
            return v;
        };
        const std::vector<std::string> checked = collapse(s.checked);
        std::vector<std::string> log = collapse(sim.commandLog(0));
        std::size_t at = 0;
        // Checked commands have to be a subsequence of the log: for A, B against A, X, B the
        // unchecked X is passed over. Stepping past each match keeps one log entry from serving
        // two checks.
        for (const std::string& c : checked) {
            while (at < log.size() && log[at] != c) ++at;
            ASSERT_LT(at, log.size()) << "checked out of the unit's order: " << c;
            ++at;
        }
    }
};

TEST_P(FirmwareAllTest, AllSequence) {
    const bool shifted = GetParam();
    sim::FirmwareConfig cfg;
    if (shifted) {
        cfg.flavor = sim::FirmwareConfig::Flavor::Shifted;
        // The first acquisition of the AD2 group loses its one pressure packet.
        cfg.ad2WithoutFrames = 1;
    }
    Start(cfg);
    CreateResultFile();
    Run("FW-TEST ALL 3");  // a count after ALL is ignored
    const Summary s = Summarise();

    // The sums come to 4262 for SD2, 802 for SD3 and 13122 for AD2; with the remaining 201 the
    // file has to hold 18387 check lines, whichever firmware runs.
    const long sd2 = 6 + 4 * 136 + 136 + 4 * 136 + 2 * 4 * 67 + 4 * 602 + 24 + 16 + 48;
    const long sd3 = 1 + 4 * 4 + 1 + 3 * 4 + 32 + 2 * 370;
    const long ad2 = 2 * (9 + 21 * 78 * 4);
    EXPECT_EQ(static_cast<long>(s.checked.size()), sd2 + sd3 + ad2 + 201);
    ExpectInUnitOrder(s);

    // The order follows the sequence of sub-tests in the ALL branch. Only the SD2, AD2 and final
    // verdicts differ between the two firmwares.
    std::vector<std::string> markers = {" Firmware Test",
                                        " Firmware Test - Testing SD1 -",
                                        "SD1 TESTING Passed ",
                                        " Firmware Test - Testing SD2 -",
                                        shifted ? "SD2 TESTING Ended WITH ERRORS "
                                                  "*************************************************** "
                                                : "SD2 TESTING Passed ",
                                        " Firmware Test - Testing SD3 -",
                                        "WARNING --------- BUG-001 NOT FIXED --- SD3 tested only to 370 ports !!!!! ",
                                        "SD3 TESTING Passed ",
                                        " Firmware Test - Testing AD2:  AD2_test_001 ",
                                        shifted ? " AD2 Test # 001 FAILED  **************************** "
                                                : " AD2 Test # 001 Passed ",
                                        "'' testing SD1 command ",
                                        "'' testing SD2 command ",
                                        "'' testing SD3 command ",
                                        "'' testing OD0 - AD1 - OD1 commands ",
                                        "'' testing OD4 command ",
                                        "'' testing LA4 command ",
                                        "'' testing OD9 command ",
                                        shifted ? " Firmware Test FAILED  **************************** "
                                                : " Firmware Test Passed "};
    EXPECT_EQ(Markers(s), markers);

    if (!shifted) {
        EXPECT_TRUE(s.failed.empty());
        EXPECT_TRUE(s.mismatches.empty());
        return;
    }
    // Exactly the checks of 128 averages, which the shifted firmware takes.
    std::vector<std::string> broken;
    // The texts are compared character by character and in file order, so the uneven blanks
    // matter. Four, one, four and one commands make the ten failures taken off the pass count
    // below.
    for (int k = 1; k <= 4; ++k) broken.push_back("SD2 111  " + std::to_string(k) + "   128 0 1 0 FREE PAM 1;");
    broken.push_back("SD2 111  1  64-128   0 1 0 FREE PAM 1;");
    for (int k = 1; k <= 4; ++k) broken.push_back("SD2 111  " + std::to_string(k) + "  128-128   0 1 0 FREE PAM 1;");
    broken.push_back("SD2 111 1   128 0 1 0 FREE PAM 1 ;");
    EXPECT_EQ(s.failed, broken);
    EXPECT_EQ(s.passes, static_cast<long>(s.checked.size()) - 10);
    // The lost pressure packet shows up as npx = 0 where one was set up. It is reported on a line
    // of its own and not as a failed command, so it does not change the count of ten.
    ASSERT_EQ(s.mismatches.size(), 1u);
    EXPECT_EQ(s.mismatches[0],
              "AD2 Test: setup n_packets =  1 and n_temps =  0 ******* got nez =  1 ntx =  1 -  1 npx =  0 ******* ");
}

// The generated names become part of the test names, which lets a build or a filter pick one
// firmware's run alone.
INSTANTIATE_TEST_SUITE_P(Firmware, FirmwareAllTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Shifted" : "Reference");
                         });

}  // namespace
}  // namespace trelwin::fwtesting
