/*
 * Takes the operator's CRS number, reads the set-up file it names, then works through the units
 * one at a time: load the raw data file, fit, append the report tables, ask about storing. One run
 * state is shared by all steps; its set-up values last for the whole run, while points, old
 * coefficients and listing values are cleared before each data file. A unit that fails is noted
 * and passed over, but a bad set-up file or an unopened report ends the run. Noted lines are
 * printed again after the console is cleared.
 */
#include "trelwin/calunit/rdx517.h"

#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/calunit/calibration_report.h"
#include "trelwin/calunit/calunit_records.h"
#include "trelwin/calunit/program_console.h"
#include "trelwin/calunit/raw_data_file.h"
#include "trelwin/calunit/reduction.h"
#include "trelwin/calunit/reduction_run.h"
#include "trelwin/calunit/unit_steps.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/utilities.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>

namespace trelwin::calunit {

namespace {

// The records of a file in list-input order: every field of every line.
std::vector<std::string> Records(const std::vector<std::string>& lines) {
    // Joins the fields of all lines into one sequence, so a value is found by its position in the
    // file whether or not it shares a line with others. ReadHassListing counts on this.
    std::vector<std::string> out;
    for (const std::string& line : lines)
        for (std::string& f : LineFields(line)) out.push_back(std::move(f));
    return out;
}

// Holds one run from the first question to the closing line. The methods pass most results through
// run_, so Run must call them in order: set-up, report, then data file, fit and store offer for
// each unit.
class Reduction {
public:
    explicit Reduction(ProgramConsole& w) : w_(w), base_(SystemSetup.BasePath) {}
    void Run();

private:
    // Units are numbered from 1 and k is used as the index unchanged, so slot 0 is not a unit
    // here.
    ReductionUnit& Unit(int k) { return run_.units[static_cast<std::size_t>(k)]; }
    bool ReadReductionSetup();
    void ReadBoilerPlate();
    bool OpenReport();
    bool ReadDataFile(int k);
    // The parts of a data file: a keyed value, the Hass listing that follows
    // its key (at moves on past it), a data point (false when the file
    // already gave as many as are kept).
    void ReadKeyedValue(ReductionUnit& u, const std::string& key, std::string& rest);
    void ReadHassListing(const ReductionUnit& u, const std::vector<std::string>& records, std::size_t& at);
    bool ReadDataPoint(std::string& rest);
    void OfferCoefficientStore(int k, const UnitReduction& r);
    // Sends one store the way every program of the window reaches the
    // calibration unit (the default unit). False, with the reason in why,
    // when it was not sent or the unit did not accept it.
    bool StoreCoefficient(int16_t crs, const std::string& command, std::string& why);
    // The data file holds what its type's reduction needs.
    bool DataFileWhole(const ReductionUnit& u, const std::vector<std::string>& keys);

