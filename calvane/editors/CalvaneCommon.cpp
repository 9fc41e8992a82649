/*
 * Implements the helpers shared by the editor windows around two process-wide slots, the modal
 * runner and the table of editor factories. Windows register a factory by form name, callers
 * create a window through that table, and RunModal passes a window either to the installed runner
 * or to exec(). The value and recordset tests are guards to use before a value is converted or a
 * row is read. Message boxes and caught exceptions end up in ui::MsgBox, and WindowSpecifications
 * routes the events of its catalog there too.
 */
#include "calvane/editors/CalvaneCommon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>

#include <map>

#include "platform/automation/error.h"
#include "platform/runtime/error.h"
#include "platform/runtime/strings.h"
#include "platform/ui/ui.h"

namespace calvane {

using data::CommandType;
using data::CursorType;
using data::LockType;
using data::Recordset;

namespace {
ModalRunner& Runner() {
    static ModalRunner runner;
    return runner;
}
// A function-local static is built on first use, so a form can register from a static initializer
// in another source file without depending on the order in which files are initialized.
std::map<std::string, EditorFactory>& Forms() {
    static std::map<std::string, EditorFactory> forms;
    return forms;
}
}  // namespace

void SetModalRunner(ModalRunner runner) { Runner() = std::move(runner); }

void RunModal(QDialog& window) {
    if (Runner()) {
        // A copy: a runner may install another one for nested windows.
        ModalRunner runner = Runner();
        runner(window);
        return;
    }
    window.exec();
}

void RegisterEditorForm(const std::string& formName, EditorFactory factory) {
    // Registering a name again replaces its earlier factory.
    Forms()[formName] = std::move(factory);
}

std::unique_ptr<RecordEditorWindow> CreateEditorWindow(const std::string& formName) {
    auto it = Forms().find(formName);
    // A name registered with an empty factory counts as unknown; calling an empty std::function
    // would throw.
    if (it == Forms().end() || !it->second) return nullptr;
    return it->second();
}

std::unique_ptr<RecordEditorWindow> RequireEditorWindow(const std::string& formName, const std::string& source) {
    auto window = CreateEditorWindow(formName);
    if (!window)
        automation::Raise(automation::CANNOT_CREATE_OBJECT_HR, source,
                          "There is no editor window named \"" + formName + "\".");
    return window;
}

std::pair<QPushButton*, QPushButton*> MakeOKCancelButtons(QWidget* window) {
    auto* ok = new QPushButton("OK", window);
    ok->setObjectName("cmdOK");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", window);
    cancel->setObjectName("cmdCancel");
    cancel->setAutoDefault(false);
    return {ok, cancel};
}

QHBoxLayout* RightAlignedButtons(std::initializer_list<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QWidget* b : buttons) row->addWidget(b);
    return row;
}

QToolBar* MakeButtonToolbar(QWidget* parent, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& buttons,
                            std::function<void(const std::string& key)> onButton) {
    auto* bar = new QToolBar(parent);
    bar->setObjectName(ui::Q(name));
    for (const auto& button : buttons) {
        const std::string& key = button.first;
        if (key.empty()) {
            bar->addSeparator();
            continue;
        }
        auto* action = bar->addAction(ui::Q(key));
        action->setObjectName(ui::Q(key));
        action->setData(ui::Q(key));
        action->setToolTip(ui::Q(button.second));
        // The lambda keeps its own copies of the callback and the key, because the button vector
        // belongs to the caller and may be gone when the action is triggered. Passing the bar as
        // context ends the connection when the bar is destroyed.
        QObject::connect(action, &QAction::triggered, bar, [onButton, key] {
            if (onButton) onButton(key);
        });
    }
    return bar;
}

