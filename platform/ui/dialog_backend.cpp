/*
 * Maps button sets to the answers they allow and to the answer of a dialog dismissed without a
 * choice, names the dialog kinds for messages, and holds the flag that ends dialogs.
 */
#include "platform/ui/dialog_backend.h"

namespace ui {

bool Offers(Buttons buttons, Answer a) {
    switch (buttons) {
        case Buttons::OK: return a == Answer::OK;
        case Buttons::OKCancel: return a == Answer::OK || a == Answer::Cancel;
        case Buttons::AbortRetryIgnore: return a == Answer::Abort || a == Answer::Retry || a == Answer::Ignore;
        case Buttons::YesNoCancel: return a == Answer::Yes || a == Answer::No || a == Answer::Cancel;
        case Buttons::YesNo: return a == Answer::Yes || a == Answer::No;
        case Buttons::RetryCancel: return a == Answer::Retry || a == Answer::Cancel;
    }
    return false;
}

Answer WayOut(Buttons buttons) {
    // The first answer the set offers wins: YesNo has neither Cancel nor OK and gives No, while
    // AbortRetryIgnore falls through to Abort.
    for (Answer a : {Answer::Cancel, Answer::OK, Answer::No, Answer::Abort})
        if (Offers(buttons, a)) return a;
    return Answer::Cancel;
}

const char* ToString(DialogKind k) {
    switch (k) {
        case DialogKind::MsgBox: return "message box";
        case DialogKind::InputBox: return "input box";
        case DialogKind::OpenFile: return "open dialog";
        case DialogKind::SaveFile: return "save dialog";
    }
    return "dialog";
}

bool& detail::EndedFlag() {
    // One object handed out by reference, so a write through it is what DialogsEnded reads next.
    static bool ended = false;
    return ended;
}

bool DialogsEnded() { return detail::EndedFlag(); }

}  // namespace ui
