/*
 * Builds the mSDI test window, collects the operator's entries and runs the connector check whose
 * results the later checks depend on. Form_Activate takes the serial number, PFIU address and
 * supply voltages, writes them to the unit's record file and then enables the first buttons.
 * Connector_Check_Click makes the PFIU address the MasterCrs, finds which connectors answer, and
 * loads the nominal and baseline arrays that the averaged and raw checks read. Waiting is done by
 * letting window events through until a handler sets a flag, so other handlers can run in the
 * middle of these methods. The record file is opened when there is something to write and closed
 * again after it.
 */
#include "trelwin/production/msdiT.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/runtime/integers.h"
#include "platform/system/files.h"
#include "trelwin/console/box_number.h"
#include "trelwin/link/closing.h"
#include "trelwin/production/value_texts.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/link/line_end.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <optional>
#include <filesystem>
#include <fstream>

namespace trelwin {

namespace {

// The name identifies the button in Button() and in the list RUN_ALL_TESTS_Click hands to
// RunChecks, while results names the field that SetResultColour later colours. The strings must
// therefore agree with the ones written out in the check methods.
struct MsdiTestButton {
    const char* name;
    const char* caption;
    const char* results;
};
constexpr MsdiTestButton kMsdiTests[] = {
    {"Connector_Check", "Connector Check", "Connector_check_results"},
    {"Ve_check", "Excitation Voltage Check", "Ve_check_results"},
    {"Avg_EU_Check", "Avg EU Data Check", "Avg_EU_check_results"},
    {"Raw_Data_Check", "Raw ( a/d counts ) Data Check", "Raw_Data_Check_Results"},
};

// Latin-1 gives one byte for each character, so code that cuts or compares the text by position
// sees characters, not parts of them. Characters outside Latin-1 do not survive the conversion.
std::string TextOf(const QLineEdit* box) { return box->text().toLatin1().toStdString(); }

}  // namespace

// The rows appear in the order of the calls below, because each entry takes the next free row.
// Form_Load comes last since it writes to a box that must already exist.
msdiT::msdiT(QWidget* parent) : ProductionWindow(parent) {
    setObjectName("msdiT");
    setWindowTitle("minature SDI Test");
    auto entry = [this](const std::string& name, const std::string& label) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QString::fromStdString(name));
        const int row = TakeRow();
        if (!label.empty()) grid()->addWidget(new QLabel(QString::fromLatin1(label.c_str()), this), row, 0);
        grid()->addWidget(box, row, 1);
        return box;
    };
    msdiSn_ = entry("msdi_sn", "mSDI S/N");
    pfiu_ = entry("PFIU", "PFIU CRS");
    // One label serves all four boxes, so their order carries the meaning: index 0 is +12, 1 is
    // -12, 2 is +5d and 3 is +5e. Form_Activate writes the record in that same order.
    for (int i = 0; i < 4; ++i)
        rps_[static_cast<size_t>(i)] = entry("RPSvolts_" + std::to_string(i), i == 0 ? "RPS Voltages: +12, -12, +5d, +5e" : "");
    hpqDebug_ = entry("hpq_debug", "");
    AddButton("RUN_ALL_TESTS", "RUN ALL TESTS", "", [this] { RunHandler([this] { RUN_ALL_TESTS_Click(); }); });
    // Each table entry needs a branch here that ties its name to a handler. An entry without one
    // would get no button, yet RUN_ALL_TESTS_Click would still put its name in the list. The
    // button lists in Disable_Test_Buttons and Enable_Test_Buttons are separate and need the new
    // name as well.
    for (const MsdiTestButton& t : kMsdiTests) {
        const std::string caption = t.caption;
        if (std::string(t.name) == "Connector_Check") {
            AddButton(t.name, caption, t.results, [this] { RunHandler([this] { Connector_Check_Click(); }); });
            continue;
        }
        if (std::string(t.name) == "Ve_check") {
            AddButton(t.name, caption, t.results, [this] { RunHandler([this] { Ve_check_Click(); }); });
            continue;
        }
        if (std::string(t.name) == "Avg_EU_Check") {
            AddButton(t.name, caption, t.results, [this] { RunHandler([this] { Avg_EU_Check_Click(); }); });
            continue;
        }
        if (std::string(t.name) == "Raw_Data_Check") {
            AddButton(t.name, caption, t.results, [this] { RunHandler([this] { Raw_Data_Check_Click(); }); });
            continue;
        }
    }
    AddButton("CONTINUE", "CONTINUE", "", [this] { RunHandler([this] { CONTINUE_Click(); }); });
    AddButton("EXIT_MSDI_TEST", "EXIT MSDI TEST", "", [this] { RunHandler([this] { EXIT_MSDI_TEST_Click(); }); });
    AddText1(RowsTaken());
    SetText1("*** Not yet started ***");
    resize(900, 600);
    Form_Load();
}

