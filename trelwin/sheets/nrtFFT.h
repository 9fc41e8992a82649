#pragma once
// The near-real-time FFT display: again and again it acquires scan set 4 of
// a scanner unit, writes the chosen port's value of every data packet into
// column D of the workbook's sheet "FFT01", transforms the first 512, 1024,
// 2048 or 4096 of them into column AL and brings the chart of that length
// (logarithmic or linear) to the front. Opened by RTFFT; its load step runs
// the first run, which lasts until STOP.
#include "trelwin/sheets/ExcelAutomation.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace trelwin {

class nrtFFT : public QWidget {
public:
    explicit nrtFFT(QWidget* parent = nullptr);
    ~nrtFFT() override;

    static constexpr int kMaxSamples = 5000;

    void Form_Load();
    void Option1_Click(int index);
    void Check3_Click();
    void DeviceSelect_Click();
    void Text2_Change();
    void StartFFT_Click();
    void StopFFT_Click();
    void ExitFFT_Click();
    void Form_Unload();
    void SetupFFTScan();
    void HPQ_FFT();

    int16_t ConnectionSlot() const { return slot_; }
    int16_t PortPosition() const { return portPosition_; }
    int32_t CycleCounter() const { return cycleCounter_; }
    bool Idle() const { return idle_; }
    bool Unloaded() const { return unloaded_; }
    sheets::Chart* ChosenChart() const { return chosen_; }
    sheets::Worksheet* Sheet() const { return sheet_; }
    ExcelAutomation& Excel() { return excel_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Status(const std::string& text);
    void SetRunControls(bool running);
    void WaitIdle();
    int SampleCount() const;

    QPushButton* StartFFT_ = nullptr;
    QPushButton* StopFFT_ = nullptr;
    QPushButton* ExitFFT_ = nullptr;
    QListWidget* DeviceSelect_ = nullptr;
    QGroupBox* Frame1_ = nullptr;
    std::array<QRadioButton*, 4> Option1_{};
    QLineEdit* Text2_ = nullptr;
    QLabel* Label1_ = nullptr;
    QCheckBox* Check2_ = nullptr;
    QCheckBox* Check3_ = nullptr;
    QLineEdit* Text1_ = nullptr;

    ExcelAutomation excel_;
    sheets::Worksheet* sheet_ = nullptr;
    sheets::Chart* chosen_ = nullptr;
    int16_t slot_ = 0;
    int16_t sd2Count_ = 540;
    int16_t portPosition_ = 1;
    std::vector<std::optional<float>> samples_;
    int32_t cycleCounter_ = 0;
    bool idle_ = true;
    bool run_ = false;
    bool filling_ = false;
    bool unloaded_ = false;
    bool unloadPending_ = false;
};

// RTFFT: opens the window (its load runs the first run), waits while it is
// in use and closes it.
void GoRTFFT();

}  // namespace trelwin
