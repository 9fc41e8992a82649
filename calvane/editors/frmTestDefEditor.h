#pragma once
// The window that edits one row of [Test Definition]: its master excitation
// test and temperature profile links, the cycle-pressure option, the
// description, and the ordered list of group test definitions it runs (kept
// in [Group Test Definition Link], written by OK).
#include <QDialog>

#include <memory>
#include <optional>
#include <string>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/RecordLinks.h"
#include "calvane/editors/TestListSupport.h"
#include "calvane/engine/TestCatalog.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace data {
class RecordBinding;
}

namespace calvane {

class frmTestDefEditor : public QDialog, public RecordEditorWindow {
public:
    explicit frmTestDefEditor(QWidget* parent = nullptr);
    ~frmTestDefEditor() override;

    // ---- The record editor window contract
    std::shared_ptr<data::Recordset> Recordset() const { return rs_; }
    void SetRecordset(std::shared_ptr<data::Recordset> recordset) override;
    void ShowModal() override;
    bool Cancel() const override { return cancel_; }
    Variant Key() const override { return key_; }
    Variant TestDefinitionID() const { return key_; }

    bool Loaded() const { return loaded_; }
    void Load();
    bool RowPresent() const;

    // ---- What the user does
    void ClickOK();
    void ClickCancel();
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
    const CalvaneCommon::UnlinkedKeys& RemovedGroups() const { return removedGroups_; }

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
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    // Esc and the frame's close box: Cancel.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetRecordDefaults();
    void ShowRecordCaption();
    void BindControls();
    void ShowLinkedRecords();
    void EnableControls();
    void RefreshLinkToolbar(QToolBar* toolbar, const Variant& linkKey);
    void RefreshGroupButtons();
    std::shared_ptr<data::Recordset> OpenGroupRecord(std::optional<Variant> id, data::CursorType cursor,
                                                     data::LockType lock);
    void FillGroupList();
    void AppendEntry(data::Recordset& group);
    void AddNewGroup();
    void AddExistingGroup();
    void EditSelectedGroup();
    void RemoveSelectedGroup();
    void CopySelectedGroup();
    void RepeatSelectedGroup();
    void MoveSelectedGroup(int step);
    void RewriteGroupLinks();
    void CloseWindow();
    QTreeWidgetItem* SelectedEntry() const;
    std::shared_ptr<data::Connection> ActiveConnection() const;

    std::shared_ptr<data::Recordset> rs_;
    Variant key_ = Variant::Null();
    bool cancel_ = true;
    bool loaded_ = false;
    bool closed_ = false;
    RecordLink excitation_;
    RecordLink temperature_;
    CalvaneCommon::UnlinkedKeys unlinkedExcitation_, unlinkedTemperature_, removedGroups_;
    WindowSpecifications tspSpecifications;
    QFrame* visiblePage_ = nullptr;
    std::unique_ptr<data::RecordBinding> binding_;
    TextFieldBinding* description_;
};

}  // namespace calvane
