#pragma once
// What every record editor window of the catalog shares: the checks made
// before a row is saved (label, station type), the routines that link a
// window's row to a row of another table, the two text-box routines, the
// error box of the windows' handlers, the units menu and units display, the
// link toolbars, and the seam through which every modal window is shown (so
// that tests can drive the windows without an event loop of their own).
#include <QDialog>
#include <QLabel>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "calvane/engine/TestCatalog.h"
#include "platform/automation/variant.h"
#include "platform/data/data.h"
#include "platform/ui/latin1.h"

class QAction;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QObject;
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

// Puts the pickers, the copy method dialog and the registered editor windows
// into SpecificationsHooks(). Runs when the library is loaded; a test that
// cleared the hooks runs it again.
void InstallSpecificationsWindows();

namespace CalvaneCommon {

// Neither Empty nor Null.
bool Present(const Variant& v);
// The value's text; the empty text for Null and Empty.
std::string ValueText(const Variant& v);
// The text without the spaces at either end (tabs stay).
std::string TrimSpaces(const std::string& s);
// Set, open and positioned on a row (neither BOF nor EOF).
bool Positioned(const data::Recordset* rs);
// Holds no rows (BOF and EOF at once).
bool IsEmptyRecordset(const data::Recordset& rs);
// The locale-aware numeric test of the editors: a number or a text that
// converts to one; Null, Empty and the empty text are never numeric.
bool IsNumeric(const Variant& v);
bool IsNumericText(const std::string& text);
// The current date and time, as the editors stamp rows.
automation::Date Now();

// Asks for a label when the row's Label is Null or Empty; False when none
// was given. An empty text passes.
bool EnsureTestLabel(data::Recordset* rs);
// Asks for a station type (frmSelectCalvane) when the row's CalvaneID is Null
// or Empty; False when none was chosen.
bool EnsureStationType(data::Recordset* rs);

// The link routines. editor is a new, not yet shown editor window of the
// linked table; linkText the read-only box that shows the linked Label.
Variant SelectLinkedRecord(data::Recordset& parent, const std::string& table, const std::string& keyField,
                           RecordEditorWindow& editor, QLineEdit* linkText);
Variant AddLinkedRecord(data::Recordset& parent, const std::string& table, const std::string& keyField,
                        RecordEditorWindow& editor, QLineEdit* linkText);
void EditLinkedRecord(data::Recordset& parent, const std::string& table, const std::string& keyField,
                      const Variant& linkKey, RecordEditorWindow& editor);
void RenameTestRecord(data::Recordset& parent, const std::string& table, const std::string& keyField,
                      const Variant& linkKey, QLineEdit* linkText);

// The keys a window's user cleared from its links, each once (by its text form).
class UnlinkedKeys {
public:
    void Add(const Variant& key);
    const std::vector<Variant>& Keys() const { return keys_; }
    size_t Count() const { return keys_.size(); }

private:
    std::vector<Variant> keys_;
    std::map<std::string, size_t> index_;
};
void ClearLinkedRecord(Variant& linkKey, QLineEdit* linkText, UnlinkedKeys& unlinked);

// Shows the Label of the row the parent row links to; the key, or Null when
// the parent links nothing or the row is missing (after "Test Not Found").
Variant ShowLinkedLabel(data::Recordset& parent, const std::string& table, const std::string& keyField,
                        QLineEdit* linkText);
// The linked table opened on the parent's connection and positioned on the
// key's row; nullptr (after a message box) when the table is empty or has no
// such row, and without a message when the key is Null or Empty.
std::shared_ptr<data::Recordset> OpenLinkedRecord(data::Recordset& parent, const std::string& table,
                                                  const std::string& keyField, const Variant& key,
                                                  data::CursorType cursor, data::LockType lock);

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

// A label that reports clicks (the units displays open their menu so).
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Refills a units menu whose items[0] is its first, kept item: that item
// shows the first units row of table (or "Unknown", disabled, when rs is not
// positioned or the table is empty), and every further row gets an item named
// itemName that calls choose with its index. tags gets each item's key.
void FillUnitsMenu(QMenu* menu, std::vector<QAction*>& items, std::vector<std::string>& tags, data::Recordset* rs,
                   const std::string& table, const std::string& keyColumn, const std::string& itemName,
                   QObject* context, const std::function<void(int index)>& choose);

// ---- The units menu and units display of a window whose row has a units
// column (excitation, pressure, temperature units).
class UnitsChooser {
public:
    // display: the label (or frame title holder) that shows the units; a click
    // on it pops the menu up. itemName: the objectName of the menu items.
    UnitsChooser(QWidget* window, QLabel* display, const std::string& menuName, const std::string& menuCaption,
                 const std::string& itemName, std::string table, std::string keyColumn);

    // The units menu filler: item 0 "Unknown" disabled, then one item per
    // units row (caption Label, tag the key) when rs is positioned.
    void LoadMenu(data::Recordset* rs);
    // The units selection: shows the row's units, and gives a row without
    // (valid) units the first units row, written at once into the row.
    void ShowUnits(data::Recordset* rs);
    // Pops the menu up at the mouse (a disabled display takes no click).
    void Popup();
    // Picks menu item i (as the user's click does).
    void Choose(int index);
    // OK: writes the chosen key into the row when the tag is numeric.
    void WriteChosen(data::Recordset& rs) const;

    const std::string& Tag() const { return tag_; }
    QMenu* Menu() const { return menu_; }
    const std::vector<QAction*>& Items() const { return items_; }
    QLabel* Display() const { return display_; }
    // Called whenever the shown units change (caption; for windows that also
    // write the units into a frame caption).
    std::function<void(const std::string& caption)> onShown;

private:
    void Show(const std::string& caption, const std::string& tag, bool enabled);

    QWidget* window_;
    QLabel* display_;
    QMenu* menu_;
    std::string itemName_;
    std::string table_, keyColumn_;
    std::vector<QAction*> items_;
    std::vector<std::string> itemTags_;
    std::string tag_;
};

// ---- A link of an upper-level window to a row of another table, with its
// toolbar ("New", "Select", "Open", "Rename", "Delete").
struct RecordLink {
    std::string table;       // "[Leak Test]"
    std::string keyField;    // "LeakTestID"
    std::string editorForm;  // "frmLeakTestEditor"
    Variant key = Variant::Null();
    QLineEdit* text = nullptr;
};
// Runs one toolbar button on a link; does nothing unless parent is positioned.
// Errors reach the caller (the window shows them with ShowErrorMessage).
void RunLinkButton(const std::string& buttonKey, data::Recordset* parent, RecordLink& link,
                   CalvaneCommon::UnlinkedKeys& unlinked);
// A toolbar of (key, tooltip) buttons, each action's objectName and data its
// key; an empty key puts a separator. onButton gets the key.
QToolBar* MakeButtonToolbar(QWidget* parent, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& buttons,
                            std::function<void(const std::string& key)> onButton);
// A toolbar with the five buttons (each action's objectName and data is its
// key); onButton gets the key.
QToolBar* MakeLinkToolbar(QWidget* parent, const std::string& name,
                          std::function<void(const std::string& key)> onButton);

}  // namespace calvane
