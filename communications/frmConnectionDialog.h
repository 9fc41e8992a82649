#pragma once
// "Select Connection": the window of ConnectionDialog. The dialog object sets
// the public fields, shows it modally (RunModal) and reads Cancel and
// Connection. Controls carry their names as objectName; the members of
// control arrays are named with their index: "fraConnection(0)" (serial),
// "fraConnection(1)" (GPIB), "fraConnection(2)" (TCP/IP) and
// "txtTcpIpOctet(3)" ... "txtTcpIpOctet(0)" from left to right.
//
// A field check runs when the focus is about to leave its field for another
// control of the window (Cancel excepted); a refused check puts the focus
// back. The checks are public so a client (or a test) can run them directly.
//
// The window (frmConnectionDialog.cpp) and each of its groups
// (dialog_serial_group.cpp, dialog_gpib_group.cpp, dialog_tcpip_group.cpp)
// are defined in files of their own.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "communications/Collections.h"
#include "communications/Connection.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace communications {

class frmConnectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit frmConnectionDialog(QWidget* parent = nullptr);
    ~frmConnectionDialog() override;

    // Set by the dialog object before the window is shown.
    QWidget* OwnerForm = nullptr;
    std::shared_ptr<communications::GpibBoards> GpibBoards;
    std::shared_ptr<communications::SerialPorts> SerialPorts;
    int32_t Flags = 0;

    // Results: Cancel stays true until OK has built a connection.
    bool Cancel() const { return cancel_; }
    std::shared_ptr<communications::Connection> Connection() const { return connection_; }

    // Field checks; true lets the focus leave.
    bool ValidateGpibBoard();
    bool ValidateSerialPort();
    bool ValidateSerialBaudRate();
    bool ValidateOctet(int index);
    bool ValidateTcpIpPort();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void lstConnectionType_Click();
    void onFocusChanged(QWidget* old, QWidget* now);
    QWidget* validatedOwnerOf(QWidget* w) const;
    bool runCheck(QWidget* field);
    void guarded(const std::function<void()>& f);
    void msg(const std::string& text);

    // GPIB group
    void FillGpibSettings();
    void EnableGpibControls();
    int32_t GetGpibBoardIndex();
    std::shared_ptr<communications::GpibBoard> GetGpibBoard(int32_t index);
    void UpdateGpibCaption();
    void cmdGpibFindListeners_Click();
    void gpibSelection_Click();

    // Serial group
    void FillSerialSettings();
    void EnableSerialControls();
    int32_t GetSerialPortNumber();
    std::shared_ptr<communications::SerialPort> GetSerialPort(int32_t port);
    std::shared_ptr<communications::SerialPort> CurrentSerialPort();
    void UpdateSerialCaption();
    void ShowSerialSettings();
    bool ApplySerialSettings();
    void serialSetting_Click();
    void cmdSerialConfigure_Click();
    void cmdSerialOptions_Click();

    // TCP/IP group
    void UpdateTcpIpCaption();

    // The three groups, each built by its own file; the notifications.
    QGroupBox* BuildSerialGroup();
    QGroupBox* BuildGpibGroup();
    QGroupBox* BuildTcpIpGroup();
    void ConnectNotifications();

    // OK / Cancel
    void cmdOk_Click();
    void cmdCancel_Click();
    void CreateGpibConnection();
    void CreateSerialConnection();
    void CreateTcpIpConnection();

    QLabel* lblConnectionType_;
    QComboBox* lstConnectionType_;
    std::array<QGroupBox*, 3> fraConnection_{};
    QComboBox* cboSerialPort_;
    QLineEdit* txtSerialBaudRate_;
    QComboBox* lstSerialDataBits_;
    QComboBox* lstSerialParity_;
    QComboBox* lstSerialStopBits_;
    QPushButton* cmdSerialConfigure_;
    QPushButton* cmdSerialOptions_;
    std::array<QLabel*, 4> lblSerial_{};
    QComboBox* cboGpibBoard_;
    QLabel* lblGpibPrimaryAddress_;
    QLabel* lblGpibSecondaryAddress_;
    QComboBox* lstGpibPrimaryAddress_;
    QComboBox* lstGpibSecondaryAddress_;
    QPushButton* cmdGpibFindListeners_;
    std::array<QLineEdit*, 4> txtTcpIpOctet_{};
    QLineEdit* txtTcpIpPort_;
    QPushButton* cmdOk_;
    QPushButton* cmdCancel_;

    QGroupBox* visibleGroup_ = nullptr;
    bool serialFilling_ = false;
    bool gpibFilling_ = false;
    bool loaded_ = false;
    bool checking_ = false;      // a field check is running (its own focus moves are not checked)
    bool refusedCheck_ = false;  // the last focus move was refused and nothing was typed since
    bool cancel_ = true;
    std::shared_ptr<communications::Connection> connection_;
};

}  // namespace communications
