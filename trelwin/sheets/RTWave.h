#pragma once
// The real-time waveform display: a control strip for a chart of two ports
// of a scanner unit. Every 800 ms it takes one data set of scan set 4
// ("AD2 4;"), keeps the set's lead packet and its data packets, and writes
// the two ports' values of each data packet into the staging columns DZ and
// EA of the workbook's sheet "OSTREL", then copies them onto the plotted
// columns F and G. The number of averages (1 to 6) picks the template and the
// scan set-up; the pressure unit is sent with PC4; "Lock Scale" fixes the
// value axis. Opened by RTWAVE.
#include "trelwin/sheets/ExcelAutomation.h"

#include <QWidget>

#include <QTimer>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace trelwin {

class RTWave : public QWidget {
public:
    explicit RTWave(QWidget* parent = nullptr);
    ~RTWave() override;

    static constexpr int kMaxDataPackets = 109;

    int16_t DeviceRow = 0;
    int16_t DeviceSlot = 0;
    int16_t Averages = 0;
    int16_t Points = 100;
    int16_t PortA = 1;
    int16_t PortB = 1;
    float LeadValue = 0;

    void Form_Load();
    void Option1_Click(int index);
    void UnitOfMeasure_Click();
    void WFStart_Click();
    void WFStop_Click();
    void LockScale_Click();
    // One data cycle; a tick that falls due while one runs is skipped.
    void Timer1_Timer();
    void Form_Unload();

    // The position in a data packet of a port number (read from its box as a
    // whole number by Start): 101 to 116 give 1 to 16, 201 to 216 give 17 to
    // 32, other values stand, below 1 gives 1.
    static int16_t PortPosition(double port);
    // The PC4 command for a list position of the unit list.
    std::string PC4Command(int position) const;

    ExcelAutomation& Excel() { return excel_; }
    sheets::Worksheet* WaveSheet() const { return WaveSheet_; }
    sheets::Chart* WaveChart() const { return WaveChart_; }
    bool CycleRunning() const { return cycleRunning_; }
    bool Running() const { return Timer1_.isActive(); }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Show(const std::string& text);
    // The load's steps, which Stop and the close box end while they wait on the unit.
    void Load();
    bool OpenWorkbook(int averages);
    void SendSd2(int averages);
    void DataCycle();
    void SetOptionsEnabled(bool on);
    void CloseExcel();

    QGroupBox* Frame1_ = nullptr;
    std::array<QRadioButton*, 6> Option1_{};
    QCheckBox* LockScale_ = nullptr;
    QLineEdit* PortNumber_ = nullptr;
    QLineEdit* portnumberalt_ = nullptr;
    QPushButton* WFStart_ = nullptr;
    QPushButton* WFStop_ = nullptr;
    QListWidget* UnitOfMeasure_ = nullptr;
    QLineEdit* TemperatureDisplay_ = nullptr;
    QTimer Timer1_;

    ExcelAutomation excel_;
    sheets::Worksheet* WaveSheet_ = nullptr;
    sheets::Chart* WaveChart_ = nullptr;

    std::vector<uint8_t> LeadPacket_;
    std::vector<std::vector<uint8_t>> DataPackets_;
    bool cycleRunning_ = false;
    bool loading_ = false;
    bool loadEnded_ = false;  // Stop or the close box was pressed while the window loaded
    bool unloaded_ = false;
    bool unloadPending_ = false;
};

}  // namespace trelwin
