#pragma once
// What the live scan display and the speed demonstration share: the unit
// list, the eight scanner buttons, the grid of 64 port names with their
// values, the logging buttons and the start/stop and exit buttons, with the
// scan-list query (OP5) of the listed units and the scanner table of the
// chosen unit.
#include <QDialog>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class QCloseEvent;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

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

protected:
    void changeEvent(QEvent* e) override;
    static void Yield(int times = 1);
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
};

}  // namespace trelwin