    ProgramConsole& w_;
    // A copy taken at construction, so the set-up file and the report use the same folder
    // throughout the run.
    std::string base_;
    ReductionRun run_;
    // The technician of the set-up file, kept apart because a TECHID record in a data file
    // overwrites run_.technician.
    std::string setupTechnician_;
    // Shows a line that must outlast the closing clear of the console: a
    // unit that was not reduced, a store that did not take.
    void Note(const std::string& line);
    // Lines already printed once, in order, for Run to print again after ClsX.
    std::vector<std::string> notes_;
};

// Gives true only when END is reached. A file that stops short counts as an error, even if all its
// values were read, and Run then does nothing more.
bool Reduction::ReadReductionSetup() {
    w_.InputX("  What CRS for this report? ", run_.setupCrs);
    const std::string path = SetupPathForCrs(base_, run_.setupCrs);
    const TextReadResult file = ReadTextLines(path);
    if (file.status != TextReadStatus::Ok) {
        w_.PrintX(" Error, the setup file " + path +
                  (file.status == TextReadStatus::NotFound ? " was not found. " : " could not be read. "));
        return false;
    }
    for (const std::string& record : Records(file.lines)) {
        if (record.empty()) continue;
        // The whole record is upper-cased, not just the key, so keys match in any case but values
        // change too: technician "jd" is kept as "JD", and data file paths become upper case.
        std::string rest = rt::UCase(record), key, word;
        GetToken(rest, key);
        // An apostrophe at the start marks a remark. Only this record is passed over; other fields
        // of the same line are records of their own.
        if (!key.empty() && key[0] == '\'') continue;
        if (key == "END") return true;
        if (key == "CONVERSIONFACTOR=") {
            run_.conversionFactor = NumberOf(rest);
        } else if (key == "HUMIDITY=") {
            run_.humidity = NumberOf(rest);
        } else if (key == "TEMP=") {
            run_.temperature = NumberOf(rest);
        } else if (key == "BAROMETRIC=") {
            run_.barometric = NumberOf(rest);
        } else if (key == "INPUT=") {
            // The calibrator words are optional and read in a fixed order. "WEIGHTS DH-CALIBRATOR
            // ABS-VAC" sets dhCalibrator, then finds ABS-VAC and leaves ruskaCalibrator false;
            // "WEIGHTS RUSKA-CALIBRATOR" sets only the second flag. An input other than WEIGHTS
            // leaves both flags as they were.
            GetToken(rest, word);
            if (word == "WEIGHTS") {
                run_.dhCalibrator = run_.ruskaCalibrator = false;
                GetToken(rest, word);
                if (word == "DH-CALIBRATOR") {
                    run_.dhCalibrator = true;
                    GetToken(rest, word);
                }
                if (word == "RUSKA-CALIBRATOR") run_.ruskaCalibrator = true;
            }
        } else if (key == "NPCUS=") {
            // The count goes to the console object, not to run_. Run checks it against the number
            // of unit lines really read.
            w_.UnitCount = WholeOf(rest);
        } else if (key == "PCUDAT=" || key == "QUARTZDAT=") {
            // Tested before the count is raised, so the index into the units cannot pass
            // kMaxUnits. PCUDAT= and QUARTZDAT= lines share this one count.
            if (run_.setupLineCount >= kMaxUnits) {
                w_.PrintX(" Error, the setup file " + path + " names more than 4 units. ");
                return false;
            }
            ReductionUnit& u = Unit(++run_.setupLineCount);
            ReadSetupUnitLine(u, u.dataFile, key, rest);
        } else if (key == "TECHID=") {
            run_.technician = setupTechnician_ = rest;
        } else if (key == "STARTTP=") {
            run_.warmUpStart = rest;
        }
    }
    w_.PrintX(" Error, the setup file " + path + " has no END line. ");
    return false;
}

// A missing boiler plate is reported but does not stop the run, unlike a missing set-up file.
void Reduction::ReadBoilerPlate() {
    // The site's boiler plate is kept with the program.
    const std::string path = sys::PathJoin(sys::ProgramFolder(), "bplate.DAT");
    const TextReadResult file = ReadTextLines(path);
    if (file.status != TextReadStatus::Ok) {
        w_.PrintX(" The boiler plate " + path + " was not found; the reports carry no trace documents. ");
        return;
    }
    // Lines are stored from slot 1 to kMaxBoilerPlate. The message appears only if a further line
    // follows the last one that fits.
    std::size_t slot = 1;
    for (const std::string& line : file.lines) {
        if (slot > kMaxBoilerPlate) {
            w_.PrintX(" The boiler plate holds more than 100 lines; the rest is not used. ");
            break;
        }
        run_.boilerPlate[slot++] = line;
    }
}

// Called before any data file is read, so no unit is fitted without a place for its results.
// Append mode keeps the reports of earlier runs, and binary mode writes "\r\n" exactly as given.
bool Reduction::OpenReport() {
    const std::string path = PathForWriting(base_ + "calrpt.txt");
    run_.report = std::make_shared<std::ofstream>(path, std::ios::binary | std::ios::app);
    if (*run_.report) return true;
    w_.PrintX(" Error, the report file " + path + " could not be opened; nothing was reduced. ");
    return false;
}

// Fills the unit and the per-file part of run_. False means this unit must not be reduced; the
// reason has been noted by then, and Run goes on to the next unit.
bool Reduction::ReadDataFile(int k) {
    ReductionUnit& u = Unit(k);
    sys::doEvents();
    w_.PrintX(" ");
    w_.PrintX(" Input calibration data file = " + u.dataFile);
    w_.PrintX(" ");
    // Nothing of the previous unit's file carries over to this one.
    run_.oldCoefficients = {};
    run_.hass = {};
    run_.points = {};
    run_.pointCount = 0;
    run_.calibrationDate.clear();
    run_.calibrationTime.clear();
    run_.orderNumber.clear();
    run_.warmUpEnd.clear();
    // Goes back to the set-up file's name, which stands unless this data file has a TECHID of its
    // own.
    run_.technician = setupTechnician_;
    const TextReadResult file = ReadTextLines(u.dataFile);
    if (file.status != TextReadStatus::Ok) {
        Note(" Error, the data file " + u.dataFile +
             (file.status == TextReadStatus::NotFound ? " was not found. " : " could not be read. "));
        return false;
    }
    const std::vector<std::string> records = Records(file.lines);
    bool tooMany = false;
    std::vector<std::string> keys;
    // ReadHassListing moves this index as well. It leaves it on the last value it took, so the
    // increment here lands on the next key.
    for (std::size_t at = 0; at < records.size(); ++at) {
        sys::doEvents();
        if (records[at].empty()) continue;
        std::string rest = rt::UCase(records[at]), key;
        GetToken(rest, key);
        if (!key.empty() && key[0] == '\'') continue;
        // Nothing after END is read. The keys gathered so far decide whether the unit can be
        // reduced.
        if (key == "END") return DataFileWhole(u, keys);
        keys.push_back(key);
        if (key == "HASS") {
            ReadHassListing(u, records, at);
        } else if (key == "DATAPOINT") {
            if (!ReadDataPoint(rest)) {
                tooMany = true;
                continue;
            }
        } else {
            ReadKeyedValue(u, key, rest);
        }
        if (tooMany) {
            w_.PrintX(" The data file holds more than 50 points; the rest are not used. ");
            tooMany = false;
        }
    }
    // The acquisition closes the file with END only when it is whole.
    Note(" Error, the data file " + u.dataFile + " has no END line; it is not reduced. ");
    return false;
}

// Overwrites whatever the unit already holds with what the data file says. Dates, times, names and
// the order number keep the whole rest of the record; the other values take just its first word. A
// key not listed here is passed over.
void Reduction::ReadKeyedValue(ReductionUnit& u, const std::string& key, std::string& rest) {
    std::string word;
    if (key == "TPEND=") {
        run_.warmUpEnd = rest;
    } else if (key == "STDTYPE") {
        GetToken(rest, word);
        u.type = TypeOfWord(word);
    } else if (key == "SERIALNUMBER") {
        GetToken(rest, u.serial);
    } else if (key == "CRS") {
        GetToken(rest, word);
        u.crs = WholeOf(word);
    } else if (key == "FULLSCALEPRESSURE") {
        GetToken(rest, word);
        u.fullScale = NumberOf(word);
    } else if (key == "PCUREV") {
        GetToken(rest, word);
        u.revision = static_cast<float>(NumberOf(word));
    } else if (key == "XDUCERST") {
        GetToken(rest, word);
        u.startTemperature = static_cast<float>(NumberOf(word));
    } else if (key == "XDUCEREN") {
        GetToken(rest, word);
        u.endTemperature = static_cast<float>(NumberOf(word));
    } else if (key == "OLDC1" || key == "OLDA") {
        // The same three slots serve several key names: OLDC1 or OLDA goes to slot 1, OLDD1 or
        // OLDB to slot 2, and OLDT1, OLDT0 or OLDC to slot 3. Slot 0 stays 0.
        GetToken(rest, word);
        run_.oldCoefficients[1] = NumberOf(word);
    } else if (key == "OLDD1" || key == "OLDB") {
        GetToken(rest, word);
        run_.oldCoefficients[2] = NumberOf(word);
    } else if (key == "OLDT1" || key == "OLDT0" || key == "OLDC") {
        GetToken(rest, word);
        run_.oldCoefficients[3] = NumberOf(word);
    } else if (key == "DATE") {
        run_.calibrationDate = rest;
    } else if (key == "TIME") {
        run_.calibrationTime = rest;
    } else if (key == "TECHID") {
        run_.technician = rest;
    } else if (key == "ORDERNUMBER") {
        run_.orderNumber = rest;
    }
}

// Values carry no parameter numbers, so each is known only by its place in the listing. The
// transducer code must therefore be the one the file was written with: with a different count,
// following keys would be taken as values or values as keys. A file that ends inside the listing
// simply ends the loop.
void Reduction::ReadHassListing(const ReductionUnit& u, const std::vector<std::string>& records, std::size_t& at) {
    sys::doEvents();
    // The listing as the acquisition program writes it: parameters 4
    // to 18 and 32 to 36 are H(1) to H(20), 46 to 53 are H(21) to H(28).
    const std::vector<int> listed = HassListingParameters(u.transducerCode);
    for (std::size_t j = 0; j < listed.size() && at + 1 < records.size(); ++j) {
        std::string value = records[++at], first;
        GetToken(value, first);
        const int p = listed[j];
        int slot = 0;
        // Worked through: 4 gives slot 1, 18 gives 15, 32 gives 16, 36 gives 20, 46 gives 21 and
        // 53 gives 28. Parameters such as 37 to 40, 30, 31 and 25 get slot 0: their values are
        // stepped over to keep the place, but not kept.
        if (p >= 4 && p <= 18) slot = p - 3;
        else if (p >= 32 && p <= 36) slot = p - 16;
        else if (p >= 46 && p <= 53) slot = p - 25;
        if (slot > 0) run_.hass[static_cast<std::size_t>(slot)] = NumberOf(first);
    }
}

bool Reduction::ReadDataPoint(std::string& rest) {
    // Refuses before the count changes, so a surplus point alters nothing. Points are stored from
    // index 1, with pointCount as the index of the last one.
    if (run_.pointCount >= kMaxDataPoints) return false;
    std::string word;
    DataPoint& p = run_.points[static_cast<std::size_t>(++run_.pointCount)];
    GetToken(rest, word);
    p.truePressure = NumberOf(word);
    GetToken(rest, word);
    p.mean = NumberOf(word);
    GetToken(rest, word);
    p.deviation = NumberOf(word);
    return true;
}

// Prints at once, so the operator sees the line in its context, and keeps it for the end.
void Reduction::Note(const std::string& line) {
    w_.PrintX(line);
    notes_.push_back(line);
}

// Looks at which keys were present, not at their values. An old coefficient of 0 is therefore
// accepted, but a missing one is not.
bool Reduction::DataFileWhole(const ReductionUnit& u, const std::vector<std::string>& keys) {
    // The names in one call are alternatives; the calls joined by && must all succeed. OLDA, OLDD1
    // and OLDC together would pass.
    auto has = [&keys](std::initializer_list<const char*> any) {
        for (const char* k : any)
            if (std::find(keys.begin(), keys.end(), k) != keys.end()) return true;
        return false;
    };
    bool whole = true;
    switch (u.type) {
    case kTypeHass: whole = has({"HASS"}); break;
    case kTypeQuartz:
    case kTypeTempQuartz:
    case kTypeMensor:
    case kTypeDigitalMensor:
        whole = has({"OLDC1", "OLDA"}) && has({"OLDD1", "OLDB"}) && has({"OLDT1", "OLDT0", "OLDC"});
        break;
    default: break;
    }
    if (!whole)
        Note(" Error, the data file " + u.dataFile + " has no old coefficients of its unit; it is not reduced. ");
    return whole;
}

// Tells three failures apart, in this order: the exchange was aborted, the command went out by
// neither TCP nor GPIB, or the reply was not an acceptance.
bool Reduction::StoreCoefficient(int16_t crs, const std::string& command, std::string& why) {
    try {
        Exchange(command);
    } catch (const FunctionAborted& e) {
        // The abort stops here, so the remaining units are still reduced.
        why = e.what();
        return false;
    }
    if (!Routing.TcpSent && !Routing.GpibSent) {
        why = "the command could not be sent";
        return false;
    }
    w_.PrintX(Packets.ResponseText);
    // A store the unit did not take must not pass for one.
    if (Acknowledged()) return true;
    why = "CRS" + num(crs) + " did not accept it";
    return false;
}

// Must follow the fit of the same unit, as it sends that unit's fresh coefficients. The address is
// the CRS read from the data file if that file gave one.
void Reduction::OfferCoefficientStore(int k, const UnitReduction& r) {
    const ReductionUnit& u = Unit(k);
    for (const std::string& line : {std::string(" "), std::string("Do you wish to store these coefficients"),
                                    std::string("in the battery backed RAM of the PCU?"), std::string(" "),
                                    " WARNING: PCU assumed to be in CRS = " + num(u.crs), std::string(" ")})
        w_.PrintX(line);
    std::string answer;
    w_.InputXs("(y or n)", answer);
    // Only the first character counts, and blanks are not trimmed: "yes" stores, " y" does not.
    if (rt::Left(rt::UCase(answer), 1) != "Y") return;
    // num puts a blank before a number that is not negative, while to_string does not. For CRS
    // 113, index 2 and value 1 the command is "PC3  113 2,  1\r".
    const std::string head = "PC3 " + num(u.crs) + " ";
    auto command = [&head](int index, double v) { return head + std::to_string(index) + ", " + num(v) + "\r"; };
    std::vector<std::string> commands;
    switch (u.type) {
    // A Hass unit gets no PC3 command: agreeing writes its listing, and the empty command list
    // skips the loop below.
    case kTypeHass: CalibrationReport(run_, k, &w_).WriteHassListing(r); break;
    case kTypeTempQuartz: commands = {command(5, r.fresh[0]), command(10, r.fresh[1])}; break;
    case kTypeQuartz:
    case kTypeMensor: commands = {command(1, r.fresh[0]), command(2, r.fresh[1]), command(3, r.fresh[2])}; break;
    case kTypeDigitalMensor:
        // Parameter 1 is set to a constant zero, so the two fitted values move up one place:
        // fresh[0] goes to parameter 2 and fresh[1] to 3.
        commands = {head + "1,  0.0000 " + "\r", command(2, r.fresh[0]), command(3, r.fresh[1])};
        break;
    default: break;
    }
    // Stops at the first failure. Parameters accepted before it stay as stored in the unit, and
    // the message names the command that failed.
    for (const std::string& c : commands) {
        std::string why;
        if (StoreCoefficient(u.crs, c, why)) continue;
        std::string shown = c;
        // The closing carriage return is left out so that it does not break the quoted command in
        // the message.
        if (!shown.empty() && shown.back() == '\r') shown.pop_back();
        const std::string failure = " Coefficients NOT stored in CRS" + num(u.crs) + ": \"" + shown + "\" failed, " +
                                    why + "; the rest were not sent.";
        Note(failure);
        *run_.report << failure << "\r\n";
        run_.report->flush();
        break;
    }
}

void Reduction::Run() {
    if (!ReadReductionSetup()) return;
    ReadBoilerPlate();
    if (!OpenReport()) return;
    int16_t count = w_.UnitCount;
    // Guards against reducing units without a set-up line. A count smaller than the number of
    // lines is obeyed, and the later units are left alone.
    if (count > run_.setupLineCount) {
        w_.PrintX(" Error, the setup file names" + num(run_.setupLineCount) + " units, not" + num(count) +
                  "; only those are reduced. ");
        count = run_.setupLineCount;
    }
    for (int k = 1; k <= count; ++k) {
        if (!ReadDataFile(k)) continue;
        // Taken after ReadDataFile, because an STDTYPE record there can change the type that picks
        // the fit.
        const ReductionUnit& u = Unit(k);
        const std::string line = FitLine(u.type);
        if (!line.empty()) w_.DrawSurfaceLine(line);
        const UnitReduction r = ReduceUnit(run_, u);
        CalibrationReport report(run_, k, &w_);
        // The failure goes into the report in place of the tables, and the store question is
        // skipped, as there are no coefficients to offer.
        if (!r.failure.empty()) {
            report.WriteFailure(r);
            Note(" Nothing is stored for CRS" + num(u.crs) + ". ");
            continue;
        }
        report.WriteReductionTable(r);
        report.WriteComparisonTable(r);
        // Puts both tables in the file before the operator is asked, so they can be read while
        // deciding.
        run_.report->flush();
        OfferCoefficientStore(k, r);
    }
    // Clears the console first and then prints the notes again; in the other order they would be
    // lost.
    w_.ClsX();
    for (const std::string& note : notes_) w_.PrintX(note);
    w_.PrintX("RDX517:  Thats all, folks.");
    run_.report->close();
}

}  // namespace

void RDX517(ProgramConsole& w) {
    // The Reduction lasts only for this statement. The exit request is looked at afterwards, also
    // when Run returned early.
    Reduction(w).Run();
    w.CheckExitRequest();
}

}  // namespace trelwin::calunit
