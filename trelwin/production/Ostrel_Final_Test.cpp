#include "trelwin/production/Ostrel_Final_Test.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/closing.h"
#include "trelwin/production/value_texts.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/unit_wait.h"
#include "trelwin/link/wait.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "platform/system/clock.h"
#include "platform/system/files.h"
#include "trelwin/link/line_end.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>

#include <filesystem>

namespace trelwin {

namespace {

// Name, caption and results box of every test button, in the window's order.
struct FinalTestButton {
    const char* name;
    const char* caption;
    const char* results;
};
constexpr FinalTestButton kFinalTests[] = {
    {"Ostrel_ID_check", "Ostrel ID Check", "Ostrel_ID_Results"},
    {"Connector_Check", "Connector Check", "Connector_check_results"},
    {"Shift_Test", "Shift Test", "Shift_Test_results"},
    {"Ve_check", "Excitation Voltage Check", "Ve_check_results"},
    {"QVS_Temp_Check", "QVS Temperature Check", "Temp_Check_results"},
    {"Throughput_Test_soft_trig", "Soft Trigger Throughput", "Soft_trig_results"},
    {"Hard_Trig_Test", "Hardware Trigger Test", "Hard_Trig_Results"},
    {"ADC_Noise_Test", "A/D Noise Test", "ADC_noise_results"},
    {"Auto_Accuracy_Test", "Auto Accuracy Test", "AAT_Results"},
    {"Data_Scatter_Test", "Data Scatter Test", "Data_scatter_results"},
    {"Coefficient_Check", "Coefficient Check", "coeff_check_results"},
};

// The order in which the buttons are enabled and disabled.
constexpr const char* kEnableOrder[] = {"RUN_ALL_TESTS",  "Exit_Ostrel_Final_Test",    "Ostrel_ID_check",
                                        "Connector_Check", "Shift_Test",                "Ve_check",
                                        "Coefficient_Check", "QVS_Temp_Check",          "Throughput_Test_soft_trig",
                                        "Hard_Trig_Test", "ADC_Noise_Test",             "Auto_Accuracy_Test",
                                        "Data_Scatter_Test"};

}  // namespace

const std::array<const char*, 10>& Ostrel_Final_Test::RunAllOrder() {
    static const std::array<const char*, 10> order = {
        "Ostrel_ID_check", "Connector_Check",   "Shift_Test",     "Ve_check",           "QVS_Temp_Check",
        "Throughput_Test_soft_trig", "Hard_Trig_Test", "ADC_Noise_Test", "Auto_Accuracy_Test", "Data_Scatter_Test"};
    return order;
}

Ostrel_Final_Test::Ostrel_Final_Test(QWidget* parent) : ProductionWindow(parent) {
    setObjectName("Ostrel_Final_Test");
    setWindowTitle("Ostrel Final Test");
    AddButton("RUN_ALL_TESTS", "Run All Ostrel Tests", "", [this] { RunHandler([this] { RUN_ALL_TESTS_Click(); }); });
    for (const FinalTestButton& t : kFinalTests) {
        const std::string name = t.name;
        const std::string caption = t.caption;
        if (name == "Ostrel_ID_check")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { Ostrel_ID_check_Click(); }); });
        else if (name == "Connector_Check")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { Connector_Check_Click(); }); });
        else if (name == "Coefficient_Check")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { Coefficient_Check_Click(); }); });
        else if (name == "Shift_Test")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { Shift_Test_Click(); }); });
        else if (name == "Ve_check")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { Ve_check_Click(); }); });
        else if (name == "Auto_Accuracy_Test")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { Auto_Accuracy_Test_Click(); }); });
        else if (name == "Data_Scatter_Test")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { Data_Scatter_Test_Click(); }); });
        else if (name == "QVS_Temp_Check")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { QVS_Temp_Check_Click(); }); });
        else if (name == "Throughput_Test_soft_trig")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { Throughput_Test_soft_trig_Click(); }); });
        else if (name == "Hard_Trig_Test")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { Hard_Trig_Test_Click(); }); });
        else if (name == "ADC_Noise_Test")
            AddButton(name, caption, t.results, [this] { RunHandler([this] { ADC_Noise_Test_Click(); }); });
    }
    testSensitive_ = new QCheckBox("Test Sensitive", this);
    testSensitive_->setObjectName("TestSensitive");
    grid()->addWidget(testSensitive_, TakeRow(), 0);
    AddButton("Continue_test", "Continue", "", [this] { RunHandler([this] { Continue_test_Click(); }); });
    AddButton("Quit_test", "Quit", "", [this] { Quit_test_Click(); });
    AddButton("Exit_Ostrel_Final_Test", "Exit Ostrel Final Test", "",
              [this] { RunHandler([this] { Exit_Ostrel_Final_Test_Click(); }); });
    AddText1(RowsTaken());
    resize(900, 600);
    Form_Load();
}

