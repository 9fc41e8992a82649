// The program as main() puts it together: every keyword of the console and
// every tool-window launcher has its routine.
#include "trelwin/program_modules.h"

#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"

#include <gtest/gtest.h>

namespace trelwin {
namespace {

TEST(ProgramModules, EveryKeywordAndEveryLauncherHasItsRoutine) {
    ResetKeywordHandlers();
    ResetLaunchers();
    std::size_t unwired = 0;
    for (const KeywordInfo& k : KeywordTable()) unwired += k.available ? 0 : 1;
    // Without the modules the tool keywords have nothing behind them.
    EXPECT_GT(unwired, 0u);

    WireProgramModules();
    const std::vector<KeywordInfo> keywords = KeywordTable();
    EXPECT_GT(keywords.size(), 100u);
    for (const KeywordInfo& k : keywords) EXPECT_TRUE(k.available) << k.keyword;
    const std::vector<LauncherRow> rows = LauncherRowsTable();
    EXPECT_FALSE(rows.empty());
    for (const LauncherRow& r : rows) EXPECT_TRUE(r.available) << r.member;
}

}  // namespace
}  // namespace trelwin
