/*
 * Asks which test station a test belongs to and leaves the answer in calvaneId_ and cancel_. The
 * user either types a name (mode_ 0) or picks from the list (mode_ 1), and mode_ decides which
 * input is enabled and what OK requires. The connection and the first Load may come in either
 * order, since the list is filled once both are there. ClickOK takes the key of a listed station
 * or, for a name not in the list, inserts a new row.
 */
#include "calvane/editors/frmSelectCalvane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/TestCatalogTables.h"
#include "platform/automation/error.h"
#include "platform/ui/ui.h"
#include "platform/runtime/strings.h"

namespace calvane {

using automation::Variant;
using data::CommandType;
using data::CursorType;
using data::LockType;
using data::Recordset;

namespace {
}  // namespace

frmSelectCalvane::frmSelectCalvane(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSelectCalvane");
    setWindowTitle("Select Test Station");
    setModal(true);
    lblInstructions = new QLabel("Which Test Station do you wish to associate with this test?", this);
    lblInstructions->setObjectName("lblInstructions");
    optCalvane[0] = new QRadioButton("Specify a new Test Station to associate with this test.", this);
    optCalvane[1] = new QRadioButton("Select an existing Test Station to associate with this test.", this);
    txtCalvaneLabel = new QLineEdit(this);
    txtCalvaneLabel->setObjectName("txtCalvaneLabel");
    lstCalvaneLabels = new QListWidget(this);
    lstCalvaneLabels->setObjectName("lstCalvaneLabels");
    std::tie(cmdOK, cmdCancel) = MakeOKCancelButtons(this);
    // setChecked does not emit clicked, so setting the button from code never runs ClickOption.
    optCalvane[0]->setChecked(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblInstructions);
    layout->addWidget(optCalvane[0]);
    layout->addWidget(txtCalvaneLabel);
    layout->addWidget(optCalvane[1]);
    layout->addWidget(lstCalvaneLabels);
    layout->addLayout(RightAlignedButtons({cmdOK, cmdCancel}));

    for (int i = 0; i < 2; ++i) {
        // Both buttons share one object name; the Index property tells them apart.
        optCalvane[i]->setObjectName("optCalvane");
        optCalvane[i]->setProperty("Index", i);
        connect(optCalvane[i], &QRadioButton::clicked, this, [this, i] { ClickOption(i); });
    }
    connect(txtCalvaneLabel, &QLineEdit::textChanged, this, [this] { UpdateOKButton(); });
    // Two signals are needed: currentRowChanged also covers the keyboard, while itemClicked covers
    // a click on the row that is already current.
    connect(lstCalvaneLabels, &QListWidget::itemClicked, this, [this] { UpdateOKButton(); });
    connect(lstCalvaneLabels, &QListWidget::currentRowChanged, this, [this] { UpdateOKButton(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { ClickOK(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { ClickCancel(); });
}

void frmSelectCalvane::SetActiveConnection(std::shared_ptr<data::Connection> connection) {
    // Setting the same connection again must not refill the list, as that would lose the user's
    // selection.
    if (connection == connection_) return;
    connection_ = std::move(connection);
    // Before Load the connection is only stored; Load does the filling later.
    if (!loaded_) return;
    FillStationTypeList();
    UpdateInputs();
    UpdateOptions();
    UpdateOKButton();
}

void frmSelectCalvane::Load() {
    if (loaded_) return;
    // The flag must be set before the calls below, because each of them returns at once while it
    // is false.
    loaded_ = true;
    FillStationTypeList();
    UpdateInputs();
    UpdateOptions();
    UpdateOKButton();
}

void frmSelectCalvane::ShowModal() {
    Load();
    RunModal(*this);
}

void frmSelectCalvane::FillStationTypeList() {
    if (!loaded_ || !connection_) return;
    lstCalvaneLabels->clear();
    Recordset rs;
    rs.Open("[Test Station]", connection_, CursorType::ForwardOnly, LockType::ReadOnly, CommandType::Table);
    // Both ends being true at once means the table has no rows.
    if (rs.BOF() && rs.EOF_()) return;
    for (; !rs.EOF_(); rs.MoveNext()) {
        Variant label = rs.Value("Label");
        auto* item = new QListWidgetItem(ui::Q(CalvaneCommon::Present(label) ? label.ToString() : std::string()));
        // The key travels with the item, so ClickOK needs no second query. A station without a
        // label still gets an item, with empty text.
        item->setData(Qt::UserRole, rs.Value("CalvaneID").ToLong());
        lstCalvaneLabels->addItem(item);
    }
    UpdateOKButton();
    UpdateOptions();
}

void frmSelectCalvane::UpdateInputs() {
    if (!loaded_) return;
    const bool connected = connection_ != nullptr;
    txtCalvaneLabel->setEnabled(mode_ == 0 && connected);
    lstCalvaneLabels->setEnabled(mode_ == 1 && connected);
}

// The second option needs at least one listed station. Without one, the dialog goes back to typing
// a name, and mode_ is set by hand because setChecked does not do it.
void frmSelectCalvane::UpdateOptions() {
    if (!loaded_) return;
    const bool existing = connection_ != nullptr && lstCalvaneLabels->count() > 0;
    optCalvane[1]->setEnabled(existing);
    if (!existing) {
        optCalvane[0]->setChecked(true);
        mode_ = 0;
        UpdateInputs();
    }
}

void frmSelectCalvane::UpdateOKButton() {
    if (!loaded_) return;
    const bool connected = connection_ != nullptr;
    bool enabled = false;
    // A name of blanks only is no name.
    if (mode_ == 0) enabled = connected && !rt::Trim(ui::S(txtCalvaneLabel->text())).empty();
    if (mode_ == 1) enabled = connected && lstCalvaneLabels->currentItem() != nullptr;
    cmdOK->setEnabled(enabled);
}

void frmSelectCalvane::ClickOption(int index) {
    mode_ = index;
    optCalvane[index]->setChecked(true);
    UpdateInputs();
    UpdateOKButton();
    // Focus is set after UpdateInputs, since a disabled widget cannot take it.
    if (index == 0)
        txtCalvaneLabel->setFocus();
    else
        lstCalvaneLabels->setFocus();
}

void frmSelectCalvane::Close() {
    // When the dialog is not on screen nothing needs closing, and the result is still left in the
    // members.
    if (isVisible()) done(cancel_ ? QDialog::Rejected : QDialog::Accepted);
}

void frmSelectCalvane::ClickOK() {
    if (!connection_) return;
    cancel_ = false;
    try {
        if (mode_ == 1) {
            // With no current item the code goes on to the check below, where mode_ 1 always leads
            // to the message.
            if (auto* item = lstCalvaneLabels->currentItem()) {
                calvaneId_ = Variant(static_cast<int32_t>(item->data(Qt::UserRole).toInt()));
                Close();
                return;
            }
        }
        const std::string name = rt::Trim(ui::S(txtCalvaneLabel->text()));
        if (mode_ != 0 || (mode_ == 0 && name.empty())) {
            ui::MsgBox("Please select a test station before continuing.", ui::Buttons::OK, ui::Icon::Exclamation,
                       "Invalid Test Station");
            // The dialog stays open after the message, and until a later OK the state counts as
            // cancelled.
            cancel_ = true;
            return;
        }
        // A typed name that matches a listed one, ignoring the case of ASCII letters, reuses that
        // station: "bay 1" finds "Bay 1" and no second row is inserted.
        const std::string lowered = rt::AsciiLower(name);
        for (int i = 0; i < lstCalvaneLabels->count(); ++i) {
            auto* item = lstCalvaneLabels->item(i);
            if (rt::AsciiLower(ui::S(item->text())) == lowered) {
                calvaneId_ = Variant(static_cast<int32_t>(item->data(Qt::UserRole).toInt()));
                Close();
                return;
            }
        }
        // The name is a bound value; the insert and its key come back together
        // or not at all.
        connection_->BeginTrans();
        try {
            connection_->Execute(kInsertTestStation, {Variant(name)});
            // The key must be read directly after the insert on the same connection, before
            // another insert can change it.
            Variant key = connection_->LastIdentity();
            if (!CalvaneCommon::Present(key))
                automation::Raise(0x80004005u, "Calvane.Specifications", "The new test station's key was not read back.");
            connection_->CommitTrans();
            // The member is set only after the commit, so a failed insert leaves its earlier
            // value.
            calvaneId_ = key;
        } catch (...) {
            // An error from the rollback is swallowed so that the throw below passes on the first
            // error, the one that explains the failure.
            try {
                connection_->RollbackTrans();
            } catch (...) {
            }
            throw;
        }
        Close();
    } catch (...) {
        // Close was not reached, so the dialog stays open and the user can try again.
        auto [number, description] = CalvaneCommon::CurrentError();
        ui::MsgBox("Error " + std::to_string(number) + "\r\n" + description, ui::Buttons::OK, ui::Icon::None,
                   kDefaultMessageTitle);
    }
}

void frmSelectCalvane::ClickCancel() {
    cancel_ = true;
    calvaneId_ = Variant::Null();
    // This calls done and not reject, because reject is overridden to call ClickCancel and the two
    // would call each other without end.
    if (isVisible()) done(QDialog::Rejected);
}

// Esc and the close box are Cancel.
void frmSelectCalvane::reject() { ClickCancel(); }

}  // namespace calvane
