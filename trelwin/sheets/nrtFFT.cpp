/*
 * Takes sets of samples of one port from a scanner unit and has Excel's Fourier tool transform
 * each set, showing the result as a chart. GoRTFFT opens the window; Form_Load fills it from
 * Defaults and starts the first run itself. A run is StartFFT_Click: SetupFFTScan defines scan set
 * 4 on the unit, then HPQ_FFT repeats acquisition, sheet and transform until run_ drops. Window
 * events are handled while a run waits, so button and close handlers can be called in the middle
 * of one; they end it through run_ and unloadPending_, and idle_ tells them whether one is active.
 */
#include "trelwin/sheets/nrtFFT.h"

#include <QShowEvent>

#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/wait.h"
#include "trelwin/sheets/sheet_support.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <cstdlib>
#include "platform/ui/latin1.h"
#include "trelwin/link/reply_codes.h"

namespace trelwin {

using namespace sheet_support;
using rt::NumText;
using rt::PlainText;

namespace {

// In the order of the option buttons, whose index picks the length. Each is a power of two, as
// Excel's Fourier tool requires, and 4096 is the most that tool takes.
constexpr int kLengths[4] = {512, 1024, 2048, 4096};
// D takes the samples, H1 the cycle count and AK1 half the sample count. The transform goes to AL,
// which HPQ_FFT addresses by letter.
constexpr int kColD = 4, kColH = 8, kColAK = 37;
constexpr uint8_t kCodeScanList = 135;
constexpr int kExitPasses = 10000;
constexpr uint32_t kBusyPauseMs = 250;
// Packets one acquisition may take before the unit counts as lost: well
// above the longest set (4300 data packets and its other frames).
constexpr int kMaxFftCyclePackets = 20000;

int LengthOf(int index) { return index >= 0 && index <= 3 ? kLengths[index] : 4096; }

// More frames are asked for than the transform uses: 540 for 512 samples leaves 28 to spare, 4300
// for 4096 leaves 204. A new length needs its own case here, or it gets 4300.
int Sd2CountOf(int length) {
    switch (length) {
    case 512: return 540;
    case 1024: return 1090;
    case 2048: return 2150;
    default: return 4300;
    }
}

using ui::S;

// A 16-bit whole number of a text's leading value; nullopt when it does not fit.
std::optional<int16_t> WholeOf(const std::string& text) {
    const double v = rt::Val(text);
    if (!std::isfinite(v) || v < -32768.5 || v > 32767.5) return std::nullopt;
    return rt::CInt(v);
}

}  // namespace

nrtFFT::nrtFFT(QWidget* parent) : QWidget(parent) {
    excel_.KeepBeside(this);
    setObjectName("nrtFFT");
    setWindowTitle("Near Real Time FFT");
    ApplySheetWindowFrame(*this);
    auto* grid = new QGridLayout(this);
    auto button = [&](QPushButton*& b, const char* name, const char* caption, int col) {
        b = new QPushButton(caption, this);
        b->setObjectName(name);
        grid->addWidget(b, 0, col);
    };
    button(StartFFT_, "StartFFT", "START", 0);
    button(StopFFT_, "StopFFT", "STOP", 1);
    button(ExitFFT_, "ExitFFT", "EXIT", 2);
    DeviceSelect_ = new QListWidget(this);
    DeviceSelect_->setObjectName("DeviceSelect");
    grid->addWidget(DeviceSelect_, 1, 0, 2, 1);
    Frame1_ = new QGroupBox("FFT Sample Size ", this);
    Frame1_->setObjectName("Frame1");
    auto* f = new QHBoxLayout(Frame1_);
    for (int i = 0; i < 4; ++i) {
        auto* b = new QRadioButton(QString::number(kLengths[i]), Frame1_);
        b->setObjectName(QString("Option1_%1").arg(i));
        f->addWidget(b);
        Option1_[static_cast<std::size_t>(i)] = b;
        // The signal comes from the button going off as well as from the one going on; only the
        // latter counts. filling_ mutes the handlers while code, not the operator, sets the
        // controls.
        connect(b, &QRadioButton::toggled, this, [this, i](bool on) {
            if (on && !filling_) Option1_Click(i);
        });
    }
    grid->addWidget(Frame1_, 1, 1, 1, 2);
    Label1_ = new QLabel("Port", this);
    Label1_->setObjectName("Label1");
    Text2_ = new QLineEdit(" 101", this);
    Text2_->setObjectName("Text2");
    Check2_ = new QCheckBox("HW Trigger", this);
    Check2_->setObjectName("Check2");
    Check3_ = new QCheckBox("Log", this);
    Check3_->setObjectName("Check3");
    grid->addWidget(Label1_, 2, 1);
    grid->addWidget(Text2_, 2, 2);
    grid->addWidget(Check2_, 3, 1);
    grid->addWidget(Check3_, 3, 2);
    Text1_ = new QLineEdit(this);
    Text1_->setObjectName("Text1");
    grid->addWidget(Text1_, 4, 0, 1, 3);
    // Samples are numbered from 1 like the sheet's rows, so slot 0 stays unused.
    samples_.resize(kMaxSamples + 1);

    // Connected after the box got its first text, so that text does not replace Defaults.FftPort.
    connect(Text2_, &QLineEdit::textChanged, this, [this] { Text2_Change(); });
    connect(Check3_, &QCheckBox::toggled, this, [this] {
        if (!filling_) Check3_Click();
    });
    connect(DeviceSelect_, &QListWidget::currentRowChanged, this, [this](int r) {
        if (!filling_ && r >= 0) DeviceSelect_Click();
    });
    connect(StartFFT_, &QPushButton::clicked, this, [this] { StartFFT_Click(); });
    connect(StopFFT_, &QPushButton::clicked, this, [this] { StopFFT_Click(); });
    connect(ExitFFT_, &QPushButton::clicked, this, [this] { ExitFFT_Click(); });
}

// chosen_ and sheet_ point into the workbook, so they are dropped before Excel is closed.
nrtFFT::~nrtFFT() {
    run_ = false;
    chosen_ = nullptr;
    sheet_ = nullptr;
    excel_.Close();
}

void nrtFFT::Status(const std::string& text) { Text1_->setText(QString::fromLatin1(text.c_str())); }

// Returns only when the first run has ended, because its last step is StartFFT_Click, which stays
// in the acquisition loop. Without Excel, the template or a scanner unit it returns early and
// leaves START and STOP disabled.
void nrtFFT::Form_Load() {
    show();
    Yield(2);
    idle_ = true;
    StartFFT_->setEnabled(false);
    StopFFT_->setEnabled(false);
    if (!excel_.Start()) {
        Status("No chart");
        return;
    }
    Status("EXCEL ver " + NumText(excel_.Version()));
    // The sheet is looked up only once the template is open. A null sheet_ makes StartFFT_Click
    // refuse to run.
    if (!excel_.OpenTemplate("FFT01") || !(sheet_ = excel_.Worksheet("FFT01"))) {
        sheet_ = nullptr;
        excel_.Close();
        Status("No chart");
        return;
    }
    cycleCounter_ = 0;
    run_ = false;
    // Options: the one of the program's sample size is chosen (which picks its chart).
    filling_ = true;
    // Qt does not let code uncheck the checked button of an exclusive group, so the exclusion is
    // lifted around it. With all buttons off, the setChecked below is a real change, without which
    // toggled would not fire.
    for (QRadioButton* b : Option1_) {
        b->setEnabled(false);
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
    filling_ = false;
    // filling_ must be down here: ticking the button runs Option1_Click, which picks the chart. A
    // sample size that is none of the four ticks nothing, so chosen_ stays null and SampleCount
    // falls back to 4096.
    for (int i = 0; i < 4; ++i)
        if (kLengths[i] == Defaults.FftSampleSize) Option1_[static_cast<std::size_t>(i)]->setChecked(true);
    for (QRadioButton* b : Option1_) b->setEnabled(true);
    excel_.ScreenUpdating(false);
    // Device list.
    DeviceSelect_->setEnabled(false);
    filling_ = true;
    DeviceSelect_->clear();
    const int rows = std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices);
    // Every configured device gets a line, scanner unit or not, so that list row r stands for
    // device table row r + 1. DeviceSelect_Click and the preselection below rely on this.
    for (int i = 1; i <= rows; ++i) {
        const int16_t type = SystemSetup.DeviceTable[static_cast<std::size_t>(i)][kDevType];
        const char* label = type == kDeviceOstrel       ? "Ostrel "
                            : type == kDevice5238Fiu    ? "5213-FIU "
                            : type == kDevicePelliomFiu ? "Pelliom-FIU "
                                                        : "Dev ";
        DeviceSelect_->addItem(QString::fromLatin1((label + NumText(i)).c_str()));
    }
    filling_ = false;
    DeviceSelect_->setEnabled(true);
    const int16_t row = FirstScannerUnitRow();
    if (row == 0) {
        Status("No scanner unit");
        ReportSheetFailure("No scanner unit (OSTREL, 5238-FIU, PELLIOM-FIU or GWN) is configured.");
        ExitFFT_->setEnabled(true);
        return;
    }
    slot_ = SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot];
    filling_ = true;
    DeviceSelect_->setCurrentRow(row - 1);
    filling_ = false;
    DeviceSelect_Click();
    Text2_->setText(QString::fromLatin1(NumText(Defaults.FftPort).c_str()));
    Text2_->setEnabled(true);
    Check2_->setChecked(Defaults.FftHwTrigger != 0);
    Check2_->setEnabled(true);
    // setChecked emits nothing when the tick already stands as wanted, so the handler is muted and
    // then called directly. The chart picked further up went by the tick the box had before this.
    filling_ = true;
    Check3_->setChecked(Defaults.FftLogOption != 0);
    filling_ = false;
    Check3_Click();
    Check3_->setEnabled(true);
    StartFFT_Click();
}

