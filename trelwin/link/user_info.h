#pragma once
// The user settings: data folder and base file name of the session files, the
// pressure unit code, the configuration dialog's flags and its five named
// acquisition set-ups, read at start-up from "UserInfo.txt".
#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kUserSetups = 5;  // set-ups 0 to 4

struct UserInfoTables {
    std::string BaseFile;         // base name of the session and fast-log files
    int16_t UnitIndex = 0;        // pressure unit code sent with PC4 and logged
    bool FilePerQVS = false;
    bool FilePerPoint = false;
    bool ThermRateOne = false;

    std::array<std::string, kUserSetups> SetupName{};
    std::array<int16_t, kUserSetups> SetupRateIndex{};
    std::array<float, kUserSetups> SetupDataTime{};
    std::array<int32_t, kUserSetups> SetupDataPoints{};
    std::array<bool, kUserSetups> SetupDoTemp{};

    void reset() { *this = UserInfoTables(); }
};

extern UserInfoTables UserInfo;

// Sets BasePath (of the set-up values), BaseFile and the three flags to their
// defaults, then reads "UserInfo.txt" in the program folder over them.
// UnitIndex and the set-ups keep their values unless the file names them.
// Problems go to the error log; nothing is thrown.
void ReadUserInfo();

}  // namespace trelwin
