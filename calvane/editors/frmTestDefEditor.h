#pragma once
// The window that edits one row of [Test Definition]: its master excitation
// test and temperature profile links, the cycle-pressure option, the
// description, and the ordered list of group test definitions it runs (kept
// in [Group Test Definition Link], written by OK).
#include <memory>
#include <string>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/LinkedEntryList.h"
#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/RecordLinks.h"
#include "calvane/editors/TestListSupport.h"
#include "calvane/engine/TestCatalog.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabBar;
class QToolBar;
class QTreeWidget;

namespace calvane {

// The row is saved before the window closes (it has links), and stays open
// on an error.
class frmTestDefEditor : public RecordEditor {
public:
    explicit frmTestDefEditor(QWidget* parent = nullptr);
    ~frmTestDefEditor() override;

    Variant TestDefinitionID() const { return key_; }

    // ---- What the user does (OK and Cancel are the base's)
    // toolbar: "tbrExcitationTest" or "tbrTemperatureProfile".
    void ClickLinkButton(const std::string& toolbar, const std::string& key);
    // Key code 46 (Delete) in a link box clears the link.
    void LinkKeyDown(QLineEdit* box, int keyCode);
    void ClickGroupButton(const std::string& key);
    // Clicks entry at 1-based position (0: the list's empty space).
    void ClickGroupList(int position);
    // The end of an in-place label edit of the selected entry; false when
    // the edit is refused (the entry keeps its old text).
    bool EndGroupLabelEdit(const std::string& newText);
    // 1-based tab index.
    void ClickTab(int index);

    // ---- Window state
    const Variant& ExcitationLinkKey() const { return excitation_.key; }
    const Variant& TemperatureProfileLinkKey() const { return temperature_.key; }
    const CalvaneCommon::UnlinkedKeys& RemovedGroups() const { return groups_.Removed(); }

    QTabBar* tabStrip;
    QFrame* fraTabStrip[2];
    QLabel* lblExcitationTest;
    QLineEdit* txtExcitationTest;
    QToolBar* tbrExcitationTest;
    QLabel* lblTemperatureProfile;
    QLineEdit* txtTemperatureProfile;
    QToolBar* tbrTemperatureProfile;
    QCheckBox* chkCyclePressureAsync;
    QLabel* lblDescription;
    QPlainTextEdit* txtDescription;
    QToolBar* tbrGroupOptions;
    QTreeWidget* lvwGroupTestDefinitions;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    void WriteDefaults() override;
    void EnableControls() override;
    void BindControls() override;
    void AfterSetUp() override;
    void AfterLoad() override;
    bool ReadyToSave() override;
    void WriteUnboundValues() override;
    void AfterSave() override;
    bool ClosesBeforeSave() const override { return false; }
    void OnClosed() override;

private:
    void ShowLinkedRecords();
    void RefreshLinkToolbar(QToolBar* toolbar, const Variant& linkKey);
    void RefreshGroupButtons();
    void FillGroupList();
    void RewriteGroupLinks();
    std::shared_ptr<data::Connection> ActiveConnection() const;

    RecordLink excitation_;
    RecordLink temperature_;
    CalvaneCommon::UnlinkedKeys unlinkedExcitation_, unlinkedTemperature_;
    WindowSpecifications tspSpecifications;
    LinkedEntryList groups_;
    QFrame* visiblePage_ = nullptr;
    TextFieldBinding* description_;
};

}  // namespace calvane
