#pragma once
// The final test window of a scanner system (an Ostrel unit with up to eight
// scanners): one button per test with its results box, the log Text1, the
// record file FT<sn>.txt in the unit's folder, the operator's Continue/Quit
// handshake, the identification check and the run-all sequence.
#include "trelwin/production/production_window.h"
#include "trelwin/production/throughput.h"

#include <array>
#include <string>
#include <vector>

class QCheckBox;

namespace trelwin {

class ArrivalWatch;

class Ostrel_Final_Test : public ProductionWindow {
public:
    explicit Ostrel_Final_Test(QWidget* parent = nullptr);
    ~Ostrel_Final_Test() override;

    // Form state the tests read and write.
    const std::string& UnitFolder() const { return unitFolder_; }
    int16_t TestUnitSerial() const { return testUnitSerial_; }
    bool QuitPressed() const { return quitPressed_; }
    bool ContinuePressed() const { return continuePressed_; }
    std::array<int16_t, 9> ConnectorWorks{};

    void Form_Activate() override;
    void BeforeCheck() override;
    void Write_Record_Header();
    void Open_Record_File();
    void Close_Record_File();
    void Disable_Test_Buttons();
    void Enable_Test_Buttons();
    void Scanner_Discovery();

    void Continue_test_Click();
    void Quit_test_Click();
    void Exit_Ostrel_Final_Test_Click();
    void Ostrel_ID_check_Click();
    void RUN_ALL_TESTS_Click();
    void Connector_Check_Click();
    void Coefficient_Check_Click();

    // What one coefficient extraction took from the scanner's header.
    struct Extraction {
        std::string serial;   // the serial text, "000000" without SER=
        float portCount = 0;
        bool written = false;  // the coefficient load file was written
    };
    // Reads scanner n of the unit at crs into CoefStore and writes its
    // coefficient load file for target scanner t into the unit folder.
    Extraction ExtractScannerCoefficients(int16_t crs, int16_t n, int16_t t);
    // Compares the unit folder's file of the scanner with its factory copy;
    // true when no counted line differs.
    bool CompareWithFactoryFile(const std::string& serial, float portCount);
    void Ve_check_Click();
    void QVS_Temp_Check_Click();
    void Shift_Test_Click();
    void ADC_Noise_Test_Click();
    void Throughput_Test_soft_trig_Click();
    void Hard_Trig_Test_Click();
    // Starts "AD2 4 ;" and times the data packets between the two counts,
    // by the check's watch on the default unit's socket (without one, a
    // watch of its own for the run).
    PacketRateRun MeasurePacketRate(int16_t startCount, int16_t endCount, uint32_t boundMs,
                                    uint32_t firstFrameWaitMs = 0, const ArrivalWatch* watch = nullptr);
    // The steps of the last throughput check (the software trigger's nine,
    // the hardware trigger's one), as judged.
    const std::vector<ThroughputStep>& ThroughputSteps() const { return throughputSteps_; }
    void Auto_Accuracy_Test_Click();
    void Data_Scatter_Test_Click();

    // The scanner positions of the unit under test: ScannerTable entries 1
    // to 8, which its discovery fills (entries beyond are other units').
    static constexpr int kUnitPositions = 8;

    // The buttons RUN_ALL_TESTS runs, in its order.
    static const std::array<const char*, 10>& RunAllOrder();

private:
    void Form_Load();
    void Take_Test_Unit();
    // The operator's handshake: waits for Continue or Quit; true for Quit.
    bool WaitForOperator();
    // The accuracy tests' steps (final_test_accuracy.cpp).
    int16_t Find_First_Scanner(int last) const;
    // Sends the scan of every scanner of testRange among positions 1 to last;
    // the number of ports in it.
    int32_t Build_Scan_Setup(float testRange, int last, int clearRows, const std::string& setNumber,
                             const std::string& sd2Tail);
    void Prepare_Calibration_Unit(float testRange, bool echo);
    void Open_Accuracy_Log();
    // The connector check's steps. Text1 anew with the connectors proven so
    // far; those whose scanner the last discovery found are proven now, and
    // their number is returned.
    int Show_Proven_Connectors();
    void List_Untested_Connectors();
    // The unit disconnected, the operator's power cycle asked for and waited
    // out; false when Quit ended it.
    bool Power_Cycle_Unit();
    // The unit connected again and its scanners discovered; a unit that does
    // not connect has none.
    void Reconnect_And_Discover();
    void Record_Connector_Results(bool verdict);
    // The connector check's scanner discovery: Quit ends its wait at once.
    void Discovery_Unless_Quit();
    // The connector check's end, its own or an early one: the unit's
    // connection given back, then the scanner discovery and default set-up,
    // none of them held by a unit that does not answer.
    void Connector_Check_Closing();
    // An accuracy check that found no points to run (first: its first
    // scanner's position, 0 for none): Text1 and its record say why.
    void SayNotRun(const std::string& title, int16_t first, float testRange);
    // A throughput step's stream from the start count to endCount, timed by
    // the check's watch and judged against limit: measured again, up to
    // kMostTries in all, while the PC could not time it or timed it no finer
    // than kTightShare (Text1 says so and shows `again`, the step's progress
    // text, anew). Every try waits firstFrameWaitMs for its first frame.
    // run: the try kept.
    ThroughputStep TimeStep(int nominal, float limit, int16_t endCount, uint32_t boundMs, uint32_t firstFrameWaitMs,
                            const ArrivalWatch& watch, const std::string& again, PacketRateRun& run);

    std::string unitFolder_;
    int16_t testUnitSerial_ = 0;
    bool quitPressed_ = false;
    bool continuePressed_ = false;
    // The record's header is still to be written (the window's first
    // activation, or a check begun before it, writes it).
    bool headerDue_ = true;
    QCheckBox* testSensitive_ = nullptr;
    // The serial number and range each connector's scanner showed when it was proven.
    std::array<int32_t, 9> provenSerial_{};
    std::array<float, 9> provenRange_{};
    std::vector<ThroughputStep> throughputSteps_;
};

}  // namespace trelwin
