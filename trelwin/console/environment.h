#pragma once
// The settings a test bench (scripts/run) gives the program through the
// environment (the TRELWIN_... variables of the README), read once at start.
#include <string>
#include <vector>

namespace trelwin {

// Puts the set variables in force (discovery, unit port, reply and readiness
// time-outs, playback and system-information programs) and points the
// discovery trace at the program folder. An empty variable counts as unset.
// Returns one note for each value that is not taken (a port above 65535, a
// time-out that is not a whole number of milliseconds), naming the value the
// setting keeps and what it means; the setting keeps its value.
std::vector<std::string> ReadEnvironmentSettings();

}  // namespace trelwin
