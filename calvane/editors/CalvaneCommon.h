#pragma once
// What every window of the record editors shares: the seam through which
// every modal window is shown (so that tests can drive the windows without an
// event loop of their own), the OK and Cancel buttons and button toolbars,
// the editor windows by form name, the value and recordset tests, the two
// text-box routines, the error box of the windows' handlers and the message
// boxes of a window's private Specifications object. Nothing here knows a
// particular window: the pickers, the editor base and the windows sit above.
#include <QDialog>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calvane/engine/TestCatalog.h"
#include "platform/automation/variant.h"
#include "platform/data/data.h"
#include "platform/ui/latin1.h"

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolBar;
class QWidget;

namespace calvane {

using automation::Variant;

// ---- Showing modal windows

// Runs a modal window. The default shows it with exec(); a test puts a runner
// of its own in its place, which gets the window (already loaded) and acts on
// it like a user, closing it with its buttons.
using ModalRunner = std::function<void(QDialog&)>;
void SetModalRunner(ModalRunner runner);  // empty: back to exec()
void RunModal(QDialog& window);
class ScopedModalRunner {
public:
    explicit ScopedModalRunner(ModalRunner runner) { SetModalRunner(std::move(runner)); }
    ~ScopedModalRunner() { SetModalRunner(nullptr); }
    ScopedModalRunner(const ScopedModalRunner&) = delete;
    ScopedModalRunner& operator=(const ScopedModalRunner&) = delete;
};

// The title of the library's message boxes that are given none of their own.
inline constexpr const char* kDefaultMessageTitle = "Calvane";

// ---- Window buttons

// A window's "OK" (its default button) and "Cancel" buttons, named cmdOK and
// cmdCancel; Enter never lands on Cancel.
std::pair<QPushButton*, QPushButton*> MakeOKCancelButtons(QWidget* window);
// A row holding the buttons at its right end.
QHBoxLayout* RightAlignedButtons(std::initializer_list<QWidget*> buttons);
// A toolbar of (key, tooltip) buttons, each action's objectName and data its
// key; an empty key puts a separator. onButton gets the key.
QToolBar* MakeButtonToolbar(QWidget* parent, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& buttons,
                            std::function<void(const std::string& key)> onButton);

// ---- Editor windows by form name

// Creates a new, not yet shown editor window of a form ("frmLeakTestEditor").
using EditorFactory = std::function<std::unique_ptr<RecordEditorWindow>()>;
// Each editor registers its form when the library is loaded.
void RegisterEditorForm(const std::string& formName, EditorFactory factory);
// nullptr for a form nobody registered.
std::unique_ptr<RecordEditorWindow> CreateEditorWindow(const std::string& formName);
// The same, raising CANNOT_CREATE_OBJECT_HR with source and a text naming the
// form when no editor window has that name.
std::unique_ptr<RecordEditorWindow> RequireEditorWindow(const std::string& formName, const std::string& source);

namespace CalvaneCommon {

// Neither Empty nor Null.
bool Present(const Variant& v);
// The value's text; the empty text for Null and Empty.
std::string ValueText(const Variant& v);
// Set, open and positioned on a row (neither BOF nor EOF).
bool Positioned(const data::Recordset* rs);
// Holds no rows (BOF and EOF at once).
bool IsEmptyRecordset(const data::Recordset& rs);
// A table opened on a connection.
std::shared_ptr<data::Recordset> OpenTableOn(const std::shared_ptr<data::Connection>& connection,
                                             const std::string& table, data::CursorType cursor,
                                             data::LockType lock);
// The locale-aware numeric test of the editors: a number or a text that
// converts to one; Null, Empty and the empty text are never numeric.
bool IsNumeric(const Variant& v);
bool IsNumericText(const std::string& text);

void SelectAllText(QLineEdit* box);
// True (after the "Non-numeric Data" box, with the text selected) when the
// box's text is not a number.
bool RejectNonNumericText(QLineEdit* box);

// The error box of the windows' handlers: "Error <number>", a line break and
// the description ("Test Station", critical icon).
void ShowErrorMessage(int64_t number, const std::string& description);
// The same for the exception being handled (call inside a catch block).
void ShowErrorMessage();
// The number and description of the exception being handled.
std::pair<int64_t, std::string> CurrentError();

// A message box from a classic style value (buttons in the low bits, the icon
// in 16/32/48/64); the pressed button's classic number.
int32_t MsgBoxStyle(const std::string& prompt, int32_t style, const std::string& title);

}  // namespace CalvaneCommon

// The private Specifications object of a window that runs orphan checks, its
// MessageInformation and MessageQuery events answered with message boxes.
class WindowSpecifications {
public:
    WindowSpecifications();
    Specifications* operator->() const { return catalog_.get(); }
    Specifications& operator*() const { return *catalog_; }
    const std::shared_ptr<Specifications>& get() const { return catalog_; }

private:
    std::shared_ptr<Specifications> catalog_;
    automation::Event<const std::string&, int32_t, const std::string&>::Subscription information_;
    automation::Event<const std::string&, int32_t, const std::string&, int32_t&>::Subscription query_;
};


}  // namespace calvane
