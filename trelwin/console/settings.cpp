/*
 * Finds the INI file's default name and the computer's name, and reads and writes INI values
 * through the platform's profile-string calls. Reads and writes go to the file named in
 * State.IniFileName, which must be set first. A null section or key pointer turns a read into a
 * listing of names; a null key or value pointer turns a write into a removal.
 */
#include "trelwin/console/settings.h"

#include "platform/system/files.h"
#include "platform/system/host.h"
#include "platform/system/ini.h"

namespace trelwin {
namespace Settings {

SettingsTables State;

namespace {
constexpr std::size_t kIniBuffer = 8192;
}  // namespace

std::string DefaultIniFileName() {
    return sys::PathJoin(sys::ProgramFolder(), sys::ExecutableName() + ".ini");
}

std::string GetComputerName() {
    std::string name = sys::ComputerName();
    const std::size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    return name;
}

IniValue ReadIniValue(const std::string& section, const std::string& key, const std::string& def) {
    const std::string* s = &section;
    const std::string* k = &key;
    if (section.empty()) {
        s = nullptr;
        k = nullptr;
    } else if (key.empty()) {
        k = nullptr;
    }
    const std::string text = sys::GetPrivateProfileString(s, k, def, State.IniFileName, kIniBuffer);
    // Text without a NUL is returned as a string, even when names were asked for.
    if (text.find('\0') == std::string::npos) return text;

    // A NUL ends each name, so "one\0two\0" splits into "one", "two" and a last empty element.
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = text.find('\0', start);
        if (nul == std::string::npos) {
            names.push_back(text.substr(start));
            break;
        }
        names.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    return names;
}

bool WriteIniValue(const std::string& section, const std::string& key, const std::string& value) {
    if (key.empty()) return sys::WritePrivateProfileString(&section, nullptr, nullptr, State.IniFileName);
    if (value.empty()) return sys::WritePrivateProfileString(&section, &key, nullptr, State.IniFileName);
    return sys::WritePrivateProfileString(&section, &key, &value, State.IniFileName);
}

}  // namespace Settings
}  // namespace trelwin