Ostrel_Final_Test::~Ostrel_Final_Test() {
    // Form_Unload: the record file is closed (without the waits of Close_Record_File).
    CloseRecord();
}

void Ostrel_Final_Test::Form_Load() {
    quitPressed_ = false;
    continuePressed_ = false;
    headerDue_ = true;
    recordFileNumber_ = 0;
    for (int n = 1; n <= 8; ++n) ConnectorWorks[static_cast<size_t>(n)] = 0;
}

void Ostrel_Final_Test::Form_Activate() {
    Yield();
    Take_Test_Unit();
    // Activated in the middle of a check (a window above it closed, under a
    // window manager at a moment of its choosing): the check's lines go
    // through to the file as they come, and a wait of this activation that
    // a stop ends must not leave the file closed under the check.
    if (CheckRunning()) return;
    Close_Record_File();
    Open_Record_File();
    Write_Record_Header();
    Yield();
}

void Ostrel_Final_Test::Take_Test_Unit() {
    // The unit under test is the one the test's commands reach: the default unit.
    testUnitSerial_ = static_cast<int16_t>(Discovery.QuerySerial[static_cast<size_t>(DefaultUnitQueryIndex())]);
}

void Ostrel_Final_Test::BeforeCheck() {
    // A window shown without focus gets its first activation only once the
    // operator clicks into it: when that click is on a check's button, the
    // activation comes while the check runs and leaves the record alone, so
    // the check opens it and writes its header first.
    if (!headerDue_) return;
    Take_Test_Unit();
    Open_Record_File();
    Write_Record_Header();
}

void Ostrel_Final_Test::Write_Record_Header() {
    // Once per opening of the window, and only into an open file: a record
    // the operator gave up (Quit in the folder wait) gets it when it opens.
    if (!headerDue_ || recordFileNumber_ == 0) return;
    headerDue_ = false;
    const size_t i = static_cast<size_t>(DefaultUnitQueryIndex());
    Record("");
    Record(" Ostrel Final Test " + rt::DateText() + " @ " + rt::TimeText());
    Record("");
    Record(" Type " + WithoutControls(Discovery.QueryFamily[i]) + " s/n " + rt::NumText(testUnitSerial_));
    Record("");
    Yield();
}

bool Ostrel_Final_Test::WaitForOperator() {
    const OperatorWait asking(*this);
    continuePressed_ = false;
    quitPressed_ = false;
    WaitFor([this] { return continuePressed_; });
    return quitPressed_;
}

