/*
 * Builds the window the live displays share and the speed displays' counters on top of it.
 * GetScanPorts asks each unit for its scan list with OP5 and keeps the codes in PortIds, with
 * lengths and tallies in the shared Displays tables; FillDeviceList ties list positions to device
 * rows. Both must have run before ChooseUnit, which passes the chosen row to GetScanLabels; that
 * finds each scanner's stretch of the list, and optScanner_Click puts it in the grid. Several
 * steps yield to the event loop, so other handlers can run in the middle of them.
 */
#include "trelwin/displays/scan_grid.h"

#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "platform/system/events.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/log_context.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/line_end.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include "platform/ui/latin1.h"
#include "platform/runtime/format.h"

namespace trelwin {

using rt::NumText;

namespace {

// The most packets read while waiting for one OP5 reply: a unit that keeps
// sending something else does not hold the window for ever.
constexpr int kMaxPacketsPerQuery = 2000;

using ui::Q;

// A count or code from a unit: finite and whole, else -1.
int WholeOrInvalid(float v) {
    // The 1e6 bound keeps the cast within int. Negative whole numbers pass unchanged, so callers
    // still check the range.
    if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 1e6f) return -1;
    return static_cast<int>(v);
}

}  // namespace

// Gives the rows in table order. Row 0 is never looked at, and the clamp keeps a wrong DeviceCount
// from reading past the table.
std::vector<int16_t> DeviceRowsOfType(std::initializer_list<int16_t> types) {
    std::vector<int16_t> rows;
    const int count = std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices);
    for (int d = 1; d <= count; ++d) {
        const int16_t t = SystemSetup.DeviceTable[static_cast<std::size_t>(d)][kDevType];
        if (std::find(types.begin(), types.end(), t) != types.end()) rows.push_back(static_cast<int16_t>(d));
    }
    return rows;
}

// Not the same set as the device list's: the two Fiu types are listed and queried for scan lists
// but are left out here, while two Sp types are here only.
std::vector<int16_t> StreamingRows() {
    return DeviceRowsOfType({kDeviceOstrel, kDevice5206Sp, kDevicePelliomSp, kDeviceGwn});
}

// Exactly ten characters: shorter text is padded with blanks on the right, longer text loses its
// end.
std::string F10(double v, const char* mask) {
    std::string t = rt::Format(v, mask);
    t.resize(10, ' ');
    return t;
}

// The row is not checked; it must be a valid index of the device table, such as one from
// DeviceRowsOfType.
int16_t RowSlot(int16_t row) { return SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot]; }

// Rounds first, then checks the range: "2.5" gives 2 (half to even), "5.4" gives 5, while "7",
// "0.5" and text without a number give 1. The test is written negated so that a NaN also ends at
// 1.
int ScanListNumberOf(const std::string& text) {
    const double v = rt::RoundHalfEven(rt::Val(text));
    if (!(v >= 1 && v <= 5)) return 1;
    return static_cast<int>(v);
}

