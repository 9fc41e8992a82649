#pragma once
// The window that edits one row of [Group Test Definition]: the pressure
// range in engineering units, a description, and the links to the group's
// excitation test, leak test, temperature reference test, pressure profile and
// DUT test definition, each with its toolbar (new, select, rename, open, copy,
// delete).
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "calvane/editors/ProfileAndLinkSupport.h"
#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/RecordLinks.h"
#include "calvane/editors/UnitsChooser.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QToolBar;

namespace calvane {

class frmGroupTestDefinition : public RecordEditor {
public:
    // The links in the order the window shows them.
    enum LinkIndex { Excitation, Leak, TemperatureReference, PressureProfile, DUT, kLinks };

    explicit frmGroupTestDefinition(QWidget* parent = nullptr);

    Variant GroupTestDefinitionID() const { return Key(); }

    struct Link {
        RecordLink link;
        CalvaneCommon::UnlinkedKeys unlinked;
        std::vector<Variant> created;  // records made here through New or Copy
        QLabel* label = nullptr;
        QToolBar* toolbar = nullptr;
        void (Specifications::*orphanCheck)(std::shared_ptr<data::Connection>, const Variant&) = nullptr;
    };
    const Link& LinkAt(LinkIndex i) const { return links_[static_cast<size_t>(i)]; }
    // A click on a button of a link's toolbar.
    void ClickLinkButton(LinkIndex i, const std::string& key);
    // The Delete key in a link's text box.
    void PressDeleteKey(LinkIndex i);
    // A choice in the units menu.
    void ChooseUnits(int index);
    const std::vector<QAction*>& UnitsItems() const { return unitsItems_; }

    QGroupBox* fraPressureRange;
    QLabel* lblPressureMinimum;
    QLineEdit* txtPressureMinimum;
    ClickLabel* lblPressureMinimumUnits;
    QLabel* lblPressureMaximum;
    QLineEdit* txtPressureMaximum;
    ClickLabel* lblPressureMaximumUnits;
    QMenu* mnuPressureUnits;
    QGroupBox* fraPreCycleTests;
    QGroupBox* fraCycleTesting;
    QLineEdit* txtExcitationTest;
    QLineEdit* txtLeakTest;
    QLineEdit* txtTemperatureReferenceTest;
    QLineEdit* txtPressureProfile;
    QLineEdit* txtDUTTestDefinition;
    QLabel* lblDescription;
    QPlainTextEdit* txtDescription;

protected:
    void WriteDefaults() override;
    void BindControls() override;
    void AfterSetUp() override;
    void UpdateOKButton() override;
    bool ReadyToSave() override;
    void TakeUnboundValues() override;
    void WriteUnboundValues() override;
    void AfterSave() override;
    void OnCancelled() override;
    bool ClosesBeforeSave() const override { return false; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowLinks();
    void EnableAll();
    void UpdateToolbar(Link& l);
    void ShowUnits();
    void LoadUnitsMenuItems();
    void SetUnits(const std::string& caption, const std::string& tag, bool enabled);
    void WriteDescription();
    // The orphan checks of each link, in the order DUT test definitions,
    // excitation tests, leak tests, pressure profiles, temperature references.
    void CheckOrphans(bool created, bool unlinked);

    std::array<Link, kLinks> links_;
    std::vector<QAction*> unitsItems_;
    std::vector<std::string> unitsTags_;
    std::string unitsTaken_;
    WindowSpecifications tspSpecifications;
};

}  // namespace calvane
