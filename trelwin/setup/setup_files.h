#pragma once
// Writers of the two set-up files the dialogs save: the system set-up file
// "OstrelSetup.txt" (read back by ReadSetupFile) and the user settings file
// "UserInfo.txt" (read back by ReadUserInfo).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin::setup {

inline constexpr int kDialogDeviceRows = 8;
inline constexpr int kDialogSetupRows = 4;

// Decimal text of n with a blank in front of 0 or more, a minus sign in
// front of a negative value.
std::string SignedText(int64_t n);

// Names of the device types as the set-up file writes them, codes 1 to 13
// (index 0 is the empty text of "no device").
const std::string& DeviceTypeWriterName(int code);

// The device LRN field of a device row not shown by the dialog: the number
// for the types that carry one, " N/A " for the others.
std::string DefaultLrnField(int row);

// The text of the set-up file from the shared set-up state and the scanner
// table of the last discovery. lrnFields holds the device LRN boxes of rows
// 1 to 8 as the dialog shows them. previousLines are the lines of the file
// being replaced: every line the dialog does not own (other keywords,
// comments, scanner lines of scanners not written now) is kept after the
// device and scanner lines.
std::string SetupFileText(const std::array<std::string, kDialogDeviceRows>& lrnFields,
                          const std::vector<std::string>& previousLines);

// Writes "OstrelSetup.txt" in the program folder (the file already there,
// found without regard to letter case, is replaced). False, with an error-log
// line, when it cannot be written.
bool WriteSetupFile(const std::array<std::string, kDialogDeviceRows>& lrnFields);

// One set-up row of the configuration dialog, as its boxes show it.
struct SetupRowForm {
    std::string name;
    int ratePosition = -1;  // -1 when nothing is selected
    std::string timeText;
    std::string pointsText;
    bool recordTemp = false;
};

// What the configuration dialog writes into the user settings file.
struct UserInfoForm {
    std::string basePath;
    std::string baseFile;
    bool filePerPoint = false;
    bool filePerQvs = false;
    int unitIndex = 1;
    bool thermRateOne = false;
    std::array<SetupRowForm, kDialogSetupRows> rows{};
};

std::string UserInfoText(const UserInfoForm& form);

// Writes "UserInfo.txt" in the program folder. False, with an error-log
// line, when it cannot be written.
bool WriteUserInfo(const UserInfoForm& form);

// Writes text to name in the program folder, replacing the file of that name
// found without regard to letter case. False, with an error-log line, on failure.
bool ReplaceProgramFile(const std::string& name, const std::string& text);

}  // namespace trelwin::setup