// CloseRecord is called directly because Close_Record_File also yields and pauses, which would let
// events reach a window that is being destroyed.
msdiT::~msdiT() { CloseRecord(); }

// A recordFileNumber_ of 0 means that no record file is open; Open_Record_File and the checks test
// for that value.
void msdiT::Form_Load() {
    msdiSn_->setText("");
    continuePressed_ = false;
    recordFileNumber_ = 0;
}

int32_t msdiT::PfiuAddress(const std::string& text) {
    // "111,5" is no address, not 111; text without a number is no address (0).
    const std::optional<double> typed = AnswerNumber(text, "PFIU CRS");
    if (!typed) return 0;
    const double v = *typed;
    // The limit keeps the rounded result within 16 bits: 32767.4 passes and 32768 gives 0. The
    // test is negated so that a value that is not a number also ends here, since every comparison
    // with it is false.
    if (!(std::fabs(v) < 32767.5)) return 0;
    return rt::CInt(v);
}

void msdiT::WaitForContinue() {
    // A press made before the wait began must not count, so the flag is cleared first. Only
    // CONTINUE_Click sets it, and that runs while Yield or WaitFor lets events through.
    continuePressed_ = false;
    for (;;) {
        Yield();
        if (continuePressed_) return;
        WaitFor([this] { return continuePressed_; });
    }
}

void msdiT::Form_Activate() {
    // These values are set again at each activation, before the prompted_ test, so a changed
    // tolerance lasts only until the window is next activated. Clearing CoeffsUploaded makes the
    // next connector check upload the coefficients again.
    CoeffsUploaded = 0;
    VeHighLimit = 4.6f;
    VeLowLimit = 4.5f;
    ZeroTolerance = 0.005f;
    TxTolerance = 1.0f;
    PxTolerance = 0.15f;
    // The operator is asked once per opening: a message box or another window
    // taking the focus must not wipe what was typed.
    if (prompted_) return;
    // Set before the first Yield, because an activation that arrives while this one is still
    // waiting would otherwise start a second prompt inside it.
    prompted_ = true;
    // The operator has not yet chosen an address, so the command goes to all four permitted ones,
    // 111 to 114. Each reply is fetched and decoded before the next command is sent.
    for (int a = 111; a <= 114; ++a) {
        std::string cmd = "SD1 " + rt::NumText(a) + " 1 32 1 ;";
        SendCmd(cmd);
        GetResponse();
        DecodePacket();
        Yield();
    }
    ConnectorCheckDone = false;
    Yield();
    Disable_Test_Buttons();
    // Each pass writes the prompt anew and empties all six boxes, so after a rejected entry the
    // operator types everything again. The loop ends only with an address from 111 to 114 and a
    // serial number that can name a file.
    for (;;) {
        SetText1(std::string("mSDI Test and Checkout") + kCrLf + kCrLf);
        AppendText1(std::string(" Please enter:") + kCrLf);
        AppendText1(std::string("    MSDI Identification (s/n prefered):") + kCrLf);
        AppendText1(std::string("    PFIU CRS ( 111, 112, 113, or 114 ):") + kCrLf);
        AppendText1(std::string("    4 voltages from the RPS front panel display") + kCrLf + kCrLf);
        AppendText1(std::string(" THEN PRESS CONTINUE ") + kCrLf);
        Button("CONTINUE")->setEnabled(true);
        msdiSn_->setText("");
        pfiu_->setText("");
        for (QLineEdit* b : rps_) b->setText("");
        Yield();
        auto anyEmpty = [this] {
            if (TextOf(msdiSn_).empty() || TextOf(pfiu_).empty()) return true;
            for (QLineEdit* b : rps_)
                if (TextOf(b).empty()) return true;
            return false;
        };
        WaitFor([&] { return !anyEmpty(); }, 100);
        const int32_t a = PfiuAddress(TextOf(pfiu_));
        if (a < 111 || a > 114) {
            AppendText1(std::string(kCrLf) + kCrLf + " WARNING -- CRS NOT VALID -- Try again " + kCrLf);
            // The next pass replaces the text, so without this pause the warning would vanish at
            // once.
            Pause(3000);
            continue;
        }
        // The identification names the unit's folder and file.
        if (!IsSafeNamePart(rt::Trim(TextOf(msdiSn_)))) {
            AppendText1(std::string(kCrLf) + kCrLf + " WARNING -- S/N NOT VALID (letters, digits, _ or - only) -- Try again " + kCrLf);
            Pause(3000);
            continue;
        }
        break;
    }
    WaitForContinue();
    // A file left open could belong to an earlier identification, and Open_Record_File returns at
    // once while one is open. Closing first makes it derive the path from the serial number just
    // entered.
    Close_Record_File();
    Open_Record_File();
    if (recordFileNumber_ != 0) {
        Record(" RPS Voltage Report ", true);
        Record(rt::DateText() + "   " + rt::TimeText());
        Record("");
        Record(" Serial Number " + TextOf(msdiSn_));
        Record(" CRS " + TextOf(pfiu_));
        Record(" V+12 = " + TextOf(rps_[0]));
        Record(" V-12 = " + TextOf(rps_[1]));
        Record(" V+5D = " + TextOf(rps_[2]));
        Record(" V+5E = " + TextOf(rps_[3]));
        Record("");
        Record("");
        Yield();
        Close_Record_File();
    }
    SetText1(std::string(" You may now click on either ") + kCrLf + "   -- Run All Tests --    OR " + kCrLf +
             "   -- connector check " + kCrLf);
    Yield();
    Enable_Test_Buttons();
    Yield();
}

