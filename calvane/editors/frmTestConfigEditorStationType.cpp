// The test configuration window's station type box: shows and chooses the
// configuration's station type, and adds a typed one on the spot.
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <strings.h>

#include "calvane/editors/TestCatalogTables.h"
#include "calvane/editors/frmTestConfigEditor.h"
#include "platform/runtime/strings.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::Present;
using data::CommandType;
using data::CursorType;
using data::LockType;

// Rebuilds the list from the [Test Station] table. Each entry carries its CalvaneID as item data,
// which ShowStationType searches and the selection code reads back. The box is cleared before the
// recordset and connection are checked, so without them it ends up empty. Signals stay blocked so
// that clearing and adding don't look like the user's choices.
void frmTestConfigEditor::FillStationTypes() {
    const QSignalBlocker block(cboStationType);
    cboStationType->clear();
    auto connection = ActiveConnection();
    if (!mpRecordset || !connection) return;
    auto rs = std::make_shared<data::Recordset>();
    rs->Open("[Test Station]", connection, CursorType::ForwardOnly, LockType::ReadOnly, CommandType::Table);
    for (; !rs->EOF_(); rs->MoveNext()) {
        Variant label = rs->Value("Label");
        // A row without a label still gets an entry, with empty text, so its key can be found.
        cboStationType->addItem(ui::Q(Present(label) ? label.ToString() : std::string()),
                                QVariant(static_cast<int>(rs->Value("CalvaneID").ToLong())));
    }
}

void frmTestConfigEditor::SetStationText(const std::string& text) {
    // Set as the window: the text-change rule runs as for typing.
    cboStationType->setEditText(ui::Q(text));
    // Called directly, and after the text is set, because the rule compares the box's current text
    // with savedStationText_.
    StationTextChanged();
}

void frmTestConfigEditor::ClearStationBox() {
    {
        const QSignalBlocker block(cboStationType);
        cboStationType->setCurrentIndex(-1);
    }
    // The saved text is emptied before the box's text, so StationTextChanged finds the two equal
    // and IsModified falls back to otherEdits_.
    savedStationText_.clear();
    SetStationText("");
}

// Shows the current row's station type. The list is refilled first, so an entry added elsewhere
// can be found. A CalvaneID that isn't numeric, such as Null, means no station type and clears the
// box; a numeric one with no matching entry is reported as an integrity violation.
void frmTestConfigEditor::ShowStationType() {
    if (!IsLoaded || !CurrentRow()) return;
    CurrentStationType = mpRecordset->Value("CalvaneID");
    if (!CalvaneCommon::IsNumeric(CurrentStationType)) {
        ClearStationBox();
        return;
    }
    FillStationTypes();
    const int32_t wanted = CurrentStationType.ToLong();
    const int found = cboStationType->findData(QVariant(static_cast<int>(wanted)));
    if (found >= 0) {
        // The saved text must change before StationEntrySelected runs, since that method compares
        // against it to set IsModified.
        savedStationText_ = ui::S(cboStationType->itemText(found));
        {
            const QSignalBlocker block(cboStationType);
            cboStationType->setCurrentIndex(found);
            cboStationType->setEditText(cboStationType->itemText(found));
        }
        // Called by hand because the signals were blocked while the entry was being set.
        StationEntrySelected(found);
        return;
    }
    ui::MsgBox("A record with CalvaneID=" + CurrentStationType.ToString() +
                   " was not found in the [Test Station] table.\r\n"
                   "You must reset this field for this test configuration record.",
               ui::Buttons::OK, ui::Icon::Exclamation, "Integrity Violation");
    // The row's key is held across the clearing, so CurrentStationType still has the unmatched
    // CalvaneID while the box is empty.
    const Variant kept = CurrentStationType;
    ClearStationBox();
    CurrentStationType = kept;
}

// Keeps IsModified in step with the typing and updates the toolbar only when the flag flips. With
// "Lab A" saved, typing "Lab AB" sets it; deleting the B resets it, unless otherEdits_ is set.
void frmTestConfigEditor::StationTextChanged() {
    if (!IsLoaded) return;
    const bool m = ui::S(cboStationType->currentText()) != savedStationText_;
    // Back at the shown station type, the row is still modified when
    // anything else of it was edited.
    const bool modified = m || otherEdits_;
    if (modified != IsModified) {
        IsModified = modified;
        UpdateRecordToolbar();
    }
}

// Takes the key from the entry's item data. The index check matters because -1 stands for no
// selection in a QComboBox.
void frmTestConfigEditor::StationEntrySelected(int index) {
    if (!IsLoaded || index < 0 || index >= cboStationType->count()) return;
    CurrentStationType = Variant(static_cast<int32_t>(cboStationType->itemData(index).toInt()));
    IsModified = ui::S(cboStationType->currentText()) != savedStationText_ || otherEdits_;
    UpdateRecordToolbar();
}

