/*
 * Builds the multi-point calibration window and turns the operator's clicks into fields of the
 * shared Calibration record. The constructor connects the signals, then runs Form_Load and
 * Form_Activate. The handlers only set CalDevice, the unit code or a request flag and then call
 * sys::doEvents; the calibration work itself is not done in them. The unit list and the backup
 * button start disabled and are opened through SetUnitChoiceOpen and SetBackupEnabled, while
 * storing goes through AcceptAndStoreMultiPoint.
 */
#include "trelwin/calibration/MultiPointCalibration.h"

#include "platform/runtime/numtext.h"
#include "platform/system/events.h"
#include "trelwin/calibration/cal_fit.h"
#include "trelwin/calibration/range_store.h"
#include "trelwin/console/caption_wrap.h"
#include "trelwin/console/list_rows.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace trelwin {

namespace {

// The list entries of the units of measure; the labels use the unit table's
// texts (which differ for code 4).
const char* const kUnitEntries[13] = {"User", "psi",  "inH2O", "Pa",  "kG/m2", "G/cm2", "ATM",
                                      "mmHg", "mmH2O", "bar",  "kPa", "mBar",  "PSF"};

}  // namespace

MultiPointCalibration::MultiPointCalibration(QWidget* parent)
    : CalibrationWindow("MultiPointCalibration", "Multi-Point Calibration", parent) {
    // The unit list stands right of the ten pressure boxes, clear of them.
    setFixedSize(1030, 640);
    auto* label4 = new QLabel(QString::fromLatin1("Unit of Measure"), this);
    label4->setObjectName("Label4");
    label4->setGeometry(896, 10, 130, 20);
    UnitOfMeasure_ = new QListWidget(this);
    UnitOfMeasure_->setObjectName("UnitOfMeasure");
    UnitOfMeasure_->setGeometry(896, 32, 124, 110);
    auto* label3 = new QLabel(QString::fromLatin1("Device with scanners to be calibrated"), this);
    label3->setObjectName("Label3");
    label3->setGeometry(10, 10, 270, 20);
    Device_select_ = new QListWidget(this);
    Device_select_->setObjectName("Device_select");
    Device_select_->setGeometry(10, 32, 130, 70);
    Reset_selected_device_ = new QPushButton(QString::fromLatin1("RESET Selected Device"), this);
    Reset_selected_device_->setObjectName("Reset_selected_device");
    Reset_selected_device_->setGeometry(150, 32, 140, 34);
    auto* frame = new QGroupBox(QString::fromLatin1("Scanners to be Calibrated"), this);
    frame->setObjectName("Frame1");
    frame->setGeometry(10, 104, 280, 44);
    // The object names and Check1_ count from 0 while the captions count from 1, so Check1_0 shows
    // "1". The last box starts at 8 + 34 * 7 = 246 and ends at 278, just inside the frame's width
    // of 280.
    for (int i = 0; i < 8; ++i) {
        auto* box = new QCheckBox(QString::number(i + 1), frame);
        box->setObjectName(QString("Check1_%1").arg(i));
        box->setGeometry(8 + 34 * i, 18, 32, 20);
        Check1_[static_cast<std::size_t>(i)] = box;
    }
    Backup_selected_scanners_ = new QPushButton(QString::fromLatin1("Back Up the Selected Scanners"), this);
    Backup_selected_scanners_->setObjectName("Backup_selected_scanners");
    Backup_selected_scanners_->setGeometry(150, 68, 140, 34);
    // The two captions break over two lines, as the buttons' height allows.
    WrapCaption(Reset_selected_device_);
    WrapCaption(Backup_selected_scanners_);
    ShowWholeRows(UnitOfMeasure_, 110);
    ShowWholeRows(Device_select_, 70);
    SetRangeCaptions(QString::fromLatin1("Logical  |     Range  V    "),
                     QString::fromLatin1("Full Scale Pressure - in PSI"));
    // These captions stand until a unit is picked; UnitOfMeasure_Click then rewrites both this
    // label and the full scale label with the unit's text.
    Label1_->setText(QString::fromLatin1("Up to 10 Desired Calibration Pressures"));
    QFont bold = Label1_->font();
    bold.setBold(true);
    Label1_->setFont(bold);

    connect(Device_select_, &QListWidget::currentRowChanged, this, [this](int row) { Device_select_Click(row); });
    connect(Reset_selected_device_, &QPushButton::clicked, this, [this] { Reset_selected_device_Click(); });
    // itemClicked, unlike currentRowChanged, also fires when the entry already selected is clicked
    // again, so the same unit can be confirmed a second time.
    connect(UnitOfMeasure_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { UnitOfMeasure_Click(UnitOfMeasure_->row(item)); });
    connect(Backup_selected_scanners_, &QPushButton::clicked, this, [this] { Backup_selected_scanners_Click(); });
    // Form_Load comes after the connections, so its row selection already reaches
    // Device_select_Click.
    Form_Load();
    Form_Activate();
}