void Ostrel_Final_Test::Open_Record_File() {
    if (recordFileNumber_ != 0) return;
    for (;;) {
        const std::string sn4 = FourDigitText(rt::NumText(testUnitSerial_));
        std::string folder = SystemSetup.ZFTPath + "Ostrel/Sn" + sn4;
        // The records were made on a file system that ignores letter case.
        if (const auto found = sys::FindCaseInsensitive(folder)) folder = *found;
        recordFilePath_ = folder + "/FT" + sn4 + ".txt";
        if (const auto found = sys::FindCaseInsensitive(recordFilePath_)) recordFilePath_ = *found;
        unitFolder_ = folder + "/";
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) break;
        SetText1(std::string(kCrLf) + " WARNING - Folder for this Ostrel does not exist " + kCrLf);
        AppendText1(kCrLf + folder + kCrLf + kCrLf);
        Yield();
        AppendText1(std::string(" Create the folder, then press CONTINUE ") + kCrLf);
        AppendText1(std::string(" and the program will try again.  ") + kCrLf);
        if (WaitForOperator()) {
            // Quit gives up the record file for now; the tests run without it.
            AppendText1(std::string(" Quit pressed - no record file is open ") + kCrLf);
            return;
        }
    }
    AppendText1(" Test Data going into file " + recordFilePath_ + kCrLf);
    OpenRecordAt(unitFolder_, recordFilePath_);
}

void Ostrel_Final_Test::Close_Record_File() {
    // Closed now, also when a stop ends the waits below; the window opens it
    // again next (Open_Record_File), and a check begun before that, in the
    // waits or after a stop ended them, opens it itself.
    recordReopenDue_ = true;
    CloseRecord();
    Yield(3);
    Pause(250);
    // And again: a check that ran in the waits above may have opened it.
    CloseRecord();
    Yield();
}

void Ostrel_Final_Test::Disable_Test_Buttons() {
    for (const char* name : kEnableOrder) Button(name)->setEnabled(false);
    Yield();
}

void Ostrel_Final_Test::Enable_Test_Buttons() {
    for (const char* name : kEnableOrder) Button(name)->setEnabled(true);
    Yield();
}

void Ostrel_Final_Test::Continue_test_Click() {
    continuePressed_ = true;
    Yield();
}

void Ostrel_Final_Test::Quit_test_Click() {
    continuePressed_ = true;
    quitPressed_ = true;
    // While a check runs, Quit is the operator's way out of it: the main
    // window with its Stop is hidden behind this window.
    QuitRunningCheck();
}

void Ostrel_Final_Test::Exit_Ostrel_Final_Test_Click() {
    Disable_Test_Buttons();
    hide();
    Yield();
    if (recordFileNumber_ != 0) CloseRecord();
    MarkGone();
}

void Ostrel_Final_Test::Ostrel_ID_check_Click() {
    BeginCheck("Ostrel_ID_Results", " Ostrel ID Check ");
    Disable_Test_Buttons();
    SetResultColour("Ostrel_ID_Results", kRunningColour);
    const int16_t i = DefaultUnitQueryIndex();
    const size_t k = static_cast<size_t>(i);
    const std::string ip = WithoutControls(Discovery.QueryIP[k]);
    const std::string mac = WithoutControls(Discovery.QueryMAC[k]);
    const std::string firmware = WithoutControls(Discovery.QueryFirmware[k]);
    SetText1(std::string(" Ostrel ID Check ") + kCrLf);
    AppendText1(" Query Connect Index = " + rt::NumText(i) + kCrLf + kCrLf);
    AppendText1(" IP Adds = " + ip + kCrLf);
    AppendText1(" MAC Adds = " + mac + kCrLf);
    AppendText1(" SN = " + rt::NumText(Discovery.QuerySerial[k]) + kCrLf);
    AppendText1(" soft_version = " + firmware + kCrLf);
    Yield(2);
    if (Recording()) {
        RecordVerdict(" Ostrel ID Check ", true);
        Record("     Query Connect Index = " + rt::NumText(i));
        Record("     IP Adds = " + ip);
        Record("     MAC Adds = " + mac);
        Record("     SN = " + rt::NumText(Discovery.QuerySerial[k]));
        Record("     Firmware version = " + firmware);
        Record("");
        Record(" ID Check: ZFT File Number = " + rt::NumText(recordFileNumber_));
        Record("");
        Yield(2);
    }
    SetResultColour("Ostrel_ID_Results", kPassedColour);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
    Yield(2);
}

void Ostrel_Final_Test::RUN_ALL_TESTS_Click() {
    RunChecks(std::vector<std::string>(RunAllOrder().begin(), RunAllOrder().end()), false);
}