// Returns the file path and puts the folder in the argument. The folder is matched first, since
// the file is then looked up under the folder's real spelling. Where no match exists, the built
// name is kept and serves for creating the file.
std::string msdiT::RecordPaths(std::string& folder) const {
    const std::string sn4 = FourDigitText(rt::Trim(TextOf(msdiSn_)));
    folder = SystemSetup.MSDITPath + "mSDI/Sn" + sn4;
    // The records were made on a file system that ignores letter case.
    if (const auto found = sys::FindCaseInsensitive(folder)) folder = *found;
    std::string path = folder + "/mSDI-FT" + sn4 + ".txt";
    if (const auto found = sys::FindCaseInsensitive(path)) path = *found;
    return path;
}

// Only the folder has to exist; the file itself may still be missing. The error code form of
// is_directory does not throw, and a failed query counts as no folder.
std::string msdiT::ExistingRecordPath() const {
    if (!IsSafeNamePart(rt::Trim(TextOf(msdiSn_)))) return std::string();
    std::string folder;
    const std::string path = RecordPaths(folder);
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) ? path : std::string();
}

void msdiT::Open_Record_File() {
    if (recordFileNumber_ != 0) return;
    // The serial number is read again on each pass, so the operator can either create the missing
    // folder or correct the number before pressing CONTINUE. An unusable number ends the method
    // with no file open, which is why callers test for an open record afterwards.
    for (;;) {
        const std::string id = rt::Trim(TextOf(msdiSn_));
        if (!IsSafeNamePart(id)) {
            AppendText1(std::string(" WARNING - the mSDI identification cannot name a folder ") + kCrLf);
            return;
        }
        std::string folder;
        recordFilePath_ = RecordPaths(folder);
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) break;
        SetText1(std::string(" WARNING - Folder for this mSDI does not exist ") + kCrLf);
        AppendText1(kCrLf + folder + kCrLf + kCrLf);
        Yield();
        AppendText1(std::string(" Create the folder, then press CONTINUE ") + kCrLf);
        AppendText1(std::string(" and the program will try again.  ") + kCrLf);
        // An earlier press has left the flag set, and without clearing it the wait would end
        // before the operator had made the folder.
        continuePressed_ = false;
        WaitFor([this] { return continuePressed_; });
    }
    OpenRecordAt("", recordFilePath_);
}

void msdiT::Close_Record_File() {
    CloseRecord();
    Yield(3);
    Pause(250);
    Yield();
}

