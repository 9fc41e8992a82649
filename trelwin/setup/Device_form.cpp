/*
 * Shows and edits the set-up of eight devices and, for the device selected, of its eight scanners.
 * Form_Load fills the boxes from SystemSetup and then acts as if the first device's type had been
 * clicked. Dev_Type_Click is the centre: it stores the type, CRS and LRN, moves the highlight and
 * rebuilds the scanner panel. The change handlers write to SystemSetup while the operator types;
 * the Loading and PanelReady flags hold them back while the program itself fills boxes. Scanner
 * data sits in flat tables from index 1, at 8 x device + scanner + 1 with both counted from 0. The
 * exit checks the number boxes, writes the set-up file, runs the closing set-up and closes.
 */
#include "trelwin/setup/Device_form.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/list_rows.h"

#include "platform/runtime/val.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/setup/setup_files.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace trelwin {

namespace {

const char* const kNa = " N/A ";
// The position in this list is the type code kept in the kDevType column, with 0 for an unused
// row. Reordering or inserting entries would change the meaning of codes already stored.
const char* const kTypeItems[] = {"Not Used", "Ostrel",   "5206-SP", "Pelliom-SP", "5206-LS", "5206-RP",
                                  "5238-FIU", "Pelliom-FIU", "524x-PCU", "6x27", "6x57", "604x-PCU"};
// Must equal the number of entries above: Form_Load takes a code from this count upward as one the
// list cannot show.
constexpr int kTypeItemCount = 12;

// The whole number at the start of a box's text, kept inside 16 bits so a
// long number typed into a box cannot end the program.
int16_t Whole16(const QString& text) {
    // Rounds in the default mode, where halves go to the even number: 2.5 gives 2 and 3.5 gives 4.
    const double v = std::nearbyint(rt::Val(text.toStdString()));
    // Only NaN differs from itself. It would slip through both limit checks below, and casting it
    // to an integer is undefined.
    if (!(v == v)) return 0;
    if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (v < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(v);
}

// Whether a box's text is a whole number (a CRS, an LRN) that reads without
// losing digits and fits the 16-bit column it goes into (the dialog's own
// limits for an address or a scanner's range stand inside that); the
// operator is told which box when not, and the box is selected for typing again.
bool Readable(QLineEdit* box, const std::string& name) {
    if (BoxWholeNumber(box->text().toStdString(), name, kInt16Numbers)) return true;
    box->setFocus();
    box->selectAll();
    return false;
}
// The quiet counterpart of Readable for the change handlers, which run at every keystroke:
// half-typed text is merely not stored, and the focus stays where it is.
bool Typed(const QLineEdit* box) { return TypedWholeNumber(box->text().toStdString(), kInt16Numbers).has_value(); }
// A box shows " N/A " where its device (or scanner) takes no such number: that is no entry.
bool NotApplicable(const QLineEdit* box) { return box->text().trimmed() == QString(kNa).trimmed(); }
bool Entered(QLineEdit* box, const std::string& name) { return NotApplicable(box) || Readable(box, name); }
// Devices count from 0 in the code and from 1 on the screen, so i = 0 with "CRS" gives "Device 1
// CRS".
std::string DeviceBox(int i, const char* what) { return "Device " + std::to_string(i + 1) + " " + what; }

QString Signed(int n) { return QString::fromStdString(setup::SignedText(n)); }

// Lists the scanner table's entries for the first two devices, 1 to 8 and 9 to 16, parted by "
// //", for the text lines at the bottom.
std::string ScannerCounts() {
    std::string text;
    for (int s = 1; s <= 8; ++s) text += setup::SignedText(ScanMirror.ScannerTable[static_cast<std::size_t>(s)]);
    text += " //";
    for (int s = 9; s <= 16; ++s) text += setup::SignedText(ScanMirror.ScannerTable[static_cast<std::size_t>(s)]);
    return text;
}

void Append(QLineEdit* box, const std::string& text) { box->setText(box->text() + QString::fromStdString(text)); }

}  // namespace

Device_form::Device_form(QWidget* parent) : QDialog(parent) {
    setObjectName("Device_form");
    setWindowTitle(
        "Device Setup Form -- Click on ANY BOX in the Device Type Column  to enable editing for that Device");
    // With CustomizeWindowHint only the hints named here apply, so the title bar comes without a
    // close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    grid->addWidget(new QLabel("Device Type"), 0, 1);
    grid->addWidget(new QLabel("Device CRS"), 0, 2);
    grid->addWidget(new QLabel("Device IP Address "), 0, 3);
    grid->addWidget(new QLabel("Device LRN"), 0, 4);
    grid->addWidget(new QLabel("Scanner List for This Device"), 0, 6);
    grid->addWidget(new QLabel("Scanner LRN"), 0, 7);
    for (int i = 0; i < 8; ++i) {
        const auto u = static_cast<std::size_t>(i);
        Label2[u] = new QLabel(QString::number(i + 1));
        Label2[u]->setAutoFillBackground(true);
        Dev_Type[u] = new QListWidget;
        Dev_CRS[u] = new QLineEdit;
        Dev_IP_Address[u] = new QLineEdit;
        DEV_LRN[u] = new QLineEdit;
        grid->addWidget(Label2[u], i + 1, 0);
        grid->addWidget(Dev_Type[u], i + 1, 1);
        grid->addWidget(Dev_CRS[u], i + 1, 2);
        grid->addWidget(Dev_IP_Address[u], i + 1, 3);
        grid->addWidget(DEV_LRN[u], i + 1, 4);
        // Fires for the mouse, the keyboard and setCurrentRow alike. The row passed in is ignored
        // because Dev_Type_Click reads it from the list.
        connect(Dev_Type[u], &QListWidget::currentRowChanged, this, [this, i](int) { Dev_Type_Click(i); });
        // A click on the item already selected changes no row but is a click all the same.
        Dev_Type[u]->viewport()->installEventFilter(this);
        // Runs after the press has moved the selection. With row 1 selected, a click on row 5
        // finds pressRow_ 1 and current row 5 and does nothing more, since the row change was
        // already handled; a second click on row 5 finds 5 and 5 and counts as a click.
        connect(Dev_Type[u], &QListWidget::itemClicked, this, [this, i, u](QListWidgetItem*) {
            if (Dev_Type[u]->currentRow() == pressRow_[u]) Dev_Type_Click(i);
        });
        connect(Dev_CRS[u], &QLineEdit::textChanged, this, [this, i] { Dev_CRS_Change(i); });
        connect(Dev_IP_Address[u], &QLineEdit::textChanged, this, [this, i] { Dev_IP_Address_Change(i); });

        // Label2 holds 16 labels: 0 to 7 number the device rows and 8 to 15 the scanner rows.
        Label2[u + 8] = new QLabel(QString::number(i + 1));
        Scanner_Use[u] = new QGroupBox("Scanner Use");
        auto* row = new QHBoxLayout(Scanner_Use[u]);
        Not_used[u] = new QRadioButton("Not Used");
        Normal[u] = new QRadioButton("Normal");
        Sensitive[u] = new QRadioButton("Sensitive");
        useGroup_[u] = new QButtonGroup(this);
        const std::array<QRadioButton*, 3> options = {Not_used[u], Normal[u], Sensitive[u]};
        for (int k = 0; k < 3; ++k) {
            row->addWidget(options[static_cast<std::size_t>(k)]);
            useGroup_[u]->addButton(options[static_cast<std::size_t>(k)]);
            // Choosing one option also toggles the former one off, so only the "on" signal counts.
            // The stored use codes are 1 Not Used, 2 Normal and 3 Sensitive, hence k + 1.
            connect(options[static_cast<std::size_t>(k)], &QRadioButton::toggled, this, [this, i, k](bool on) {
                if (on) Use_Click(i, static_cast<int16_t>(k + 1));
            });
        }
        QVS_LRN[u] = new QLineEdit("1");
        connect(QVS_LRN[u], &QLineEdit::textChanged, this, [this, i] { QVS_LRN_Change(i); });
        grid->addWidget(Label2[u + 8], i + 1, 5);
        grid->addWidget(Scanner_Use[u], i + 1, 6);
        grid->addWidget(QVS_LRN[u], i + 1, 7);
    }
    // A QLabel has no click signal, so the presses are picked up in eventFilter.
    for (QLabel* label : Label2) label->installEventFilter(this);
    Exit_With_save = new QPushButton("EXIT - WITH SAVE");
    connect(Exit_With_save, &QPushButton::clicked, this, [this] { Exit_With_save_Click(); });
    Text1 = new QLineEdit;
    Text2 = new QLineEdit;
    top->addWidget(Exit_With_save);
    top->addWidget(Text1);
    top->addWidget(Text2);
    // Comes after all widgets exist and are connected, as it writes to nearly all of them, and
    // before the sizing below, which needs the list entries it adds.
    Form_Load();
    // Each type list shows whole entries and is as wide as its widest type.
    for (QListWidget* types : Dev_Type) {
        ShowWholeRows(types, 40);
        types->setMinimumWidth(WidestEntryWidth(types));
    }
}

void Device_form::Form_Load() {
    // The handlers are already connected. Without this flag the " N/A " fills below would be
    // stored as IP addresses, and each row selected would be handled as an operator's click.
    Loading = true;
    Text1->setText(QString::fromStdString("Form Load" + ScannerCounts()));
    PanelReady = false;
    for (std::size_t i = 0; i < 8; ++i) {
        Dev_Type[i]->setEnabled(false);
        Dev_CRS[i]->setEnabled(false);
        Dev_IP_Address[i]->setEnabled(false);
        DEV_LRN[i]->setEnabled(false);
        Scanner_Use[i]->setEnabled(false);
        Not_used[i]->setEnabled(false);
        Normal[i]->setEnabled(false);
        Sensitive[i]->setEnabled(false);
        QVS_LRN[i]->setEnabled(false);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        Dev_Type[i]->clear();
        for (const char* item : kTypeItems) Dev_Type[i]->addItem(item);
        Dev_CRS[i]->setText(kNa);
        Dev_IP_Address[i]->setText(kNa);
        DEV_LRN[i]->setText(kNa);
    }
    Text2->clear();
    // Rows of DeviceTable and DeviceIPAddress count from 1, the widget arrays from 0.
    for (int r = 1; r <= 8; ++r) {
        const auto i = static_cast<std::size_t>(r - 1);
        const auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(r)];
        const int type = row[kDevType];
        if (type < 1) {
            Dev_Type[i]->setCurrentRow(0);
        } else {
            Append(Text2, " +" + setup::SignedText(type));
            // Types the list has no item for keep their code: nothing is selected.
            Dev_Type[i]->setCurrentRow(type < kTypeItemCount ? type : -1);
            Dev_CRS[i]->setText(Signed(row[kDevCrs]));
            Dev_IP_Address[i]->setText(QString::fromStdString(SystemSetup.DeviceIPAddress[static_cast<std::size_t>(r)]));
            // Of the types in use, only these two show an LRN; the others get the placeholder,
            // which the entry checks accept.
            DEV_LRN[i]->setText(type == kDevice524XPcu || type == kDevice604XPcu ? Signed(row[kDevLrn]) : QString(kNa));
            Dev_CRS[i]->setEnabled(true);
            Dev_IP_Address[i]->setEnabled(true);
            DEV_LRN[i]->setEnabled(true);
        }
        Dev_Type[i]->setEnabled(true);
    }
    Loading = false;
    // Needs Loading off, or it would return early. It leaves the first device selected and narrows
    // the boxes enabled above to that device's row.
    Dev_Type_Click(0);
}

