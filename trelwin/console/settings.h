#pragma once
// The program's INI file and the computer's name.
#include <string>
#include <variant>
#include <vector>

namespace trelwin {
namespace Settings {

// A value read from the INI file: the value text, or a list of names (the
// sections of the file, or the keys of a section) whose last element is empty.
using IniValue = std::variant<std::string, std::vector<std::string>>;

struct SettingsTables {
    // Full name of the INI file; set by the window placement before each use.
    std::string IniFileName;

    void reset() { *this = SettingsTables(); }
};

extern SettingsTables State;

// The program folder joined with the program's name and ".ini".
std::string DefaultIniFileName();

// The computer's name; empty when the platform cannot give it.
std::string GetComputerName();

// The value of key in section of the INI file, or def. An empty section asks
// for the names of all sections; an empty key (section given) for the names
// of the section's keys.
IniValue ReadIniValue(const std::string& section, const std::string& key, const std::string& def);

// Sets key in section. An empty key removes the whole section; an empty
// value removes the key. True when the platform reports success.
bool WriteIniValue(const std::string& section, const std::string& key, const std::string& value);

}  // namespace Settings
}  // namespace trelwin