MultiPointCalibration::~MultiPointCalibration() { SetLogging("OFF"); }

void MultiPointCalibration::Form_Load() {
    SetLogging("ON");
    Device_select_->clear();
    Device_select_->addItem(QString::fromLatin1("None Selected"));
    // "None Selected" takes row 0, so a row number is also the device number: row 3 is "Dev 3".
    for (int i = 1; i <= SystemSetup.DeviceCount; ++i)
        Device_select_->addItem(QString::fromLatin1("Dev " + rt::NumText(i)));
    Device_select_->setEnabled(true);
    sys::doEvents();
    sys::doEvents();
    Device_select_->setCurrentRow(0);
    // Called directly as well, because currentRowChanged stays silent when row 0 is already the
    // current one.
    Device_select_Click(0);
    // Zero means that no device has been picked yet; Reset_selected_device_Click puts the row
    // number here.
    Calibration.CalDevice = 0;
    Calibration.UnitOfMeasureChosen = false;
    Calibration.BackupRequested = false;
    Reset_selected_device_->setEnabled(false);
    Backup_selected_scanners_->setEnabled(false);
    for (QCheckBox* box : Check1_) box->setEnabled(false);
    SetText2("");
    for (int i = 0; i < 3; ++i) sys::doEvents();
    SetStoreEnabled(true);
    sys::doEvents();
    sys::doEvents();
}

// Runs at construction, on every show and on every activation, so the entries are added only while
// the list is empty; otherwise they would pile up.
void MultiPointCalibration::Form_Activate() {
    if (UnitOfMeasure_->count() == 0)
        for (const char* entry : kUnitEntries) UnitOfMeasure_->addItem(QString::fromLatin1(entry));
    // An activation while the run waits for the unit would leave no way on.
    if (!unitChoiceOpen_) UnitOfMeasure_->setEnabled(false);
}

// The flag is kept besides the enabled state because Form_Activate would otherwise disable the
// list again as soon as the operator switched windows and came back.
void MultiPointCalibration::SetUnitChoiceOpen(bool open) {
    unitChoiceOpen_ = open;
    UnitOfMeasure_->setEnabled(open);
}

void MultiPointCalibration::changeEvent(QEvent* e) {
    // ActivationChange arrives both on gaining and on losing the focus; isActiveWindow keeps only
    // the gain.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) Form_Activate();
    CalibrationWindow::changeEvent(e);
}

void MultiPointCalibration::showEvent(QShowEvent* e) {
    Form_Activate();
    CalibrationWindow::showEvent(e);
}

void MultiPointCalibration::Device_select_Click(int index) {
    Reset_selected_device_->setEnabled(index > 0);
    sys::doEvents();
}

void MultiPointCalibration::Reset_selected_device_Click() {
    // The list is locked before the row is read, and Form_Load is the place that unlocks it, so
    // the chosen device stays fixed for the rest of this window's life.
    Device_select_->setEnabled(false);
    Calibration.CalDevice = static_cast<int16_t>(SelectedDeviceRow());
    sys::doEvents();
    Reset_selected_device_->setEnabled(false);
}

void MultiPointCalibration::UnitOfMeasure_Click(int index) {
    // Row 0, "User", is no valid choice here, and rows 1 to 12 serve both as the unit code and as
    // the index into UnitFactorTable: clicking "inH2O" in row 2 stores code 2. Flag and code are
    // both set before sys::doEvents, so code that waits for the flag finds the code already there.
    if (index <= 0 || index > 12) return;
    Calibration.UnitOfMeasureChosen = true;
    Calibration.CalUnitCode = static_cast<int16_t>(index);
    const std::string t = UnitFactorTable[static_cast<std::size_t>(index)].label;
    FSPX_->setText(QString::fromLatin1("Full Scale Pressure, in " + t));
    Label1_->setText(QString::fromLatin1("Up to 10 Desired Calibration Pressures - in units " + t));
    sys::doEvents();
}

void MultiPointCalibration::Backup_selected_scanners_Click() {
    Calibration.BackupRequested = true;
    sys::doEvents();
}

void MultiPointCalibration::AcceptAndStore_Click() {
    // The row is handed over as a function, so it is read when the store routine asks for it and
    // not at the moment of the click.
    AcceptAndStoreMultiPoint(*this, [this] { return SelectedDeviceRow(); });
}

// Qt reports -1 when no row is current; that counts as "None Selected".
int MultiPointCalibration::SelectedDeviceRow() const { return std::max(0, Device_select_->currentRow()); }

void MultiPointCalibration::SetBackupEnabled(bool on) { Backup_selected_scanners_->setEnabled(on); }
bool MultiPointCalibration::BackupEnabled() const { return Backup_selected_scanners_->isEnabled(); }
std::string MultiPointCalibration::FullScaleLabel() const { return FSPX_->text().toLatin1().toStdString(); }
std::string MultiPointCalibration::PressuresLabel() const { return Label1_->text().toLatin1().toStdString(); }

}  // namespace trelwin
