/*
 * Runs a modal dialog that edits one recordset row, from showing it to saving or discarding it.
 * SetRecordset writes the defaults and shows the row, the first ShowModal shows it again on load,
 * and the virtual steps called on the way let a subclass supply its controls. The event filter
 * watches registered controls: leaving a text box validates it, then writes the bound values into
 * the row. ClickOK does the same for the focused control, runs the checks and saves, while
 * ClickCancel drops pending edits. The opener learns the outcome from cancel_, which starts true
 * and is cleared on the way through OK.
 */
#include "calvane/editors/RecordEditor.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <strings.h>

#include "calvane/editors/SaveChecks.h"
#include "calvane/editors/TestCatalogTables.h"
#include "calvane/engine/CatalogSupport.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::Positioned;
using CalvaneCommon::Present;


// cmdOK and cmdCancel stay null until the subclass calls MakeButtons.
RecordEditor::RecordEditor(const std::string& formName, const std::string& caption, const std::string& keyField,
                           QWidget* parent)
    : QDialog(parent), cmdOK(nullptr), cmdCancel(nullptr), caption_(caption), keyField_(keyField) {
    setObjectName(ui::Q(formName));
    setWindowTitle(ui::Q(caption));
    setModal(true);
}

RecordEditor::~RecordEditor() {
    // The binding was built over rs_, so it is dropped before the recordset.
    binding_.reset();
    rs_.reset();  // the window's reference to the recordset goes with it
}

