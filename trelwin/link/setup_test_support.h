#pragma once
// A program folder of its own for each test of the set-up readers: a fresh
// temporary folder put in force as TRELWIN_HOME, a driven clock at
// 03-07-2026 12:34:56, and clean tables.
#include "platform/system/clock.h"
#include "testing/file_text.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/error_log.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace trelwin::setuptest {

class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = scratch_.path();
        setenv("TRELWIN_HOME", folder_.c_str(), 1);
        ResetTables();
    }
    void TearDown() override {
        unsetenv("TRELWIN_HOME");
        ResetTables();
    }
    static void ResetTables() {
        ::trelwin::SystemSetup.reset();
        ::trelwin::UserInfo.reset();
        ::trelwin::Defaults.reset();
        ::trelwin::ErrorLog::State.reset();
        ::trelwin::TextLogs.reset();
        ::trelwin::FastLog.reset();
        ::trelwin::Routing.reset();
    }

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    void Write(const std::string& name, const std::string& text) const {
        std::ofstream f(Path(name), std::ios::binary);
        f << text;
    }

    std::string Read(const std::string& name) const {
        return ::testing_support::ReadAll(Path(name));
    }

    // The error log's lines (CR LF ends each).
    std::vector<std::string> LogLines() const {
        const std::string text = Read("VokError.txt");
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) break;
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        EXPECT_EQ(start, text.size()) << "error log does not end in CR LF";
        return lines;
    }

    testsupport::ScratchDir scratch_{"trelwin-setup"};
    std::string folder_;
    sys::DrivenClock clock_{12 * 3600.0 + 34 * 60 + 56, 2026, 3, 7};
    sys::ScopedClock scoped_{clock_};
};

// The dated error-log line of a reader: date at column 1, time at 15, then
// each text at the next print zone of 14 columns.
inline std::string DatedLine(const std::vector<std::string>& items) {
    std::string line = "03-07-2026    12:34:56";
    for (const std::string& item : items) {
        line.append(14 - line.size() % 14, ' ');
        line += item;
    }
    return line;
}

}  // namespace trelwin::setuptest
