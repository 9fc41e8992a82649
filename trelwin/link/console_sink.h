#pragma once
// Where every console line of the program goes. The link and the other
// modules write here; the main window puts its console control behind it, and
// tests put a MemoryConsole. Every write leaves the whole text as if it had
// been assigned (the cap and the caret move apply after each of them); a
// console may append instead of rewriting, so that printing a long table costs
// what its lines cost.
#include <string>

namespace trelwin {

// The console keeps at most this many characters (see ApplyConsoleCap).
inline constexpr std::size_t kConsoleCap = 32000;

// What the console shows for a new text t: t itself when it is at most the cap;
// otherwise everything after the first CR LF that starts at position
// len - cap (1-based) or later, or, when there is none, the text from that
// position on (cap + 1 characters).
std::string ApplyConsoleCap(const std::string& t);
// How many leading characters of t that rule cuts off (0 when none).
std::size_t ConsoleCapCut(const std::string& t);

class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    virtual std::string Text() const = 0;
    // Applies the cap, shows the result and puts the caret at the end.
    virtual void SetText(const std::string& t) = 0;
    // Text := Text & x, with the same cap and caret; by default one SetText.
    virtual void Append(const std::string& x) { SetText(Text() + x); }
    // Makes the console visible (the waits of the program ask for it).
    virtual void Show() {}
};

// A console with no window: what tests and a window-less run read.
class MemoryConsole : public ConsoleSink {
public:
    std::string Text() const override { return text_; }
    void SetText(const std::string& t) override { text_ = ApplyConsoleCap(t); ++assignments_; }
    void Show() override { shown_ = true; }
    int assignments() const { return assignments_; }
    bool shown() const { return shown_; }

private:
    std::string text_;
    int assignments_ = 0;
    bool shown_ = false;
};

// The sink in force. Without one installed, a process-wide MemoryConsole.
ConsoleSink& Console();
void SetConsole(ConsoleSink* sink);  // nullptr: back to the built-in memory console

// The four console operations.
void ConsoleAppend(const std::string& x);       // Text := Text & x
void ConsolePrint(const std::string& x = "");   // Text := Text & x & CR LF
void ConsoleReplace(const std::string& x);      // Text := x
void ConsoleClear();                            // Text := ""

}  // namespace trelwin
