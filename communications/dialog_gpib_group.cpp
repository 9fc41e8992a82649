// The GPIB group of the connection window: the board (typed or from the
// list, added to the boards when it exists), the primary and secondary
// address, the listener search, its caption and the GPIB connection OK
// makes.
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
#include "communications/GpibBoard.h"
#include "communications/GpibDevice.h"
#include "communications/dialog_controls.h"
#include "communications/frmGpibDevices.h"
#include "platform/automation/variant.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/strings.h"
#include "platform/ui/latin1.h"

namespace communications {

using namespace dialog;
using ui::Q;
using ui::S;

// Creates the controls without any addresses in the lists; FillGpibSettings adds those. The board
// box starts with a typed text, not an entry, so its count is still zero.
QGroupBox* frmConnectionDialog::BuildGpibGroup() {
    auto* gpibGroup = new QGroupBox("GPIB", this);
    gpibGroup->setObjectName("fraConnection(1)");
    gpibGroup->setProperty("Tag", kGpibTag);
    auto* gg = new QGridLayout(gpibGroup);
    auto* lblBoard = NewLabel(gpibGroup, "lblGpibBoard", "GPIB Board:");
    cboGpibBoard_ = NewList(gpibGroup, "cboGpibBoard", true);
    cboGpibBoard_->setEditText("GPIB0");
    lblGpibPrimaryAddress_ = NewLabel(gpibGroup, "lblGpibPrimaryAddress", "Primary Address:");
    lstGpibPrimaryAddress_ = NewList(gpibGroup, "lstGpibPrimaryAddress", false);
    lblGpibSecondaryAddress_ = NewLabel(gpibGroup, "lblGpibSecondaryAddress", "Secondary Address:");
    lstGpibSecondaryAddress_ = NewList(gpibGroup, "lstGpibSecondaryAddress", false);
    cmdGpibFindListeners_ = new QPushButton("Find Devices", gpibGroup);
    cmdGpibFindListeners_->setObjectName("cmdGpibFindListeners");
    gg->addWidget(lblBoard, 0, 0);
    gg->addWidget(cboGpibBoard_, 0, 1);
    gg->addWidget(lblGpibPrimaryAddress_, 1, 0);
    gg->addWidget(lstGpibPrimaryAddress_, 1, 1);
    gg->addWidget(lblGpibSecondaryAddress_, 2, 0);
    gg->addWidget(lstGpibSecondaryAddress_, 2, 1);
    gg->addWidget(cmdGpibFindListeners_, 3, 1);
    return gpibGroup;
}

void frmConnectionDialog::FillGpibSettings() {
    // FillList silences its own changes, but the setCurrentIndex calls after it do notify. The
    // flag makes gpibSelection_Click ignore them until the lists are complete.
    gpibFilling_ = true;
    QStringList boards;
    if (GpibBoards) {
        for (auto& b : GpibBoards->NewEnum())
            if (b) boards << Q(b->BoardName());
    }
    FillList(cboGpibBoard_, boards);
    if (!boards.isEmpty()) cboGpibBoard_->setCurrentIndex(0);
    QStringList pads;
    // Runs from 0 to 30 without gaps, so the list position is the primary address. The caption,
    // the search result and CreateGpibConnection use the position directly.
    for (int p = 0; p <= 30; ++p) pads << Q(RightAligned(p, 2));
    FillList(lstGpibPrimaryAddress_, pads);
    lstGpibPrimaryAddress_->setCurrentIndex(0);
    QStringList sads{"none"};
    // "none" takes position 0 and 96 takes position 1, so a secondary address is its position plus
    // 95: position 2 is 97 and position 32 is 127. Changing the order or start breaks the
    // conversions below.
    for (int s = 96; s <= 127; ++s) sads << Q(RightAligned(s, 3));
    FillList(lstGpibSecondaryAddress_, sads);
    lstGpibSecondaryAddress_->setCurrentIndex(0);
    EnableGpibControls();
    gpibFilling_ = false;
}

void frmConnectionDialog::EnableGpibControls() {
    // Both conditions count: a typed board with an empty list still leaves the address controls
    // disabled.
    const bool on = cboGpibBoard_->count() > 0 && !cboGpibBoard_->currentText().isEmpty();
    for (QWidget* w : {static_cast<QWidget*>(lblGpibPrimaryAddress_), static_cast<QWidget*>(lblGpibSecondaryAddress_),
                       static_cast<QWidget*>(lstGpibPrimaryAddress_), static_cast<QWidget*>(lstGpibSecondaryAddress_),
                       static_cast<QWidget*>(cmdGpibFindListeners_)})
        w->setEnabled(on);
}

// Accepts a board as a name or a bare number: "gpib2" becomes "GPIB2", then "2", and gives 2.
// Empty text gives -1 silently, while text such as "GPIB100" gives -1 after a message because 100
// is above 99.
int32_t frmConnectionDialog::GetGpibBoardIndex() {
    std::string t = rt::UCase(S(cboGpibBoard_->currentText()));
    if (t.empty()) return -1;
    if (t.rfind("GPIB", 0) == 0) t.erase(0, 4);
    double v = 0;
    if (NumberIn(t, 0, 99, v)) return rt::CLng(v);
    msg("GPIB Board Index (" + t + ") is invalid.");
    return -1;
}

// Finds the board in the collection by name, or adds it by number when it is not there yet. The
// list is kept in step: a found board is entered, a missing one is taken out. Returns null after a
// message when there is no such board.
std::shared_ptr<GpibBoard> frmConnectionDialog::GetGpibBoard(int32_t index) {
    const std::string name = "GPIB" + std::to_string(index);
    std::shared_ptr<communications::GpibBoard> board;
    if (GpibBoards) {
        // A failed lookup just means the board is not a member yet, so the exception is dropped
        // and AddBoard gets its turn.
        try {
            board = GpibBoards->Item(automation::Variant(name));
        } catch (...) {
        }
        if (!board) board = GpibBoards->AddBoard(automation::Variant(index));
    }
    if (!board) {
        msg("GPIB Board (" + name + ") does not exist.");
        const int pos = cboGpibBoard_->findText(Q(name), Qt::MatchFixedString);
        // Removing the current entry or blanking the text would otherwise notify the window's
        // handlers while this lookup is still running.
        QSignalBlocker block(cboGpibBoard_);
        if (pos >= 0) {
            cboGpibBoard_->removeItem(pos);
        } else {
            EnableGpibControls();
            cboGpibBoard_->setEditText("");
        }
        return nullptr;
    }
    std::string boardName;
    // A board that cannot tell its name is still usable, so the name built from the index stands
    // in for it.
    try {
        boardName = board->BoardName();
    } catch (...) {
        boardName = name;
    }
    if (cboGpibBoard_->findText(Q(boardName), Qt::MatchFixedString) < 0) {
        QSignalBlocker block(cboGpibBoard_);
        // Adding the first entry to an empty list can select it and replace the text, so the typed
        // text is saved and put back.
        const QString typed = cboGpibBoard_->currentText();
        cboGpibBoard_->addItem(Q(name));
        cboGpibBoard_->setEditText(typed);
        EnableGpibControls();
    }
    return board;
}

void frmConnectionDialog::UpdateGpibCaption() {
    EnableGpibControls();
    // The plain title goes up first, so an invalid or missing board does not leave the previous
    // board's addresses in the caption.
    fraConnection_[1]->setTitle("GPIB");
    const int32_t index = GetGpibBoardIndex();
    if (index < 0) return;
    auto board = GetGpibBoard(index);
    if (!board) return;
    const int sad = lstGpibSecondaryAddress_->currentIndex();
    // The primary position is shown as it is. With primary position 4 and secondary position 2 on
    // board 0 the title reads "GPIB0 - PAD = 4, SAD = 97".
    const std::string title = board->BoardName() + " - PAD = " + std::to_string(lstGpibPrimaryAddress_->currentIndex()) +
                              ", SAD = " + (sad == 0 ? std::string("NOSAD") : std::to_string(sad + 95));
    fraConnection_[1]->setTitle(Q(title));
}

void frmConnectionDialog::gpibSelection_Click() {
    if (gpibFilling_) return;
    guarded([this] { UpdateGpibCaption(); });
}

// Empty text passes, since no board has been named. The index is checked before the lookup because
// -1 stands for both empty and invalid text, and the two must be told apart here.
bool frmConnectionDialog::ValidateGpibBoard() {
    bool ok = true;
    const bool empty = cboGpibBoard_->currentText().isEmpty();
    const int32_t index = GetGpibBoardIndex();
    if (!empty && index < 0) ok = false;
    else if (index >= 0 && !GetGpibBoard(index)) ok = false;
    UpdateGpibCaption();
    return ok;
}

void frmConnectionDialog::cmdGpibFindListeners_Click() {
    const int32_t index = GetGpibBoardIndex();
    if (index < 0) return;
    auto board = GetGpibBoard(index);
    if (!board) return;
    auto devices = board->FindListeners();
    frmGpibDevices listeners(OwnerForm ? OwnerForm : this);
    listeners.GpibDevices = devices;
    RunModal(listeners);
    // Cancelling, or closing the list without a device, keeps the addresses chosen before.
    if (listeners.Cancel() || !listeners.GpibDevice()) return;
    auto dev = listeners.GpibDevice();
    // Both address lists change here, and the flag keeps the handler from running on a
    // half-updated pair.
    gpibFilling_ = true;
    try {
        lstGpibPrimaryAddress_->setCurrentIndex(dev->PrimaryAddress());
        const int32_t sad = dev->SecondaryAddress();
        // The reverse of the position rule: address 96 goes to position 1, and 0, meaning no
        // secondary address, goes to "none".
        lstGpibSecondaryAddress_->setCurrentIndex(sad == 0 ? 0 : sad - 95);
    } catch (...) {
        // The flag must be lowered on this path too, or later selections by the operator would be
        // ignored.
        gpibFilling_ = false;
        throw;
    }
    gpibFilling_ = false;
}

// Sets connection_ only after type, board and both addresses have passed. An earlier return leaves
// it as it was, and a missing address also moves the focus to its list.
void frmConnectionDialog::CreateGpibConnection() {
    if (lstConnectionType_->currentIndex() < 0 || lstConnectionType_->currentText() != kGpibTag) return;
    const int32_t index = GetGpibBoardIndex();
    if (index < 0) return;
    auto board = GetGpibBoard(index);
    if (!board) return;
    if (lstGpibPrimaryAddress_->currentIndex() < 0) {
        msg("Please select a valid GPIB Primary address.");
        lstGpibPrimaryAddress_->setFocus();
        return;
    }
    const int sad = lstGpibSecondaryAddress_->currentIndex();
    if (sad < 0) {
        msg("Please select a valid GPIB Secondary address.");
        lstGpibSecondaryAddress_->setFocus();
        return;
    }
    auto device = board->GetDevice(lstGpibPrimaryAddress_->currentIndex(), sad == 0 ? 0 : sad + 95);
    // The cast gives null if the device does not implement Connection.
    connection_ = std::dynamic_pointer_cast<communications::Connection>(device);
}

}  // namespace communications
