#pragma once
// The device set-up dialog: the type, unit address, IP address and device
// LRN of device rows 1 to 8 and, for the row selected, the use and LRN of its
// eight scanners. Every edit goes into the shared set-up state at once;
// "EXIT - WITH SAVE" writes "OstrelSetup.txt", sends the default scan
// definition and closes the window. Opened modally by SET-DEVICES.
#include <QDialog>

#include <array>
#include <cstdint>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace trelwin {

class Device_form : public QDialog {
public:
    explicit Device_form(QWidget* parent = nullptr);

    int16_t SelectedDevice = 0;
    int16_t SelectedScanner = 0;
    bool PanelReady = false;
    bool Loading = false;

    std::array<QLabel*, 16> Label2{};
    std::array<QListWidget*, 8> Dev_Type{};
    std::array<QLineEdit*, 8> Dev_CRS{};
    std::array<QLineEdit*, 8> Dev_IP_Address{};
    std::array<QLineEdit*, 8> DEV_LRN{};
    std::array<QGroupBox*, 8> Scanner_Use{};
    std::array<QRadioButton*, 8> Not_used{};
    std::array<QRadioButton*, 8> Normal{};
    std::array<QRadioButton*, 8> Sensitive{};
    std::array<QLineEdit*, 8> QVS_LRN{};
    QPushButton* Exit_With_save = nullptr;
    QLineEdit* Text1 = nullptr;
    QLineEdit* Text2 = nullptr;

    void Form_Load();
    void Dev_Type_Click(int i);
    void Dev_CRS_Change(int i);
    void Dev_IP_Address_Change(int i);
    void QVS_LRN_Change(int j);
    void Use_Click(int j, int16_t use);
    void Label2_Click(int k);
    void Exit_With_save_Click();

    // True when the last save wrote the file.
    bool Saved() const { return saved_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<int, 8> pressRow_{};
    void ClearOptions(int j);
    void EmptyPanelRow(int j);
    std::array<QButtonGroup*, 8> useGroup_{};
    bool saved_ = false;
};

}  // namespace trelwin