// 27 is the Escape character. The shown station type's text comes back and is selected, so the
// next typing replaces it.
void frmTestConfigEditor::StationKeyPress(int charCode) {
    if (charCode != 27) return;
    SetStationText(savedStationText_);
    if (auto* edit = cboStationType->lineEdit()) edit->selectAll();
}

// Turns the box's text into CurrentStationType when the field is left; false sends the focus back.
// It tries the selected entry, then a matching label, then offers to add a new row.
bool frmTestConfigEditor::ValidateStationType() {
    const int selected = cboStationType->currentIndex();
    const std::string text = ui::S(cboStationType->currentText());
    // Typing in an editable combo box leaves its current index alone, so the index counts only
    // while the text still equals that entry.
    if (selected >= 0 && ui::S(cboStationType->itemText(selected)) == text) {
        CurrentStationType = Variant(static_cast<int32_t>(cboStationType->itemData(selected).toInt()));
        return true;
    }
    const std::string t = rt::Trim(text);
    if (t.empty()) return true;
    for (int i = 0; i < cboStationType->count(); ++i) {
        // Case is ignored and blanks are trimmed: " lab a " picks the existing "Lab A" and takes
        // its spelling instead of adding a second row.
        if (strcasecmp(ui::S(cboStationType->itemText(i)).c_str(), t.c_str()) == 0) {
            cboStationType->setCurrentIndex(i);
            cboStationType->setEditText(cboStationType->itemText(i));
            StationEntrySelected(i);
            return true;
        }
    }
    if (ui::MsgBox("The test station type '" + t + "' is not currently in the list.\r\nDo you wish to add '" + t +
                       "' as a new test station type?",
                   ui::Buttons::YesNo, ui::Icon::Question, "New Test Station Type") != ui::Answer::Yes) {
        ui::MsgBox("You must specify a new or existing test station type.", ui::Buttons::OK, ui::Icon::Critical,
                   kDefaultMessageTitle);
        return false;
    }
    Variant key;
    try {
        key = AddStationType(t);
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
        // An error has been shown by now; the Null key leads into the same refusal as a row that
        // wasn't added.
        key = Variant::Null();
    }
    if (!Present(key)) {
        ui::MsgBox("The specified test station type was not added.", ui::Buttons::OK, ui::Icon::Critical,
                   kDefaultMessageTitle);
        return false;
    }
    CurrentStationType = key;
    int index;
    {
        // The new entry is appended without reading the table again. Signals are blocked so the
        // selection is handled once, by the call below.
        const QSignalBlocker block(cboStationType);
        cboStationType->addItem(ui::Q(t), QVariant(static_cast<int>(key.ToLong())));
        index = cboStationType->count() - 1;
        cboStationType->setCurrentIndex(index);
        cboStationType->setEditText(ui::Q(t));
    }
    StationEntrySelected(index);
    return true;
}

// Returns the new row's CalvaneID, or Null without a recordset or connection. The key is read
// after Update, when the row has been stored.
Variant frmTestConfigEditor::AddStationType(const std::string& label) {
    auto connection = ActiveConnection();
    if (!mpRecordset || !connection) return Variant::Null();
    auto rs = std::make_shared<data::Recordset>();
    rs->Open("[Test Station]", connection, CursorType::Dynamic, LockType::Pessimistic, CommandType::Table);
    rs->AddNew();
    rs->SetValue("Label", Variant(label));
    rs->Update();
    return ReadNewKey(*rs, "CalvaneID");
}

bool frmTestConfigEditor::eventFilter(QObject* watched, QEvent* event) {
    const bool station = watched == cboStationType || watched == cboStationType->lineEdit();
    if (event->type() == QEvent::FocusIn) {
        // Selecting waits for the event loop, because the mouse press that gave the focus would
        // otherwise undo the selection. The box is the timer's context, so the call is dropped if
        // the box is destroyed first.
        if (auto* box = qobject_cast<QLineEdit*>(watched)) QTimer::singleShot(0, box, [box] { box->selectAll(); });
        if (watched == txtDescription) txtDescription->selectAll();
    } else if (station && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        StationKeyPress(27);
        // Escape is consumed here; passed on, it would reach QDialog, which closes on it.
        return true;
    } else if (watched == cboStationType && event->type() == QEvent::FocusOut) {
        auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Focus lost to another window or to the drop-down list doesn't count as leaving the
        // field. This also keeps the message boxes of ValidateStationType from starting a second
        // validation. The focus is returned through a timer because the current focus change is
        // still under way.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && isVisible() &&
            !ValidateStationType())
            QTimer::singleShot(0, cboStationType, [this] { cboStationType->setFocus(); });
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace calvane
