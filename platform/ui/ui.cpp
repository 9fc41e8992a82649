/*
 * Gives the program its dialog calls and hands them to the backend in force, which is the Qt one
 * unless another is set. Each call fills a Request and, once dialogs have ended, answers as
 * cancelled without reaching a backend. The backend pointer, the application title and the ended
 * flag are shared state without locks. A second backend answers from a queued script instead of a
 * user and throws ScriptError when script and requests disagree.
 */
#include "platform/ui/ui.h"

#include "platform/system/host.h"
#include "platform/ui/qt_backend.h"

namespace ui {

namespace {
// Not owned: the object must outlive its use here. Null selects the Qt backend, so
// SetBackend(nullptr) goes back to it.
Backend* current = nullptr;
std::string appTitle;
// Kept apart from the text so that a title set to empty stays empty instead of becoming the
// executable's name.
bool appTitleSet = false;

std::string resolveTitle(const std::string& title) { return title.empty() ? ApplicationTitle() : title; }
}  // namespace

void EndDialogs() {
    // Raised before the dialogs close: the code that showed them reads the flag once their loops
    // return, and a dialog asked for meanwhile is not shown.
    detail::EndedFlag() = true;
    CurrentBackend().closeOpenDialogs();
}

void ResumeDialogs() { detail::EndedFlag() = false; }

void SetBackend(Backend* b) { current = b; }

Backend& CurrentBackend() {
    static QtBackend qt;
    return current ? *current : qt;
}

void SetApplicationTitle(const std::string& title) {
    appTitle = title;
    appTitleSet = true;
}

std::string ApplicationTitle() { return appTitleSet ? appTitle : sys::ExecutableName(); }

Answer MsgBox(const std::string& prompt, Buttons buttons, Icon icon, const std::string& title) {
    Request r;
    r.kind = DialogKind::MsgBox;
    r.prompt = prompt;
    r.title = resolveTitle(title);
    r.buttons = buttons;
    r.icon = icon;
    if (detail::EndedFlag()) return WayOut(buttons);
    return CurrentBackend().msgBox(r);
}

std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                    const std::string& defaultText) {
    Request r;
    r.kind = DialogKind::InputBox;
    r.prompt = prompt;
    r.title = resolveTitle(title);
    r.text = defaultText;
    if (detail::EndedFlag()) return std::nullopt;
    return CurrentBackend().inputBox(r);
}

// A cancelled box and an empty text look the same here; a caller that must tell them apart uses
// InputBox.
std::string InputBoxText(const std::string& prompt, const std::string& title, const std::string& defaultText) {
    return InputBox(prompt, title, defaultText).value_or("");
}

namespace {
std::optional<std::string> fileDialog(DialogKind kind, const std::string& title, const std::string& filter,
                                      const std::string& initialDir, int filterIndex,
                                      const std::string& defaultName) {
    Request r;
    r.kind = kind;
    r.title = title;  // the dialog's own caption ("Open", "Save As") when empty
    r.filter = filter;
    r.filterIndex = filterIndex;
    r.initialDir = initialDir;
    r.text = defaultName;
    if (detail::EndedFlag()) return std::nullopt;
    return CurrentBackend().fileDialog(r);
}
}  // namespace

std::optional<std::string> OpenFileDialog(const std::string& title, const std::string& filter,
                                          const std::string& initialDir, int filterIndex) {
    return fileDialog(DialogKind::OpenFile, title, filter, initialDir, filterIndex, "");
}

std::optional<std::string> SaveFileDialog(const std::string& title, const std::string& filter,
                                          const std::string& initialDir, int filterIndex,
                                          const std::string& defaultName) {
    return fileDialog(DialogKind::SaveFile, title, filter, initialDir, filterIndex, defaultName);
}


// ---- scripted backend ----

ScriptedBackend& ScriptedBackend::answer(Answer a) {
    // Entries of all kinds share one queue, first in, first out, so a script lists its dialogs in
    // the order the program will ask for them.
    script_.push_back({DialogKind::MsgBox, a, std::nullopt});
    return *this;
}
ScriptedBackend& ScriptedBackend::input(std::optional<std::string> text) {
    // The Answer is only a filler for this kind and the file kinds: their readers take the text
    // alone, and nullopt plays the cancel.
    script_.push_back({DialogKind::InputBox, Answer::OK, std::move(text)});
    return *this;
}
ScriptedBackend& ScriptedBackend::openFile(std::optional<std::string> path) {
    script_.push_back({DialogKind::OpenFile, Answer::OK, std::move(path)});
    return *this;
}
ScriptedBackend& ScriptedBackend::saveFile(std::optional<std::string> path) {
    script_.push_back({DialogKind::SaveFile, Answer::OK, std::move(path)});
    return *this;
}

ScriptedBackend::Entry ScriptedBackend::next(const Request& r) {
    // Recorded before the checks, so shown_ also holds the request that makes the script fail.
    shown_.push_back(r);
    const std::string what = std::string(ToString(r.kind)) + " \"" + r.prompt + "\" (title \"" + r.title + "\")";
    if (script_.empty()) throw ScriptError("unscripted " + what);
    Entry e = std::move(script_.front());
    // Removed before the kind is compared, so a mismatch uses the entry up as well.
    script_.pop_front();
    if (e.kind != r.kind)
        throw ScriptError("script has a " + std::string(ToString(e.kind)) + " next, but got " + what);
    return e;
}

Answer ScriptedBackend::msgBox(const Request& r) {
    Entry e = next(r);
    // Cancel scripted for a YesNo box, for example, throws with the number 2 in the message.
    if (!Offers(r.buttons, e.answer))
        throw ScriptError("scripted answer " + std::to_string(static_cast<int>(e.answer)) +
                          " is not a button of message box \"" + r.prompt + "\"");
    return e.answer;
}

std::optional<std::string> ScriptedBackend::inputBox(const Request& r) { return next(r).text; }

// next compares the exact kind, so a path scripted with saveFile does not serve an open dialog.
std::optional<std::string> ScriptedBackend::fileDialog(const Request& r) { return next(r).text; }

}  // namespace ui
