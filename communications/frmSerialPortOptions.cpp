/*
 * Edits the two terminators and the multidrop address held in the public fields. The fields are
 * copied into the controls on the first show only, so the caller must set them before that. OK
 * converts the controls back into the fields, and Cancel leaves the fields untouched. Terminators
 * appear by name where the list has one and otherwise as their own text.
 */
#include "communications/frmSerialPortOptions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/automation/variant.h"
#include "platform/ui/latin1.h"

namespace communications {

namespace {

using ui::Q;

// Terminator list positions and the texts they stand for.
const char* const kTerminatorNames[] = {"None", "LF", "CR", "CR+LF"};
// Runs parallel to kTerminatorNames: position 3 is shown as "CR+LF" and stands for "\r\n". A new
// entry must go into both arrays at the same position, and the bound 4 in the two functions below
// must grow with it.
const char* const kTerminatorTexts[] = {"", "\n", "\r", "\r\n"};

// The box is editable so that a terminator outside the list can be typed. NoInsert keeps Enter
// from adding typed text as a new item, so list positions go on matching the arrays.
QComboBox* TerminatorBox(QWidget* parent, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    for (auto* n : kTerminatorNames) c->addItem(n);
    return c;
}

void ShowTerminator(QComboBox* c, const std::string& text) {
    for (int i = 0; i < 4; ++i) {
        if (text == kTerminatorTexts[i]) {
            c->setCurrentIndex(i);
            return;
        }
    }
    // The selection is dropped first because setCurrentIndex(-1) also clears the edit field; the
    // other way round the text would be lost.
    c->setCurrentIndex(-1);
    c->setEditText(Q(text));
}

std::string ReadTerminator(QComboBox* c) {
    const int i = c->currentIndex();
    // Typing does not move the current index at once, so the text is compared too. With "LF"
    // selected and then overtyped with ";", the index can still be 1, but ";" is returned.
    if (i >= 0 && i < 4 && c->currentText() == c->itemText(i)) return kTerminatorTexts[i];
    return c->currentText().toLatin1().toStdString();
}

}  // namespace

frmSerialPortOptions::frmSerialPortOptions(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSerialPortOptions");
    setWindowTitle("Serial Port Options");
    auto* grid = new QGridLayout;
    auto label = [&](const char* name, const char* text, int row) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        grid->addWidget(l, row, 0);
    };
    label("lblSerialRxTerminator", "Receive Terminator:", 0);
    cboSerialRxTerminator_ = TerminatorBox(this, "cboSerialRxTerminator");
    grid->addWidget(cboSerialRxTerminator_, 0, 1);
    label("lblSerialTxTerminator", "Transmit Terminator:", 1);
    cboSerialTxTerminator_ = TerminatorBox(this, "cboSerialTxTerminator");
    grid->addWidget(cboSerialTxTerminator_, 1, 1);
    label("lblSerialMultidropAddress", "Multidrop Protocol Address:", 2);
    txtSerialMultidropAddress_ = new QLineEdit(this);
    txtSerialMultidropAddress_->setObjectName("txtSerialMultidropAddress");
    grid->addWidget(txtSerialMultidropAddress_, 2, 1);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("cmdOk");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cmdCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

void frmSerialPortOptions::showEvent(QShowEvent* e) {
    if (!loaded_) {
        loaded_ = true;
        Form_Load();
    }
    QDialog::showEvent(e);
}

void frmSerialPortOptions::Form_Load() {
    // A negative address means none and shows as an empty field.
    txtSerialMultidropAddress_->setText(MultiDropAddress >= 0 ? QString::number(MultiDropAddress) : QString());
    ShowTerminator(cboSerialTxTerminator_, SerialTxTerminator);
    ShowTerminator(cboSerialRxTerminator_, SerialRxTerminator);
}

void frmSerialPortOptions::cmdOk_Click() {
    cancel_ = false;
    const std::string text = txtSerialMultidropAddress_->text().toLatin1().toStdString();
    // Stays -1 when the field is empty, not a number, out of range or fails to convert; OK does
    // not refuse such input. "5" gives 5, while "-3" and "3000000000" give -1.
    MultiDropAddress = -1;
    if (automation::IsNumericText(text)) {
        try {
            const double v = automation::NumberFromText(text);
            // Beyond a 32-bit address there is nothing a port could use.
            if (v >= 0 && v <= 2147483647.0) MultiDropAddress = automation::Variant(v).ToLong();
        } catch (...) {
            MultiDropAddress = -1;
        }
    }
    // The fields receive the characters themselves, not the names shown in the list.
    SerialTxTerminator = ReadTerminator(cboSerialTxTerminator_);
    SerialRxTerminator = ReadTerminator(cboSerialRxTerminator_);
    close();
}

void frmSerialPortOptions::cmdCancel_Click() {
    cancel_ = true;
    close();
}

}  // namespace communications