void nrtFFT::Option1_Click(int index) {
    Defaults.FftSampleSize = static_cast<int16_t>(LengthOf(index));
    Check3_Click();
}

// Picks the chart for the current size and scale; a change of size comes through here too. 1024
// with the box ticked gives "C1024Log", without it "C1024Lin". With no workbook or no size chosen
// chosen_ is null, and HPQ_FFT then selects no chart.
void nrtFFT::Check3_Click() {
    chosen_ = nullptr;
    if (!excel_.Book()) return;
    int index = -1;
    for (int i = 0; i < 4; ++i)
        if (Option1_[static_cast<std::size_t>(i)]->isChecked()) index = i;
    if (index < 0) return;
    const std::string name = "C" + std::to_string(kLengths[index]) + (Check3_->isChecked() ? "Log" : "Lin");
    chosen_ = excel_.Chart(name);
}

void nrtFFT::DeviceSelect_Click() {
    Defaults.FftDevice = static_cast<int16_t>(DeviceSelect_->currentRow() + 1);
    Status("FFT Device = " + NumText(Defaults.FftDevice));
}

void nrtFFT::Text2_Change() {
    // Text that START refuses (no number, digits a comma would cut, a
    // fraction) leaves the setting as it is; START names the box.
    const std::optional<int32_t> v = TypedWholeNumber(S(Text2_->text()), kInt16Numbers);
    // Keeps 1 to 32766; anything else leaves the last accepted port in place.
    if (v && *v > 0 && *v < 32767) Defaults.FftPort = static_cast<int16_t>(*v);
}

