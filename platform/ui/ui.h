#pragma once
// The one seam for modal interaction: message boxes, input boxes and file
// dialogs. The program shows Qt dialogs (QtBackend, the default); tests put a
// ScriptedBackend in its place, which answers from a script and records what
// was shown. Texts are byte strings (Latin-1), as everywhere in the system.
// This file owns the calls, the backend in force, the application title and
// the scripted backend; what every backend is given and answers is in
// dialog_backend.h, below both this and the Qt dialogs (qt_backend.h).
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/dialog_backend.h"

namespace ui {

// Puts b in force (nullptr restores the Qt dialogs). The caller keeps ownership.
void SetBackend(Backend* b);
Backend& CurrentBackend();

// RAII: puts a backend in force for a scope.
class ScopedBackend {
public:
    explicit ScopedBackend(Backend& b) { SetBackend(&b); }
    ~ScopedBackend() { SetBackend(nullptr); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
};

// The title of message boxes that are given none: the program's title. Until
// set, the running program's file name.
void SetApplicationTitle(const std::string& title);
std::string ApplicationTitle();

// The program is ending: every dialog open now closes as its Cancel (or its
// only button) would, and every dialog asked for from now on is answered so
// at once, without showing, until ResumeDialogs.
// (DialogsEnded: dialog_backend.h.)
void EndDialogs();
void ResumeDialogs();

Answer MsgBox(const std::string& prompt, Buttons buttons = Buttons::OK, Icon icon = Icon::None,
              const std::string& title = "");

// nullopt on Cancel.
std::optional<std::string> InputBox(const std::string& prompt, const std::string& title = "",
                                    const std::string& defaultText = "");
// The classic form: "" on Cancel.
std::string InputBoxText(const std::string& prompt, const std::string& title = "",
                         const std::string& defaultText = "");

// filter in the classic form "Description|patterns|Description|patterns",
// patterns separated by ";". nullopt on Cancel. The open dialog accepts only
// an existing file.
std::optional<std::string> OpenFileDialog(const std::string& title, const std::string& filter = "",
                                          const std::string& initialDir = "", int filterIndex = 1);
std::optional<std::string> SaveFileDialog(const std::string& title, const std::string& filter = "",
                                          const std::string& initialDir = "", int filterIndex = 1,
                                          const std::string& defaultName = "");

// ---- tests ----

// Raised by ScriptedBackend when a dialog comes that the script did not expect.
class ScriptError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Answers dialogs from a script, in order, and records each dialog shown.
// A dialog with no script entry left, of another kind than the next entry, or
// a message-box answer that is not among the box's buttons raises ScriptError:
// a test fails at once instead of hanging on a dialog.
class ScriptedBackend : public Backend {
public:
    struct Entry {
        DialogKind kind;
        Answer answer = Answer::OK;           // message boxes
        std::optional<std::string> text;      // input boxes and file dialogs; nullopt = Cancel
    };

    ScriptedBackend& answer(Answer a);                             // next message box
    ScriptedBackend& input(std::optional<std::string> text);      // next input box
    ScriptedBackend& openFile(std::optional<std::string> path);   // next open dialog
    ScriptedBackend& saveFile(std::optional<std::string> path);   // next save dialog

    const std::vector<Request>& shown() const { return shown_; }
    size_t pending() const { return script_.size(); }
    void clear() {
        script_.clear();
        shown_.clear();
    }

    Answer msgBox(const Request& r) override;
    std::optional<std::string> inputBox(const Request& r) override;
    std::optional<std::string> fileDialog(const Request& r) override;

private:
    Entry next(const Request& r);
    std::deque<Entry> script_;
    std::vector<Request> shown_;
};

}  // namespace ui
