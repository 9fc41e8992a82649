#pragma once
// The temperature chamber on the GPIB bus (device "DEV6", Routing.GpibOvenUd):
// READ-OVEN reads its temperature, SET-OVEN gives it a set point. Its
// commands are ASCII lines ending in CR LF, each followed by a pause of
// three seconds that keeps the window live.
#include <string>

namespace trelwin {

inline constexpr float kOvenPauseSeconds = 3.0f;
inline constexpr int kOvenReplySize = 500;

// Appends CR LF to command (the caller's text keeps it) and writes it to the
// chamber. The write's status is not examined.
void OvenSend(std::string& command);

// CB, DTV, then the reply's leading number (0 without one) as the
// temperature; with logging on, " Oventemp = " and the value go to the
// session log. Nothing goes to the console.
void ReadOvenTemp(float& temperature);

// The set point text as the chamber command takes it: "LTS" and the value's
// decimal text with its sign place ("LTS 25", "LTS-10").
std::string OvenSetPointCommand(float value);

// True when text (blanks around it aside) is a decimal number and nothing
// else.
bool IsSetPointNumber(const std::string& text);

// RM, LSM0, "LTS v", RM. A set point that is not a number is refused with a
// console line and nothing is sent.
void SetOvenTemp(std::string& setPoint);

}  // namespace trelwin