// Sees a press before the watched widget does, so currentRow() is still the row from before the
// click, which the itemClicked handler compares with. The event is then passed on, and the list
// reacts as usual.
bool Device_form::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        for (std::size_t i = 0; i < 8; ++i)
            if (watched == Dev_Type[i]->viewport()) pressRow_[i] = Dev_Type[i]->currentRow();
        for (std::size_t k = 0; k < Label2.size(); ++k)
            if (watched == Label2[k]) Label2_Click(static_cast<int>(k));
    }
    return QDialog::eventFilter(watched, event);
}

void Device_form::ClearOptions(int j) {
    auto* group = useGroup_[static_cast<std::size_t>(j)];
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for the clearing and restored afterwards.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) {
        const QSignalBlocker quiet(b);  // clearing is no click
        b->setChecked(false);
    }
    group->setExclusive(true);
}

// Greys out and blanks one scanner row on the screen only. The stored use and LRN stay: the
// clearing sends no signal, and QVS_LRN_Change skips " N/A " because it is not a whole number.
void Device_form::EmptyPanelRow(int j) {
    const auto u = static_cast<std::size_t>(j);
    ClearOptions(j);
    Scanner_Use[u]->setEnabled(false);
    Not_used[u]->setEnabled(false);
    Normal[u]->setEnabled(false);
    Sensitive[u]->setEnabled(false);
    QVS_LRN[u]->setEnabled(false);
    QVS_LRN[u]->setText(kNa);
}

