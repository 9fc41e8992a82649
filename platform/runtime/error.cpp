/*
 * Finds the standard text of a run-time error number by binary search in a sorted table, and
 * builds RuntimeError on it. One constructor looks the text up, the other takes the raiser's own;
 * both store the number beside the text that std::runtime_error holds, so what() and description()
 * agree. A number that is not in the table still gets a text.
 */
#include "platform/runtime/error.h"

#include <algorithm>
#include <iterator>

namespace rt {

namespace {

struct Entry {
    int number;
    const char* text;
};

// Sorted by number.
constexpr Entry kTexts[] = {
    {3, "Return without GoSub"},
    {5, "Invalid procedure call or argument"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "This array is fixed or temporarily locked"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "Expression too complex"},
    {17, "Can't perform requested operation"},
    {18, "User interrupt occurred"},
    {20, "Resume without error"},
    {28, "Out of stack space"},
    {35, "Sub or Function not defined"},
    {47, "Too many DLL application clients"},
    {48, "Error in loading DLL"},
    {49, "Bad DLL calling convention"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {74, "Can't rename with different drive"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {91, "Object variable or With block variable not set"},
    {92, "For loop not initialized"},
    {93, "Invalid pattern string"},
    {94, "Invalid use of Null"},
    {380, "Invalid property value"},
    {424, "Object required"},
    {429, "ActiveX component can't create object"},
    {438, "Object doesn't support this property or method"},
    {440, "Automation error"},
    {462, "The remote server machine does not exist or is unavailable"},
};

}  // namespace

std::string ErrorText(int number) {
    if (number == 0) return {};
    // The search needs kTexts in ascending order: an entry put in the wrong place may not be found
    // and would get the general text.
    auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), number,
                               [](const Entry& e, int n) { return e.number < n; });
    // lower_bound gives the first entry not below number, which need not be a match: 12 stops at
    // 13, and 500 runs past the last entry.
    if (it != std::end(kTexts) && it->number == number) return it->text;
    return "Application-defined or object-defined error";
}

RuntimeError::RuntimeError(int number) : std::runtime_error(ErrorText(number)), number_(number) {}

// The text is not checked against the table; the number stays usable for callers that test it, as
// in 53 with a file name.
RuntimeError::RuntimeError(int number, const std::string& text)
    : std::runtime_error(text), number_(number) {}

}  // namespace rt