namespace CalvaneCommon {

bool Present(const Variant& v) { return !v.IsEmpty() && !v.IsNull(); }
std::string ValueText(const Variant& v) { return Present(v) ? v.ToString() : std::string(); }

bool Positioned(const Recordset* rs) {
    // The order matters: the pointer and the open state are tested before BOF and EOF, so these
    // are not asked of a missing or closed recordset.
    return rs && rs->State() == data::ObjectState::Open && !rs->BOF() && !rs->EOF_();
}

bool IsEmptyRecordset(const Recordset& rs) { return rs.BOF() && rs.EOF_(); }

std::shared_ptr<Recordset> OpenTableOn(const std::shared_ptr<data::Connection>& cn, const std::string& table,
                                       CursorType cursor, LockType lock) {
    auto rs = std::make_shared<Recordset>();
    rs->Open(table, cn, cursor, lock, CommandType::Table);
    return rs;
}

bool IsNumericText(const std::string& text) {
    // Empty text and text of only spaces and tabs are turned down here, whatever the automation
    // test would say about them.
    if (text.find_first_not_of(" \t") == std::string::npos) return false;
    return automation::IsNumericText(text);
}

bool IsNumeric(const Variant& v) {
    // Objects and arrays are ruled out before any conversion. A string is then judged by its text,
    // so the string "12" passes just as the number 12 does.
    if (!Present(v) || v.IsObject() || v.IsArray()) return false;
    if (v.IsString()) return IsNumericText(v.ToString());
    return v.IsNumeric();
}

void SelectAllText(QLineEdit* box) {
    if (box) box->selectAll();
}

bool RejectNonNumericText(QLineEdit* box) {
    // A missing box counts as nothing to reject, so the caller carries on.
    if (!box || IsNumericText(ui::S(box->text()))) return false;
    ui::MsgBox("Please specify a valid numeric value.", ui::Buttons::OK, ui::Icon::Exclamation, "Non-numeric Data");
    SelectAllText(box);
    return true;
}

void ShowErrorMessage(int64_t number, const std::string& description) {
    ui::MsgBox("Error " + std::to_string(number) + "\r\n" + description, ui::Buttons::OK, ui::Icon::Critical,
               "Test Station");
}

std::pair<int64_t, std::string> CurrentError() {
    try {
        // Rethrows the exception being handled to find its type; with none active, the bare throw
        // would end the program. The two specific types come before std::exception so that their
        // own numbers are kept.
        throw;
    } catch (const automation::AutomationError& e) {
        return {e.Number(), e.Description()};
    } catch (const rt::RuntimeError& e) {
        return {e.number(), e.description()};
    } catch (const std::exception& e) {
        // The cast makes the code a negative 32-bit number, so the error box shows it as
        // -2147467259.
        return {static_cast<int32_t>(0x80004005u), e.what()};
    } catch (...) {
        return {static_cast<int32_t>(0x80004005u), "Unknown error"};
    }
}

void ShowErrorMessage() {
    auto [number, description] = CurrentError();
    ShowErrorMessage(number, description);
}

int32_t MsgBoxStyle(const std::string& prompt, int32_t style, const std::string& title) {
    static const ui::Buttons buttons[] = {ui::Buttons::OK,    ui::Buttons::OKCancel, ui::Buttons::AbortRetryIgnore,
                                          ui::Buttons::YesNoCancel, ui::Buttons::YesNo, ui::Buttons::RetryCancel};
    // The low three bits index the button table and the 0x70 bits choose the icon. Style 36 gives
    // 36 & 7 = 4, Yes and No, and 36 & 0x70 = 32, the question icon. The values 6 and 7 have no
    // table entry and fall back to a plain OK box.
    int32_t b = style & 7;
    ui::Icon icon = ui::Icon::None;
    switch (style & 0x70) {
        case 16: icon = ui::Icon::Critical; break;
        case 32: icon = ui::Icon::Question; break;
        case 48: icon = ui::Icon::Exclamation; break;
        case 64: icon = ui::Icon::Information; break;
        default: break;
    }
    return static_cast<int32_t>(ui::MsgBox(prompt, b < 6 ? buttons[b] : ui::Buttons::OK, icon,
                                           title.empty() ? std::string(kDefaultMessageTitle) : title));
}

}  // namespace CalvaneCommon

WindowSpecifications::WindowSpecifications() : catalog_(std::make_shared<Specifications>()) {
    // An information message needs no answer, so the pressed button is dropped here.
    information_ = catalog_->MessageInformation.Connect(
        [](const std::string& prompt, int32_t style, const std::string& title) {
            CalvaneCommon::MsgBoxStyle(prompt, style, title);
        });
    query_ = catalog_->MessageQuery.Connect(
        [](const std::string& prompt, int32_t style, const std::string& title, int32_t& result) {
            // The result parameter is a reference, which is how the pressed button gets back to
            // the code that raised the query.
            result = CalvaneCommon::MsgBoxStyle(prompt, style, title);
        });
}

}  // namespace calvane
