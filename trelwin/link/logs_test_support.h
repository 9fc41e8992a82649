#pragma once
// A scratch folder for the log tests: the temporary folder of the program
// points into it, the data folder (BasePath) lies inside it, and the log,
// fast-log and set-up tables start from their clean state.
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"
#include "testing/scratch_dir.h"
#include "testing/file_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace trelwin::logstest {

using ::testing_support::ReadAll;

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class LogsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = scratch_.path();
        if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old, hadTmp_ = true;
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        base_ = tmp_ + "/base";
        std::filesystem::create_directories(base_);
        ::trelwin::SystemSetup.reset();
        UserInfo.reset();
        Replies.reset();
        TextLogs.reset();
        FastLog.reset();
        FastLogConfig = FastLogSettings();
        ::trelwin::SystemSetup.BasePath = base_ + "/";
        UserInfo.BaseFile = "Run";
        SetConsole(&console_);
    }
    void TearDown() override {
        SetConsole(nullptr);
        TextLogs.reset();
        FastLog.reset();
        FastLogConfig = FastLogSettings();
        ::trelwin::SystemSetup.reset();
        UserInfo.reset();
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    testsupport::ScratchDir scratch_{"trelwin-logs"};
    std::string tmp_;
    std::string base_;
    MemoryConsole console_;

private:
    std::string oldTmp_;
    bool hadTmp_ = false;
};

}  // namespace trelwin::logstest
