#pragma once
// The window that edits one row of [DUT Test Definition]: whether readings
// are taken, the linked excitation test, how each data point's readings are
// averaged (with the sample count or averaging time) and the maximum
// allowable error.
#include <memory>
#include <vector>

#include "calvane/editors/ProfileAndLinkSupport.h"
#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/RecordLinks.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolBar;

namespace calvane {

class frmDUTTestDefinition : public RecordEditor {
public:
    explicit frmDUTTestDefinition(QWidget* parent = nullptr);

    Variant DUTTestDefinitionID() const { return Key(); }
    // The linked excitation test (its key, or Null) and the keys unlinked so far.
    const Variant& LinkedExcitationTest() const { return excitation_.key; }
    const CalvaneCommon::UnlinkedKeys& UnlinkedExcitationTests() const { return unlinked_; }

    // A click on a button of the excitation test's toolbar.
    void ClickExcitationButton(const std::string& key);

    QCheckBox* chkGroupTakeReadings;
    QLabel* lblExcitationTest;
    QLineEdit* txtExcitationTest;
    QToolBar* tbrExcitationTest;
    QLabel* lblReadingsAveragingType;
    QComboBox* lstReadingsAveragingType;
    QLabel* lblReadingsSampleCount;
    QLineEdit* txtReadingsSampleCount;
    QLabel* lblMaxDeviation;
    QLineEdit* txtMaxDeviation;

protected:
    void WriteDefaults() override;
    void BindControls() override;
    void AfterSetUp() override;
    void TakeUnboundValues() override;
    void WriteUnboundValues() override;
    void AfterSave() override;
    bool ClosesBeforeSave() const override { return false; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EnableAll();
    void EnableAcquisitionControls();
    void EnableAveragingControls();
    void EnableExcitationButtons();
    void ShowExcitationTest();
    void ShowAveragingType();
    void AveragingTypeChanged();
    bool ValidateSampleCount();
    bool ValidateMaxDeviation();

    RecordLink excitation_;
    CalvaneCommon::UnlinkedKeys unlinked_;
    WindowSpecifications tspSpecifications;
    int averagingTaken_ = 0;
    bool settingUp_ = false;
};

}  // namespace calvane
