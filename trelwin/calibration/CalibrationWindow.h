#pragma once
// What the two calibration windows share: the logical range, full scale and
// ten pressure boxes, the "Manually Set Next Cal Pressure" button, the message
// box Text2, the store command box Text1, the store button and EXIT. The runs
// write the boxes through the accessors below and poll the flags the buttons
// set (Calibration, cal_fit.h). A window is left only through EXIT: closing
// it by its frame counts as EXIT.
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QString;

namespace trelwin {

class CalibrationWindow : public QWidget {
    Q_OBJECT
public:
    CalibrationWindow(const char* name, const char* caption, QWidget* parent = nullptr);

    // ---- the boxes, as the run and the store write and read them ----
    const std::string& Text2() const { return text2_; }
    void SetText2(const std::string& text);
    void AppendText2(const std::string& text) { SetText2(text2_ + text); }
    const std::string& Text1() const { return text1_; }
    void SetText1(const std::string& text);
    std::string LogicalRangeText() const;
    void SetLogicalRangeText(const std::string& text);
    std::string FullScaleText() const;
    void SetFullScaleText(const std::string& text);
    std::string CpxText(int i) const;
    void SetCpxText(int i, const std::string& text);
    void SetManualEnabled(bool on);
    bool ManualEnabled() const;
    void SetStoreEnabled(bool on);
    bool StoreEnabled() const;

    // ---- the buttons ----
    void ManuallySetPressure_Click();
    virtual void EXIT_Click();
    virtual void AcceptAndStore_Click() = 0;

    // EXIT was pressed (or the window closed): the run ends at its next wait.
    bool ExitPressed() const { return exitPressed_; }

    // ---- the store's state ----
    // Set by the store's sending step after a complete send; a store only follows it.
    bool CoeffsSent = false;
    // The logical range this window's own run calibrated (0: none yet).
    int16_t CalibratedRange = 0;

protected:
    void closeEvent(QCloseEvent* e) override;
    // The captions over the logical range and the full scale boxes. The full
    // scale caption and box move right as far as the range caption, drawn at
    // the window's font, needs.
    void SetRangeCaptions(const QString& range, const QString& fullScale);

    QLineEdit* LogicalRange_;
    QLineEdit* FullScalePx_;
    std::array<QLineEdit*, 10> cpx_{};
    QLabel* Label1_;
    QLabel* Label2_;
    QLabel* FSPX_;
    QPushButton* ManuallySetPressure_;
    QPlainTextEdit* Text2_;
    QPlainTextEdit* Text1_;
    QPushButton* AcceptAndStore_;
    QPushButton* EXIT_;

private:
    std::string text2_;
    std::string text1_;
    bool exitPressed_ = false;
};

}  // namespace trelwin