int nrtFFT::SampleCount() const {
    for (int i = 0; i < 4; ++i)
        if (Option1_[static_cast<std::size_t>(i)]->isChecked()) return kLengths[i];
    return 4096;
}

// The Log box is not among these, so the scale can be switched during a run; HPQ_FFT reads chosen_
// anew in each cycle.
void nrtFFT::SetRunControls(bool running) {
    for (QRadioButton* b : Option1_) b->setEnabled(!running);
    StartFFT_->setEnabled(!running);
    ExitFFT_->setEnabled(!running);
    StopFFT_->setEnabled(running);
    Check2_->setEnabled(!running);
    Text2_->setEnabled(!running);
}

void nrtFFT::StartFFT_Click() {
    // START can be reached while a run is waiting, and a second run inside the first would share
    // its samples and connection; idle_ keeps it out.
    if (!idle_ || unloaded_ || !sheet_) return;
    // The port is read as START is clicked: a box that holds no whole number
    // (or one beyond the 16-bit port) is named to the operator and nothing
    // goes to the unit.
    if (!BoxWholeNumber(S(Text2_->text()), "Port", kInt16Numbers)) return;
    // The unit measured is the chosen row's, on that row's own connection.
    const int dev = Defaults.FftDevice;
    // A device number outside the table leaves the slot of the earlier choice.
    if (dev >= 1 && dev <= std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices))
        slot_ = SystemSetup.DeviceTable[static_cast<std::size_t>(dev)][kDevSlot];
    // The destructor raises idle_ again on every way out, exceptions included. Without it START
    // would stay refused and closeEvent would put off the close for good.
    idle_ = false;
    struct Idle {
        nrtFFT* w;
        ~Idle() {
            w->idle_ = true;
            w->run_ = false;
        }
    } idle{this};
    // The run flag is up before STOP is offered, so that a STOP during the
    // set-up ends the run instead of being lost with the button disabled.
    run_ = true;
    cycleCounter_ = 0;
    RunGuarded([&] {
        // STOP is offered from the first wait on the unit on.
        SetRunControls(true);
        ResyncSocket(slot_);
        SetupFFTScan();
        HPQ_FFT();
    });
    SetRunControls(false);
    // A STOP that ended the run is spent with it.
    if (WindowStopRequested()) ClearStopRequest();
    if (unloadPending_) {
        unloadPending_ = false;
        ClearStopRequest();
        // Queued, not called directly: idle_ is still down until this method returns, so a close
        // made here would only be put off again by closeEvent.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }
}

