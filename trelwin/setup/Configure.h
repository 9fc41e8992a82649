#pragma once
// The configuration dialog "Configure and Build Diags": the data folder and
// base file name, the file choices, the pressure unit, the thermal update
// rate and four named acquisition set-ups. Both exits store the choices and
// write "UserInfo.txt"; "Exit - with Save" also writes "diags.txt" and loads
// it as the main window's function file. Opened by CONFIGURE and the
// toolbar's Configure key.
#include "trelwin/setup/diags_file.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace trelwin {

// Kept from one opening of the dialog to the next.
struct ConfigureTables {
    std::string DataFolder;
    std::string DataFileName;
    void reset() { *this = ConfigureTables(); }
};
extern ConfigureTables ConfigureState;

// The folder the dialog falls back to when the base folder is missing
// (TRELWIN_DATA_TEST_FOLDER, else "DATA-TEST/" in the program folder).
std::string DefaultDataFolder();

class Configure : public QDialog {
public:
    explicit Configure(QWidget* parent = nullptr);

    std::array<float, 41> RateValues{};
    bool TimeHandlerArmed = false;
    bool RateHandlerArmed = false;
    int16_t UnitClickCount = 0;

    QComboBox* Drive1 = nullptr;
    QListWidget* Dir1 = nullptr;  // the sub-folders of Dir1Path
    QLineEdit* Data_File_Name = nullptr;
    std::array<QRadioButton*, 2> DataFilePerScanner{};
    std::array<QRadioButton*, 2> DFO{};
    QLineEdit* New_Data_Path = nullptr;
    QListWidget* UnitOfMeasure = nullptr;
    std::array<QRadioButton*, 2> ThermUp{};
    QCheckBox* DoFFTatEnd = nullptr;
    std::array<QLineEdit*, 4> Setup_Name{};
    std::array<QListWidget*, 4> DataRate{};
    std::array<QLineEdit*, 4> DataTime{};
    std::array<QLineEdit*, 4> N_data_points{};
    std::array<QCheckBox*, 4> DoTempData{};
    QPushButton* EXIT = nullptr;
    QPlainTextEdit* Text1 = nullptr;
    QPushButton* Exit_With_save = nullptr;

    // The folder list's folder; setting it is the folder change.
    const std::string& Dir1Path() const { return dir1Path_; }
    void SetDir1Path(const std::string& folder);

    void Form_Load();
    void Dir1_Change();
    void Data_File_Name_Change();
    void DataRate_Click(int i);
    void DataTime_Change(int i);
    void N_data_points_Change(int i);
    void UnitOfMeasure_Click();
    void EXIT_Click();
    void Exit_With_save_Click();

    // The dialog's current choices as the set-up files take them.
    setup::UserInfoForm UserInfoFromControls() const;
    setup::DiagsForm DiagsFromControls() const;

private:
    // The window's parts from top to bottom, then their handlers.
    void BuildFileChoice(QVBoxLayout* top);
    void BuildMeasureChoice(QVBoxLayout* top);
    void BuildSetupRows(QVBoxLayout* top);
    void BuildExitRow(QVBoxLayout* top);
    void ConnectHandlers();
    bool Close(bool withFunctionFile);
    void BlankFallBack(bool resetName);
    void ShowPath();
    std::string dir1Path_;
    bool loading_ = false;
};

}  // namespace trelwin