int Ostrel_Final_Test::Show_Proven_Connectors() {
    int proven = 0;
    SetText1(std::string(" Ostrel Connector Test ") + kCrLf + kCrLf);
    AppendText1(std::string(" The following Connectors WORK ") + kCrLf);
    for (int c = 1; c <= 8; ++c) {
        const size_t k = static_cast<size_t>(c);
        if (ConnectorWorks[k]) {
            AppendText1(" Connector " + rt::NumText(c) + " works " + kCrLf);
        } else if (ScanMirror.ScannerTable[k] > 0 && FinalTest.ScannerSerialNo[k] > 0) {
            // A scanner whose header could not be read has not shown whose it is.
            ++proven;
            ConnectorWorks[k] = -1;
            provenSerial_[k] = FinalTest.ScannerSerialNo[k];
            provenRange_[k] = FinalTest.ScannerRange[k];
            AppendText1(" Connector " + rt::NumText(c) + " works ");
            AppendText1(" and has s/n " + rt::NumText(provenSerial_[k]) + " @ " + rt::NumText(provenRange_[k]) + kCrLf);
            Yield(3);
        }
    }
    return proven;
}

void Ostrel_Final_Test::List_Untested_Connectors() {
    AppendText1(std::string(kCrLf) + " These have not yet been shown to work " + kCrLf);
    for (int c = 1; c <= 8; ++c)
        if (!ConnectorWorks[static_cast<size_t>(c)]) AppendText1(" Connector " + rt::NumText(c) + " not yet tested " + kCrLf);
}

bool Ostrel_Final_Test::Power_Cycle_Unit() {
    constexpr uint32_t kPowerCycleMs = 15000;  // from the disconnect to the reconnect
    BX_disconnect(1);
    Yield();
    const uint32_t disconnectedAt = sys::clock().tickCount();
    AppendText1(std::string(kCrLf) + " Ostrel Dis-connected" + kCrLf + kCrLf);
    AppendText1(std::string(" Please power OFF the Ostrel and move the scanners to not-yet-tested connectors.") + kCrLf + kCrLf);
    AppendText1(std::string(" Then, power on the Ostrel, wait for Green Light, and press CONTINUE below ") + kCrLf + kCrLf);
    Yield();
    {
        const OperatorWait asking(*this);
        continuePressed_ = false;
        // A Quit pressed as the prompt came up has answered it already.
        WaitFor([this] { return continuePressed_ || quitPressed_; });
    }
    // Quit ends the check at once: no power cycle is waited out for a
    // unit the operator gave up on; its connection is given back at the
    // check's end, bounded.
    if (quitPressed_) return false;
    WaitFor([&] { return quitPressed_ || sys::clock().tickCount() - disconnectedAt >= kPowerCycleMs; }, 1000);
    return !quitPressed_;
}

void Ostrel_Final_Test::Reconnect_And_Discover() {
    SetText1(std::string(" Attempt to reconnect to unit") + kCrLf);
    Yield();
    BX_connect(1);
    const bool connected = Slots.BX_is_connected[1];
    AppendText1(std::string(connected ? " Ostrel CONNECTED " : " CONNECT FAILED ********* ") + kCrLf);
    Yield();
    if (connected) {
        Discovery_Unless_Quit();
    } else {
        // No unit to ask: nothing is found in this pass.
        for (int n = 1; n <= 16; ++n) ScanMirror.ScannerTable[static_cast<size_t>(n)] = 0;
    }
}

void Ostrel_Final_Test::Record_Connector_Results(bool verdict) {
    RecordVerdict(" Ostrel Connector Test ", verdict);
    for (int c = 1; c <= 8; ++c) {
        const size_t k = static_cast<size_t>(c);
        Record(ConnectorResultLine(c, ConnectorWorks[k], provenSerial_[k], provenRange_[k]));
    }
    Record("");
    Record("");
    Yield();
}