// Reads the port as scanner position times 100 plus port on that scanner, and defines scan set 4
// over the block of 16 ports that holds it. Each command's reply is read before the next goes out,
// so that replies stay matched to commands.
void nrtFFT::SetupFFTScan() {
    ResyncSocket(slot_);
    // The sign is dropped, so -101 is used as 101. The arithmetic is done in int because the
    // absolute value of -32768 does not fit 16 bits; it becomes 32767.
    Defaults.FftPort = static_cast<int16_t>(std::abs(static_cast<int>(Defaults.FftPort)) > 32767
                                                ? 32767
                                                : std::abs(static_cast<int>(Defaults.FftPort)));
    int k = std::clamp(Defaults.FftPort / 100, 1, 8);
    int p = Defaults.FftPort % 100;
    const int dev = std::clamp<int>(Defaults.FftDevice, 1, kMaxDevices);
    auto entry = [&](int pos) {
        // Each device owns eight consecutive entries, counted from 1: position 1 of device 2 is
        // entry (2 - 1) * 8 + 1 = 9. An entry outside the table reads as 0, meaning no scanner.
        const int at = (dev - 1) * 8 + pos;
        return at >= 1 && at <= kScannerSlots ? ScanMirror.ScannerTable[static_cast<std::size_t>(at)] : int16_t{0};
    };
    // When the position named by the port is empty, the first fitted one is taken and the port's
    // last two digits are kept. With none fitted, the position stands.
    if (entry(k) == 0)
        for (int s = 1; s <= 8; ++s)
            if (entry(s) > 0) {
                k = s;
                break;
            }
    if (p < 1) p = 1;
    // On a scanner of 16 ports, 140 becomes port 16 of position 1. An entry of 0 sets no limit.
    if (entry(k) > 0 && p > entry(k)) p = entry(k);
    sd2Count_ = static_cast<int16_t>(Sd2CountOf(SampleCount()));
    const int16_t crs = SystemSetup.DeviceTable[static_cast<std::size_t>(dev)][kDevCrs];
    std::string sd2 = "SD2 " + NumText(crs) + " 4  1  0 " + NumText(sd2Count_) +
                      (Check2_->isChecked() ? " 1 ATRIG PAM 3;" : " 1 FREE PAM 3;");
    SendSocketCmd(sd2, slot_);
    GetSocketResponse(slot_);
    DecodePacket();
    // Ports up to 16 use the scanner's first block: 105 gives 101 to 116. Beyond that the block
    // ends at the port: 218 on a scanner of 32 ports gives 203 to 218.
    if (p < 17) {
        Defaults.FftFirstPort = static_cast<int16_t>(k * 100 + 1);
        Defaults.FftLastPort = static_cast<int16_t>(k * 100 + 16);
    } else {
        Defaults.FftLastPort = static_cast<int16_t>(k * 100 + p);
        Defaults.FftFirstPort = static_cast<int16_t>(Defaults.FftLastPort - 15);
    }
    std::string sd3 = "SD3 " + NumText(crs) + " 4  " + NumText(Defaults.FftFirstPort) + "-" +
                      PlainText(Defaults.FftLastPort) + " ;";
    SendSocketCmd(sd3, slot_);
    GetSocketResponse(slot_);
    DecodePacket();
}

