#pragma once
// "Gpib Devices": the listeners one search of a GPIB board found, each with its
// answer to "*IDN?", for the operator to pick one. The caller sets GpibDevices,
// shows the window modally (RunModal) and then reads Cancel and GpibDevice.
#include <memory>

#include <QDialog>

#include "communications/Collections.h"

class QPushButton;
class QTreeWidget;

namespace communications {

class frmGpibDevices : public QDialog {
    Q_OBJECT
public:
    explicit frmGpibDevices(QWidget* parent = nullptr);

    // Set by the caller before the window is shown.
    std::shared_ptr<communications::GpibDevices> GpibDevices;

    // Results.
    std::shared_ptr<communications::GpibDevice> GpibDevice() const { return device_; }
    bool Cancel() const { return cancel_; }

    // The text a listener gets when it does not identify itself.
    static constexpr const char* kNoResponse = "Device does not response to an *IDN? query.";

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Form_Load();
    void lstGpibListeners_Click();
    void cmdSelect_Click();
    void cmdCancel_Click();

    QTreeWidget* lstGpibListeners_;
    QPushButton* cmdSelect_;
    QPushButton* cmdCancel_;
    std::shared_ptr<communications::GpibDevice> device_;
    bool cancel_ = true;
    bool loaded_ = false;
};

}  // namespace communications