void Device_form::Dev_Type_Click(int i) {
    // Set before anything else because Use_Click and QVS_LRN_Change work out their table index
    // from it.
    SelectedDevice = static_cast<int16_t>(i);
    if (Loading) return;
    Append(Text1, setup::SignedText(i));
    const auto ui = static_cast<std::size_t>(i);
    for (std::size_t k = 0; k < 8; ++k) {
        const bool selected = k == ui;
        QPalette pal = Label2[k]->palette();
        pal.setColor(QPalette::Window, palette().color(selected ? QPalette::Highlight : QPalette::Button));
        Label2[k]->setPalette(pal);
        Dev_CRS[k]->setEnabled(selected);
        Dev_IP_Address[k]->setEnabled(selected);
        DEV_LRN[k]->setEnabled(selected);
    }
    auto& row = SystemSetup.DeviceTable[ui + 1];
    const int p = Dev_Type[ui]->currentRow();
    if (p < 0) return;  // a type the list cannot show: the row keeps its code
    if (p == 0) {
        // Type 0 is what marks the row as unused; its CRS and LRN columns keep their numbers.
        row[kDevType] = 0;
        SystemSetup.DeviceIPAddress[ui + 1].clear();
        Dev_CRS[ui]->setEnabled(false);
        Dev_IP_Address[ui]->setEnabled(false);
        DEV_LRN[ui]->setEnabled(false);
        Dev_CRS[ui]->setText(kNa);
        Dev_IP_Address[ui]->setText(kNa);
        DEV_LRN[ui]->setText(kNa);
        for (int j = 0; j < 8; ++j) EmptyPanelRow(j);
    } else {
        // Both boxes are checked before the row is written, so a refused entry leaves this call
        // without storing the new type. The CRS comes first, and a bad one ends the check before
        // the LRN is looked at.
        if (!Entered(Dev_CRS[ui], DeviceBox(i, "CRS")) || !Entered(DEV_LRN[ui], DeviceBox(i, "LRN"))) return;
        row[kDevType] = static_cast<int16_t>(p);
        // Brings the CRS into 100 to 999: 45 becomes 100, 1200 becomes 999 and -250 becomes 250.
        int crs = std::abs(static_cast<int>(Whole16(Dev_CRS[ui]->text())));
        if (crs < 100) crs = 100;
        if (crs > 999) crs = 999;
        row[kDevCrs] = static_cast<int16_t>(crs);
        // Shows the adjusted number. If this changes the text, Dev_CRS_Change runs and stores the
        // same value again.
        Dev_CRS[ui]->setText(Signed(crs));
        // The absolute value is taken as an int because that of -32768 does not fit 16 bits; the
        // cap then makes it 32767.
        row[kDevLrn] = static_cast<int16_t>(std::min(32767, std::abs(static_cast<int>(Whole16(DEV_LRN[ui]->text())))));
    }
    // Held off while the panel is filled, so the LRN texts set below are not taken for typing.
    PanelReady = false;
    // Only Ostrel, 5238-FIU and Pelliom-FIU get a scanner panel. For the other types PanelReady
    // stays false and QVS_LRN_Change stores nothing.
    if (p != 1 && p != 6 && p != 7) return;
    Text2->setText(QString::fromStdString("K " + ScannerCounts()));
    for (int j = 0; j < 8; ++j) {
        const auto uj = static_cast<std::size_t>(j);
        // For the second device (i = 1) and its third scanner (j = 2) this gives 11; the last one,
        // i = 7 and j = 7, gives 64.
        const auto s = static_cast<std::size_t>(8 * i + j + 1);
        // An entry below 1 means no scanner at this place, so its row is blanked and its stored
        // settings are left alone.
        if (ScanMirror.ScannerTable[s] < 1) {
            EmptyPanelRow(j);
            continue;
        }
        // A use outside 1 to 3 becomes 2, Normal. This has to come before the lookup below, which
        // uses the code minus 1 as an array index.
        if (SystemSetup.ScannerUse[s] < 1 || SystemSetup.ScannerUse[s] > 3) SystemSetup.ScannerUse[s] = 2;
        SelectedScanner = static_cast<int16_t>(j + 1);
        const std::array<QRadioButton*, 3> options = {Not_used[uj], Normal[uj], Sensitive[uj]};
        QRadioButton* option = options[static_cast<std::size_t>(SystemSetup.ScannerUse[s] - 1)];
        // Setting the option is its click, also when it was set already.
        if (option->isChecked()) Use_Click(j, SystemSetup.ScannerUse[s]);
        else option->setChecked(true);
        Scanner_Use[uj]->setEnabled(true);
        for (QRadioButton* o : options) o->setEnabled(true);
        if (SystemSetup.ScannerLrn[s] < 1 || SystemSetup.ScannerLrn[s] > 12) SystemSetup.ScannerLrn[s] = 1;
        QVS_LRN[uj]->setText(Signed(SystemSetup.ScannerLrn[s]));
        QVS_LRN[uj]->setEnabled(true);
    }
    PanelReady = true;
}

