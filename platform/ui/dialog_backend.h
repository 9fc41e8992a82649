#pragma once
// What every dialog backend is given and answers: the kinds of dialog, the
// request, the button sets and their answers, the backend interface, and
// whether the program has ended dialogs. Below both the seam (ui.h), which
// picks the backend in force, and the Qt dialogs (qt_backend.h), so neither
// includes the other.
#include <optional>
#include <string>

namespace ui {

enum class Buttons { OK, OKCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class Icon { None, Critical, Question, Exclamation, Information };
// The classic answer numbers.
enum class Answer { OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

enum class DialogKind { MsgBox, InputBox, OpenFile, SaveFile };

// Everything a dialog is asked to show. title is already resolved (an empty
// title of the caller becomes the application title).
struct Request {
    DialogKind kind = DialogKind::MsgBox;
    std::string prompt;       // message or input prompt; unused by file dialogs
    std::string title;
    Buttons buttons = Buttons::OK;  // message boxes
    Icon icon = Icon::None;         // message boxes
    std::string text;         // input box: default text; save dialog: default file name
    std::string filter;       // file dialogs: "Text (*.txt)|*.txt|All (*.*)|*.*"
    int filterIndex = 1;      // file dialogs: the filter chosen first, from 1
    std::string initialDir;   // file dialogs
};

// True when the answer is one of the buttons of the set.
bool Offers(Buttons buttons, Answer answer);
// The answer of a message box closed as its Cancel (or its only button) would
// close it: Cancel, else OK, else No, else Abort.
Answer WayOut(Buttons buttons);

const char* ToString(DialogKind k);

class Backend {
public:
    virtual ~Backend() = default;
    virtual Answer msgBox(const Request& r) = 0;
    // nullopt when the user cancels.
    virtual std::optional<std::string> inputBox(const Request& r) = 0;
    // Open or save, by r.kind; the chosen full path, nullopt on cancel.
    virtual std::optional<std::string> fileDialog(const Request& r) = 0;
    // Closes every dialog now open as its Cancel would (EndDialogs).
    virtual void closeOpenDialogs() {}
};

// True from EndDialogs (ui.h) until ResumeDialogs: a dialog asked for is
// answered at once as its way out, and one closed meanwhile counts as
// cancelled.
bool DialogsEnded();

namespace [[gnu::visibility("hidden")]] detail {
// The flag behind DialogsEnded, which EndDialogs and ResumeDialogs set.
// Hidden, as file-local state would be: the calls of ui.h read the flag of
// the module (program or library) they are linked into.
bool& EndedFlag();
}  // namespace detail

}  // namespace ui