// The object names are how findChild reaches the controls, so renaming one breaks such lookups
// without a compile error. PortIds gets one list for each row that can hold a scan list.
ScanGridWindow::ScanGridWindow(const char* deviceListName, const char* exitName, const char* exitText,
                               QWidget* parent)
    : QDialog(parent), PortIds(kScanListRows) {
    // No close command and no maximise box: the way out is the exit button.
    // No minimise box either: the display is modal and the main window is
    // hidden behind it, so nothing on the screen could bring it back.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* top = new QHBoxLayout(this);

    Side_ = new QWidget(this);
    auto* side = new QVBoxLayout(Side_);
    Label4_ = new QLabel("DEVICE", Side_);
    Label4_->setObjectName("Label4");
    side->addWidget(Label4_);
    DeviceList_ = new QListWidget(Side_);
    DeviceList_->setObjectName(deviceListName);
    side->addWidget(DeviceList_);
    Frame1_ = new QGroupBox("LOG DATA TO DISK", Side_);
    Frame1_->setObjectName("Frame1");
    auto* logs = new QHBoxLayout(Frame1_);
    // Index 0 is ON and 1 is OFF; SelectLogOption relies on this order.
    for (int i = 0; i < 2; ++i) {
        optLogDataToDisk_[static_cast<std::size_t>(i)] = new QRadioButton(i == 0 ? "ON" : "OFF", Frame1_);
        optLogDataToDisk_[static_cast<std::size_t>(i)]->setObjectName(QString("optLogDataToDisk_%1").arg(i));
        logs->addWidget(optLogDataToDisk_[static_cast<std::size_t>(i)]);
    }
    side->addWidget(Frame1_);
    Start_Stop_Toggle_ = new QPushButton("Stop", Side_);
    Start_Stop_Toggle_->setObjectName("Start_Stop_Toggle");
    side->addWidget(Start_Stop_Toggle_);
    Exit_ = new QPushButton(exitText, Side_);
    Exit_->setObjectName(exitName);
    side->addWidget(Exit_);
    top->addWidget(Side_);

    auto* right = new QVBoxLayout;
    ScnrDataLabel_ = new QLabel("Select a Scanner", this);
    ScnrDataLabel_->setObjectName("ScnrDataLabel");
    right->addWidget(ScnrDataLabel_);
    auto* buttons = new QHBoxLayout;
    // The scanner buttons are one choice of their own: left to the window,
    // they would share it with every option button of its frames.
    auto* scannerChoice = new QButtonGroup(this);
    for (int s = 0; s < 8; ++s) {
        auto* b = new QRadioButton(QString("# %1").arg(s + 1), this);
        b->setObjectName(QString("optScanner_%1").arg(s));
        scannerChoice->addButton(b, s);
        optScanner_[static_cast<std::size_t>(s)] = b;
        buttons->addWidget(b);
        // Connected to clicked, which Qt sends for a user's click but not for setChecked; code
        // that checks a button must call optScanner_Click itself.
        connect(b, &QRadioButton::clicked, this, [this, s] { optScanner_Click(s); });
    }
    right->addLayout(buttons);
    auto* grid = new QGridLayout;
    for (int i = 0; i < kGridPorts; ++i) {
        auto* id = new QLabel(this);
        id->setObjectName(QString("PortId_%1").arg(i));
        id->setAutoFillBackground(true);
        id->setStyleSheet("background-color: rgb(192, 192, 255);");
        id->setMinimumWidth(40);
        auto* data = new QLabel(this);
        data->setObjectName(QString("PortData_%1").arg(i));
        data->setMinimumWidth(90);
        PortId_[static_cast<std::size_t>(i)] = id;
        PortData_[static_cast<std::size_t>(i)] = data;
        // Fills downwards, 16 ports to a column pair: port 17 goes to row 1, with its id in column
        // 2 and its data in column 3.
        grid->addWidget(id, i % 16, 2 * (i / 16));
        grid->addWidget(data, i % 16, 2 * (i / 16) + 1);
    }
    right->addLayout(grid);
    ScanListPorts_ = new QLabel("Label2", this);
    ScanListPorts_->setObjectName("ScanListPorts");
    ScanListPorts_->setFixedSize(1, 1);
    right->addWidget(ScanListPorts_);
    top->addLayout(right);
}

// Handles pending events, so clicks and closes can take effect inside this call; callers must not
// count on window state being unchanged after it.
void ScanGridWindow::Yield(int times) {
    for (int i = 0; i < times; ++i) sys::doEvents();
}

// Acts on the first show only; later shows just reach QDialog. The zero timer puts load and
// activate off until the event loop runs again, so the show is not held up by a load that waits on
// units. With this as its context, the call is dropped if the window is destroyed first. A load
// that returns false keeps activate from running.
void ScanGridWindow::OnFirstShow(QShowEvent* e, std::function<bool()> load, std::function<void()> activate) {
    QDialog::showEvent(e);
    if (activated_) return;
    activated_ = true;
    // A window closed before it came up starts nothing.
    QTimer::singleShot(0, this, [this, load = std::move(load), activate = std::move(activate)] {
        if (loadWhenShown_) {
            loadWhenShown_ = false;
            if (load && !load()) return;
        }
        // Checked after the load, since the window may have been closed while it waited.
        if (isVisible()) activate();
    });
}

// The blanks in the caption matter to anything that compares it: the display tests wait for
// exactly " START ".
void ScanGridWindow::ShowStopped() {
    Start_Stop_Toggle_->setText(" START ");
    Stopped = true;
    Exit_->setEnabled(true);
}

void ScanGridWindow::Close() {
    // Set first because close() delivers the close event before it returns, so a handler that
    // reads the flag finds it set.
    closing_ = true;
    close();
}