// Stores the number as it stands after each keystroke. The 100 to 999 range is applied in
// Dev_Type_Click, since a CRS being typed passes through shorter numbers: 2, 25, 250.
void Device_form::Dev_CRS_Change(int i) {
    if (Loading || !Typed(Dev_CRS[static_cast<std::size_t>(i)])) return;
    SystemSetup.DeviceTable[static_cast<std::size_t>(i + 1)][kDevCrs] = Whole16(Dev_CRS[static_cast<std::size_t>(i)]->text());
}

void Device_form::Dev_IP_Address_Change(int i) {
    if (Loading) return;
    SystemSetup.DeviceIPAddress[static_cast<std::size_t>(i + 1)] = Dev_IP_Address[static_cast<std::size_t>(i)]->text().toStdString();
}

void Device_form::QVS_LRN_Change(int j) {
    if (!PanelReady || !Typed(QVS_LRN[static_cast<std::size_t>(j)])) return;
    SelectedScanner = static_cast<int16_t>(j + 1);
    int16_t lrn = Whole16(QVS_LRN[static_cast<std::size_t>(j)]->text());
    // Scanner LRNs run from 1 to 12; another number, such as 13, is stored as 1.
    if (lrn < 1 || lrn > 12) lrn = 1;
    SystemSetup.ScannerLrn[static_cast<std::size_t>(8 * SelectedDevice + j + 1)] = lrn;
}

