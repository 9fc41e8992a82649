#pragma once
// The test configuration window: browses the [Test Configuration] rows its
// opener hands it, edits the current row's label, test type, station type and
// description, creates, copies, deletes and saves rows, and keeps each row's
// ordered list of test definitions ([Test Definition Link]). It saves on the
// user's command and asks about unsaved changes before leaving a row.
//
// The window is split over two files: this window, its record commands and
// the test definition list of the second page (frmTestConfigEditor.cpp, the
// list's editing itself is LinkedEntryList's), and the station type box
// (frmTestConfigEditorStationType.cpp).
#include <QDialog>

#include <memory>
#include <optional>
#include <string>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/LinkedEntryList.h"
#include "calvane/editors/RecordLinks.h"
#include "calvane/editors/TestListSupport.h"
#include "calvane/engine/TestCatalog.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace calvane {

class frmTestConfigEditor : public QDialog, public RecordEditorWindow {
public:
    explicit frmTestConfigEditor(QWidget* parent = nullptr);
    ~frmTestConfigEditor() override;

    // ---- What the opener uses (it reads nothing back)
    std::shared_ptr<data::Recordset> Recordset() const { return mpRecordset; }
    void SetRecordset(std::shared_ptr<data::Recordset> recordset) override;
    void ShowModal() override;
    bool Cancel() const override { return false; }
    Variant Key() const override { return Variant::Null(); }

    void Load();
    bool Loaded() const { return IsLoaded; }
    bool CurrentRow() const;

    // ---- What the user does
    void ClickRecordButton(const std::string& key);
    void ClickListButton(const std::string& key);
    // Clicks the entry at 1-based position (0: empty space).
    void ClickListEntry(int position);
    // The end of an in-place label edit of the selected entry; false when refused.
    bool EndListLabelEdit(const std::string& newText);
    // Ticks or clears the check mark of the entry at 1-based position.
    void SetEntryChecked(int position, bool checked);
    void ClickTab(int index);  // 1-based
    // "Close" or the frame's close box; false when the close was refused.
    bool ClickClose();

    // The station type box.
    void StationTextChanged();
    void StationEntrySelected(int index);
    void StationKeyPress(int charCode);
    // The box is about to lose the focus; false keeps the focus in it.
    bool ValidateStationType();

    // ---- Window state
    bool Modified() const { return IsModified; }
    const Variant& CurrentStationTypeValue() const { return CurrentStationType; }
    const Variant& CurrentConfiguration() const { return CurrentConfigurationID; }
    const CalvaneCommon::UnlinkedKeys& Removed() const { return list_.Removed(); }

    QToolBar* tbrTestConfiguration;
    QTabBar* tabConfigs;
    QFrame* fraTabStrip[2];
    QLabel* lblConfiguration;
    QLineEdit* txtConfiguration;
    QLabel* lblTestType;
    QLineEdit* txtTestType;
    QLabel* lblStationType;
    QComboBox* cboStationType;
    QLabel* lblDescription;
    QPlainTextEdit* txtDescription;
    QTreeWidget* lvwTestDefinitions;
    QToolBar* tbrGroupOptions;
    QPushButton* cmdClose;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's making: its two pages, then the user's events wired to them.
    void BuildRecordPage();
    void BuildTestDefinitionPage();
    void ConnectControls();

    // The window and its record commands.
    void ApplyRecordDefaults();
    void ReadEditState();
    void ShowCurrentRecord();
    void ShowCaption();
    void BindRecordFields();
    void EnableRecordControls();
    void UpdateRecordToolbar();
    bool QuerySaveChanges();
    bool SaveConfiguration();
    void CopyConfiguration();
    void DeleteConfiguration();
    void FieldChangeComplete(bool ok);
    void SetField(const std::string& name, const Variant& value);
    void MarkModified();
    bool CloseRequest();
    std::shared_ptr<data::Connection> ActiveConnection() const;

    // The test definition list.
    void LoadTestDefinitionList();
    void SaveTestDefinitionLinks();
    void CheckRemovedTestDefinitions();
    void UpdateListToolbar();

    // The station type box.
    void FillStationTypes();
    void ShowStationType();
    Variant AddStationType(const std::string& label);
    void ClearStationBox();
    void SetStationText(const std::string& text);

    std::shared_ptr<data::Recordset> mpRecordset;
    WindowSpecifications tspSpecifications;
    Variant CurrentConfigurationID = Variant::Null();
    Variant CurrentStationType = Variant::Null();
    bool IsModified = true;
    bool IsLoaded = false;
    QFrame* VisiblePage = nullptr;
    LinkedEntryList list_;

    // Edits of the row other than its station type (fields, list, check
    // marks) since it was shown or saved: restoring the station type's text
    // must not hide them.
    bool otherEdits_ = false;
    std::string savedStationText_;
    bool closing_ = false;
    bool closed_ = false;
    TextFieldBinding* fields_;
};

}  // namespace calvane