void msdiT::Disable_Test_Buttons() {
    for (const char* n : {"RUN_ALL_TESTS", "Connector_Check", "Ve_check", "Avg_EU_Check", "Raw_Data_Check"})
        Button(n)->setEnabled(false);
}

// Until ConnectorCheckDone is set, the last three buttons are left as they are, because their
// checks need the connector results and reference values.
void msdiT::Enable_Test_Buttons() {
    Button("RUN_ALL_TESTS")->setEnabled(true);
    Button("Connector_Check")->setEnabled(true);
    if (!ConnectorCheckDone) return;
    for (const char* n : {"Ve_check", "Avg_EU_Check", "Raw_Data_Check"}) Button(n)->setEnabled(true);
}

void msdiT::EnableButtonsAfterAbort() {
    // The later checks still wait for a connector check.
    Enable_Test_Buttons();
    Button("CONTINUE")->setEnabled(true);
    Button("EXIT_MSDI_TEST")->setEnabled(true);
}

void msdiT::CONTINUE_Click() {
    continuePressed_ = true;
    Yield();
}

void msdiT::EXIT_MSDI_TEST_Click() {
    // A unit that has gone silent holds the window only for a short while.
    ClosingSetUp("Default scan set-up after EXIT", false);
    hide();
    Yield(2);
    MarkGone();
}

void msdiT::RUN_ALL_TESTS_Click() {
    Disable_Test_Buttons();
    std::vector<std::string> checks;
    // The table order puts the connector check first, so the reference arrays are filled before
    // the checks that compare against them.
    for (const MsdiTestButton& t : kMsdiTests) checks.push_back(t.name);
    RunChecks(checks, true);
    // EXIT can be pressed while the checks let events through; once the window is marked gone its
    // buttons are left alone.
    if (!Gone()) Enable_Test_Buttons();
}

// The caller's k is the last entry filled and carries on from file to file: a first full file
// fills entries 1 to 64 and the next 65 to 128. Entry 0 stays unused. Fields are cut by fixed
// position in the line, so the column layout of the reference files must not change.
void msdiT::LoadReference(const std::string& given, int& k, bool baseline) {
    const std::string path = sys::FindCaseInsensitive(given).value_or(given);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        AppendText1(" WARNING - cannot read " + path + kCrLf);
        return;
    }
    std::string line;
    for (int i = 0; i < 64; ++i) {
        if (!std::getline(in, line)) {
            AppendText1(" WARNING - fewer than 64 lines in " + path + kCrLf);
            return;
        }
        // The file is opened in binary mode, so a line ended by CR LF still carries its CR here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The arrays have 513 entries, and this stops before an index beyond 512.
        if (k >= 512) return;
        ++k;
        const size_t e = static_cast<size_t>(k);
        // A number too large for 32 bits, or one that is not a number, is stored as 0 and never
        // reaches the conversion.
        auto whole = [](double v) { return std::fabs(v) < 2147483647.0 ? rt::CLng(v) : 0; };
        if (baseline) {
            RawRefA[e] = whole(rt::Val(rt::Mid(line, 6, 6)));
            RawRefB[e] = whole(rt::Val(rt::Mid(line, 13, 6)));
            RawRefC[e] = whole(rt::Val(rt::Mid(line, 21, 6)));
            RawRefD[e] = static_cast<float>(rt::Val(rt::Mid(line, 27, 11)));
            RawRefE[e] = static_cast<float>(rt::Val(rt::Mid(line, 40, 10)));
        } else {
            NomTx[e] = static_cast<float>(rt::Val(rt::Mid(line, 6, 13)));
            NomPx[e] = static_cast<float>(rt::Val(rt::Mid(line, 20)));
        }
    }
}

