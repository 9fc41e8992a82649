// ComponentInfo of two component libraries, loaded only through CreateObject.
// This program also holds the ComponentInfo code and exports it, so the
// libraries may bind to this copy: the answers must still be theirs.
#include "common/componentinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/errors.h"
#include "platform/automation/error.h"
#include "testing/raised_error.h"

namespace {

using automation::CreateObject;
using automation::GetProperty;

class ComponentInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once, before the first test of the suite, so both directories are on the search
        // path before any CreateObject call. The final 1 replaces a value already in the
        // environment.
        setenv("TRELWIN_LIBRARY_PATH", COMMON_TESTLIB_ALPHA_DIR ":" COMMON_TESTLIB_BETA_DIR, 1);
    }
};

// Resolves links and dot segments, so two spellings of one directory compare equal;
// weakly_canonical also accepts a path whose last parts do not exist.
std::string Canonical(const std::string& p) { return std::filesystem::weakly_canonical(p).string(); }

TEST_F(ComponentInfoTest, EachLibraryReportsItsOwnNamePathAndVersion) {
    auto alpha = CreateObject("AlphaComp.ComponentInfo");
    auto beta = CreateObject("BetaComp.ComponentInfo");
    EXPECT_EQ(alpha->ClassName(), "AlphaComp.ComponentInfo");
    EXPECT_EQ(beta->ClassName(), "BetaComp.ComponentInfo");

    // Both objects are alive here, so an answer shared between the two libraries would fail one of
    // each pair of checks.
    EXPECT_EQ(GetProperty(alpha, "Name").ToString(), "libalphacomp");
    EXPECT_EQ(GetProperty(beta, "Name").ToString(), "libbetacomp");
    EXPECT_EQ(Canonical(GetProperty(alpha, "Path").ToString()), Canonical(COMMON_TESTLIB_ALPHA_DIR));
    EXPECT_EQ(Canonical(GetProperty(beta, "Path").ToString()), Canonical(COMMON_TESTLIB_BETA_DIR));
    EXPECT_NE(GetProperty(alpha, "Path").ToString(), GetProperty(beta, "Path").ToString());
    EXPECT_EQ(GetProperty(alpha, "Version").ToString(), "1.0.0");  // not 1.0 or 1.00.0000
    EXPECT_EQ(GetProperty(beta, "Version").ToString(), "2.1.45");

    // Early bound through the class's interface: the same answers.
    auto info = std::dynamic_pointer_cast<common::ComponentInfo>(beta);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Name(), "libbetacomp");
    EXPECT_EQ(info->Version(), "2.1.45");

    // Properties are read-only.
    EXPECT_EQ(testing_support::RaisedError([&] { automation::SetProperty(alpha, "Name", "x"); }).HResult(),
              automation::MEMBER_NOT_FOUND_HR);
}

// Only its address matters: it lies in the test executable, so the lookup has to find the program
// and not a library.
char anchorInProgram;

TEST_F(ComponentInfoTest, AnsweredForTheModuleOfTheAnchor) {
    // The first argument supplies only the class name's prefix; Name is expected to follow the
    // module's file, and 3, 0, 7 to read "3.0.7".
    common::ComponentInfo mine("Program", &anchorInProgram, 3, 0, 7);
    EXPECT_EQ(mine.ClassName(), "Program.ComponentInfo");
    EXPECT_EQ(mine.Name(), "common_componentinfo_test");
    // On Linux this link points to the running executable, whatever directory the test was started
    // from.
    EXPECT_EQ(Canonical(mine.Path()),
              Canonical(std::filesystem::read_symlink("/proc/self/exe").parent_path().string()));
    EXPECT_EQ(mine.Version(), "3.0.7");
}

TEST(SharedErrorNumbers, HaveTheStandardValues) {
    EXPECT_EQ(common::E_NOTIMPL_HR, 0x80004001u);
    EXPECT_EQ(common::E_POINTER_HR, 0x80004003u);
    EXPECT_EQ(common::E_ABORT_HR, 0x80004004u);
    EXPECT_EQ(common::E_FAIL_HR, 0x80004005u);
    EXPECT_EQ(common::RPC_E_CALL_REJECTED_HR, 0x80010001u);
    EXPECT_EQ(common::CO_E_NOTINITIALIZED_HR, 0x800401F0u);
    EXPECT_EQ(common::E_INVALIDARG_HR, 0x80070057u);
    // Number is the same 32 bits read as signed: 0x80004005 is 2147500037, and less 4294967296
    // that gives -2147467259.
    EXPECT_EQ(automation::AutomationError(common::E_FAIL_HR, "", "").Number(), -2147467259);
}

}  // namespace
