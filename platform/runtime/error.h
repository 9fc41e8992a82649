#pragma once
// Run-time errors of the program: a classic error number with its standard text.
#include <stdexcept>
#include <string>

namespace rt {

// The standard text of a run-time error number; "Application-defined or
// object-defined error" for a number the table does not know, "" for 0.
std::string ErrorText(int number);

class RuntimeError : public std::runtime_error {
public:
    // The error with its standard text.
    explicit RuntimeError(int number);
    // The error with a text of the raiser's own.
    RuntimeError(int number, const std::string& text);

    int number() const { return number_; }
    std::string description() const { return what(); }

private:
    int number_;
};

// Error numbers that the program raises or tests for by number.
namespace err {
inline constexpr int InvalidCall = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int DivisionByZero = 11;
inline constexpr int TypeMismatch = 13;
inline constexpr int BadFileNameOrNumber = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int BadFileMode = 54;
inline constexpr int FileAlreadyOpen = 55;
inline constexpr int DeviceIOError = 57;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int DiskFull = 61;
inline constexpr int InputPastEndOfFile = 62;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
inline constexpr int ObjectNotSet = 91;
inline constexpr int InvalidPropertyValue = 380;
inline constexpr int ObjectRequired = 424;
inline constexpr int CannotCreateObject = 429;
inline constexpr int MemberNotSupported = 438;
inline constexpr int AutomationError = 440;
}  // namespace err

}  // namespace rt