// Positions outside the grid are ignored, so a caller may run past the last cell.
void ScanGridWindow::SetPortData(int j, const std::string& text) {
    if (j >= 0 && j < kGridPorts) PortData_[static_cast<std::size_t>(j)]->setText(Q(text));
}

// DeviceRows counts from 1 while the list widget counts from 0: list item 0 has its device row in
// DeviceRows[1]. A 0 there marks a position without a unit.
void ScanGridWindow::FillDeviceList() {
    DeviceRows.fill(0);
    DeviceList_->clear();
    int n = 0;
    for (int16_t d : DeviceRowsOfType({kDeviceOstrel, kDevice5238Fiu, kDevicePelliomFiu, kDeviceGwn})) {
        if (n >= 12) break;  // the list holds 12 units
        DeviceRows[static_cast<std::size_t>(++n)] = d;
        DeviceList_->addItem(Q("Dev-" + NumText(SystemSetup.DeviceTable[static_cast<std::size_t>(d)][kDevCrs])));
    }
}

// Queries the units one after the other and returns when the last has answered or been given up. A
// unit that gives no reply keeps the zeros set here if its row is within rowsCleared, else its
// former list.
void ScanGridWindow::GetScanPorts(int scanListNumber, int rowsCleared, bool keepMaster) {
    for (int d = 1; d <= rowsCleared && d < kScanListRows; ++d) {
        for (int k = 1; k <= 8; ++k) Displays.ScannerPortTally[static_cast<std::size_t>((d - 1) * 8 + k)] = 0;
        Displays.ScanListLength[static_cast<std::size_t>(d)] = 0;
        PortIds[static_cast<std::size_t>(d)].fill(0);
    }
    for (int16_t d : DeviceRowsOfType({kDeviceOstrel, kDevice5238Fiu, kDevicePelliomFiu, kDeviceGwn})) {
        if (d >= kScanListRows) continue;  // no scan list kept for rows past 25
        const auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(d)];
        const int a = row[kDevCrs];
        int16_t slot = row[kDevSlot];
        std::string cmd = "OP5 " + NumText(a) + NumText(scanListNumber) + " ;";
        SendSocketCmd(cmd, slot);
        bool answered = false;
        for (int i = 0; i < kMaxPacketsPerQuery && !answered; ++i) {
            GetSocketResponse(slot);
            DecodePacket();
            // Only type 135 counts as the OP5 reply; other packets that arrive first are read,
            // decoded and dropped.
            answered = Packets.Header[1] == 135;
            if (!answered && Replies.ResponseLength == 0) break;  // nothing came
        }
        if (!answered) {
            ConsolePrint(" No scan list from unit" + NumText(a));
            continue;
        }
        // The count and the codes come from the unit: checked against the
        // values the packet carried and the tables they index.
        int n = WholeOrInvalid(Packets.Header[5]);
        const int carried = std::min(Packets.ValueCount, kScanListEntries);
        // With 64 values carried, a count of 70 is cut to 64, while 2.5 becomes -1 and then 0;
        // either way the message shows the count as the unit sent it.
        if (n < 0 || n > carried) {
            ConsolePrint(" Bad scan list count from unit" + NumText(a) + " :" + NumText(Packets.Header[5]));
            n = std::clamp(n, 0, carried);
        }
        Displays.ScanListLength[static_cast<std::size_t>(d)] = static_cast<int16_t>(n);
        for (int k = 1; k <= n; ++k) {
            int code = WholeOrInvalid(Packets.PacketData[static_cast<std::size_t>(k)]);
            if (code < 100 || code > 999) code = 0;  // not a port of scanners 1 to 9
            // A bad code is stored as 0 rather than skipped, so that entry k here stays entry k of
            // the unit's list.
            PortIds[static_cast<std::size_t>(d)][static_cast<std::size_t>(k)] = static_cast<int16_t>(code);
            if (keepMaster && a == 111 && k < static_cast<int>(Displays.MasterScanList.size())) {
                Displays.MasterScanList[static_cast<std::size_t>(k)] = static_cast<int16_t>(code);
                Displays.MasterScanListLength = static_cast<int16_t>(k);
            }
            // Code 203 is scanner 2, so on row 3 it adds to entry 18. Codes of scanner 9 stay in
            // PortIds but have no tally.
            const int scanner = code / 100;
            if (scanner >= 1 && scanner <= 8)
                Displays.ScannerPortTally[static_cast<std::size_t>((d - 1) * 8 + scanner)] += 1;
        }
    }
}

