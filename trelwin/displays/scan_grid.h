#pragma once
// What the live scan display and the speed demonstrations share: the unit
// list, the eight scanner buttons, the grid of 64 port names with their
// values, the logging buttons and the start/stop and exit buttons, with the
// scan-list query (OP5) of the listed units and the scanner table of the
// chosen unit; and what the two speed demonstrations share besides.
#include "trelwin/displays/stream_io.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class QCloseEvent;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;

namespace trelwin {

inline constexpr int kGridPorts = 64;
inline constexpr int kScanListEntries = 1024;
inline constexpr int kScanListRows = 26;  // device rows 0 to 25 keep a scan list

// Device rows 1 to DeviceCount whose type is one of types, in row order.
std::vector<int16_t> DeviceRowsOfType(std::initializer_list<int16_t> types);
// The units that acquire (AD2) and stop (AD0): the scanner units of the set-up.
std::vector<int16_t> StreamingRows();
// v through mask, then blank-padded on the right or cut to 10 characters.
std::string F10(double v, const char* mask);
// The connection slot (column 4) of a device row.
int16_t RowSlot(int16_t row);
// Number text followed by two blanks of the scan-list number in text: its
// leading number rounded half to even, 1 when outside 1 to 5.
int ScanListNumberOf(const std::string& text);

class ScanGridWindow : public QDialog {
public:
    ScanGridWindow(const char* deviceListName, const char* exitName, const char* exitText, QWidget* parent);

    // The window state both displays keep.
    std::array<int16_t, 13> DeviceRows{};
    int SelectedListPos = 0;
    int16_t SelectedDeviceRow = 0;
    int16_t SelectedCrs = 0;
    std::vector<std::array<int16_t, kScanListEntries + 1>> PortIds;
    std::array<std::string, kScanListEntries + 1> PortLabel;
    std::array<int16_t, 8> ScannerPortCount{};
    std::array<int16_t, 8> ScannerFirstPort{};
    int FirstPort = 1;
    int LastPort = 0;
    bool Stopped = false;

    // Handlers that both displays run as a click would.
    virtual void optScanner_Click(int s);
    // Sets the value label j (0 to 63).
    void SetPortData(int j, const std::string& text);
    // The load's unit queries wait until the window is on the screen, so that
    // its close box can end them: the load then runs when it first shows.
    void LoadWhenShown() { loadWhenShown_ = true; }

protected:
    void changeEvent(QEvent* e) override;
    static void Yield(int times = 1);
    // The first show starts the window from the event loop: load first when
    // LoadWhenShown asked for it (nothing more when it says false), then
    // activate, unless the window was closed before it came up.
    void OnFirstShow(QShowEvent* e, std::function<bool()> load, std::function<void()> activate);
    // A run over: START offered again, and Exit.
    void ShowStopped();
    void Close();
    // Fills the unit list with the rows of type 1, 6, 7 or 13 (at most 12).
    void FillDeviceList();
    // OP5 to every listed unit: rows 1..rowsCleared cleared first; the
    // master copy kept when keepMaster.
    void GetScanPorts(int scanListNumber, int rowsCleared, bool keepMaster);
    // The scanner table of the chosen unit and its buttons (7 down to 0).
    void GetScanLabels();
    void VisitScannerButtons();
    // Each scanner's button offered when the scanner has ports, and clicked,
    // from 7 down to 0: the lowest such scanner is the one shown.
    void EnableScannerButtons();
    // The chosen list entry's row, address and scanner table.
    void ChooseUnit(int listIndex);
    void SelectLogOption(bool on);
    // Logging ON / OFF: the session and data logs opened or closed.
    void SwitchLogs(bool on);

    QListWidget* DeviceList_ = nullptr;
    QLabel* Label4_ = nullptr;
    std::array<QRadioButton*, 8> optScanner_{};
    std::array<QLabel*, kGridPorts> PortId_{};
    std::array<QLabel*, kGridPorts> PortData_{};
    QGroupBox* Frame1_ = nullptr;
    std::array<QRadioButton*, 2> optLogDataToDisk_{};
    QPushButton* Start_Stop_Toggle_ = nullptr;
    QPushButton* Exit_ = nullptr;
    QLabel* ScnrDataLabel_ = nullptr;
    QLabel* ScanListPorts_ = nullptr;
    QWidget* Side_ = nullptr;  // the column of each display's own controls
    bool activated_ = false;
    bool loadWhenShown_ = false;
    bool closing_ = false;
};

// The speed demonstrations (over TCP and over UDP): counter boxes beside the
// grid for the display period and the whole run, the period's timer and its
// clocks, and the way out.
class SpeedWindow : public ScanGridWindow {
public:
    bool LogToDisk = false;

    bool LoopRunning() const { return loopRunning_; }

protected:
    // The packet count box starts with pktsText.
    SpeedWindow(const char* pktsText, QWidget* parent);
    // w across both columns under the counter boxes.
    void AddUnderCounters(QWidget* w);
    // The seconds since the period began; at least 0.1, a rate over less
    // would mean nothing.
    double PeriodSeconds() const;
    // The period's boxes: count packets in seconds (shown as countText) with
    // their rate, and the run's total.
    void ShowPeriod(const QString& countText, int32_t count, double seconds, const QString& totalText);
    // The seconds since the run's first packet (0.1 when none have passed)
    // into the total time box, and back for the run's rates.
    double ShowTotalTime();
    // Exit's end: the window hands back and closes.
    void Leave();

    QLineEdit* PktsRcvd_ = nullptr;
    QLineEdit* TElapsed_ = nullptr;
    QLineEdit* DataRate_ = nullptr;
    QLineEdit* GrandTotalPkts_ = nullptr;
    QPlainTextEdit* MissingPkts_ = nullptr;
    QPlainTextEdit* TotalTime_ = nullptr;
    QPlainTextEdit* CumDataRate_ = nullptr;

    ClockTimer Timer1_;
    double runStart_ = 0;       // when the run's first packet came
    double intervalStart_ = 0;  // when the display period began
    bool loopRunning_ = false;

private:
    QGridLayout* counters_ = nullptr;
    int counterRows_ = 0;
};

}  // namespace trelwin