void msdiT::Connector_Check_Click() {
    BeginCheck("Connector_check_results", " mSDI Connector Test ", true, ExistingRecordPath());
    Disable_Test_Buttons();
    SetResultColour("Connector_check_results", kRunningColour);
    for (int c = 1; c <= 8; ++c) ConnectorWorks[static_cast<size_t>(c)] = 0;
    // Counts down for each connector that answers, so the check passes only when all eight work;
    // seven leave 1 and fail.
    int missing = 8;
    const int32_t crs = PfiuAddress(TextOf(pfiu_));
    // Must precede the discovery and the SD5 command below. The cast loses nothing because
    // PfiuAddress returns only values that fit 16 bits.
    SystemSetup.MasterCrs = static_cast<int16_t>(crs);
    Scanner_Discovery();
    SetText1(std::string(" mSDI Connector Test ") + kCrLf + kCrLf);
    AppendText1(std::string(" The following Connectors WORK ") + kCrLf);
    for (int c = 1; c <= 8; ++c) {
        const size_t k = static_cast<size_t>(c);
        if (ScanMirror.ScannerTable[k] <= 0) continue;
        --missing;
        ConnectorWorks[k] = -1;
        AppendText1(" Connector " + rt::NumText(c) + " works ");
        AppendText1(" and has s/n " + rt::NumText(FinalTest.ScannerSerialNo[k]) + " @ " +
                    rt::NumText(FinalTest.ScannerRange[k]) + kCrLf);
        Yield(3);
    }
    const bool verdict = missing == 0;
    if (!verdict) {
        AppendText1(std::string(kCrLf) + " These have not yet been shown to work " + kCrLf);
        for (int c = 1; c <= 8; ++c)
            if (!ConnectorWorks[static_cast<size_t>(c)]) AppendText1(" Connector " + rt::NumText(c) + " not yet tested " + kCrLf);
    }
    AppendText1(std::string(kCrLf) + " writing to file " + kCrLf);
    if (recordFileNumber_ == 0) Open_Record_File();
    if (Recording()) {
        RecordVerdict(" mSDI Connector Test " + rt::DateText() + "   " + rt::TimeText(), verdict);
        for (int c = 1; c <= 8; ++c) {
            const size_t k = static_cast<size_t>(c);
            Record(ConnectorResultLine(c, ConnectorWorks[k], FinalTest.ScannerSerialNo[k], FinalTest.ScannerRange[k]));
        }
        Record("");
        Record("");
        Yield();
    }
    ClearPIT();
    DiscoverAllScanners();
    DefaultInitsAll();
    Pause(1000);
    // Set whatever the verdict, so a unit with only some connectors working can still go through
    // the later checks.
    ConnectorCheckDone = true;
    AppendText1(std::string(" COMPARE to NOMINAL values on file ") + kCrLf);
    // The upload is slow, so it is skipped while the flag is set; Form_Activate clears it.
    if (CoeffsUploaded == 0) {
        AppendText1(" uploading JXT coeffs (about 50 sec) --> ");
        Yield();
        std::string cmd = "SD5 " + rt::NumText(SystemSetup.MasterCrs) + " 0  0 ";
        SendCmd(cmd);
        GetResponse();
        DecodePacket();
        const bool ok = static_cast<int>(Packets.Header[1]) == 15 && static_cast<int>(Packets.Header[2]) == 4;
        AppendText1(std::string(ok ? " complete " : " ***** error ***** ") + kCrLf);
        Yield(2);
        CoeffsUploaded = 1;
    }
    // The serial numbers came from the unit: they name files only as digits.
    auto file = [](const char* kind, int32_t serial) {
        return SystemSetup.MSDITPath + "mSDI/" + kind + rt::Trim(rt::NumText(serial)) + ".TXT";
    };
    // Files are read in connector order and without gaps. If connectors 1 and 3 work and their
    // files are complete, the first line for connector 3 becomes entry 65. The count restarts at 0
    // for the RAW files so that both sets use the same numbering.
    int k = 0;
    for (int c = 1; c <= 8; ++c)
        if (ConnectorWorks[static_cast<size_t>(c)]) LoadReference(file("NOM", FinalTest.ScannerSerialNo[static_cast<size_t>(c)]), k, false);
    k = 0;
    for (int c = 1; c <= 8; ++c)
        if (ConnectorWorks[static_cast<size_t>(c)]) LoadReference(file("RAW", FinalTest.ScannerSerialNo[static_cast<size_t>(c)]), k, true);
    EndCheck();
    Close_Record_File();
    Enable_Test_Buttons();
    AppendText1(std::string(" End of Connector Check ") + kCrLf);
    SetResultColour("Connector_check_results", verdict ? kPassedColour : kFailedColour);
    Yield(2);
}

// Connector_Check_Click reads ScanMirror.ScannerTable and the FinalTest serial numbers straight
// after this call to decide which connectors work.
void msdiT::Scanner_Discovery() { RunScannerDiscovery(true, &UnitFirmwareVersion); }

}  // namespace trelwin
