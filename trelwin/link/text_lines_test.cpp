/*
 * Checks that splitting text into lines takes CR LF, LF and a lone CR as line ends.
 */
#include "trelwin/link/text_lines.h"

#include <gtest/gtest.h>

using namespace trelwin;

namespace {

TEST(SplitTextLines, AnyLineEnd) {
    using L = std::vector<std::string>;
    EXPECT_EQ(SplitTextLines(""), L{});
    EXPECT_EQ(SplitTextLines("a\r\nb\r\n"), (L{"a", "b"}));
    EXPECT_EQ(SplitTextLines("a\nb"), (L{"a", "b"}));
    // The first CR after b ends that line; the CR LF pair behind it ends an empty one.
    EXPECT_EQ(SplitTextLines("a\rb\r\r\n"), (L{"a", "b", ""}));
    EXPECT_EQ(SplitTextLines("\r\n\r\n"), (L{"", ""}));
}

}  // namespace
