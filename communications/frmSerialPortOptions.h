#pragma once
// "Serial Port Options": the receive and transmit terminators and the
// multidrop protocol address of a serial port. The caller sets the three
// public fields, shows the window modally (RunModal) and, when Cancel is
// false, reads them back.
#include <cstdint>
#include <string>

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace communications {

class frmSerialPortOptions : public QDialog {
    Q_OBJECT
public:
    explicit frmSerialPortOptions(QWidget* parent = nullptr);

    int32_t MultiDropAddress = -1;              // -1: none
    std::string SerialTxTerminator = "\r";
    std::string SerialRxTerminator = "\r\n";

    bool Cancel() const { return cancel_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Form_Load();
    void cmdOk_Click();
    void cmdCancel_Click();

    QComboBox* cboSerialRxTerminator_;
    QComboBox* cboSerialTxTerminator_;
    QLineEdit* txtSerialMultidropAddress_;
    bool cancel_ = true;
    bool loaded_ = false;
};

}  // namespace communications
