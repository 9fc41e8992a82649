// The TCP/IP group of the connection window: the four octets and the port,
// their checks, its caption and the TCP/IP connection OK makes.
#include "communications/frmConnectionDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "communications/TcpIp.h"
#include "communications/dialog_controls.h"
#include "communications/library.h"
#include "platform/automation/registry.h"
#include "platform/automation/variant.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/strings.h"
#include "platform/ui/latin1.h"

namespace communications {

using namespace dialog;
using ui::Q;
using ui::S;

QGroupBox* frmConnectionDialog::BuildTcpIpGroup() {
    auto* tcp = new QGroupBox("TCP/IP", this);
    tcp->setObjectName("fraConnection(2)");
    tcp->setProperty("Tag", kTcpIpTag);
    auto* tg = new QGridLayout(tcp);
    tg->addWidget(NewLabel(tcp, "lblTcpIpAddress", "IP Address:"), 0, 0);
    auto* octets = new QHBoxLayout;
    const char* initial[4] = {"1", "0", "0", "127"};
    // Boxes are numbered from the right: index 3 is the leftmost octet. Counting down adds them to
    // the row in reading order, so the initial values read as the loopback address, 127 first.
    for (int i = 3; i >= 0; --i) {
        const std::string name = "txtTcpIpOctet(" + std::to_string(i) + ")";
        txtTcpIpOctet_[static_cast<size_t>(i)] = NewText(tcp, name.c_str(), initial[i]);
        octets->addWidget(txtTcpIpOctet_[static_cast<size_t>(i)]);
    }
    tg->addLayout(octets, 0, 1);
    tg->addWidget(NewLabel(tcp, "lblTcpIpPort", "Port:"), 1, 0);
    txtTcpIpPort_ = NewText(tcp, "txtTcpIpPort", "80");
    tg->addWidget(txtTcpIpPort_, 1, 1);
    return tcp;
}

bool frmConnectionDialog::ValidateOctet(int index) {
    if (index < 0 || index > 3) return false;
    QLineEdit* box = txtTcpIpOctet_[static_cast<size_t>(index)];
    // The trimmed text is written back to the box because the caption and the address are built
    // from the box itself. Without that, " 0 " would pass the check and still put spaces in the
    // address.
    const std::string t = rt::Trim(S(box->text()));
    box->setText(Q(t));
    double v = 0;
    if (NumberIn(t, 0, 255, v)) return true;
    msg("Please enter a numeric value between 0 and 255.");
    box->selectAll();
    return false;
}

// The text is checked as it stands, without the trimming an octet gets. On failure it is selected,
// so typing replaces it.
bool frmConnectionDialog::ValidateTcpIpPort() {
    double v = 0;
    if (NumberIn(S(txtTcpIpPort_->text()), 0, 65535, v)) return true;
    msg("Please enter a numeric value between 0 and 65535.");
    txtTcpIpPort_->selectAll();
    return false;
}

// Shows the boxes as they are, without checking them.
void frmConnectionDialog::UpdateTcpIpCaption() {
    std::string t = "TCP/IP - ";
    for (int i = 3; i >= 0; --i) {
        t += S(txtTcpIpOctet_[static_cast<size_t>(i)]->text());
        if (i > 0) t += ".";
    }
    t += ":" + S(txtTcpIpPort_->text());
    fraConnection_[2]->setTitle(Q(t));
}

void frmConnectionDialog::CreateTcpIpConnection() {
    if (lstConnectionType_->currentIndex() < 0 || lstConnectionType_->currentText() != kTcpIpTag) return;
    std::string address;
    // Stops at the first bad octet from the left, with one message and the focus in that box.
    // connection_ is left alone on this and the port's failure path.
    for (int i = 3; i >= 0; --i) {
        if (!ValidateOctet(i)) {
            txtTcpIpOctet_[static_cast<size_t>(i)]->setFocus();
            return;
        }
        address += S(txtTcpIpOctet_[static_cast<size_t>(i)]->text());
        if (i > 0) address += ".";
    }
    if (!ValidateTcpIpPort()) {
        txtTcpIpPort_->setFocus();
        return;
    }
    const int32_t port = rt::CLng(automation::NumberFromText(S(txtTcpIpPort_->text())));
    // A new object is made on each successful call, so an earlier connection is not altered.
    auto tcp = automation::CreateObjectAs<TcpIp>(TCPIP_CLASS);
    tcp->SetRemoteHost(address);
    // The port property is a signed 16-bit number, so ports above 32767 are stored as negatives:
    // 65535 becomes -1. The cast through uint16_t keeps the bit pattern.
    tcp->SetRemotePort(static_cast<int16_t>(static_cast<uint16_t>(port & 0xFFFF)));
    connection_ = std::dynamic_pointer_cast<communications::Connection>(tcp);
}

}  // namespace communications
