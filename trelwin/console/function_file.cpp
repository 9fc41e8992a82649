#include "trelwin/console/function_file.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/error_log.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/utilities.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace trelwin {

MacroStore Macros;

namespace {

MacroHost g_nullHost;
MacroHost* g_host = nullptr;

// The loader's build area. The buffer lives on between loads, so what lies
// after a file's last NUL is whatever an earlier file left there.
struct BuildArea {
    std::string buffer = std::string(kMacroTextSize, '\0');
    std::array<std::string, kMaxFunctions + 1> names{};
    std::array<int16_t, kMaxFunctions + 1> starts{};
    std::array<int16_t, kMaxFunctions + 1> ends{};
    int count = 0;
};

BuildArea& Build() {
    static BuildArea area;
    return area;
}

enum class LineKind { Blank, Comment, EndMarker, Header, Command };

LineKind Classify(const std::string& line) {
    const std::string t = StripLeading(rt::UCase(line));
    auto starts = [&](const char* p) { return t.rfind(p, 0) == 0; };
    if (t.empty()) return LineKind::Blank;
    if (starts("'") || starts("REM")) return LineKind::Comment;
    if (starts("ENDM") || starts("ENDF")) return LineKind::EndMarker;
    if (starts("FUNCTION") || starts("MACRO")) return LineKind::Header;
    return LineKind::Command;
}

std::string FunctionName(const std::string& line) {
    std::string copy = line, word;
    GetToken(copy, word);
    GetToken(copy, word);
    word.resize(kFunctionNameSize, ' ');
    return word;
}

// Parses the lines into the build area; throws the run-time error of a file
// the store cannot hold.
void BuildFrom(const std::vector<std::string>& lines) {
    BuildArea& b = Build();
    b.count = 0;
    int next = 1;
    for (int i = 1; i <= kMaxFunctions; ++i) {
        b.names[static_cast<std::size_t>(i)].clear();
        b.starts[static_cast<std::size_t>(i)] = 0;
        b.ends[static_cast<std::size_t>(i)] = 0;
    }
    for (const std::string& line : lines) {
        switch (Classify(line)) {
        case LineKind::Blank:
        case LineKind::Comment:
        case LineKind::EndMarker:
            break;
        case LineKind::Header:
            if (b.count >= kMaxFunctions) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
            ++b.count;
            b.names[static_cast<std::size_t>(b.count)] = FunctionName(line);
            b.starts[static_cast<std::size_t>(b.count)] = static_cast<int16_t>(next);
            break;
        case LineKind::Command: {
            const std::string text = StripLeading(rt::Trim(line));
            const int n = static_cast<int>(text.size());
            // The next free position is a 16-bit field: it must still fit after this line.
            if (next + n + 1 > kLastMacroPosition + 1) throw rt::RuntimeError(rt::err::Overflow);
            b.buffer.replace(static_cast<std::size_t>(next - 1), text.size(), text);
            b.buffer[static_cast<std::size_t>(next - 1 + n)] = '\0';
            b.ends[static_cast<std::size_t>(b.count)] = static_cast<int16_t>(next + n);
            next += n + 1;
            break;
        }
        }
    }
}

void Commit(const std::string& fileName) {
    BuildArea& b = Build();
    Macros.MacroText = b.buffer;
    for (int i = 1; i <= b.count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        Macros.FunctionNames[k] = b.names[k];
        Macros.FunctionTable[k][1] = b.starts[k];
        Macros.FunctionTable[k][2] = b.ends[k];
    }
    Macros.FunctionCount = static_cast<int16_t>(b.count);
    Macros.LoadedFile = fileName;
}

void ReportLoadFailure(int number, const std::string& fileName) {
    ErrorLog::AppendDatedEntry(
        {" Error " + rt::NumText(number) + " in Read Function File (53 = File Not Found): " + fileName});
    // The list still shows the file loaded before; say so, so that its
    // functions are not taken for those of the file that failed.
    const std::string still = Macros.LoadedFile.empty() ? std::string("no function file") : Macros.LoadedFile;
    const std::string text = " Function file not loaded: " + fileName + " -- the list still holds " + still;
    Host().SetStatusText(text);
    MarkListedSection();
    ConsolePrint(text);
    // The splash picture would hide it.
    Host().ShowConsoleFrame();
    sys::doEvents();
}

}  // namespace

MacroHost& Host() { return g_host ? *g_host : g_nullHost; }
void SetMacroHost(MacroHost* host) { g_host = host; }

bool ReadFunctionFile(const std::string& fileName) {
    Macros.CallDepth = 0;
    try {
        // Names may come with "\" and a drive prefix, and in any letter case.
        TextReadResult file = ReadTextLines(sys::NormalizePath(fileName));
        if (file.status == TextReadStatus::NotFound) throw rt::RuntimeError(rt::err::FileNotFound);
        if (file.status != TextReadStatus::Ok) throw rt::RuntimeError(rt::err::PathFileAccessError);
        BuildFrom(file.lines);
        sys::doEvents();
        Commit(fileName);
    } catch (const rt::RuntimeError& e) {
        ReportLoadFailure(e.number(), fileName);
        return false;
    }
    std::vector<std::string> entries;
    for (int i = 1; i <= Macros.FunctionCount; ++i) entries.push_back(Macros.FunctionNames[static_cast<std::size_t>(i)]);
    Host().SetFunctionList(entries);
    // Whoever asked for the load, the window names what it now lists.
    Host().SetStatusText(fileName);
    MarkListedSection();
    sys::doEvents();
    return true;
}

std::string SectionFile(int index) {
    switch (index) {
    case 1: return sys::PathJoin(sys::ProgramFolder(), "vuzudez.txt");
    case 2: return sys::PathJoin(sys::ProgramFolder(), "diags.txt");
    default: return SystemSetup.FunctionFile;
    }
}

namespace {

// A file name as the file is found: the existing file whatever the case of
// its name, with its folder made absolute and its links followed, so that two
// names of one file give the same text (a missing file keeps its own name).
std::string FileKey(const std::string& fileName) {
    const std::string plain = sys::NormalizePath(fileName);
    const std::string found = sys::FindCaseInsensitive(plain).value_or(plain);
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(found, ec);
    return ec ? found : full.string();
}

}  // namespace

int SectionOfFile(const std::string& fileName, int preferred) {
    if (rt::Trim(fileName).empty()) return -1;
    const std::string key = FileKey(fileName);
    auto names = [&](int index) {
        const std::string file = SectionFile(index);
        return !rt::Trim(file).empty() && sys::EqualsNoCase(FileKey(file), key);
    };
    const int count = static_cast<int>(kSectionNames.size());
    if (preferred >= 0 && preferred < count && names(preferred)) return preferred;
    for (int index = 0; index < count; ++index)
        if (names(index)) return index;
    return -1;
}

void MarkListedSection() {
    MacroHost& host = Host();
    host.SetSectionListIndex(SectionOfFile(Macros.LoadedFile, host.SectionListIndex()));
}

void lstSectionList_Click(int index) {
    const std::string file = SectionFile(index);
    Host().SetStatusText(file);
    ReadFunctionFile(file);
}

}  // namespace trelwin
