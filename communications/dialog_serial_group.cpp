// The serial group of the connection window: the port (typed or from the
// list, added to the ports when it exists), its settings shown and written
// back, the configure and options windows, its caption and the serial
// connection OK makes.
#include "communications/frmConnectionDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "communications/Collections.h"
#include "communications/ConnectionDialog.h"
#include "communications/SerialPort.h"
#include "communications/dialog_controls.h"
#include "communications/frmSerialPortOptions.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/variant.h"
#include "platform/runtime/integers.h"
#include "platform/serial/serial.h"
#include "platform/ui/latin1.h"

namespace communications {

using namespace dialog;
using ui::Q;
using ui::S;

// The title, port and rate set here are placeholders until FillSerialSettings and
// ShowSerialSettings put in real values. The three fixed lists stay empty until then.
QGroupBox* frmConnectionDialog::BuildSerialGroup() {
    auto* serial = new QGroupBox("Serial Port Settings - COM1:9600,8,N,1", this);
    serial->setObjectName("fraConnection(0)");
    serial->setProperty("Tag", kSerialTag);
    auto* sg = new QGridLayout(serial);
    auto* lblPort = NewLabel(serial, "lblSerialPort", "Port:");
    cboSerialPort_ = NewList(serial, "cboSerialPort", true);
    cboSerialPort_->setEditText("1");
    lblSerial_[0] = NewLabel(serial, "lblSerialBaudRate", "Baud Rate:");
    txtSerialBaudRate_ = NewText(serial, "txtSerialBaudRate", "9600");
    lblSerial_[1] = NewLabel(serial, "lblSerialDataBits", "Data Bits:");
    lstSerialDataBits_ = NewList(serial, "lstSerialDataBits", false);
    lblSerial_[2] = NewLabel(serial, "lblSerialParity", "Parity:");
    lstSerialParity_ = NewList(serial, "lstSerialParity", false);
    lblSerial_[3] = NewLabel(serial, "lblSerialStopBits", "Stop Bits:");
    lstSerialStopBits_ = NewList(serial, "lstSerialStopBits", false);
    cmdSerialConfigure_ = new QPushButton("Configure", serial);
    cmdSerialConfigure_->setObjectName("cmdSerialConfigure");
    cmdSerialOptions_ = new QPushButton("Options", serial);
    cmdSerialOptions_->setObjectName("cmdSerialOptions");
    sg->addWidget(lblPort, 0, 0);
    sg->addWidget(cboSerialPort_, 0, 1);
    sg->addWidget(lblSerial_[0], 1, 0);
    sg->addWidget(txtSerialBaudRate_, 1, 1);
    sg->addWidget(lblSerial_[1], 2, 0);
    sg->addWidget(lstSerialDataBits_, 2, 1);
    sg->addWidget(lblSerial_[2], 3, 0);
    sg->addWidget(lstSerialParity_, 3, 1);
    sg->addWidget(lblSerial_[3], 4, 0);
    sg->addWidget(lstSerialStopBits_, 4, 1);
    auto* sb = new QHBoxLayout;
    sb->addWidget(cmdSerialConfigure_);
    sb->addWidget(cmdSerialOptions_);
    sg->addLayout(sb, 5, 0, 1, 2);
    return serial;
}

void frmConnectionDialog::FillSerialSettings() {
    // Selecting entries after FillList raises notifications, and without the flag
    // serialSetting_Click would write half-filled settings to a port.
    serialFilling_ = true;
    // The order of these three lists matters. A position is the data bits minus 5, the DCB parity
    // code, or the DCB stop bits code, and both ShowSerialSettings and ApplySerialSettings depend
    // on that.
    FillList(lstSerialDataBits_, {"5", "6", "7", "8"});
    lstSerialDataBits_->setCurrentIndex(3);
    FillList(lstSerialParity_, {"No Parity", "Odd Parity", "Even Parity", "Mark Parity", "Space Parity"});
    lstSerialParity_->setCurrentIndex(0);
    FillList(lstSerialStopBits_, {"1", "1.5", "2"});
    lstSerialStopBits_->setCurrentIndex(0);
    QStringList ports;
    if (SerialPorts) {
        for (auto& p : SerialPorts->NewEnum())
            if (p) ports << Q(RightAligned(p->CommPort(), 3));
    }
    FillList(cboSerialPort_, ports);
    if (!ports.isEmpty()) cboSerialPort_->setCurrentIndex(0);
    EnableSerialControls();
    serialFilling_ = false;
}

void frmConnectionDialog::EnableSerialControls() {
    // An empty port list disables the settings even when a port number has been typed.
    const bool on = cboSerialPort_->count() > 0 && !cboSerialPort_->currentText().isEmpty();
    for (auto* l : lblSerial_) l->setEnabled(on);
    for (QWidget* w : {static_cast<QWidget*>(txtSerialBaudRate_), static_cast<QWidget*>(lstSerialDataBits_),
                       static_cast<QWidget*>(lstSerialParity_), static_cast<QWidget*>(lstSerialStopBits_),
                       static_cast<QWidget*>(cmdSerialConfigure_), static_cast<QWidget*>(cmdSerialOptions_)})
        w->setEnabled(on);
}

// Gives a port from 1 to 255, or 0 for none. Empty text gives 0 silently; "0", "300" and "com1"
// give 0 after a message. Padded list text such as "  3" is read as a number too.
int32_t frmConnectionDialog::GetSerialPortNumber() {
    const std::string t = S(cboSerialPort_->currentText());
    if (t.empty()) return 0;
    double v = 0;
    if (NumberIn(t, 0, 255, v) && v > 0 && v < 256) return rt::CLng(v);
    msg("The selected serial port (COM" + t + ") is invalid.");
    return 0;
}

// Asks the system first whether the port exists, then takes the member of the collection or adds
// one. The window's list and the collection follow the answer, so a port that has vanished is
// dropped from both. Null comes back after a message.
std::shared_ptr<SerialPort> frmConnectionDialog::GetSerialPort(int32_t port) {
    const std::string name = "COM" + std::to_string(port);
    bool exists = false;
    // A check that throws counts as "does not exist" and takes the path that removes the port.
    try {
        exists = SerialPortExists(port);
    } catch (...) {
    }
    if (exists) {
        std::shared_ptr<communications::SerialPort> sp;
        if (SerialPorts) {
            // A port that is not a member yet is no error; AddPort is tried next.
            try {
                sp = SerialPorts->Item(automation::Variant(name));
            } catch (...) {
            }
            if (!sp) sp = SerialPorts->AddPort(automation::Variant(port));
        }
        if (!sp) {
            msg("Serial Port (" + name + ") could not be referenced.");
            return nullptr;
        }
        if (EntryOfNumber(cboSerialPort_, port) < 0) {
            QSignalBlocker block(cboSerialPort_);
            // Adding an entry to an empty list can change the edit text, so what was typed is
            // restored.
            const QString typed = cboSerialPort_->currentText();
            cboSerialPort_->addItem(Q(RightAligned(port, 3)));
            cboSerialPort_->setEditText(typed);
        }
        return sp;
    }
    msg("Serial Port (" + name + ") does not exist.");
    if (SerialPorts) {
        // The port may never have been a member, and a failed removal must not stop the list from
        // being tidied below.
        try {
            SerialPorts->Remove(automation::Variant(name));
        } catch (...) {
        }
    }
    // Keeps the removal or blanking from starting another lookup through the window's handlers.
    QSignalBlocker block(cboSerialPort_);
    // Compares numbers instead of text, so the padding in the list does not matter. A port that
    // was typed but not listed has its text blanked.
    const int pos = EntryOfNumber(cboSerialPort_, port);
    if (pos >= 0) cboSerialPort_->removeItem(pos);
    else cboSerialPort_->setEditText("");
    return nullptr;
}

// Null covers both an unusable number and a missing port. Messages have already been shown by
// then, so callers simply return.
std::shared_ptr<SerialPort> frmConnectionDialog::CurrentSerialPort() {
    const int32_t n = GetSerialPortNumber();
    return n > 0 ? GetSerialPort(n) : nullptr;
}

void frmConnectionDialog::UpdateSerialCaption() {
    auto sp = CurrentSerialPort();
    // Key carries the settings as well as the name, for example "COM201:19200,e,7,2", so this has
    // to run again after a setting changes.
    if (sp) fraConnection_[0]->setTitle(Q("Serial Port Settings - " + sp->Key()));
}

void frmConnectionDialog::ShowSerialSettings() {
    // The caption update looks the port up and may remove its entry or blank the text, so the
    // controls are enabled or disabled after it, from the text that remains.
    UpdateSerialCaption();
    EnableSerialControls();
    auto sp = CurrentSerialPort();
    if (!sp) return;
    serial::DCB dcb;
    // Settings that cannot be parsed leave the fields as they are.
    if (!serial::BuildCommDCB(sp->Settings(), dcb)) return;
    // The earlier value is restored at the end instead of false, so a call made during a fill does
    // not end that fill's protection.
    const bool was = serialFilling_;
    serialFilling_ = true;
    txtSerialBaudRate_->setText(QString::number(dcb.BaudRate));
    lstSerialParity_->setCurrentIndex(dcb.Parity <= 4 ? dcb.Parity : -1);
    // A byte size of 7 selects position 2. Values that the lists cannot show clear the selection.
    lstSerialDataBits_->setCurrentIndex(dcb.ByteSize >= 5 && dcb.ByteSize <= 8 ? dcb.ByteSize - 5 : -1);
    lstSerialStopBits_->setCurrentIndex(dcb.StopBits <= 2 ? dcb.StopBits : -1);
    serialFilling_ = was;
}

// Joins the four fields into one settings string and hands it to the port at once. Returns false
// when there is no port or the port refuses the string.
bool frmConnectionDialog::ApplySerialSettings() {
    auto sp = CurrentSerialPort();
    if (!sp) return false;
    std::string text;
    const int parity = lstSerialParity_->currentIndex();
    const int data = lstSerialDataBits_->currentIndex();
    const int stop = lstSerialStopBits_->currentIndex();
    if (parity >= 0 && parity <= 4 && data >= 0 && data <= 3 && stop >= 0 && stop <= 2) {
        static const char* const stopText[] = {"1", "1.5", "2"};
        // Parity position 4, data position 0 and stop position 1 with rate 300 give "300,s,5,1.5".
        // The range test above keeps these lookups inside their tables.
        text = S(txtSerialBaudRate_->text()) + "," + std::string(1, "noems"[parity]) + "," +
               std::string(1, "5678"[data]) + "," + stopText[stop];
    } else {
        // With a list left unselected no complete string can be built, so the port's present
        // settings are sent back to it.
        text = sp->Settings();
    }
    bool ok = true;
    try {
        sp->SetSettings(text);
    } catch (...) {
        const auto e = automation::CurrentError();
        msg("Cannot update the settings string.\r\n" + e.description);
        // The refused text keeps the focus in the field that gave it.
        ok = false;
    }
    // Runs after a refusal as well, so the caption shows what the port holds and not what was
    // typed.
    UpdateSerialCaption();
    return ok;
}

void frmConnectionDialog::serialSetting_Click() {
    if (serialFilling_) return;
    guarded([this] { ApplySerialSettings(); });
}

// Empty text passes. The settings are reloaded whatever the result, so the fields follow the port
// that is now named.
bool frmConnectionDialog::ValidateSerialPort() {
    bool ok = true;
    const bool empty = cboSerialPort_->currentText().isEmpty();
    const int32_t n = GetSerialPortNumber();
    if (n == 0 && !empty) ok = false;
    else if (n > 0 && !GetSerialPort(n)) ok = false;
    ShowSerialSettings();
    return ok;
}

bool frmConnectionDialog::ValidateSerialBaudRate() {
    if (!automation::IsNumericText(S(txtSerialBaudRate_->text()))) {
        msg("Please enter a valid numeric baud rate value.");
        // Reloading puts the port's own rate back in place of the text that was not a number.
        ShowSerialSettings();
        return false;
    }
    // A numeric but unusable rate such as "-5" gets this far, and it is up to the port to refuse
    // it.
    return ApplySerialSettings();
}

void frmConnectionDialog::cmdSerialConfigure_Click() {
    try {
        auto sp = CurrentSerialPort();
        if (!sp) return;
        sp->CommConfigDialog(static_cast<int32_t>(winId()));
        // The system dialog may have changed the port's settings, so the fields are read again
        // from the port.
        ShowSerialSettings();
    } catch (...) {
        const auto e = automation::CurrentError();
        msg("Error " + automation::NumberText(e.hresult) + "\r\n" + e.description);
    }
}

void frmConnectionDialog::cmdSerialOptions_Click() {
    auto sp = CurrentSerialPort();
    if (!sp) return;
    frmSerialPortOptions options(OwnerForm ? OwnerForm : this);
    // The options window works on copies, and the port is written only after it closes without
    // Cancel.
    options.MultiDropAddress = sp->MultiDropAddress();
    options.SerialRxTerminator = sp->RxTerminator();
    options.SerialTxTerminator = sp->TxTerminator();
    RunModal(options);
    if (options.Cancel()) return;
    sp->SetMultiDropAddress(options.MultiDropAddress);
    sp->SetRxTerminator(options.SerialRxTerminator);
    sp->SetTxTerminator(options.SerialTxTerminator);
    UpdateSerialCaption();
}

// Hands out the collection's own port object, so settings already applied in the window are on it.
// If the port turns out to be missing, connection_ becomes null.
void frmConnectionDialog::CreateSerialConnection() {
    if (lstConnectionType_->currentIndex() < 0 || lstConnectionType_->currentText() != kSerialTag) return;
    const int32_t n = GetSerialPortNumber();
    if (n <= 0) return;
    connection_ = std::dynamic_pointer_cast<communications::Connection>(GetSerialPort(n));
}

}  // namespace communications
