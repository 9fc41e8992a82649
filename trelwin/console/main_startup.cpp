// The main window's start-up and shut-down: the steps of every activation,
// the start-up on the first one (set-up files, discovery, connection and
// readiness of each device, scanner discovery, the function file, the data
// path, the first fast-log file), and the end of the program through the
// unload, which closes every connection and log.
#include "trelwin/console/Trelwin_Main.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "platform/ui/ui.h"
#include "trelwin/console/function_file.h"
#include "trelwin/console/macro_lines.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/console/window_placement.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/line_end.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/receives.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/wait.h"
#include "trelwin/link/words.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>

namespace trelwin {

namespace {

std::vector<std::function<void()>>& ActivationSteps() {
    static std::vector<std::function<void()>> steps;
    return steps;
}

// The scanners of every unit that has them; one unit that does not answer
// keeps the others' search going.
void SearchScanners() {
    for (int i = 1; i <= std::min<int>(SystemSetup.DeviceCount, kMaxDevices); ++i) {
        const int16_t type = SystemSetup.DeviceTable[static_cast<std::size_t>(i)][kDevType];
        if (type != kDeviceOstrel && type != kDevicePelliomFiu && type != kDeviceGwn) continue;
        try {
            DiscoverScanners(static_cast<int16_t>(i));
        } catch (const FunctionAborted& e) {
            ConsolePrint(" Scanner search of device" + rt::NumText(i) + " ended early: " + e.what());
        } catch (const rt::RuntimeError& e) {
            ConsolePrint(" Scanner search of device" + rt::NumText(i) + " ended early: error" + rt::NumText(e.number()));
        }
    }
}

}  // namespace

void AddActivationStep(std::function<void()> step) { ActivationSteps().push_back(std::move(step)); }

void Trelwin_Main::Form_Activate() {
    // An activation while the start-up is still running (a box closing, a
    // dialog of a step) must not unlock the window or start it over.
    if (activating_ || ended_) return;
    activating_ = true;
    for (const auto& step : ActivationSteps()) step();
    while (!Startup.MainFormLoaded) sys::waitWithEvents(50);
    Runner.DeviceSelectMode = false;
    if (Startup.StartupPending) {
        try {
            RunStartup();
        } catch (const ProgramEndRequested&) {
            activating_ = false;
            EndProgram();
            return;
        }
        if (EndIsRequested()) {
            activating_ = false;
            EndProgram();
            return;
        }
    }
    EnableUI(true);
    const int shown = SectionListIndex();
    lstSectionList_->clear();
    for (const char* name : kSectionNames) lstSectionList_->addItem(name);
    // The refilled list highlights again the entry of the functions listed
    // (at the first activation: of the file the start-up loaded).
    SetSectionListIndex(shown);
    MarkListedSection();
    lstSectionList_->setEnabled(true);
    activating_ = false;
}

// The set-up files, the command line and the user's settings; a set-up
// without devices gets the one default unit.
void Trelwin_Main::ReadStartupFiles() {
    Readiness.IsVokUnit.fill(false);
    for (int r = 1; r <= kMaxDevices; ++r)
        for (int c = 1; c <= 3; ++c) SystemSetup.DeviceTable[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = 0;
    ConsoleClear();

    ParseCommandLine(commandLine_ ? *commandLine_ : sys::CommandLine());
    imgSplash_->setPixmap(imlSplash_[Startup.FactoryMode ? "Factory" : "Customer"]);

    InitDefaults();
    ReadSetupFile(Startup.CmdLineX, Startup.CmdLineName);
    if (SystemSetup.DeviceCount < 1) {
        SystemSetup.DeviceCount = 1;
        SystemSetup.DeviceTable[1][kDevType] = kDeviceOstrel;
        SystemSetup.DeviceTable[1][kDevCrs] = 111;
        SystemSetup.DeviceTable[1][kDevLrn] = 0;
        SystemSetup.DeviceTable[1][kDevSlot] = 1;
        SystemSetup.DeviceIPAddress[1] = kDefaultDeviceAddress;
    }
    ReadUserInfo();
    ReadCommandDestinations();
}

void Trelwin_Main::RunStartup() {
    ReadStartupFiles();
    if (SystemSetup.DeviceTable[1][kDevType] == kDeviceUdp) {
        SetIpAddressText("UDP Broadcast Device" + kCrLf);
    } else {
        if (!SystemSetup.Gpib488Only) BX_init();
        Startup.ConnectSucceeded = false;
        SetIpAddressText(std::string());
        sys::doEvents();
        if (!SystemSetup.Gpib488Only && !SystemSetup.DeviceNoQuery[1]) {
            Discovery.QueryTryCount = 0;
            RunDiscoveryQuery();
        }
        ClearPIT();
        ScanMirror.ScanTablesCleared = true;
        DeviceLoop();
    }
    sys::doEvents();

    SearchScanners();
    ScanMirror.ScanTablesCleared = false;
    Runner.DeviceSelectMode = false;

    // A message of the steps below would be lost behind the splash picture:
    // the console comes back to show it once the start-up is done.
    bool notice = !ReadFunctionFile(SystemSetup.FunctionFile);
    ShowSplashFrame();
    sys::doEvents();
    FastLog.FastLogRecordCount = 0;

    const std::string blankMessage = "SPACE NOT ALLOWED IN DATA PATH -- default set";
    if (SystemSetup.BasePath.find(' ') != std::string::npos) {
        ui::MsgBox(blankMessage);
        sys::doEvents();
        RunConfigure();
        sys::doEvents();
        notice = true;
    }
    std::string basePath = SystemSetup.BasePath;
    if (!DirFolderExists(basePath)) {
        sys::doEvents();
        RunConfigure();
        sys::doEvents();
        notice = true;
    }
    OpenFirstFastLogFile();
    Startup.StartupPending = false;
    if (notice) ShowConsoleFrame();
    sys::doEvents();
}

void Trelwin_Main::DeviceLoop() {
    const int last = std::min<int>(SystemSetup.DeviceCount, kMaxDevices);
    for (int n = 1; n <= last; ++n) {
        const auto r = static_cast<std::size_t>(n);
        const auto i = static_cast<int16_t>(n);
        if (SystemSetup.DeviceTable[r][kDevShared] != 0) continue;
        bool found = SystemSetup.Gpib488Only || SystemSetup.DeviceNoQuery[r];
        if (!found) {
            found = ResolveDeviceIP(i);
            if (!found && UnitConnection.AvailableUnitCount > 1) {
                SelectDeviceFromList(i);
                found = true;
            }
            if (!found && n > 1) {
                --SystemSetup.DeviceCount;
                std::string line = SystemSetup.DeviceIPAddress[r], word;
                GetToken(line, word);
                SetIpAddressText(IpAddressText() + rt::Trim(word) + " ** NOT AVAILABLE ** " + kCrLf);
            }
        }
        try {
            ConnectJXT(i);
            if (Startup.ConnectSucceeded && n < kReadinessSlots && n <= kConnectionSlots) {
                sys::doEvents(4);
                BX_clear_out(i);
                sys::doEvents();
                WaitForJXTSysReady(i);
                if (!Readiness.Is5206System[r]) {
                    DiscoverScanners(i);
                    DefaultInitsForDevice(i);
                }
            }
        } catch (const FunctionAborted& e) {
            // One unit that does not answer must not keep the others from starting.
            ConsolePrint(" Start-up of device" + rt::NumText(i) + " ended early: " + e.what());
        } catch (const rt::RuntimeError& e) {
            ConsolePrint(" Start-up of device" + rt::NumText(i) + " ended early: error" + rt::NumText(e.number()) + " " +
                         e.what());
        }
        sys::doEvents();
    }
}

void Trelwin_Main::OpenFirstFastLogFile() {
    FastLog.FastLogSuffix = rt::Trim(rt::NumText(FastLog.FastLogFileCounter));
    FastLog.FastLogFile = sys::PathJoin(SystemSetup.BasePath, UserInfo.BaseFile + "x");
    const std::string name = FastLog.FastLogFile + FastLog.FastLogSuffix;
    if (name.find(' ') != std::string::npos) {
        ui::MsgBox("SPACE NOT ALLOWED IN DATA PATH -- default set");
        sys::doEvents();
        RunConfigure();
        sys::doEvents();
    }
    if (!OpenFastLogFile()) {
        const ui::Answer a = ui::MsgBox(" FAST LOG FILE is missing : " + FastLogPath(FastLog.FastLogFileCounter) + kCrLf +
                                            kCrLf + " To Continue, click on OK " + kCrLf + " To QUIT NOT click on CANCEL",
                                        ui::Buttons::OKCancel);
        if (a == ui::Answer::Cancel) throw ProgramEndRequested();
        OpenFastLogFile();
    }
}

void Trelwin_Main::CloseAllConnections(bool pumpEach) {
    for (int row = 1; row <= std::min<int>(SystemSetup.DeviceCount, kMaxDevices); ++row) {
        BX_disconnect(static_cast<int16_t>(row));
        if (pumpEach) sys::doEvents();
    }
    // Every slot, the last one included and those of rows dropped from the
    // count at start-up: no connection outlives the program.
    for (int slot = 1; slot < kSlotCount; ++slot) {
        const auto s = static_cast<std::size_t>(slot);
        if (Slots.UnitTcpSocket[s] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[s]);
        Slots.UnitTcpSocket[s] = net::INVALID_SOCKET;
        Slots.BX_is_connected[s] = false;
    }
}

void Trelwin_Main::Form_Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    try {
        if (FastLog.FastLogRecordCount > 0) RollFastLogFile();
    } catch (const rt::RuntimeError& e) {
        ConsolePrint(" Fast log not handed over: error" + rt::NumText(e.number()));
    }
    CloseAllConnections(true);
    sys::clock().sleep(1000);
    sys::doEvents(2);
    SaveWindowPlacement(*this);
    CloseFastLogFile();
    TextLogs.reset();
}

void Trelwin_Main::EndProgram() {
    RequestEnd();
    ui::EndDialogs();
    if (ended_) return;
    ended_ = true;
    // However the end came (a close during a run, a signal, a Cancel that
    // quits), it goes through the unload.
    Form_Unload();
    hide();
    QCoreApplication::exit(0);
}

void Trelwin_Main::closeEvent(QCloseEvent* event) {
    RequestEnd();
    ui::EndDialogs();
    // Something runs (the start-up, a function): it ends at its next wait,
    // and its handler then ends the program the clean way (EndProgram).
    if (!ended_ && (running_ > 0 || activating_)) {
        event->ignore();
        return;
    }
    if (!ended_) {
        Form_Unload();
        ended_ = true;
    }
    QMainWindow::closeEvent(event);
    // The program ends with its main window, not with its last visible window.
    QCoreApplication::exit(0);
}

}  // namespace trelwin