void nrtFFT::HPQ_FFT() {
    const int n = SampleCount();
    excel_.ScreenUpdating(false);
    // Half the sample count, 512 for 1024 samples.
    sheet_->SetCell(1, kColAK, sheets::Variant(static_cast<double>(n) / 2));
    Yield();
    const int dev = std::clamp<int>(Defaults.FftDevice, 1, kMaxDevices);
    const int16_t crs = SystemSetup.DeviceTable[static_cast<std::size_t>(dev)][kDevCrs];
    ResyncSocket(slot_);
    ConsoleReplace("");
    std::string op5 = "OP5 " + NumText(crs) + " 4 ;";
    SendSocketCmd(op5, slot_);
    GetSocketResponse(slot_);
    DecodePacket();
    const auto port = WholeOf(S(Text2_->text()));
    portPosition_ = 1;
    // Only the entries the packet carries are looked at.
    const int entries = std::min<int>(std::isfinite(Packets.Header[5]) ? static_cast<int>(Packets.Header[5]) : 0,
                                      Packets.ValueCount);
    // Finds where the port's value sits in a data packet: in a list of 101 to 116, port 105 is
    // position 5. A port that is not listed leaves position 1.
    for (int i = 1; i <= entries; ++i)
        if (port && Packets.PacketData[static_cast<std::size_t>(i)] == *port) portPosition_ = static_cast<int16_t>(i);
    int read = 0;
    // Reads one packet and returns its code. The count restarts with each acquisition, so the
    // limit applies to one set and not to the whole run.
    auto next = [&] {
        if (++read > kMaxFftCyclePackets) {
            ConsolePrint(" nrtFFT: the unit sent " + std::to_string(kMaxFftCyclePackets) + " packets without an end");
            throw FunctionAborted("no end packet");
        }
        GetSocketResponse(slot_);
        DecodePacket();
        return Packets.Header[1];
    };
    while (Packets.Header[1] != kCodeScanList) next();
    while (run_) {
        ResyncSocket(slot_);
        ConsoleReplace("");
        const double t0 = sys::clock().secondsSinceMidnight();
        std::string ad2 = "AD2 4;";
        SendSocketCmd(ad2, slot_);
        int k = 0;
        read = 0;
        // Only data packets advance k; others are passed over until the end code comes.
        for (float code = 0; code != kEndCode;) {
            code = next();
            if (code != kDataCode) continue;
            ++k;
            float v = 0;
            // Packets beyond kMaxSamples are counted but not stored. A packet without a value at
            // the port's position gives an empty sample, which becomes an empty cell.
            if (k <= kMaxSamples) samples_[static_cast<std::size_t>(k)] = ValueAt(portPosition_, v) ? std::optional<float>(v) : std::nullopt;
        }
        // The window may have been closed while the packets came in, so this is tested before the
        // workbook is touched.
        if (unloadPending_ || unloaded_ || !sheet_) return;
        ++cycleCounter_;
        excel_.ScreenUpdating(false);
        const int kept = std::min(k, kMaxSamples);
        for (int i = 1; i <= kept; ++i) {
            const auto& s = samples_[static_cast<std::size_t>(i)];
            sheet_->SetCell(i, kColD, s ? sheets::Variant(*s) : sheets::Variant());
        }
        // Samples of an earlier, longer cycle do not enter this transform.
        if (kept < n) sheet_->ClearContents(sheets::Range{kept + 1, kColD, n, kColD});
        sheet_->SetCell(1, kColH, sheets::Variant(static_cast<double>(cycleCounter_)));
        // The whole column is cleared, or the tail of an earlier 4096-row result would stay below
        // a 512-row one.
        sheet_->ClearContents("AL:AL");
        excel_.App()->DisplayAlerts = true;
        const std::string last = std::to_string(n);
        try {
            // Transforms the first n rows of D into the same rows of AL; spare samples below row n
            // are not read. The two flags ask for a forward transform and say that the range has
            // no label cell.
            excel_.App()->Run("ATPVBAEN.XLAM!Fourier", *sheet_, "$D$1:$D$" + last, "$AL$1:$AL$" + last, false, false);
        } catch (const sheets::SheetError& e) {
            Status(e.what());
            run_ = false;
            // The return skips the end of the cycle, so the screen is switched back on here.
            excel_.ScreenUpdating(true);
            return;
        }
        Yield();
        if (chosen_) chosen_->Select();
        Yield(2);
        // The yields above handle events, so a close may have come in since the last test.
        if (unloadPending_ || unloaded_) return;
        excel_.ScreenUpdating(true);
        // Shows the seconds the whole cycle took, from before AD2 to the drawn chart.
        Status(NumText(static_cast<float>(sys::clock().secondsSinceMidnight() - t0)));
    }
}

