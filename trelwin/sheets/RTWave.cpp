#include "trelwin/sheets/RTWave.h"

#include <QShowEvent>

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/sheets/templates.h"
#include "platform/ui/form_fonts.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/wait.h"
#include "trelwin/sheets/sheet_support.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include "platform/ui/latin1.h"
#include "trelwin/link/reply_codes.h"

namespace trelwin {

using namespace sheet_support;
using rt::NumText;
using rt::PlainText;

namespace {

constexpr int kCycleMs = 800;
constexpr int kDz = 130, kEa = 131;
constexpr uint8_t kCodeLead = 251;
// A data set is never longer than this many packets: a unit that sends more
// without its end packet has lost its way, and the cycle ends.
constexpr int kMaxWaveCyclePackets = 4096;

const char* const kSd2Texts[6] = {
    " 4  1  0  100 1 free pam 3;", " 4  2  0  50 2 free pam 3;", " 4  3  0  33 3 free pam 3;",
    " 4  4  0  25 4 free pam 3;",  " 4  5  0  20 5 free pam 3;", " 4  6  0  17 6 free pam 3;",
};

const char* const kUnits[13] = {"User", "psi", "inH2O", "Pa", "kG/m2", "G/cm2", "ATM",
                                "mmHg", "mmH2O", "bar", "kPa", "mBar", "PSF"};

using ui::S;

// The names the operator is told of the port boxes, after the series they plot.
const char* const kPortABox = "Port of series A";
const char* const kPortBBox = "Port of series B";

}  // namespace

RTWave::RTWave(QWidget* parent) : QWidget(parent) {
    excel_.KeepBeside(this);
    setObjectName("RTWave");
    setWindowTitle("Real-Time Waveform Demo");
    resize(12135 / 15, 750 / 15 + 20);
    auto* row = new QHBoxLayout(this);
    Frame1_ = new QGroupBox("Averages ", this);
    Frame1_->setObjectName("Frame1");
    auto* f = new QHBoxLayout(Frame1_);
    for (int i = 0; i < 6; ++i) {
        auto* b = new QRadioButton(QString::number(i + 1), Frame1_);
        b->setObjectName(QString("Option1_%1").arg(i));
        f->addWidget(b);
        Option1_[static_cast<std::size_t>(i)] = b;
        connect(b, &QRadioButton::clicked, this, [this, i] { RunGuarded([&] { Option1_Click(i); }); });
    }
    row->addWidget(Frame1_);
    LockScale_ = new QCheckBox("Lock Scale", this);
    LockScale_->setObjectName("LockScale");
    row->addWidget(LockScale_);
    const QFont arial = ui::FormFont("Arial", 9.75);
    PortNumber_ = new QLineEdit("101", this);
    PortNumber_->setObjectName("PortNumber");
    portnumberalt_ = new QLineEdit("102", this);
    portnumberalt_->setObjectName("portnumberalt");
    WFStart_ = new QPushButton("Start", this);
    WFStart_->setObjectName("WFStart");
    WFStop_ = new QPushButton("Stop", this);
    WFStop_->setObjectName("WFStop");
    for (QWidget* w : {static_cast<QWidget*>(PortNumber_), static_cast<QWidget*>(portnumberalt_),
                       static_cast<QWidget*>(WFStart_), static_cast<QWidget*>(WFStop_)}) {
        w->setFont(arial);
        row->addWidget(w);
    }
    UnitOfMeasure_ = new QListWidget(this);
    UnitOfMeasure_->setObjectName("UnitOfMeasure");
    row->addWidget(UnitOfMeasure_);
    TemperatureDisplay_ = new QLineEdit(this);
    TemperatureDisplay_->setObjectName("TemperatureDisplay");
    // Wide enough for the whole readout: a lead value and a mean of four
    // places before the point, each with its sign.
    const QString widest(" -88.88 -8888.888");
    TemperatureDisplay_->setMinimumWidth(TemperatureDisplay_->fontMetrics().horizontalAdvance(widest) + 16);
    row->addWidget(TemperatureDisplay_);

    connect(LockScale_, &QCheckBox::clicked, this, [this] { RunGuarded([&] { LockScale_Click(); }); });
    connect(WFStart_, &QPushButton::clicked, this, [this] { RunGuarded([&] { WFStart_Click(); }); });
    connect(WFStop_, &QPushButton::clicked, this, [this] { WFStop_Click(); });
    connect(UnitOfMeasure_, &QListWidget::itemClicked, this, [this] {
        // The load sends the unit of its own; a click meanwhile waits for no second reply.
        if (!loading_) RunGuarded([&] { UnitOfMeasure_Click(); });
    });
    Timer1_.setInterval(kCycleMs);
    connect(&Timer1_, &QTimer::timeout, this, [this] { Timer1_Timer(); });
}

RTWave::~RTWave() {
    Timer1_.stop();
    if (!unloaded_) {
        unloaded_ = true;
        Launchers.ChartBusy = false;
    }
    CloseExcel();
}

void RTWave::Show(const std::string& text) {
    TemperatureDisplay_->setText(QString::fromLatin1(text.c_str()));
    Yield(2);
    // Only the load shows progress: Stop or the close box pressed meanwhile ends it here.
    if (loading_) CheckWaitRequests();
}

void RTWave::SetOptionsEnabled(bool on) {
    for (QRadioButton* b : Option1_) b->setEnabled(on);
}

void RTWave::CloseExcel() {
    WaveChart_ = nullptr;
    WaveSheet_ = nullptr;
    excel_.Close();
}

bool RTWave::OpenWorkbook(int averages) {
    WaveChart_ = nullptr;
    WaveSheet_ = nullptr;
    const std::string name = "hpq" + std::to_string(averages) + "t.xlt";
    if (!excel_.OpenTemplateFile(name)) return false;
    WaveSheet_ = excel_.Worksheet("OSTREL");
    WaveChart_ = WaveSheet_ ? excel_.Chart("Chart1") : nullptr;
    if (WaveSheet_ && WaveChart_) return true;
    // A template without its sheet or chart is not used.
    WaveSheet_ = nullptr;
    WaveChart_ = nullptr;
    return false;
}

void RTWave::SendSd2(int averages) {
    const int16_t crs = SystemSetup.DeviceTable[static_cast<std::size_t>(DeviceRow)][kDevCrs];
    std::string cmd = "SD2 " + NumText(crs) + kSd2Texts[averages - 1];
    SendSocketCmd(cmd, DeviceSlot);
    GetSocketResponse(DeviceSlot);
    DecodePacket();
}

void RTWave::Form_Load() {
    // On the screen while it loads: the load waits on the unit (a silent one
    // for as long as the reply time-out lets it), and the window's Stop and
    // close box are the operator's way out of that wait.
    loading_ = true;
    loadEnded_ = false;
    show();
    Yield();
    {
        const EndWaitWhen ended([this] { return loadEnded_; });
        RunGuarded([&] {
            // Closed or stopped as it came up: nothing goes to the unit.
            CheckWaitRequests();
            Load();
        });
    }
    loading_ = false;
    if (unloadPending_) {
        // Closed while it loaded: it goes now that the load has ended.
        unloadPending_ = false;
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }
}

void RTWave::Load() {
    Timer1_.stop();
    WFStart_->setEnabled(false);
    SetOptionsEnabled(false);
    LockScale_->setEnabled(false);
    DeviceRow = FirstScannerUnitRow();
    if (DeviceRow == 0) {
        Show("No scanner unit");
        ReportSheetFailure("No scanner unit (OSTREL, 5238-FIU, PELLIOM-FIU or GWN) is configured.");
        return;
    }
    DeviceSlot = SystemSetup.DeviceTable[static_cast<std::size_t>(DeviceRow)][kDevSlot];
    if (!RunGuarded([&] { ResyncSocket(DeviceSlot); })) return;
    Show("NEW");
    if (!excel_.Start()) {
        Show("No chart");
        return;
    }
    Show("hpq1t.xlt");
    if (!OpenWorkbook(1)) {
        CloseExcel();
        Show("No chart");
        return;
    }
    Show("worksheet");
    Show("Chart");
    excel_.App()->SetVisible(true);
    Show("Visible");
    Timer1_.stop();
    Yield();
    UnitOfMeasure_->clear();
    for (const char* u : kUnits) UnitOfMeasure_->addItem(u);
    UnitOfMeasure_->setEnabled(true);
    const int index = UserInfo.UnitIndex;
    UnitOfMeasure_->setCurrentRow(index >= 0 && index <= 12 ? index : -1);
    if (!RunGuarded([&] { UnitOfMeasure_Click(); })) return;
    Yield(2);
    SetOptionsEnabled(true);
    LockScale_->setEnabled(false);
    Averages = 0;
    Points = 100;
    const bool ok = RunGuarded([&] {
        ResyncSocket(DeviceSlot);
        SendSd2(1);
        // Scan set 4: the first 16 ports of every scanner found, in position order.
        std::string list;
        for (int k = 1; k <= 8; ++k) {
            const int at = (DeviceRow - 1) * 8 + k;
            if (at >= 1 && at <= kScannerSlots && ScanMirror.ScannerTable[static_cast<std::size_t>(at)] > 0)
                list += PlainText(k * 100 + 1) + "-" + PlainText(k * 100 + 16) + "  ";
        }
        const int16_t crs = SystemSetup.DeviceTable[static_cast<std::size_t>(DeviceRow)][kDevCrs];
        std::string cmd = "SD3 " + NumText(crs) + " 4 " + list + " ;";
        SendSocketCmd(cmd, DeviceSlot);
        GetSocketResponse(DeviceSlot);
        DecodePacket();
    });
    Yield(2);
    WFStart_->setEnabled(ok);
}

void RTWave::Option1_Click(int index) {
    if (Timer1_.isActive() || cycleRunning_ || index < 0 || index > 5 || DeviceRow == 0) return;
    Averages = static_cast<int16_t>(index + 1);
    WaveChart_ = nullptr;
    WaveSheet_ = nullptr;
    excel_.Close();
    Yield(2);
    WFStart_->setEnabled(false);
    if (!excel_.Start()) return;
    Yield(2);
    if (!OpenWorkbook(Averages)) {
        CloseExcel();
        return;
    }
    Yield();
    Points = static_cast<int16_t>(sheets::WaveTemplatePoints(Averages));
    SendSd2(Averages);
    excel_.App()->SetVisible(true);
    Yield();
    WFStart_->setEnabled(true);
}

std::string RTWave::PC4Command(int position) const {
    const int code = position < 1 || position > 12 ? 3 : position;
    const int16_t slot = DeviceSlot >= 0 && DeviceSlot < kReadinessSlots ? DeviceSlot : 1;
    if (Readiness.Is5206System[static_cast<std::size_t>(slot)]) {
        const double r = std::isfinite(ScanMirror.RangeCrs[1]) ? rt::RoundHalfEven(ScanMirror.RangeCrs[1]) : 0;
        const int crs = r < 111 || r > 333 ? 113 : static_cast<int>(r);
        return "PC4 " + NumText(crs) + " " + NumText(code) + " ;";
    }
    return "PC4 1 " + NumText(code) + " ;";
}

void RTWave::UnitOfMeasure_Click() {
    if (DeviceRow == 0) return;
    std::string cmd = PC4Command(UnitOfMeasure_->currentRow());
    SendSocketCmd(cmd, DeviceSlot);
    GetSocketResponse(DeviceSlot);
    Yield(2);
}

int16_t RTWave::PortPosition(double port) {
    // A value beyond a 16-bit number is no port: the first position stands for it.
    if (!std::isfinite(port) || port < -32768.5 || port > 32767.5) return 1;
    int v = rt::CInt(port);
    if (v > 100 && v < 200) v -= 100;
    if (v > 200 && v < 300) v = v - 200 + 16;
    if (v < 1) v = 1;
    return static_cast<int16_t>(v);
}

void RTWave::WFStart_Click() {
    if (!WaveSheet_ || DeviceRow == 0) return;
    // The ports are read before anything changes: a box that holds no whole
    // number (or none that fits the 16-bit port) is named to the operator and
    // nothing starts.
    const std::optional<int32_t> a = BoxWholeNumber(S(PortNumber_->text()), kPortABox, kInt16Numbers);
    if (!a) return;
    const std::optional<int32_t> b = BoxWholeNumber(S(portnumberalt_->text()), kPortBBox, kInt16Numbers);
    if (!b) return;
    LockScale_->setEnabled(false);
    Yield();
    UnitOfMeasure_->setEnabled(false);
    Yield();
    SetOptionsEnabled(false);
    PortA = PortPosition(*a);
    PortB = PortPosition(*b);
    Timer1_.start();
}

void RTWave::WFStop_Click() {
    if (loading_) {
        // The load's wait on the unit ends; the load goes no further, and
        // Start is not offered.
        loadEnded_ = true;
        return;
    }
    Timer1_.stop();
    Yield(2);
    SetOptionsEnabled(DeviceRow != 0);
    UnitOfMeasure_->setEnabled(true);
    LockScale_->setEnabled(WaveChart_ != nullptr);
    Yield(4);
}

void RTWave::LockScale_Click() {
    if (!WaveChart_) return;
    const bool automatic = !LockScale_->isChecked();
    WaveChart_->SetMinimumScaleIsAuto(automatic);
    WaveChart_->SetMaximumScaleIsAuto(automatic);
    Yield(2);
}

void RTWave::Timer1_Timer() {
    // One cycle at a time: a tick while a cycle waits for its packets is skipped.
    if (cycleRunning_ || unloaded_ || !WaveSheet_) return;
    cycleRunning_ = true;
    RunGuarded([&] { DataCycle(); });
    cycleRunning_ = false;
    if (unloadPending_) {
        // The window was closed while the cycle waited: it goes now.
        unloadPending_ = false;
        ClearStopRequest();
        close();
    }
}

void RTWave::DataCycle() {
    const int16_t slot = DeviceSlot;
    ResyncSocket(slot);
    std::string cmd = "AD2 4;";
    SendSocketCmd(cmd, slot);
    int read = 0;
    auto next = [&] {
        if (++read > kMaxWaveCyclePackets) {
            ConsolePrint(" RTWave: no end of the data set after " + std::to_string(kMaxWaveCyclePackets) + " packets");
            throw FunctionAborted("data set without end");
        }
        GetSocketResponse(slot);
        return Replies.PacketBuffer[0];
    };
    // The lead packet is the second frame coded 251.
    int leads = 0;
    bool ended = false;
    LeadPacket_.clear();
    while (leads < 2) {
        const uint8_t code = next();
        if (code == kEndCode) {
            ended = true;
            break;
        }
        if (code == kCodeLead && ++leads == 2) LeadPacket_ = KeepPacket();
    }
    // Only this cycle's packets are plotted: a short set leaves the rest empty.
    DataPackets_.clear();
    int n = 0;
    while (!ended) {
        const uint8_t code = next();
        if (code == kEndCode) break;
        if (code != kDataCode) continue;
        ++n;
        if (n <= kMaxDataPackets) DataPackets_.push_back(KeepPacket());
    }
    Yield();
    if (unloaded_ || unloadPending_ || !WaveSheet_) return;

    LeadValue = 0;
    if (!LeadPacket_.empty()) {
        DecodeKept(LeadPacket_);
        float v = 0;
        if (ValueAt(PortA, v)) LeadValue = v;
    }
    const int points = Points;
    std::vector<std::optional<float>> a(static_cast<std::size_t>(points)), b(static_cast<std::size_t>(points));
    double sum = 0;
    int counted = 0;
    for (int k = 1; k <= points && k <= static_cast<int>(DataPackets_.size()); ++k) {
        DecodeKept(DataPackets_[static_cast<std::size_t>(k - 1)]);
        float va = 0, vb = 0;
        if (ValueAt(PortA, va)) {
            a[static_cast<std::size_t>(k - 1)] = va;
            sum += va;
            ++counted;
        }
        if (ValueAt(PortB, vb)) b[static_cast<std::size_t>(k - 1)] = vb;
    }
    const double mean = counted > 0 ? sum / counted : 0.0;
    TemperatureDisplay_->setText(
        QString::fromLatin1((rt::Format(LeadValue, " ##.## ") + rt::Format(mean, "###.###")).c_str()));
    Yield();
    if (unloaded_ || unloadPending_ || !WaveSheet_) return;
    for (int k = 1; k <= points; ++k) {
        const auto& va = a[static_cast<std::size_t>(k - 1)];
        const auto& vb = b[static_cast<std::size_t>(k - 1)];
        WaveSheet_->SetCell(k, kDz, va ? sheets::Variant(*va) : sheets::Variant());
        WaveSheet_->SetCell(k, kEa, vb ? sheets::Variant(*vb) : sheets::Variant());
    }
    const std::string m = std::to_string(points);
    WaveSheet_->Copy("DZ1:DZ" + m, "F1:F" + m);
    WaveSheet_->Copy("EA1:EA" + m, "G1:G" + m);
}

void RTWave::Form_Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    Timer1_.stop();
    Launchers.ChartBusy = false;
    Yield();
    WFStop_Click();
    CloseExcel();
    Yield(4);
}

void RTWave::closeEvent(QCloseEvent* e) {
    if (loading_) {
        // The load's wait on the unit ends at once; the window closes once
        // the load has given up.
        loadEnded_ = true;
        unloadPending_ = true;
        e->ignore();
        return;
    }
    if (cycleRunning_) {
        // The cycle in progress ends at its next wait; the window closes after it.
        unloadPending_ = true;
        Timer1_.stop();
        RequestStop();
        e->ignore();
        return;
    }
    Form_Unload();
    e->accept();
}

}  // namespace trelwin