// Reduces the selected row's list to a first entry and a count for each scanner. Codes 101, 102,
// 201 give scanner 1 first entry 1 and count 2, scanner 2 first entry 3 and count 1. First entries
// are list positions from 1, so 0 can mean "none yet". A row outside the table leaves the counts
// at zero, which disables every scanner button.
void ScanGridWindow::GetScanLabels() {
    ScannerPortCount.fill(0);
    ScannerFirstPort.fill(0);
    const int r = SelectedDeviceRow;
    if (r >= 1 && r < kScanListRows) {
        for (int k = 1; k <= Displays.ScanListLength[static_cast<std::size_t>(r)]; ++k) {
            const int code = PortIds[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)];
            const int s = code / 100 - 1;
            if (s < 0 || s > 7) continue;  // no button for it
            if (ScannerFirstPort[static_cast<std::size_t>(s)] == 0)
                ScannerFirstPort[static_cast<std::size_t>(s)] = static_cast<int16_t>(k);
            ++ScannerPortCount[static_cast<std::size_t>(s)];
            PortLabel[static_cast<std::size_t>(k)] = NumText(code);
        }
    }
    Yield();
    VisitScannerButtons();
}

void ScanGridWindow::VisitScannerButtons() {
    EnableScannerButtons();
    Yield(2);
}

// Goes from the last scanner down to the first, so the lowest-numbered scanner with ports is the
// one left checked and shown in the grid.
void ScanGridWindow::EnableScannerButtons() {
    for (int s = 7; s >= 0; --s) {
        QRadioButton* b = optScanner_[static_cast<std::size_t>(s)];
        if (ScannerPortCount[static_cast<std::size_t>(s)] > 0) {
            b->setEnabled(true);
            b->setChecked(true);
            optScanner_Click(s);
        } else {
            b->setEnabled(false);
        }
    }
}

void ScanGridWindow::optScanner_Click(int s) {
    if (s < 0 || s > 7) return;
    if (ScannerPortCount[static_cast<std::size_t>(s)] == 0) return;  // a scanner the unit lacks keeps the grid
    FirstPort = ScannerFirstPort[static_cast<std::size_t>(s)];
    // Takes the scanner's entries as one unbroken run of the list: first entry 3 and count 4 give
    // entries 3 to 6.
    LastPort = FirstPort + ScannerPortCount[static_cast<std::size_t>(s)] - 1;
    int j = 0;
    for (int p = FirstPort; p <= LastPort && j < kGridPorts; ++p, ++j)
        PortId_[static_cast<std::size_t>(j)]->setText(Q(PortLabel[static_cast<std::size_t>(p)]));
    // Blanks the cells after the run, so no ids or readings of the scanner shown before remain.
    for (; j < kGridPorts; ++j) {
        PortId_[static_cast<std::size_t>(j)]->clear();
        PortData_[static_cast<std::size_t>(j)]->clear();
    }
    Yield();
}

// Takes the widget's index from 0; -1, Qt's value for no current item, becomes position 0 and is
// refused. A refused choice clears only SelectedListPos: the device row, the address and the grid
// stay as they were.
void ScanGridWindow::ChooseUnit(int listIndex) {
    SelectedListPos = listIndex + 1;
    if (SelectedListPos < 1 || SelectedListPos > 12 || DeviceRows[static_cast<std::size_t>(SelectedListPos)] == 0) {
        SelectedListPos = 0;
        return;  // no unit listed: nothing to choose
    }
    SelectedDeviceRow = DeviceRows[static_cast<std::size_t>(SelectedListPos)];
    SelectedCrs = SystemSetup.DeviceTable[static_cast<std::size_t>(SelectedDeviceRow)][kDevCrs];
    GetScanLabels();
}

// setChecked sends no clicked signal, so this shows the choice without acting as a user's click.
void ScanGridWindow::SelectLogOption(bool on) {
    for (auto* b : optLogDataToDisk_) b->setEnabled(true);
    optLogDataToDisk_[on ? 0 : 1]->setChecked(true);
}

// Closes each existing log even when switching on, so a file already open is opened afresh.
// LogEnabled changes last, once the files are in their new state.
void ScanGridWindow::SwitchLogs(bool on) {
    for (auto* log : {TextLogs.SessionLog.get(), TextLogs.DataLog.get()}) {
        if (!log) continue;
        log->CloseFile();
        if (on) log->OpenFile(!LogNoAppend());
    }
    TextLogs.LogEnabled = on;
}

