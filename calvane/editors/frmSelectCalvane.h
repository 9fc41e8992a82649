#pragma once
// The small modal window in which the user chooses the station type of a row
// that has none: an existing row of [Test Station], or a new name that the
// window adds. The opener sets ActiveConnection, shows it and reads Cancel
// and CalvaneID.
#include <QDialog>

#include <memory>

#include "platform/automation/variant.h"
#include "platform/data/data.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace calvane {

class frmSelectCalvane : public QDialog {
public:
    explicit frmSelectCalvane(QWidget* parent = nullptr);

    std::shared_ptr<data::Connection> ActiveConnection() const { return connection_; }
    void SetActiveConnection(std::shared_ptr<data::Connection> connection);
    bool Cancel() const { return cancel_; }
    automation::Variant CalvaneID() const { return calvaneId_; }

    void Load();
    void ShowModal();

    // The user's actions.
    void ClickOption(int index);
    void ClickOK();
    void ClickCancel();

    QLabel* lblInstructions;
    QRadioButton* optCalvane[2];
    QLineEdit* txtCalvaneLabel;
    QListWidget* lstCalvaneLabels;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    // Esc and the frame's close box: Cancel.
    void reject() override;

private:
    void FillStationTypeList();
    void UpdateInputs();
    void UpdateOptions();
    void UpdateOKButton();
    void Close();

    std::shared_ptr<data::Connection> connection_;
    automation::Variant calvaneId_ = automation::Variant::Null();
    bool cancel_ = true;
    bool loaded_ = false;
    int mode_ = 0;
};

}  // namespace calvane