// Stores the use code of scanner j of the selected device. With SelectedDevice 2 and j = 4 the
// index is 8 x 2 + 4 + 1 = 21. Runs from an option's signal and directly from Dev_Type_Click,
// which must have set SelectedDevice first.
void Device_form::Use_Click(int j, int16_t use) {
    SelectedScanner = static_cast<int16_t>(j + 1);
    const int s = 8 * SelectedDevice + j + 1;
    SystemSetup.ScannerUse[static_cast<std::size_t>(s)] = use;
    Text1->setText(QString::fromStdString("device, qvs, index = " + setup::SignedText(SelectedDevice) + "  " +
                                          setup::SignedText(SelectedScanner) + "  " + setup::SignedText(s)));
}

void Device_form::Label2_Click(int k) {
    Text1->setText(QString::fromStdString("Label 2, index " + setup::SignedText(k) + " clicked "));
}

void Device_form::Exit_With_save_Click() {
    // Checks all the number boxes before the file is written. The first unreadable one is reported
    // and selected, and the dialog stays open.
    for (int i = 0; i < 8; ++i) {
        const auto u = static_cast<std::size_t>(i);
        for (const auto& [box, name] : {std::pair{Dev_CRS[u], DeviceBox(i, "CRS")}, std::pair{DEV_LRN[u], DeviceBox(i, "LRN")},
                                        std::pair{QVS_LRN[u], "Scanner " + std::to_string(i + 1) + " LRN"}})
            if (!Entered(box, name)) return;
    }
    // The CRS of every device in use is stored as its box shows it now.
    for (int i = 0; i < 8; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (SystemSetup.DeviceTable[u + 1][kDevType] > 0 && !NotApplicable(Dev_CRS[u]))
            SystemSetup.DeviceTable[u + 1][kDevCrs] = Whole16(Dev_CRS[u]->text());
    }
    std::array<std::string, setup::kDialogDeviceRows> fields;
    // The LRNs are handed over as box texts, placeholder included, not as the numbers in
    // DeviceTable. The boxes are indexed by the size of this array, so kDialogDeviceRows must not
    // exceed the eight boxes created.
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = DEV_LRN[i]->text().toStdString();
    // The result is kept in saved_ and does not decide the exit: the closing set-up and close()
    // follow either way.
    saved_ = setup::WriteSetupFile(fields);
    // A unit that has gone silent holds the window only for a short while.
    ClosingSetUp("Default scan set-up after EXIT", false);
    close();
}

}  // namespace trelwin
