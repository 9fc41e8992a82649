#pragma once
// Function files and the macro store. A function file holds named functions,
// each a run of console command lines; ReadFunctionFile parses one file into
// the store, which the macro runner reads. A file is built aside and only
// replaces the loaded one when all of it was read.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kMacroTextSize = 65000;  // characters of MacroText
inline constexpr int kMaxFunctions = 128;     // functions per file
inline constexpr int kFunctionNameSize = 18;  // characters of a name
inline constexpr int kLastMacroPosition = 32766;  // the last NUL may stand here

struct MacroStore {
    // The command lines of the loaded file in file order, each followed by a
    // NUL. Positions count from 1: position p is MacroText[p - 1].
    std::string MacroText = std::string(kMacroTextSize, '\0');
    // Row i, column 1: start of function i; column 2: the NUL after its last
    // line, 0 when it has none. Row 0 is not written.
    std::array<std::array<int16_t, 3>, kMaxFunctions + 1> FunctionTable{};
    std::array<std::string, kMaxFunctions + 1> FunctionNames{};
    int16_t FunctionCount = 0;
    // Entries of the runner's call stack; every load sets it to 0.
    int16_t CallDepth = 0;
    // The file the store now holds (empty before the first good load).
    std::string LoadedFile;

    void reset() { *this = MacroStore(); }
};

extern MacroStore Macros;

// Loads fileName into the store and refills the function list. A file that
// cannot be read, a 129th function or text past position 32766 leaves the
// loaded file in place, writes the error-log line, and says on the console
// and in the status box which file the list still shows. True when loaded.
// Whoever loads (a section, the start-up, CONFIGURE, the toolbar's Open),
// the status box then names the file whose functions are listed, and the
// section list highlights that file's entry (MarkListedSection).
bool ReadFunctionFile(const std::string& fileName);

// The section list lstSectionList: its entries, and the file of entry index.
inline constexpr std::array<const char*, 3> kSectionNames = {"General", "Utilities", "Diagnostics"};
std::string SectionFile(int index);

// The entry of the section list whose file is fileName, the names compared
// as the files are found (either separator, no drive, any letter case, the
// same file by another path): preferred when that entry is one of them, else
// the first; -1 when no entry's file is fileName.
int SectionOfFile(const std::string& fileName, int preferred = -1);

// Puts the section list's highlight on the entry whose file the function
// list shows, keeping it where it is when that entry is one; on none when no
// entry's file is listed (nothing loaded, or the entry now names another file).
void MarkListedSection();

// A click on the section list: the file's name into the status box, then the load.
void lstSectionList_Click(int index);

}  // namespace trelwin