void Ostrel_Final_Test::Connector_Check_Click() {
    // Quit is this check's own answer: it ends the check failed, with its block.
    BeginCheck("Connector_check_results", " Ostrel Connector Test ", false);
    Disable_Test_Buttons();
    // A Quit of an earlier test must not end this one.
    quitPressed_ = false;
    // Ended early (Stop, the close box, the program's end, an error), the
    // unit still gets its connection back and its default set-up, as after
    // the check's own end.
    bool closing = false;  // the check's own end has begun its closing
    const OnEarlyEnd giveBack([this, &closing] {
        if (closing) return;
        try {
            Connector_Check_Closing();
        } catch (...) {
            // A window closed meanwhile has nothing left to show it in.
        }
    });
    for (int c = 1; c <= 8; ++c) ConnectorWorks[static_cast<size_t>(c)] = 0;
    int untested = 8;
    bool verdict = false;
    Discovery_Unless_Quit();
    while (untested > 0) {
        untested -= Show_Proven_Connectors();
        if (untested == 0) {
            verdict = true;
            SetResultColour("Connector_check_results", kPassedColour);
            break;
        }
        verdict = false;
        SetResultColour("Connector_check_results", kRunningColour);
        List_Untested_Connectors();
        // Quit while the first discovery waited: the operator's answer came
        // before the power cycle was asked for, and ends the check at once.
        if (quitPressed_) break;
        if (!Power_Cycle_Unit()) break;
        Reconnect_And_Discover();
        if (quitPressed_) untested = 0;
    }
    AppendText1(std::string(kCrLf) + " End of Connector Check " + kCrLf);
    if (Recording()) Record_Connector_Results(verdict);
    SetResultColour("Connector_check_results", verdict ? kPassedColour : kFailedColour);
    closing = true;
    Connector_Check_Closing();
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
    Yield(2);
}

void Ostrel_Final_Test::Discovery_Unless_Quit() {
    if (quitPressed_) return;
    try {
        const EndWaitWhen quit([this] { return quitPressed_; });
        Scanner_Discovery();
    } catch (const FunctionAborted&) {
        // Only the operator's Quit is this check's to take; a Stop, the
        // window's close or the program's end goes on up.
        if (!quitPressed_ || StopIsRequested() || WindowStopRequested() || EndIsRequested() || Gone()) throw;
        AppendText1(std::string(" Scanner Discovery ended: Quit pressed ") + kCrLf);
    }
}

void Ostrel_Final_Test::Connector_Check_Closing() {
    const std::string what = "Connector Check's end";
    if (EndIsRequested()) return;
    if (!Slots.BX_is_connected[1]) {
        // The check disconnected the unit for its power cycle and ended
        // before it reconnected: the connection goes back within a bound,
        // and a unit that does not take it is said, not shown in a box.
        std::string failed;
        if (!Gone()) AppendText1(std::string(" Attempt to reconnect to unit") + kCrLf);
        const bool connected = BX_connect(1, static_cast<int>(kClosingCommandMs / 2),
                                          [&failed](const std::string& text) { failed = text; });
        if (!Gone()) AppendText1(std::string(connected ? " Ostrel CONNECTED " : " CONNECT FAILED ********* ") + kCrLf);
        if (!connected) {
            ConsolePrint(" " + what + ":" + failed + " (unit" + rt::NumText(SystemSetup.MasterCrs) +
                         "); RECONNECT connects it again ");
            return;
        }
    }
    // The window's own discovery, once more, for the checks after this one:
    // each of its waits ends once the unit's connection has been silent for
    // the closing bound (Text1 then says it had no answer). The console says
    // so once, with the set-up below, which does not wait for a silent unit.
    if (!Gone() && !KnownSilent(1)) {
        const SilenceBound silence(kClosingCommandMs, [](int16_t) { return std::string(); });
        RunClosingWork(what, 1, 0, [this] { Scanner_Discovery(); });
    }
    ClosingSetUp(what, true);
}

void Ostrel_Final_Test::Scanner_Discovery() { RunScannerDiscovery(false, nullptr); }

}  // namespace trelwin