void nrtFFT::StopFFT_Click() {
    StopFFT_->setEnabled(false);
    // Dropping run_ alone would take effect only at the loop's next test. The stop request made
    // below is cleared at the end of StartFFT_Click, which is why none is made when no run is
    // active.
    run_ = false;
    // The acquisition waiting on the unit ends at once, not at its last packet.
    if (!idle_) RequestWindowStop();
    Yield();
}

// Gives up after kExitPasses passes, so callers go on even if idle_ has not come up by then.
void nrtFFT::WaitIdle() {
    for (int i = 0; i < kExitPasses && !idle_; ++i) sys::waitWithEvents(1);
}

// Ends the work with Excel but leaves the window to GoRTFFT. The pointers are dropped first, then
// the workbook and Excel are closed, and ChartBusy falls last because GoRTFFT destroys the window
// once it sees it down. START does nothing afterwards, as sheet_ is null.
void nrtFFT::ExitFFT_Click() {
    Status("A");
    run_ = false;
    StartFFT_->setEnabled(false);
    StopFFT_->setEnabled(false);
    WaitIdle();
    chosen_ = nullptr;
    sheet_ = nullptr;
    if (excel_.App() && excel_.Book()) excel_.App()->CloseWorkbook(*excel_.Book());
    Status("B");
    excel_.Close();
    Status("C");
    Launchers.ChartBusy = false;
}

// Reached from the close box and again from GoRTFFT; unloaded_ makes the second call do nothing.
// Excel is left open here for the destructor to close.
void nrtFFT::Form_Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    Status("A");
    run_ = false;
    StartFFT_->setEnabled(false);
    StopFFT_->setEnabled(false);
    WaitIdle();
    Launchers.ChartBusy = false;
}

void nrtFFT::closeEvent(QCloseEvent* e) {
    if (!idle_) {
        // The run ends at its next wait; the window closes after it.
        unloadPending_ = true;
        run_ = false;
        RequestWindowStop();
        // Refused for now; StartFFT_Click sees unloadPending_ when the run has ended and closes
        // the window again.
        e->ignore();
        return;
    }
    Form_Unload();
    e->accept();
}

void GoRTFFT() {
    HideMainWindow();
    struct Restore {
        ~Restore() { ShowMainWindow(); }
    } restore;
    // Declared after restore, so the window is destroyed before the main window comes back, even
    // when an exception leaves this function.
    auto w = std::make_unique<nrtFFT>();
    // Set before the load's first run: an EXIT pressed as soon as that run
    // stops must not be undone.
    Launchers.ChartBusy = true;
    w->Form_Load();
    // Form_Load has already been through a whole run, during which the window may have been closed
    // or EXIT pressed. Otherwise the window stays open for further runs until one of these
    // happens.
    if (!w->Unloaded() && w->isVisible() && Launchers.ChartBusy) {
        w->show();
        WaitUntil([&] { return !Launchers.ChartBusy || !w->isVisible(); }, kBusyPauseMs);
    }
    Launchers.ChartBusy = false;
    w->Form_Unload();
    w->hide();
    w.reset();
    Yield(2);
}

}  // namespace trelwin
