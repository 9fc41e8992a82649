#pragma once
// The test and checkout window of an interface unit (mSDI) reached through
// its PFIU: the operator's identification, PFIU address and supply voltages,
// the record file mSDI-FT<sn>.txt, and the four checks, of which only the
// connector check can be started until a connector check has run.
#include "trelwin/production/production_window.h"

#include <array>
#include <string>

class QLineEdit;

namespace trelwin {

class msdiT : public ProductionWindow {
public:
    explicit msdiT(QWidget* parent = nullptr);
    ~msdiT() override;

    QLineEdit* msdi_sn() const { return msdiSn_; }
    QLineEdit* PFIU() const { return pfiu_; }
    QLineEdit* RPSvolts(int i) const { return rps_[static_cast<size_t>(i)]; }
    QLineEdit* hpq_debug() const { return hpqDebug_; }

    bool ConnectorCheckDone = false;
    int16_t CoeffsUploaded = 0;
    float VeHighLimit = 0, VeLowLimit = 0, ZeroTolerance = 0, TxTolerance = 0, PxTolerance = 0;
    float UnitFirmwareVersion = 0;
    std::array<int16_t, 9> ConnectorWorks{};
    // Per port 1 to 512: nominal temperature and pressure, and the baseline
    // maximum, minimum, span, average and standard deviation of the raw counts.
    std::array<float, 513> NomTx{}, NomPx{};
    std::array<int32_t, 513> RawRefA{}, RawRefB{}, RawRefC{};
    std::array<float, 513> RawRefD{}, RawRefE{};
    bool ContinuePressed() const { return continuePressed_; }

    void Form_Activate() override;
    void Open_Record_File();
    void Close_Record_File();
    void Disable_Test_Buttons();
    void Enable_Test_Buttons();
    void Scanner_Discovery();

    void CONTINUE_Click();
    void EXIT_MSDI_TEST_Click();
    void RUN_ALL_TESTS_Click();
    void Connector_Check_Click();
    void Ve_check_Click();
    void Avg_EU_Check_Click();
    void Raw_Data_Check_Click();

    // The PFIU address of a text: its leading number to the nearest whole
    // number; 0 when that is no 16-bit number, and 0 after a message when a
    // decimal comma would cut it.
    static int32_t PfiuAddress(const std::string& text);

protected:
    void EnableButtonsAfterAbort() override;
    bool KeepsRecordOpen() const override { return false; }

private:
    void Form_Load();
    // The record file the identification names, and its folder.
    std::string RecordPaths(std::string& folder) const;
    // That file when its folder exists, else "": where a check that ends
    // before it opened the file says so.
    std::string ExistingRecordPath() const;
    void WaitForContinue();
    // Reads the first 64 lines of a scanner's reference file into the arrays
    // from entry k + 1 on; a missing file or a short one is reported in Text1.
    void LoadReference(const std::string& path, int& k, bool baseline);

    QLineEdit* msdiSn_;
    QLineEdit* pfiu_;
    std::array<QLineEdit*, 4> rps_{};
    QLineEdit* hpqDebug_;
    bool continuePressed_ = false;
    bool prompted_ = false;
};

}  // namespace trelwin