void RecordEditor::MakeButtons() {
    std::tie(cmdOK, cmdCancel) = MakeOKCancelButtons(this);
    cmdOK->setAutoDefault(true);
    // Pressing Cancel does not validate the control being left: it takes no focus.
    cmdCancel->setFocusPolicy(Qt::NoFocus);
    connect(cmdOK, &QPushButton::clicked, this, [this] { ClickOK(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { ClickCancel(); });
}

// The name is compared without regard to case, so "id" finds a key column "ID".
Variant RecordEditor::Property(const std::string& name) const {
    return strcasecmp(name.c_str(), keyField_.c_str()) == 0 ? key_ : Variant();
}

bool RecordEditor::RowPresent() const { return Positioned(rs_.get()); }

// The error ends here: the rest of fn is skipped, but the caller carries on after it.
void RecordEditor::Guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
}

void RecordEditor::SetRecordset(std::shared_ptr<data::Recordset> recordset) {
    if (recordset == rs_) return;
    rs_ = std::move(recordset);
    // The old binding belongs to the previous recordset. Dropping it makes the next Bind create
    // one for the new recordset.
    binding_.reset();
    // Defaults go in before ShowRow so that the controls show them.
    SetRecordDefaults();
    ShowRow();
}

void RecordEditor::Load() {
    if (loaded_) return;
    // Set before ShowRow, since ShowRecordCaption does nothing until the window counts as loaded.
    loaded_ = true;
    ShowRow();
    AfterLoad();
}

// Runs for each new recordset and once more on load, so the overrides must bear being called twice
// for the same row.
void RecordEditor::ShowRow() {
    EnableControls();
    LoadUnitsMenu();
    ShowRecordUnits();
    BindControls();
    ShowRecordCaption();
    AfterSetUp();
}

void RecordEditor::ShowModal() {
    Load();
    // ClickOK does nothing while closed_ is set, so a window that is shown again has to clear it.
    closed_ = false;
    RunModal(*this);
}

void RecordEditor::SetRecordDefaults() {
    if (!RowPresent()) return;
    // A new row may have no key yet; Save then reads it after Update.
    key_ = rs_->Value(keyField_);
    SetDefault("DateCreated", Variant(catalog::Now()));
    WriteDefaults();
}

void RecordEditor::SetDefault(const std::string& column, const Variant& value) {
    // A value already there wins, so an existing row keeps its DateCreated when it is opened
    // again.
    if (!Present(rs_->Value(column))) rs_->SetValue(column, value);
}

// The disconnect names the binding as receiver, so other listeners of editingFinished stay
// connected. Writing the text then rests with the WriteBack calls in LostFocus and ClickOK.
void RecordEditor::Bind(QLineEdit* box, const std::string& column) {
    if (!binding_) binding_ = std::make_unique<data::RecordBinding>(rs_);
    binding_->Bind(box, column);
    // A box's text reaches the row only once the box was validated (when it
    // is left, and at OK), never on its own: a refused text, or one left in a
    // box when Cancel closes the window, must not be written (or fail) behind
    // the window's back.
    QObject::disconnect(box, &QLineEdit::editingFinished, binding_.get(), nullptr);
    binding_->Show();
}

void RecordEditor::Bind(QCheckBox* box, const std::string& column) {
    if (!binding_) binding_ = std::make_unique<data::RecordBinding>(rs_);
    binding_->Bind(box, column);
    binding_->Show();
}

void RecordEditor::ShowRecordCaption() {
    if (!loaded_ || !RowPresent()) return;
    Variant label = rs_->Value("Label");
    // A row without a label leaves the current title in place.
    if (Present(label)) setWindowTitle(ui::Q(label.ToString()));
}

void RecordEditor::AddNumericBox(QLineEdit* box, bool updatesOK) {
    Control c;
    c.numeric = true;
    c.updatesOK = updatesOK;
    // Registering a control again replaces its former rules.
    controls_[box] = std::move(c);
    box->installEventFilter(this);
}

void RecordEditor::AddCheckBox(QCheckBox* box) {
    Control c;
    c.check = true;
    controls_[box] = std::move(c);
    box->installEventFilter(this);
}

void RecordEditor::AddCustomControl(QWidget* control, std::function<bool()> validate,
                                    std::function<void()> lostFocus) {
    Control c;
    c.validate = std::move(validate);
    c.lostFocus = std::move(lostFocus);
    controls_[control] = std::move(c);
    control->installEventFilter(this);
}

bool RecordEditor::Validate(QWidget* control) {
    auto it = controls_.find(control);
    // A control that was never registered may be left freely.
    if (it == controls_.end()) return true;
    bool ok = true;
    Guarded([&] {
        if (it->second.check) {
            if (static_cast<QCheckBox*>(control)->checkState() == Qt::PartiallyChecked) {
                ui::MsgBox("Please enable or disable this option.", ui::Buttons::OK, ui::Icon::None,
                           kDefaultMessageTitle);
                ok = false;
            }
            return;
        }
        // Either function makes the control a custom one, so the numeric test below is skipped
        // even when just lostFocus was given.
        if (it->second.validate || it->second.lostFocus) {
            if (it->second.validate && !it->second.validate()) ok = false;
            return;
        }
        if (it->second.numeric && CalvaneCommon::RejectNonNumericText(static_cast<QLineEdit*>(control))) ok = false;
    });
    return ok;
}

void RecordEditor::LostFocus(QWidget* control) {
    auto it = controls_.find(control);
    if (it == controls_.end() || it->second.check) return;
    Guarded([&] {
        // A custom control gets its own handler in place of UpdateOKButton.
        if (it->second.lostFocus) {
            if (binding_) binding_->WriteBack();
            it->second.lostFocus();
            return;
        }
        // The row holds the box's text before the focus-leaving handling reads it.
        if (binding_) binding_->WriteBack();
        if (it->second.updatesOK) UpdateOKButton();
    });
}

bool RecordEditor::Leave(QWidget* control) {
    // Validation comes first, so a refused text is not written to the row.
    if (!Validate(control)) return false;
    LostFocus(control);
    return true;
}

bool RecordEditor::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && controls_.count(widget)) {
        if (event->type() == QEvent::FocusIn) {
            // The selection is queued because a mouse click that brings the focus places the
            // cursor after FocusIn and would undo it. With the box as context, the call is dropped
            // if the box is destroyed first.
            if (auto* box = qobject_cast<QLineEdit*>(widget))
                QTimer::singleShot(0, box, [box] { CalvaneCommon::SelectAllText(box); });
        } else if (event->type() == QEvent::KeyPress) {
            // Enter in a box: the box is validated before the binding takes its
            // text and the default button sees the key.
            int key = static_cast<QKeyEvent*>(event)->key();
            // Returning true swallows the key, so Enter in a refused box does not set off the
            // default button.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !Validate(widget)) return true;
        } else if (event->type() == QEvent::FocusOut && !refocusing_) {
            auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Leaving the window (another window, a popup) is no leaving of the control.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && isVisible()) {
                if (!Leave(widget)) {
                    // The refused text never reaches the binding; the focus goes back.
                    refocusing_ = true;
                    // Queued because the focus change is still under way. Until it runs,
                    // refocusing_ keeps further FocusOut events from validating again and makes
                    // ClickOK return.
                    QTimer::singleShot(0, widget, [this, widget] {
                        widget->setFocus();
                        refocusing_ = false;
                    });
                    // The control must not see this FocusOut, or a line edit could send
                    // editingFinished for the refused text.
                    return true;
                }
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void RecordEditor::ClickOK() {
    if (closed_) return;  // a closed or cancelled window saves nothing
    // OK is a control that validates: the control being left must accept.
    if (refocusing_) return;
    QWidget* focused = QApplication::focusWidget();
    // Enter can trigger OK while the focus is still in a box, so no FocusOut has validated that
    // box yet.
    if (focused && focused->window() == this && controls_.count(focused) && !Leave(focused)) return;
    try {
        if (binding_) binding_->WriteBack();
        if (ClearsCancelFirst()) cancel_ = false;
        // A check that fails here or in the next two lines returns with the window still open and
        // nothing saved.
        if (!ReadyToSave()) return;
        if (!CalvaneCommon::EnsureTestLabel(rs_.get())) return;
        if (!CalvaneCommon::EnsureStationType(rs_.get())) return;
        cancel_ = false;
        // The controls are read before CloseWindow, which may come next and runs the subclass's
        // OnClosed.
        TakeUnboundValues();
        if (ClosesBeforeSave()) CloseWindow();
        Save();
        AfterSave();
        if (!ClosesBeforeSave()) CloseWindow();
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
        // A window that closes before saving is already gone when Save fails. Setting cancel_ back
        // tells the opener not to count on the row; a window that saves first is still open for
        // another try.
        cancel_ = true;
    }
}

void RecordEditor::Save() {
    if (!RowPresent()) return;
    // Values without a binding must be in the row before Update, which stores the pending changes
    // together.
    WriteUnboundValues();
    rs_->SetValue("DateModified", Variant(catalog::Now()));
    rs_->Update();
    // A key that was already known is kept; the key of a new row is read back once Update has
    // stored it.
    if (!Present(key_)) key_ = ReadNewKey(*rs_, keyField_);
}

void RecordEditor::ClickCancel() {
    cancel_ = true;
    // Taken before CloseWindow sets closed_. A Cancel on a window that is already closed must not
    // discard edits or run OnCancelled.
    bool wasClosed = closed_;
    CloseWindow();
    if (wasClosed) return;
    Guarded([this] {
        // CancelUpdate is called just when an edit or a new row is pending.
        if (RowPresent() && rs_->Mode() != data::EditMode::None) rs_->CancelUpdate();
        OnCancelled();
    });
}

void RecordEditor::reject() { ClickCancel(); }

void RecordEditor::CloseWindow() {
    closed_ = true;
    OnClosed();
    // done is called directly because reject would lead back into ClickCancel. The dialog's result
    // is Rejected after OK as well, so the outcome has to be read from Cancel().
    if (isVisible()) QDialog::done(QDialog::Rejected);
}

}  // namespace calvane
