/*
 * Checks the generated diagnostics text in three ways: whole against golden files, by single lines
 * for the arithmetic of the set-up rows, and by loading the written file through ReadFunctionFile.
 * The tests share one base form and set the device rows in the global SystemSetup through Devices,
 * which has to run before DiagsFileText because the text depends on the device count and the
 * master address.
 */
#include "testing/file_text.h"
#include "trelwin/setup/diags_file.h"

#include "trelwin/console/function_file.h"
#include "trelwin/console/macro_test_support.h"
#include "trelwin/link/setup_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#ifndef TRELWIN_SETUP_GOLDEN_DIR
#error "TRELWIN_SETUP_GOLDEN_DIR must name the golden files' folder"
#endif

namespace trelwin::setup {
namespace {

using DiagsFile = macrotest::MacroFixture;

// Fills the table from row 1 up and pins the master address to 111 whatever the list holds; the
// expected SD2 and SD5 lines start from that address.
void Devices(std::initializer_list<int> crs) {
    SystemSetup.DeviceCount = 0;
    for (int a : crs) {
        ++SystemSetup.DeviceCount;
        auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(SystemSetup.DeviceCount)];
        row[kDevType] = kDeviceOstrel;
        row[kDevCrs] = static_cast<int16_t>(a);
    }
    SystemSetup.MasterCrs = 111;
}

// Rate positions 11, 0, 23 and 12 stand for 100 Hz, the hardware trigger, 10 Hz and 1000 / 11 Hz.
// Position 0 takes its points text, the others their time.
DiagsForm BaseForm() {
    DiagsForm form;
    form.unitPosition = 1;
    form.rows[0] = {"Flow", 11, "2.5", "", false};
    form.rows[1] = {"Trigger", 0, "", "500", true};
    form.rows[2] = {"Long Run", 23, "4000", "", false};
    form.rows[3] = {"Odd", 12, "11", "", false};
    return form;
}

std::string Golden(const std::string& name) {
    const std::string path = std::string(TRELWIN_SETUP_GOLDEN_DIR) + "/" + name;
    // Reports a missing golden file by name, beside the text mismatch that follows.
    EXPECT_TRUE(std::ifstream(path).is_open()) << name;
    return ::testing_support::ReadAll(path);
}

struct GoldenCase {
    const char* file;
    bool fft;
    bool only;
    int unit;
    std::initializer_list<int> crs;
};

TEST_F(DiagsFile, MatchesTheGoldenFiles) {
    const GoldenCase cases[] = {
        {"diags_one_device.txt", false, false, 1, {111}},
        {"diags_fft.txt", true, false, 1, {111}},
        {"diags_one_only_user.txt", false, true, 0, {111}},
        {"diags_three_devices.txt", false, false, 10, {111, 115, 112}},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.file);
        Devices(c.crs);
        DiagsForm form = BaseForm();
        form.fft = c.fft;
        form.thermOne = c.only;
        form.unitPosition = c.unit;
        EXPECT_EQ(DiagsFileText(form), Golden(c.file));
    }
}

TEST_F(DiagsFile, SetupBlockLines) {
    Devices({111});
    const std::string text = DiagsFileText(BaseForm());
    // 100 Hz for 2.5 s.
    EXPECT_NE(text.find("Function    Flow\r\nRESYNC\r\nwbb00 56\r\nRESYNC\r\nPC4   1   1 ;\r\nAUTOSTOP OFF \r\n"
                        "SD2  111 2   1   0  250  10 FREE PAM  2 ; \r\nSD5 111 -1   1000  ; \r\nEndFunction \r\n\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("SD2  111 2   1   0  500  0 ATRIG PAM  3 ; "), std::string::npos);
    // 4000 s at 10 Hz makes 40000 points, over the 32000 limit, so SD2 carries 0.
    EXPECT_NE(text.find("AUTOSTOP  40000\r\nSD2  111 2   1   0  0  100 FREE PAM "), std::string::npos);
    // 91 Hz for 11 s: the whole part of 999.99997, where the dialog shows 1000.
    EXPECT_NE(text.find("SD2  111 2   1   0  999  11 FREE PAM "), std::string::npos);
    EXPECT_EQ(text.find("SD2  111 2   1   0  1000  11 FREE PAM "), std::string::npos);
}

TEST_F(DiagsFile, LoadsAsTheFunctionList) {
    Devices({111});
    DiagsForm form = BaseForm();
    // A row with an empty name still writes its block, so two blank entries follow Long: this row
    // and the separator. Long Run is listed by its first word.
    form.rows[3].name = "";
    ASSERT_TRUE(WriteDiagsFile(form));
    ASSERT_TRUE(ReadFunctionFile(Path("diags.txt")));
    const std::vector<std::string> want = {
        Name("Configure"), Name(""), Name("RE-ZERO"), Name(""), Name("DISPLAY-DATA"), Name(""), Name(""),
        Name("Take-Data-Point"), Name(""), Name("Flow"), Name("Trigger"), Name("Long"), Name(""), Name(""),
        Name("Default-Inits")};
    EXPECT_EQ(host.list, want);
    EXPECT_EQ(Lines(1), (std::vector<std::string>{"Configure"}));
    EXPECT_EQ(Lines(15), (std::vector<std::string>{"Default-Inits", "AUTOCLOSE OFF"}));
}

}  // namespace
}  // namespace trelwin::setup
