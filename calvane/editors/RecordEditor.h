#pragma once
// The record editor window: the base of every window that edits one row of a
// catalog table. The opener sets Recordset (an editable recordset positioned
// on the row, or on a new row after AddNew), shows the window modally, then
// reads Cancel and, when it is false, the key property.
//
// The base runs the set-up sequence (defaults, enabling, units menu, units,
// binding, caption), OK (label and station type checks, the unbound values,
// DateModified, Update, the new key read back) and Cancel (CancelUpdate). Its
// frame's close box and Esc are Cancel: a window closed any other way than by
// OK never leaves edits pending in the opener's recordset.
#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/engine/TestCatalog.h"
#include "platform/data/binding.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace calvane {

class RecordEditor : public QDialog, public RecordEditorWindow {
public:
    // formName: the window's objectName; caption: its caption until the row's
    // Label replaces it; keyField: the table's key column (the key property).
    RecordEditor(const std::string& formName, const std::string& caption, const std::string& keyField,
                 QWidget* parent = nullptr);
    ~RecordEditor() override;

    // ---- The contract
    std::shared_ptr<data::Recordset> Recordset() const { return rs_; }
    // The same object again does nothing; another one runs the set-up sequence.
    void SetRecordset(std::shared_ptr<data::Recordset> recordset) override;
    // Loads the window (once) and shows it modally through RunModal.
    void ShowModal() override;
    bool Cancel() const override { return cancel_; }
    Variant Key() const override { return key_; }
    const std::string& KeyField() const { return keyField_; }
    // The key property read by its name; Empty for any other name.
    Variant Property(const std::string& name) const;

    bool Loaded() const { return loaded_; }
    // The load step (run by ShowModal; tests may run it themselves).
    void Load();
    // The recordset is set and positioned on a row.
    bool RowPresent() const;

    // ---- What the user does
    void ClickOK();
    void ClickCancel();
    // Leaves a control: its validation (numeric text, grayed check box) and
    // then its focus-leaving handling. False when the control refuses to be
    // left (the focus stays in it).
    bool Leave(QWidget* control);

    QPushButton* cmdOK;
    QPushButton* cmdCancel;

protected:
    // The set-up steps. The base reads the key and writes DateCreated; a
    // window adds its own defaults in WriteDefaults.
    virtual void SetRecordDefaults();
    virtual void WriteDefaults() {}
    virtual void EnableControls() {}
    virtual void LoadUnitsMenu() {}
    virtual void ShowRecordUnits() {}
    virtual void BindControls() {}
    virtual void ShowRecordCaption();
    virtual void UpdateOKButton() {}
    // The window's own steps after the set-up sequence (when the recordset is
    // set and when the window loads), and after the load step alone.
    virtual void AfterSetUp() {}
    virtual void AfterLoad() {}
    // OK: a check of the window's own before the label check (false: the
    // window stays open); the window's own steps after the row was saved.
    virtual bool ReadyToSave() { return true; }
    virtual void AfterSave() {}
    // Cancel: the window's own steps after the row's changes were discarded.
    virtual void OnCancelled() {}
    // The window's own steps when it closes (OK or Cancel), before it hides.
    virtual void OnClosed() {}
    // OK: after the checks and before the window closes (take the values the
    // controls hold), then into the row just before Update.
    virtual void TakeUnboundValues() {}
    virtual void WriteUnboundValues() {}
    // Windows without links close before the row is saved; windows with links
    // save first and stay open on an error.
    virtual bool ClosesBeforeSave() const { return true; }
    // Whether OK clears Cancel before the label and station type checks (the
    // leak test window) rather than after them.
    virtual bool ClearsCancelFirst() const { return false; }

    // Writes value into column when it holds Empty or Null (a pending change).
    void SetDefault(const std::string& column, const Variant& value);
    // Binds a control to a column of the row (a new binding per recordset).
    void Bind(QLineEdit* box, const std::string& column);
    void Bind(QCheckBox* box, const std::string& column);
    // Registers a text box with the text-box family: select-all on focus,
    // numeric validation when left, and (updatesOK) UpdateOKButton after it.
    void AddNumericBox(QLineEdit* box, bool updatesOK);
    // A check box whose grayed state is refused when it is left.
    void AddCheckBox(QCheckBox* box);
    // A control with a check of its own when it is left (false: the focus
    // stays in it) and a handling of its own once it was left.
    void AddCustomControl(QWidget* control, std::function<bool()> validate, std::function<void()> lostFocus);
    // The OK and Cancel buttons, placed by the window.
    void MakeButtons();
    // Runs fn; an error is shown by ShowErrorMessage.
    void Guarded(const std::function<void()>& fn);

    std::shared_ptr<data::Recordset> rs_;
    Variant key_;
    bool cancel_ = true;

    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Esc and the frame's close box: Cancel.
    void reject() override;

private:
    // The steps after the defaults, from the controls to AfterSetUp.
    void ShowRow();
    bool Validate(QWidget* control);
    void LostFocus(QWidget* control);
    void CloseWindow();
    void Save();
    struct Control {
        bool numeric = false;
        bool updatesOK = false;
        bool check = false;
        std::function<bool()> validate;
        std::function<void()> lostFocus;
    };

    std::string caption_;
    std::string keyField_;
    bool loaded_ = false;
    bool closed_ = false;
    bool refocusing_ = false;
    std::unique_ptr<data::RecordBinding> binding_;
    std::map<QWidget*, Control> controls_;
};

}  // namespace calvane
