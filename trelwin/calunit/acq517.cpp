/*
 * Runs the data acquisition of a calibration set: it reads the set-up file, prepares the units
 * over the link, takes points under the operator's control and writes one raw data file per unit.
 * Run drives it all, and Measure covers the stretch in which the units' sampling is changed and
 * must be put back. The state sits in run_, where units and points are counted from 1. Replies are
 * shared too: ReplyText and ReplyHeader refer to the latest exchange, so they are read before the
 * next command goes out. Points are saved as they are accepted, and a file becomes a complete run
 * only at the end.
 */
#include "trelwin/calunit/acq517.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "trelwin/calunit/calunit_records.h"
#include "trelwin/calunit/program_console.h"
#include "trelwin/calunit/raw_data_file.h"
#include "trelwin/calunit/unit_steps.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace trelwin::calunit {

namespace {

constexpr int kCodeLa4 = 154;
// The rest between a rejected set of readings and the next one.
constexpr double kPauseSeconds = 0.5;
// Beside a raw data file that holds a whole run: the points of the run now on.
constexpr const char* kPointsSuffix = ".NEW";
constexpr uint32_t kPausePollMs = 50;

// k runs from 1, as in the set-up file's order of unit lines; element 0 is not used by the loops
// here.
AcquisitionUnit& Unit(AcquisitionRun& run, int k) { return run.units[static_cast<std::size_t>(k)]; }

const char* UnitWord(int16_t type) {
    switch (type) {
    case kTypeQuartz: return " micro-seconds ";
    case kTypeMensor: return " counts ";
    default: return " PSI ";
    }
}

// The reading command's selector: " 2 ;" (period or counts), " 1 ;"
// (pressure), or nothing for a type without a reading.
const char* ReadingSelector(int16_t type) {
    // Callers must expect the null: TakeReadings then skips the unit, whose sums stay 0 and give a
    // mean and deviation of 0.
    switch (type) {
    case kTypeQuartz:
    case kTypeMensor: return " 2 ;";
    case kTypeTempQuartz:
    case kTypeHass:
    case kTypeDigitalMensor: return " 1 ;";
    default: return nullptr;
    }
}

// A raw data file that holds a whole run: its closing END line is there.
bool WholeRunFile(const std::string& path) {
    // A missing file counts as not whole, so a first run writes its points straight to the data
    // file.
    const TextReadResult file = ReadTextLines(path);
    if (file.status != TextReadStatus::Ok) return false;
    for (const std::string& line : file.lines)
        if (rt::UCase(rt::Trim(line)) == "END") return true;
    return false;
}

bool WriteWhole(const std::string& path, const std::string& text, bool append) {
    // Binary mode keeps the CR LF pairs in the text as they are. Without append the earlier
    // contents are replaced.
    std::ofstream out(PathForWriting(path), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
    // Flushed before the state is tested, so that a write error such as a full disk shows in the
    // result and not only when the stream closes.
    out.flush();
    return static_cast<bool>(out);
}

// One run of the program, built for a single call of Run. It keeps a reference to the console,
// which must outlive it.
class Acquisition {
public:
    explicit Acquisition(ProgramConsole& w) : w_(w), base_(SystemSetup.BasePath) {}
    void Run();

private:
    // The count lives in the console, not in run_. A set-up file without an NPCUS= line leaves the
    // count already there, which CheckSetup then holds against the unit lines.
    int16_t Count() const { return w_.UnitCount; }
    void Banner();
    bool ReadAcquisitionSetup();
    bool CheckSetup();
    void WakeSystemProcessor() { ExchangeAwaiting("LA4 100 ;", kCodeLa4); }
    void ReadUnitRevisions();
    void PrepareSampling();
    void ReadUnitTemperatures();
    void ShowIndicatedPressures();
    bool WriteParameterRecordHeaders();
    void AcquisitionLoop();
    // The measurement cycle of point n: readings until they hold still, then
    // the true pressure.
    void MeasurePoint(int16_t n);
    void TakeReadings();
    int CheckPoint(int16_t n);
    void AskTruePressure();
    void Pause();
    void RestoreSampling();
    // The restore of a run that ends early, each command bounded, whatever
    // ended it.
    void RestoreAfterEarlyEnd();
    // After an early end: where each unit's points went, and which file
    // still holds its last whole run.
    void SayWhereThePointsAre();
    // False (with a console line) when a value a unit sent for the data file
    // is not a number.
    bool Finite(const AcquisitionUnit& u, double value, const char* what);
    // Steps 4 to 9; false when the run cannot go on to its data files.
    bool Measure();
    RawDataRecord RecordOf(int k) const;
    bool WriteProvisionalFiles();
    void WriteRawDataFiles();
    float ReadOldCoefficient(int16_t crs, int k);
    std::string ListingWord(int16_t crs, int n);

    ProgramConsole& w_;
    std::string base_;
    AcquisitionRun run_;
    int unitLines_ = 0;  // PCUDAT= and QUARTZDAT= lines of the set-up file
    // Set once the units have been given back their sampling, or an early-end restore has begun,
    // so that a second restore does nothing.
    bool restored_ = false;
    // Where each unit's points go while the run is on (by unit): the raw data
    // file itself, or beside it when it holds an earlier whole run, which is
    // replaced only by a whole one.
    std::vector<std::string> pointsFiles_;
    // Lines that must outlast the closing clear of the console.
    std::vector<std::string> notes_;
};

void Acquisition::Banner() {
    w_.ClsX();
    for (const char* line : {" ", " Welcome to the PCU Calibration Program", " ", " ACQ517.EXE   Data Acquisition Program",
                             "              Version 2.40 - April 2018 ( based on 2.39   May 2009 )", " ", " ",
                             "  Enter a value of -99 at any time and the program will EXIT immediately.", " "})
        w_.PrintX(line);
    std::string ignored;
    w_.InputXs(" press return to continue.", ignored);
    w_.PrintX(" ");
}

// Succeeds only on reaching an END field; a file cut short, or one with too many unit or order
// lines, gives false. What was read up to then stays in run_, so the caller must stop on false.
bool Acquisition::ReadAcquisitionSetup() {
    for (const char* line : {" This program is able to calibrate more than one ", " transducer at a time.", " ",
                             " The file for the 'first CRS' has the setup data", " for all the transducers.", " "})
        w_.PrintX(line);
    int16_t crs = 0;
    w_.InputX(" What is the CRS of the first transducer? ", crs);
    const std::string path = SetupPathForCrs(base_, crs);
    const TextReadResult file = ReadTextLines(path);
    if (file.status != TextReadStatus::Ok) {
        w_.PrintX(" Error, the setup file " + path +
                  (file.status == TextReadStatus::NotFound ? " was not found. " : " could not be read. "));
        return false;
    }
    int unitLines = 0, orders = 0;
    unitLines_ = 0;
    for (const std::string& raw : file.lines) {
        for (const std::string& field : LineFields(raw)) {
            if (field.empty()) continue;
            // The whole field is put in upper case before it is split, so keywords match in either
            // case and stored texts such as the technician are in capitals.
            std::string item = rt::UCase(field), key, word;
            GetToken(item, key);
            // Skips this field only; later fields of the same line are still read.
            if (!key.empty() && key[0] == '\'') continue;
            if (key == "END") {
                w_.PrintX(" npcus% now = " + num(w_.UnitCount));
                return true;
            }
            if (key == "CONVERSIONFACTOR=") {
                run_.conversionFactor = NumberOf(item);
            } else if (key == "INPUT=") {
                // TRUEP and WEIGHTS set or clear typedPressure, and any other word leaves it. A
                // calibrator name may follow, with DH-CALIBRATOR stepped over: "TRUEP
                // DH-CALIBRATOR RUSKA-CALIBRATOR" sets both flags. AcquisitionLoop measures only
                // if at least one is set.
                GetToken(item, word);
                if (word == "TRUEP") run_.typedPressure = true;
                if (word == "WEIGHTS") run_.typedPressure = false;
                run_.ruska = false;
                GetToken(item, word);
                if (word == "DH-CALIBRATOR") GetToken(item, word);
                if (word == "RUSKA-CALIBRATOR") run_.ruska = true;
            } else if (key == "NPCUS=") {
                w_.UnitCount = WholeOf(item);
            } else if (key == "PCUDAT=" || key == "QUARTZDAT=") {
                // Counted and tested before the unit is touched, so a fifth line is refused
                // instead of indexing past the last unit.
                if (++unitLines > kMaxUnits) {
                    w_.PrintX(" Error, the setup file " + path + " names more than 4 units. ");
                    return false;
                }
                unitLines_ = unitLines;
                AcquisitionUnit& u = Unit(run_, unitLines);
                ReadSetupUnitLine(u, u.rawDataFile, key, item);
            } else if (key == "TECHID=") {
                run_.technician = item;
            } else if (key == "ORDER=") {
                if (++orders > kMaxUnits) {
                    w_.PrintX(" Error, the setup file " + path + " holds more than 4 ORDER= lines. ");
                    return false;
                }
                // Order texts go to units by position: the second ORDER= line belongs to unit 2,
                // wherever it stands in the file.
                run_.orderTexts[static_cast<std::size_t>(orders)] = item;
            } else if (key == "PISTON=") {
                run_.piston = item;
            } else if (key == "STARTTP=") {
                run_.warmUpStart = item;
            }
        }
    }
    w_.PrintX(" Error, the setup file " + path + " has no END line. ");
    return false;
}

// The limits a set-up file must keep for the run to go on.
bool Acquisition::CheckSetup() {
    const int unitLines = unitLines_;
    // With a count of 3 and two unit lines, unit 3 would never have been filled in, so the run is
    // refused. More lines than the count are allowed, and the extra units are ignored.
    if (Count() < 1 || Count() > kMaxUnits || Count() > unitLines) {
        w_.PrintX(" Error, the setup file gives" + num(Count()) + " units for" + num(static_cast<int16_t>(unitLines)) +
                  " unit lines; nothing was measured. ");
        return false;
    }
    for (int k = 1; k <= Count(); ++k) {
        const AcquisitionUnit& u = Unit(run_, k);
        // CheckPoint divides by the full scale, so 0, infinity and NaN are all refused. A Mensor
        // is exempt because its deviation is taken against kMensorCounts.
        if (u.type != kTypeMensor && !(u.fullScale != 0 && std::isfinite(u.fullScale))) {
            w_.PrintX(" Error, CRS" + num(u.crs) + " has a full scale of 0; nothing was measured. ");
            return false;
        }
        // The serial number becomes part of the parameter record's file name, so it must not be
        // empty or lead to another directory.
        if (!sys::IsSafeNameComponent(u.serial) || u.serial.empty()) {
            w_.PrintX(" Error, the serial number of CRS" + num(u.crs) + " cannot name a file; nothing was measured. ");
            return false;
        }
        if (u.rawDataFile.empty()) {
            w_.PrintX(" Error, CRS" + num(u.crs) + " has no data file; nothing was measured. ");
            return false;
        }
    }
    return true;
}

void Acquisition::ReadUnitRevisions() {
    for (int k = 1; k <= Count(); ++k) {
        AcquisitionUnit& u = Unit(run_, k);
        // Cleared first, so that an exchange that throws cannot leave an older revision behind.
        u.revision = 0;
        ExchangeAwaiting("LA4 " + num(u.crs) + " ;", kCodeLa4);
        u.revision = RevisionFromReply(ReplyText());
        w_.PrintX("PCU REV: " + num(u.revision));
    }
}

// Sets the rejection tolerance, saves parameter 26 of each unit and then changes it for the run.
// Measure calls this more than once, so every step must bear repeating.
void Acquisition::PrepareSampling() {
    sys::doEvents();
    for (int k = 1; k <= Count(); ++k) {
        AcquisitionUnit& u = Unit(run_, k);
        // There is one tolerance for the whole run, and the last unit that sets it wins: a digital
        // Mensor followed by a HASS ends with 0.003, the other way round with 0.006.
        if (u.type == kTypeMensor || u.type == kTypeHass) run_.stdDevTol = 0.003;
        if (u.type == kTypeDigitalMensor) {
            // A digital Mensor's sampling is not read or changed; the end sets it to 5.
            run_.stdDevTol = 0.006;
            u.savedParameter26 = 5;
            u.parameter26Read = true;
            continue;
        }
        Exchange("LA3 " + num(u.crs) + " -26 ;");
        // Taken before the next exchange, while the reply is still that of this read.
        std::string fault = ReadingFault(kCodeLa3);
        const double value = rt::RoundHalfEven(static_cast<double>(ReplyHeader(4)));
        // Written as "not inside the range" so that NaN, which fails both comparisons, is a fault
        // too. The cast to int16_t below relies on this test.
        if (fault.empty() && !(value >= -32768 && value <= 32767)) fault = "its value" + num(value) + " is beyond 16 bits";
        // Only the value the unit had before this run first changed it is kept.
        if (!u.parameter26Read && fault.empty()) {
            // On a second pass the unit answers with the 2000 or 12000 written by the first one;
            // parameter26Read keeps that from replacing the value to be restored.
            u.savedParameter26 = static_cast<int16_t>(value);
            u.parameter26Read = true;
        }
        if (!u.parameter26Read) {
            // What could not be put back is not changed.
            const std::string line = " Error, parameter 26 of CRS" + num(u.crs) + " could not be read: " + fault +
                                     "; the sampling of CRS" + num(u.crs) + " is left as it is.";
            // The passes repeat, so the same fault would come up again for the same unit; it is
            // printed and noted once.
            if (std::find(notes_.begin(), notes_.end(), line) == notes_.end()) {
                w_.PrintX(line);
                notes_.push_back(line);
            }
            continue;
        }
        const bool slow = u.type == kTypeMensor || u.type == kTypeHass;
        Exchange("PC3 " + num(u.crs) + (slow ? " 26  2000 ;" : " 26  12000 ;"));
    }
}

// Types without a temperature reading get 0, so their start, end and change all come out as 0 and
// pass the later number checks.
void Acquisition::ReadUnitTemperatures() {
    for (int k = 1; k <= Count(); ++k) {
        AcquisitionUnit& u = Unit(run_, k);
        if (u.type == kTypeTempQuartz || u.type == kTypeHass) {
            Exchange("LA3 " + num(u.crs) + " -20 ;");
            u.currentTemperature = ReplyHeader(4);
        } else {
            u.currentTemperature = 0;
        }
    }
}

// For display only: nothing in run_ changes. A quartz unit is asked for its pressure here,
// although TakeReadings samples its period.
void Acquisition::ShowIndicatedPressures() {
    for (int k = 1; k <= Count(); ++k) {
        const AcquisitionUnit& u = Unit(run_, k);
        double p = 0;
        if (u.type == kTypeQuartz || u.type == kTypeTempQuartz || u.type == kTypeHass || u.type == kTypeDigitalMensor) {
            Exchange("LA3 " + num(u.crs) + " 1 ;");
            p = ReplyHeader(4);
        } else if (u.type == kTypeMensor) {
            Exchange("LA3 " + num(u.crs) + " 2 ;");
            // Scales counts to pressure: a reading of half kMensorCounts shows as half the full
            // scale.
            p = static_cast<double>(ReplyHeader(4)) * u.fullScale / kMensorCounts;
        } else {
            continue;
        }
        w_.PrintX("CRS " + num(u.crs) + " indicates Px = " + num(p));
    }
}

// Starts each record file afresh; WriteRawDataFiles later appends the parameter listing, so this
// must come first. The first failure ends the loop, and Measure then skips the acquisition but
// still restores the units.
bool Acquisition::WriteParameterRecordHeaders() {
    for (int k = 1; k <= Count(); ++k) {
        const AcquisitionUnit& u = Unit(run_, k);
        const std::string path = ParameterRecordFileName(base_, u.serial);
        if (!WriteWhole(path, ParameterRecordHeaderText(u.type, u.mode, u.serial, u.fullScale, rt::DateText(),
                                                        rt::TimeText()),
                        false)) {
            w_.PrintX(" Error, the parameter record file " + path + " could not be written. ");
            return false;
        }
    }
    return true;
}

void Acquisition::TakeReadings() {
    w_.PrintX("Getting PCU Data ");
    w_.PrintX("Num Samples : " + num(static_cast<int16_t>(kSamplesPerPoint)));
    // Cleared for every set, so that readings of a rejected set do not weigh on the next mean.
    for (int k = 1; k <= Count(); ++k) Unit(run_, k).sum = Unit(run_, k).sumOfSquares = 0;
    for (int pass = 0; pass < kSamplesPerPoint; ++pass) {
        // Each pass reads every unit once instead of finishing one unit first, so the samples of
        // all units cover the same stretch of time.
        for (int k = 1; k <= Count(); ++k) {
            AcquisitionUnit& u = Unit(run_, k);
            const char* selector = ReadingSelector(u.type);
            if (!selector) continue;
            Exchange("LA3 " + num(u.crs) + selector);
            // Widened to double before squaring: the deviation is a small difference of large sums
            // and would drown in float rounding.
            const double v = ReplyHeader(4);
            u.sum += v;
            u.sumOfSquares += v * v;
        }
    }
    for (int k = 1; k <= Count(); ++k) {
        AcquisitionUnit& u = Unit(run_, k);
        u.mean = u.sum / kSamplesPerPoint;
        w_.PrintX(" PCU in " + num(u.crs) + " reads " + num(u.mean) + UnitWord(u.type));
        u.deviation = SampleDeviation(u.sum, u.sumOfSquares);
    }
}

// Returns how many units were too unsteady. It also stores each deviation under point n, so a
// repeated measurement overwrites the rejected one and the kept readings' values remain.
int Acquisition::CheckPoint(int16_t n) {
    w_.PrintX(" ");
    w_.PrintX(" PcuData ");
    for (int k = 1; k <= Count(); ++k) {
        const AcquisitionUnit& u = Unit(run_, k);
        w_.PrintX(" CRS " + num(u.crs) + " indicates " + num(u.mean) + UnitWord(u.type));
    }
    w_.PrintX(" ");
    w_.PrintX("StdDev ");
    int16_t rejects = 0;
    for (int k = 1; k <= Count(); ++k) {
        AcquisitionUnit& u = Unit(run_, k);
        const double range = u.type == kTypeMensor ? kMensorCounts : u.fullScale;
        // In percent of the range: with a full scale of 100, a deviation of 0.002 gives 0.002 and
        // passes a tolerance of 0.003, while 0.004 is rejected.
        const double d = u.deviation / range * 100;
        u.pointDeviations[static_cast<std::size_t>(n)] = d;
        // A deviation that is not a number is no reason to keep a point.
        if (d > run_.stdDevTol || std::isnan(d)) {
            // Clears what was printed for the units before this one as well; the screen then
            // starts with the rejection.
            w_.ClsX();
            ++rejects;
            w_.PrintX(" ");
            w_.PrintX(" Datapoint Rejected - Std Dev >" + num(run_.stdDevTol) + " %" + "reject count = " + num(rejects));
        }
        w_.PrintX(" CRS " + num(u.crs) + " Std Dev = " + num(d) + UnitWord(u.type));
    }
    return rejects;
}

// Leaves the true pressure as it was when the set-up does not have it typed in.
void Acquisition::AskTruePressure() {
    if (!run_.typedPressure) return;
    w_.PrintX("What was the TRUE PRESSURE as set on the");
    w_.PrintX("dead weight standard?");
    w_.PrintX(" ");
    double t = 0;
    w_.InputXd("What was the TRUE PRESSURE? ", t);
    // The typed value is in the operator's units: 50 with a conversion factor of 2 is held as 100.
    run_.truePressure = t * run_.conversionFactor;
}

void Acquisition::Pause() {
    const double start = sys::clock().secondsSinceMidnight();
    for (;;) {
        double passed = sys::clock().secondsSinceMidnight() - start;
        // The clock restarts at midnight: from 86399.8 to 0.1 the difference is -86399.7, and
        // adding a day gives the 0.3 seconds that really passed.
        if (passed < 0) passed += 86400;
        if (passed >= kPauseSeconds) return;
        // EXIT and end requests are looked at on every turn, because the loop in MeasurePoint may
        // come through here many times while a unit stays unsteady.
        if (w_.ExitPressed()) throw ProgramExit{};
        CheckWaitRequests();
        // Rounded up to whole milliseconds and at least 1, so that a last fraction does not become
        // a wait of 0 and a busy loop.
        const auto left = static_cast<uint32_t>(std::ceil((kPauseSeconds - passed) * 1000.0));
        sys::clock().waitForEvents(sys::clock().waitSlice(std::max<uint32_t>(left, 1), kPausePollMs));
        sys::doEvents();
    }
}

void Acquisition::MeasurePoint(int16_t n) {
    for (;;) {
        TakeReadings();
        // One unsteady unit repeats the readings of all units, so the means of a point always come
        // from the same set. There is no limit on the tries; an exception is the only other way
        // out.
        if (CheckPoint(n) == 0) break;
        Pause();
    }
    AskTruePressure();
    // Works on the same readings as the check that passed, so the stored deviations do not change;
    // it shows the figures again after the pressure question.
    CheckPoint(n);
}

// Shows temperatures and indicated pressures, then lets the operator refresh, quit or take a
// point. It returns on a confirmed quit or at the largest number of points; EXIT and end requests
// leave by exception.
void Acquisition::AcquisitionLoop() {
    for (;;) {
        w_.ClsX();
        for (const std::string& line :
             {std::string(" "), std::string("  Press 'ENTER' to take another data point, or 9 to QUIT."), std::string(" "),
              std::string("  A minimum of 5 data points are required, up to 50 are allowed."), std::string(" "),
              "  You have taken " + num(run_.acceptedPoints) + " points so far.", std::string(" ")})
            w_.PrintX(line);
        int16_t ignored = 0;
        w_.InputX(" press ENTER to take another data point.  9 (and enter) to quit", ignored);
        ReadUnitTemperatures();
        for (int k = 1; k <= Count(); ++k) {
            const AcquisitionUnit& u = Unit(run_, k);
            w_.PrintX(" current temp for crs " + num(u.crs) + " is " + num(u.currentTemperature));
            w_.PrintX(" temp. change since start for " + num(u.crs) + "  = " +
                      num(static_cast<float>(u.currentTemperature - u.startTemperature)) + " Degrees C");
        }
        w_.PrintX(" ");
        ShowIndicatedPressures();
        std::string a;
        w_.InputXs(" <return> to take a data point, 5 <return> to update display, 9 <return> to quit", a);
        // Any 5 in the answer refreshes, so this test comes before the exact one for 9.
        if (a.find('5') != std::string::npos) continue;
        // InputXs hands back the typed text with a blank after it, so a typed 9 arrives as "9 ".
        if (a == "9 ") {
            w_.PrintX(" ");
            w_.PrintX(" Are you sure you want to quit?");
            std::string sure;
            w_.InputXs(" (Y or y) ", sure);
            if (rt::Left(rt::UCase(sure), 1) == "Y") return;
            continue;
        }
        // Only a candidate number: acceptedPoints moves after the operator keeps the point, so a
        // discarded one leaves its slot to the next.
        const auto n = static_cast<int16_t>(run_.acceptedPoints + 1);
        // Without a typed or a calibrator's pressure the point is made of the
        // values held: nothing is measured or asked.
        const bool measuring = run_.typedPressure || run_.ruska;
        if (measuring) {
            w_.PrintX(" ");
            w_.PrintX(" TAKING DATA NOW, Please wait.");
            w_.PrintX(" ");
        }
        bool accepted = false;
        for (;;) {
            if (measuring) MeasurePoint(n);
            w_.PrintX(" ");
            w_.PrintX(num(n) + " True Pressure = " + num(run_.truePressure));
            w_.PrintX(" ");
            std::string discard;
            w_.InputXs(" Discard This Point ( Y or N ), Default is NO :", discard);
            // Only a leading Y discards; Enter alone, or anything else, keeps the point.
            accepted = rt::Left(rt::UCase(discard), 1) != "Y";
            // A discarded measurement is taken again at once under the same number. When nothing
            // is measured, repeating would bring the same values, so the loop ends and the menu
            // returns.
            if (accepted || !measuring) break;
        }
        if (!accepted) continue;
        // The count, the pressure and the means must all be in place before the files are written,
        // since RecordOf copies points 1 to acceptedPoints.
        run_.acceptedPoints = n;
        run_.truePressures[static_cast<std::size_t>(n)] = run_.truePressure;
        for (int k = 1; k <= Count(); ++k) Unit(run_, k).pointMeans[static_cast<std::size_t>(n)] = Unit(run_, k).mean;
        // Every accepted point is on disk at once.
        if (!WriteProvisionalFiles()) w_.PrintX(" Error, the points could not be written to the data file(s). ");
        // Ends without a question when the limit is reached, which also keeps n inside the
        // per-point arrays.
        if (run_.acceptedPoints == kMaxDataPoints) return;
    }
}

void Acquisition::RestoreSampling() {
    for (int k = 1; k <= Count(); ++k) {
        const AcquisitionUnit& u = Unit(run_, k);
        if (!u.parameter26Read) continue;  // never changed, or its value is not known
        Exchange("PC3 " + num(u.crs) + " 26 " + num(u.savedParameter26) + " ;");
    }
    // Set after the last unit: if an exchange throws midway, the flag is still false and
    // RestoreAfterEarlyEnd goes through all the units again.
    restored_ = true;
}

void Acquisition::SayWhereThePointsAre() {
    // The size test covers a run that ended before the file names were chosen.
    for (int k = 1; k <= Count() && static_cast<std::size_t>(k) < pointsFiles_.size(); ++k) {
        const AcquisitionUnit& u = Unit(run_, k);
        const std::string& points = pointsFiles_[static_cast<std::size_t>(k)];
        w_.PrintX(" The run ended early: the data file " + points + " holds its points without an END line;");
        w_.PrintX(" it cannot be reduced.");
        if (points != u.rawDataFile) w_.PrintX(" " + u.rawDataFile + " keeps the last whole run.");
    }
}

// Called both when Measure gives up and from Run's handler; the flag lets only the first call act.
void Acquisition::RestoreAfterEarlyEnd() {
    if (restored_) return;
    // Set before the exchanges, unlike in RestoreSampling, so a restore that fails here is not
    // started again.
    restored_ = true;
    // The request that ended the run is kept for the caller; meanwhile the
    // restore's own waits must not end on it at once.
    const bool ended = EndIsRequested(), stopped = StopIsRequested();
    ClearWaitRequests();
    for (int k = 1; k <= Count(); ++k) {
        const AcquisitionUnit& u = Unit(run_, k);
        if (!u.parameter26Read) continue;
        try {
            // A fresh limit for each unit, in force until the end of the try block. A silent unit
            // costs its own time only, and the handler below lets the next unit have its turn.
            const WaitDeadline bound(kRestoreBoundMs, "", "no reply to the restore", true);
            Exchange("PC3 " + num(u.crs) + " 26 " + num(u.savedParameter26) + " ;");
        } catch (const FunctionAborted& e) {
            w_.PrintX(" Error, parameter 26 of CRS" + num(u.crs) + " could not be put back to" +
                      num(u.savedParameter26) + ": " + e.what());
        }
    }
    // Raised again only after the last exchange, as a pending request would cut the restore's
    // waits short.
    if (ended) RequestEnd();
    if (stopped) RequestStop();
}

bool Acquisition::Finite(const AcquisitionUnit& u, double value, const char* what) {
    if (std::isfinite(value)) return true;
    const std::string line = " Error, CRS" + num(u.crs) + " sent " + what + " that is not a number.";
    w_.PrintX(line);
    // Kept as well as printed, because Run clears the console before its closing message.
    notes_.push_back(line);
    return false;
}

// Builds the file contents from the run as it stands, so it serves both the provisional and the
// final files. Date and time are those of this call, while startTime is the start of the run.
RawDataRecord Acquisition::RecordOf(int k) const {
    const AcquisitionUnit& u = run_.units[static_cast<std::size_t>(k)];
    RawDataRecord r;
    r.startTime = run_.startTime;
    r.crs = u.crs;
    r.serial = u.serial;
    r.fullScale = u.fullScale;
    r.type = u.type;
    r.mode = u.mode;
    r.revision = u.revision;
    r.startTemperature = u.startTemperature;
    r.endTemperature = u.endTemperature;
    r.date = rt::DateText();
    r.time = rt::TimeText();
    r.technician = run_.technician;
    r.orderText = run_.orderTexts[static_cast<std::size_t>(k)];
    r.piston = run_.piston;
    r.warmUpStart = run_.warmUpStart;
    // Counted from 1 in the run but appended in order, so point 1 becomes the first element of
    // r.points.
    for (int i = 1; i <= run_.acceptedPoints; ++i) {
        const auto s = static_cast<std::size_t>(i);
        r.points.push_back({run_.truePressures[s], u.pointMeans[s], u.pointDeviations[s]});
    }
    return r;
}

bool Acquisition::WriteProvisionalFiles() {
    // The choice is made once, before this run writes anything, and holds for all later calls.
    // Element 0 stays empty so that k can be the index.
    if (pointsFiles_.empty()) {
        pointsFiles_.assign(static_cast<std::size_t>(Count()) + 1, std::string());
        for (int k = 1; k <= Count(); ++k) {
            const std::string& file = Unit(run_, k).rawDataFile;
            // A whole run in RUN.DAT sends the new points to RUN.DAT.NEW; an absent or open-ended
            // RUN.DAT is written directly.
            pointsFiles_[static_cast<std::size_t>(k)] = WholeRunFile(file) ? file + kPointsSuffix : file;
        }
    }
    bool ok = true;
    // The write stands before "&& ok", so a failure for one unit does not keep the others from
    // being saved.
    for (int k = 1; k <= Count(); ++k)
        ok = WriteWhole(pointsFiles_[static_cast<std::size_t>(k)], RawDataFileText(RecordOf(k)), false) && ok;
    return ok;
}

float Acquisition::ReadOldCoefficient(int16_t crs, int k) {
    WakeSystemProcessor();
    // Coefficient k is asked for by its negative number: 5 is sent as -5.
    Exchange("LA3 " + num(crs) + " " + num(static_cast<int16_t>(-k)) + " ;");
    return ReplyHeader(4);
}

std::string Acquisition::ListingWord(int16_t crs, int n) {
    ExchangeAwaiting("LA3 " + num(crs) + " " + num(static_cast<int16_t>(-n)), kCodeLa3);
    const std::string& text = ReplyText();
    const std::size_t eq = text.find('=');
    // Takes the first token after the equals sign, or of the whole reply when there is none. The
    // text is copied, since GetToken changes what it is given.
    std::string rest = eq == std::string::npos ? text : text.substr(eq + 1), word;
    GetToken(rest, word);
    return ShowControls(word);
}

// Runs after the units are restored and still talks to them: it fetches the old coefficients or
// the listing, then writes each file in its closed form. A failed write is reported and the next
// unit follows.
void Acquisition::WriteRawDataFiles() {
    for (int k = 1; k <= Count(); ++k) {
        AcquisitionUnit& u = Unit(run_, k);
        w_.PrintX(" ");
        w_.PrintX(" Writing the data file(s).  Please be patient (30+ seconds).");
        w_.PrintX(" ");
        w_.PrintX(u.rawDataFile);
        w_.PrintX(" ");
        RawDataRecord r = RecordOf(k);
        r.typeBlock = true;
        const std::string recordFile = ParameterRecordFileName(base_, u.serial);
        std::string listing;
        switch (u.type) {
        case kTypeTempQuartz:
            WakeSystemProcessor();
            for (int n : TempQuartzListingParameters()) listing += ListingWord(u.crs, n) + "\r\n";
            // Appends below the header that WriteParameterRecordHeaders wrote at the start of the
            // run.
            if (!WriteWhole(recordFile, listing + " \r\n", true))
                w_.PrintX(" Error, the parameter record file " + recordFile + " could not be written. ");
            // Values in braces are evaluated from left to right, so the three exchanges go out,
            // and are stored, in the order 5, 8, 10.
            r.oldCoefficients = {ReadOldCoefficient(u.crs, 5), ReadOldCoefficient(u.crs, 8),
                                 ReadOldCoefficient(u.crs, 10)};
            break;
        case kTypeQuartz:
        case kTypeMensor:
        case kTypeDigitalMensor:
            r.oldCoefficients = {ReadOldCoefficient(u.crs, 1), ReadOldCoefficient(u.crs, 2),
                                 ReadOldCoefficient(u.crs, 3)};
            break;
        case kTypeHass:
            WakeSystemProcessor();
            ExchangeAwaiting("LA3 " + num(u.crs) + " " + num(static_cast<int16_t>(-27)), kCodeLa3);
            w_.PrintX(std::string("transducer type = ") + "HASS  ");
            sys::doEvents();
            for (int n : HassListingParameters(u.transducerCode)) {
                // The same words go into the raw data record and, one to a line, into the
                // parameter listing.
                r.hassWords.push_back(ListingWord(u.crs, n));
                listing += r.hassWords.back() + "\r\n";
            }
            if (!WriteWhole(recordFile, listing + " \r\n", true))
                w_.PrintX(" Error, the parameter record file " + recordFile + " could not be written. ");
            sys::doEvents();
            break;
        default: break;
        }
        bool whole = Finite(u, u.endTemperature, "an end temperature");
        // Finite comes before "&& whole", so every bad value is reported and not just the first.
        for (const float c : r.oldCoefficients) whole = Finite(u, c, "an old coefficient") && whole;
        const std::string& points = pointsFiles_[static_cast<std::size_t>(k)];
        if (!whole) {
            // Without its closing block the file keeps the points but is never reduced.
            r.typeBlock = false;
            // Printed now and noted too, since the operator would otherwise lose these lines when
            // Run clears the console.
            std::vector<std::string> lines = {" The data file " + points + " is written without its coefficients and END line;",
                                              " it cannot be reduced. Check CRS" + num(u.crs) + " and take the points again."};
            if (points != u.rawDataFile) lines.push_back(" " + u.rawDataFile + " keeps the last whole run.");
            for (const std::string& line : lines) {
                w_.PrintX(line);
                notes_.push_back(line);
            }
        }
        if (!WriteWhole(points, RawDataFileText(r), false)) {
            w_.PrintX(" Error, the data file " + points + " could not be written. ");
        } else if (whole && points != u.rawDataFile) {
            // The whole run takes the earlier one's place in one step.
            std::error_code ec;
            // The error_code form reports a failure instead of throwing, so the remaining units
            // are still written. If the rename fails, the points stay in the file beside the old
            // one.
            std::filesystem::rename(PathForWriting(points), PathForWriting(u.rawDataFile), ec);
            if (ec) w_.PrintX(" Error, the data file " + u.rawDataFile + " could not be replaced: " + ec.message());
        }
    }
}

// The order matters: set-up and files are settled before any unit is changed, so the early returns
// need no restore. From Measure on, every way out passes through a restore.
void Acquisition::Run() {
    Banner();
    run_.startTime = rt::TimeText();
    run_.stdDevTol = 0.003;
    if (!ReadAcquisitionSetup() || !CheckSetup()) return;
    // The data files exist from the start: a run that ends early keeps its points.
    if (!WriteProvisionalFiles()) {
        w_.PrintX(" Error, the data file(s) could not be created; nothing was measured. ");
        return;
    }
    bool measured = false;
    try {
        measured = Measure();
    } catch (...) {
        // Ended early (EXIT, the program's end, a unit that did not answer):
        // the units get back what the run changed; the data files stay open-ended.
        RestoreAfterEarlyEnd();
        SayWhereThePointsAre();
        // Passed on after the restore, so that the caller still learns why the run ended.
        throw;
    }
    if (!measured) return;
    WriteRawDataFiles();
    w_.ClsX();
    // Printed after the clear, or they would vanish with the rest of the screen.
    for (const std::string& note : notes_) w_.PrintX(note);
    w_.PrintX("ACQ517:  Thats all, folks.");
}

// Steps 4 to 9: from the preparation of the units to their restore.
bool Acquisition::Measure() {
    // Each turn wakes the processor and goes through all the units again, once per unit that is
    // not a Tarvix. With three such units PrepareSampling runs three times, which is why it guards
    // the saved value.
    for (int i = 1; i <= Count(); ++i) {
        if (Unit(run_, i).type == kTypeTarvix) continue;
        WakeSystemProcessor();
        ReadUnitRevisions();
        PrepareSampling();
    }
    ReadUnitTemperatures();
    bool usable = true;
    for (int k = 1; k <= Count(); ++k) {
        AcquisitionUnit& u = Unit(run_, k);
        u.startTemperature = u.currentTemperature;
        // Finite stands first here too, so each unit with a bad temperature is named before the
        // run gives up.
        usable = Finite(u, u.startTemperature, "a temperature") && usable;
    }
    if (!usable) {
        w_.PrintX(" Nothing was measured. ");
        RestoreAfterEarlyEnd();
        return false;
    }
    if (WriteParameterRecordHeaders()) AcquisitionLoop();
    // Also read when no point was taken, so that the final record has an end temperature for each
    // unit.
    ReadUnitTemperatures();
    for (int k = 1; k <= Count(); ++k) Unit(run_, k).endTemperature = Unit(run_, k).currentTemperature;
    RestoreSampling();
    return true;
}

}  // namespace

// The sample deviation from running sums, dividing by one less than the number of samples. Equal
// readings of 3 over N samples give 9N - (3N)(3N)/N = 0. Rounding can push such a result slightly
// below 0, where the square root would give NaN, so 0 is returned.
double SampleDeviation(double sum, double sumOfSquares) {
    const double variance = (sumOfSquares - sum * sum / kSamplesPerPoint) / (kSamplesPerPoint - 1);
    return variance > 0 ? std::sqrt(variance) : 0.0;
}

void ACQ517(ProgramConsole& w) {
    Acquisition(w).Run();
    // Reached only when the run returned normally; an exception from Run goes straight to the
    // caller.
    w.CheckExitRequest();
}

}  // namespace trelwin::calunit