void ScanGridWindow::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    // A window manager that minimises it all the same (a key of its own)
    // would leave the operator a screen with nothing on it while the units
    // stream: the display comes back at once.
    if (e->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)) return;
    // Put off until Qt has finished the state change, then checked again, since the window may
    // have been closed or restored by then.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && (windowState() & Qt::WindowMinimized)) {
            setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            raise();
            activateWindow();
        }
    });
}

// Adds a two-column block of captions and counter boxes to the side panel; counterRows_ is the
// next free row.
SpeedWindow::SpeedWindow(const char* pktsText, QWidget* parent)
    : ScanGridWindow("Device_list", "ExitSpeedDemo", "Exit Speed Demo", parent) {
    // The cast holds because the base constructor gives Side_ a QVBoxLayout.
    auto* side = static_cast<QVBoxLayout*>(Side_->layout());
    counters_ = new QGridLayout;
    auto box = [&](QWidget* w, const char* name, const char* label, const char* heading) {
        auto* l = new QLabel(heading, Side_);
        l->setObjectName(label);
        w->setObjectName(name);
        counters_->addWidget(l, counterRows_, 0);
        counters_->addWidget(w, counterRows_++, 1);
    };
    PktsRcvd_ = new QLineEdit(pktsText, Side_);
    box(PktsRcvd_, "PktsRcvd", "Label1", "#  Pkts");
    TElapsed_ = new QLineEdit("0", Side_);
    box(TElapsed_, "TElapsed", "Label2", "ET(sec)");
    DataRate_ = new QLineEdit("0", Side_);
    box(DataRate_, "DataRate", "Label5", "Rate (Hz)");
    GrandTotalPkts_ = new QLineEdit("0", Side_);
    box(GrandTotalPkts_, "GrandTotalPkts", "Label3", "Total Pkts ");
    // Empty until the loop has a figure for them: a design-time caption in a
    // counter box reads as a reading.
    MissingPkts_ = new QPlainTextEdit(Side_);
    box(MissingPkts_, "MissingPkts", "Label6", "Lost Pkt Count   Dev-1 Pkt Cnt 5 sec");
    TotalTime_ = new QPlainTextEdit(Side_);
    box(TotalTime_, "TotalTime", "Label7", "Total Time         Dev-2 Pkt Cnt 5 sec");
    CumDataRate_ = new QPlainTextEdit(Side_);
    box(CumDataRate_, "CumDataRate", "Label8", "Data Rate 1 + 2         # multi-pkt reads");
    // The side panel has five items by now, so this inserts at index 3, just above the start/stop
    // button and the exit button.
    side->insertLayout(side->count() - 2, counters_);
}

// Spans both columns and takes the next free row, so repeated calls stack downwards.
void SpeedWindow::AddUnderCounters(QWidget* w) { counters_->addWidget(w, counterRows_++, 0, 1, 2); }

// Reads the time since intervalStart_ without restarting the period. The floor of 0.1 keeps
// ShowPeriod's division from a zero or tiny divisor.
double SpeedWindow::PeriodSeconds() const {
    double dt = MonotonicSeconds() - intervalStart_;
    if (dt < 0.1) dt = 0.1;
    return dt;
}

// The rate comes from count, not from the text shown: 500 in 5 seconds shows 100.0. seconds must
// be above zero, as PeriodSeconds makes sure.
void SpeedWindow::ShowPeriod(const QString& countText, int32_t count, double seconds, const QString& totalText) {
    PktsRcvd_->setText(countText);
    TElapsed_->setText(Q(rt::Format(seconds, "##0.0")));
    DataRate_->setText(Q(rt::Format(count / seconds, "###0.0")));
    GrandTotalPkts_->setText(totalText);
}

// Returns the seconds it showed, so a rate worked out from them agrees with the box. Only zero or
// less is replaced by 0.1; a short run such as 0.05 stays as measured.
double SpeedWindow::ShowTotalTime() {
    double el = MonotonicSeconds() - runStart_;
    if (el <= 0) el = 0.1;
    TotalTime_->setPlainText(Q(rt::Format(el, " #########.##") + kCrLf));
    return el;
}

// The first yields let waiting events finish while the display still counts as running;
// DisplayDone is set before the window closes, so whatever the close sets off already finds it
// true.
void SpeedWindow::Leave() {
    Yield(3);
    Launchers.DisplayDone = true;
    Yield();
    Close();
}

}  // namespace trelwin
