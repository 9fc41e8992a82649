#pragma once
// The data comparison display: one channel's readings taken in the 5206
// thermal-update mode and in the Pelliom mode, drawn as a blue and a red
// series of one chart. The operator switches the units' mode, sets up a
// scan ("Run Inits") and takes an acquisition into column A (blue) or B
// (red) of the workbook's sheet "Sheet1". Opened by TB-DEMO.
#include "trelwin/sheets/ExcelAutomation.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace trelwin {

class Data_Comparison : public QWidget {
public:
    explicit Data_Comparison(QWidget* parent = nullptr);
    ~Data_Comparison() override;

    void Form_Load();
    void Set_5206_mode_Click();
    void Set_Pelliom_Mode_Click();
    void Run_Inits_Click();
    void Take_Data_Plot_1_Click() { TakeData(1); }
    void Take_Data_Plot_2_Click() { TakeData(2); }
    void Clear_Data_Click();
    void Exit_data_comp_Click();

    sheets::Worksheet* Sheet() const { return sheet_; }
    sheets::Chart* Chart1() const { return chart_; }
    ExcelAutomation& Excel() { return excel_; }
    bool Busy() const { return busy_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void TakeData(int column);
    void SwitchMode(const char* mode);
    void SetButtons(bool on);
    // Runs a button's work with the buttons disabled; a close of the window
    // that came meanwhile is carried out afterwards.
    void Busy(const std::function<void()>& work, bool clearToo);

    QPushButton* Set_5206_mode_ = nullptr;
    QPushButton* Set_Pelliom_Mode_ = nullptr;
    QPushButton* Run_Inits_ = nullptr;
    QPushButton* Take_Data_Plot_1_ = nullptr;
    QPushButton* Take_Data_Plot_2_ = nullptr;
    QPushButton* Clear_Data_ = nullptr;
    QPushButton* Exit_data_comp_ = nullptr;
    QLineEdit* SD2_text_ = nullptr;
    QLineEdit* SD3_text_ = nullptr;
    QLineEdit* Therm_update_rate_ = nullptr;
    QLabel* Label1_ = nullptr;
    QLineEdit* Text1_ = nullptr;

    ExcelAutomation excel_;
    sheets::Worksheet* sheet_ = nullptr;
    sheets::Chart* chart_ = nullptr;
    int16_t lastCode_ = 0;
    bool busy_ = false;
    bool closePending_ = false;
};

}  // namespace trelwin
