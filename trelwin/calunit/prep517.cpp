/*
 * Prepares a calibration run: it questions the operator about one to four units, sets the units up
 * over the link and writes the answers to the set-up file. Prep::Run takes the steps in order and
 * works on the CalibrationSetup owned by the console. A question goes through an Ask method, which
 * throws Stop on an exit request; a command goes through Exchange, whose reply must be read before
 * the next one is sent. The set-up file is written last, so a stopped run leaves it unwritten,
 * although commands already sent have taken effect.
 */
#include "trelwin/calunit/prep517.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/strings.h"
#include "trelwin/calunit/program_console.h"
#include "trelwin/calunit/reduction_run.h"
#include "trelwin/calunit/setup_files.h"
#include "trelwin/calunit/unit_steps.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_lines.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace trelwin::calunit {

namespace {

// Ends the run at once (an exit request, old system software, an unreadable
// warm-up file); the window stays with the program buttons enabled.
struct Stop {};

// Units with a revision below this have their type worked out from two OP6 readings; from 2.3 on,
// the unit is asked for its transducer code with LA3.
constexpr float kLa3PathFrom = 2.3f;
constexpr float kQuartzTest = 15.0f;
constexpr float kCompensatedAbove = 1.0f;
constexpr int kReZeroReadings = 20;

// The number typed is stored as the type without conversion, so the menu numbers must stay equal
// to the kType constants.
const char* const kTypeMenu[] = {"  1) Quartz, without temperature compensation", "  2) Quartz, with temperature compensation",
                                 "  3) Mensor ", "  4) Hass ", "  5) Tarvix ", "  6) Digital Mensor "};

// The limits 2, 3, 9 and 13 are the ones DetermineType uses to choose the type; change both
// together, or the text shown will not match the type stored.
std::string Description(int16_t code) {
    if (code < 2) return " Vibrating Quartz Transducer ";
    if (code <= 3) return " Temp-Comp Vibrating Quartz Transducer ";
    if (code <= 9) return " Mensor Transducer --  recommend that you MANUALLY SET -- for analog or digital versions ";
    if (code <= 13) return " Hass Transducer ";
    return "";
}

// "yes" gives "Y", but an empty answer gives "" and one with a leading blank gives " ". Callers
// must treat these as neither yes nor no.
std::string FirstLetter(const std::string& answer) { return rt::Left(rt::UCase(answer), 1); }

// One run of the program. The object lives for a single call of PREP517, while the answers go into
// the console's set-up data and remain there afterwards.
class Prep {
public:
    explicit Prep(ProgramConsole& w) : w_(w), s_(w.Setup()), base_(SystemSetup.BasePath) {}

    void Run() {
        Start();
        Welcome();
        PressureUnit();
        SetUpQuestions();
        // The steps without an argument work on the whole set, so with two units that are not
        // Tarvix the range and conversion commands go to the set once per pass. Only the back-up
        // and the warm-up belong to unit k.
        for (int k = 1; k <= s_.unitCount; ++k) {
            // A Tarvix does not start the link steps and goes straight to its warm-up question.
            if (Unit(k).type != kTypeTarvix) {
                if (!SystemSoftwareCheck()) throw Stop{};
                RangeSetUp();
                RefreshRevisionsAndTypes();
                Conversions();
                AdjustZeroAndSpan();
                DigitalReZero();
                BackUpCoefficients(k);
                // Sent a second time because the digital re-zero changes conversion rows 3, 4 and
                // 5 for its own readings.
                Conversions();
            }
            WarmUp(k);
        }
        // The file is named after the CRS of the first unit. On failure the run returns before the
        // screen is cleared, so the message and earlier lines stay readable.
        if (!WriteSetupFile(base_, s_)) {
            Lines({" ", " Error, the setup file " + SetupFileName(base_, Unit(1).crs) + " could not be written. "});
            return;
        }
        // The clear also removes messages from the unit steps, so the kept notes are printed again
        // below it.
        w_.ClsX();
        for (const std::string& note : notes_) w_.PrintX(note);
        w_.PrintX(" PREP517:  That's all, folks.");
    }

private:
    // Units count from 1, as the operator sees them; slot 0 is not used.
    PcuSetup& Unit(int k) { return s_.units[static_cast<std::size_t>(k)]; }

    void Lines(std::initializer_list<std::string> lines) {
        for (const std::string& l : lines) w_.PrintX(l);
    }
    // A line that must outlast the clears of the later steps: said again at the end.
    void Note(const std::string& line) {
        w_.PrintX(line);
        notes_.push_back(line);
    }
    // Follows each question, so that no later step runs on the answer that asked for the exit.
    // AdjustZeroAndSpan also calls it in its reading loop, where no question is asked.
    void Check() {
        if (w_.CheckExitRequest()) throw Stop{};
    }
    void AskX(const std::string& prompt, int16_t& v) {
        w_.InputX(prompt, v);
        Check();
    }
    void AskD(const std::string& prompt, double& v) {
        w_.InputXd(prompt, v);
        Check();
    }
    void AskS(const std::string& prompt, std::string& v) {
        w_.InputXs(prompt, v);
        Check();
    }

    // Step 1.
    void Start() {
        // Clears the slots up to kMaxUnits and not just those of the coming set, because the check
        // for a CRS already in use compares all of them.
        for (int k = 1; k <= kMaxUnits; ++k) {
            PcuSetup& u = Unit(k);
            u.crs = 0;
            u.fullScale = 0;
            u.revision = 0;
            u.type = kTypeNone;
            u.mode = 0;
            // A code left by an earlier run would reach this run's set-up file.
            u.transducerCode = 0;
        }
        s_.conversionFactor = 1.0;
        s_.humidity = s_.temperature = s_.barometric = 0;
        s_.truePressureInput = true;
        s_.linePrinter = false;
        s_.comPort = 2;
    }

    // Step 2.
    void Welcome() {
        w_.ClsX();
        Lines({" ", "  Welcome to PCU Calibration Program PREP ", " ",
               "           Version 2.40        April 2018 ( from 2.39, May 2009 )", " ",
               "  This program builds file SETUPxxx.DAT, which contains information",
               "  about each PCU being calibrated.   XXX is the CRS of the first PCU",
               "  of a 'set' of PCUs being calibrated together .  This permits the ",
               "  user to calibrate up to 4 PCUs at the same time, or to have", "  multiple setup files at one time.  ",
               " ", "  Information needed and recorded for each PCU:", "       Serial Number", "       CRS address",
               "       Full Scale Pressure", " ", " NOTE: answer ANY QUESTION with -99 and this program will EXIT ",
               " ", "  Pressure calibration unit software", "  from the maker of the scanner units", " ",
               "  Copyright 1995 - 2018", "  All rights reserved.", " "});
        int16_t ignored = 0;
        AskX("Press RETURN to continue.", ignored);
    }

    // Step 3.
    void PressureUnit() {
        w_.ClsX();
        Lines({" ", "  This Program MUST work in Pounds Per Square Inch ( PSI ).", " ",
               "  If the unit of pressure that you are using is NOT PSI,",
               "  enter the CONVERSION FACTOR that will convert from",
               "  your Unit of measure TO Pounds per Square Inch now.", " ",
               "  This program will multiply each of your pressure ",
               "  entries by this conversion factor - taking care of", "  the conversion for you.", " ",
               "  The default conversion factor is 1.0000", " ", "  Please enter the conversion factor now, or just",
               "  press enter to select the default.", " "});
        double factor = 0;
        AskD("  What is the conversion factor? ", factor);
        // The answer starts at 0, and 0 stands for the default. Kept as it is, it would turn each
        // pressure entry into 0 when multiplied.
        s_.conversionFactor = factor == 0 ? 1.0 : factor;
        w_.ClsX();
        Lines({" ", " You will be required to ENTER THE TRUE PRESSURE, in Current Units", " ",
               " for EACH CALIBRATION data point.", " "});
        std::string ignored;
        AskS(" Press RETURN when you are ready to continue. ", ignored);
    }

    // Step 4.
    void SetUpQuestions() {
        w_.ClsX();
        Lines({" ", "Please respond to each of the following prompts with",
               "reasonable values for the items requested.  Most are used",
               "for 'Book-keeping', but others ( like CRS and full scale",
               "pressure ) are essential for correct operation of this", "program.", " "});
        AskD("What is the current humidity ? ", s_.humidity);
        AskD("What is the current temperature, deg Celcius ? ", s_.temperature);
        AskD("What is the current barometric pressure ? ", s_.barometric);
        int16_t n = 0;
        // The count must be within 1 to kMaxUnits before it is stored, because the later loops use
        // it to index the unit slots.
        for (;;) {
            AskX(" How many PCUs (or Tarvix) are being calibrated ?", n);
            if (n >= 1 && n <= kMaxUnits) break;
            w_.PrintX(" Error, number of PCUs/Tarvix must be 1, 2, 3, or 4. ");
        }
        s_.unitCount = n;
        // The window keeps a count of its own, which has to agree with the set-up data.
        w_.UnitCount = n;
        for (int k = 1; k <= n; ++k) UnitQuestions(k);
        w_.PrintX(" ");
        AskS("Please enter your ID code ( up to 20 characters ) ", s_.technicianId);
        w_.PrintX(" ");
    }

    // A typed text that the set-up file carries as one field, asked until it fits.
    void AskField(const std::string& prompt, std::string& v, const char* what) {
        for (;;) {
            AskS(prompt, v);
            // The check returns the reason for a refusal, or nothing if the text fits. The reason
            // is put into the error line and the same question is asked again.
            const auto why = UnfitFieldText(v);
            if (!why) return;
            w_.PrintX(std::string(" Error, this ") + what + " cannot be used: " + *why + ". ");
        }
    }

    // Collects everything about unit k. The CRS has to be stored before the type is determined,
    // because the automatic way sends commands to that address.
    void UnitQuestions(int k) {
        PcuSetup& u = Unit(k);
        u.mode = kModeDifferential;
        w_.ClsX();
        const std::string serialLine = "  What is the serial number of PCU # " + num(static_cast<int16_t>(k));
        Lines({" ", serialLine, " "});
        AskField(serialLine, u.serial, "serial number");
        Lines({" ", "  What is the full scale pressure for this PCU ( IN PSI )?", " "});
        for (;;) {
            AskD("  Full scale pressure = ", u.fullScale);
            // Refused here because RangeSetUp builds the range command from this value and skips a
            // unit whose value does not fit.
            if (FullScaleFits(u.fullScale)) break;
            w_.PrintX(" Error, the full scale must lie within -32768 to 32767. ");
        }
        Lines({" ", "  What file name for the cal data? ", " "});
        std::string name;
        AskField("  File name for the cal data? ", name, "file name");
        // The name was checked as typed; the base folder is put in front of it afterwards.
        u.dataFile = base_ + name;
        w_.PrintX(" ");
        AskS("  What is the Order Number for this PCU? ", u.orderNumber);
        Lines({" ", " ", " ", "Input Data for PCU #" + num(static_cast<int16_t>(k))});
        for (;;) {
            w_.PrintX(" ");
            int16_t crs = 0;
            AskX("What is the CRS address of this PCU ? ", crs);
            if (!IsLegalCrs(crs)) {
                Lines({" ", " Error, not a legal CRS for this program. "});
                continue;
            }
            bool taken = false;
            // Compares with the units entered so far: if unit 1 has 113, the answer 113 for unit 2
            // is refused. This unit's own slot still holds the 0 set by Start.
            for (int j = 1; j <= kMaxUnits; ++j) taken = taken || Unit(j).crs == crs;
            if (taken) {
                Lines({" ", " Error, this CRS is already allocated. ", " "});
                continue;
            }
            u.crs = crs;
            Lines({" crs (" + num(static_cast<int16_t>(k)) + ") = " + num(crs), " "});
            break;
        }
        for (;;) {
            w_.ClsX();
            Lines({"Auto-Determine Transducer Type ?", "  A: if you wish this software to get the type from the PCU / PSU.",
                   "  M: if you wish to enter the type of the PCU / PSU.", " "});
            std::string answer;
            AskS("  Which do you wish to do? ", answer);
            answer = rt::Trim(rt::UCase(answer));
            if (answer != "A" && answer != "M") continue;
            // Kept for the later refresh, which determines the type again for "A" and leaves a
            // type entered by hand alone. The whole answer must be one letter: " a " is accepted,
            // "auto" is not.
            u.determination = answer;
            break;
        }
        if (u.determination == "A") AutomaticType(u);
        else ManualType(u);
    }

    // Step 5, automatic.
    void AutomaticType(PcuSetup& u) {
        w_.ClsX();
        w_.PrintX(" Auto Determination of PCU type ");
        // Must come before DetermineType, which chooses its commands by the revision read here.
        ReadRevision(u);
        DetermineType(u, true);
        ModeScreen(u);
    }

    void ReadRevision(PcuSetup& u) {
        Exchange("LA4 " + num(u.crs) + " ;");
        u.revision = RevisionFromReply(ReplyText());
        Lines({" ", "PCU REV:" + num(u.revision), " "});
    }

    // Sets the type from what the unit reports, using the revision already stored in u. Digital
    // Mensor never results from it: codes 4 to 9 all give kTypeMensor, so that type has to be
    // entered by hand. With describe set, the code is shown with its description; the later
    // refresh prints the code alone.
    void DetermineType(PcuSetup& u, bool describe) {
        if (u.revision < kLa3PathFrom) {
            Exchange("OP6 " + num(u.crs) + " 3  ;");
            // Copied out, because the second OP6 exchange below puts its own reply into the same
            // packet data.
            const float period = Packets.PacketData[1];
            if (period < kQuartzTest) {
                u.type = kTypeMensor;
            } else if (period > kQuartzTest) {
                u.type = kTypeQuartz;
                // Asked of quartz units alone: a second reading above 1.0 means temperature
                // compensation. A first reading of 20 and a second of 5 therefore give
                // kTypeTempQuartz.
                Exchange("OP6 " + num(u.crs) + " 5  ;");
                if (Packets.PacketData[1] > kCompensatedAbove) u.type = kTypeTempQuartz;
            }
            return;
        }
        const std::string command = "LA3 " + num(u.crs) + " -27 ;";
        w_.PrintX(command);
        Exchange(command);
        // Halves go to the even number, so 2.5 becomes 2 and 3.5 becomes 4. The range is tested
        // before the cast, since converting a value that int16_t cannot hold is undefined; the
        // negated test also catches NaN.
        const double code = rt::RoundHalfEven(ReplyHeader(4));
        if (!(code >= -32768 && code <= 32767)) {
            // A code that no transducer has: the type and code stay.
            w_.PrintX(" Error, the unit reported no usable transducer code:" + num(ReplyHeader(4)));
            w_.PrintX("PcuType : " + num(u.type));
            return;
        }
        const auto c = static_cast<int16_t>(code);
        if (c < 2) u.type = kTypeQuartz;
        else if (c <= 3) u.type = kTypeTempQuartz;
        else if (c <= 9) u.type = kTypeMensor;
        else if (c <= 13) u.type = kTypeHass;
        u.transducerCode = c;
        w_.PrintX(describe ? "Type : " + num(c) + "  =  " + Description(c) : "Type : " + num(c));
        w_.PrintX("PcuType : " + num(u.type));
    }

    // Used by both ways of setting the type, because the transducer code says nothing about the
    // mode. The question returns until the answer is one of the two modes.
    void ModeScreen(PcuSetup& u) {
        do {
            Lines({" ", "Enter the mode of Transducer being calibrated", " 1) Differential", " 2) Absolute"});
            AskX(" Enter 1 - 2: ", u.mode);
        } while (u.mode != kModeDifferential && u.mode != kModeAbsolute);
    }

    // Step 5, manual.
    void ManualType(PcuSetup& u) {
        int16_t type = 0;
        for (;;) {
            w_.ClsX();
            Lines({" ", " Enter the type of Transducer being calibrated, please."});
            for (const char* line : kTypeMenu) w_.PrintX(line);
            w_.PrintX(" ");
            AskX(" Enter 1 - 6: ", type);
            if (type >= kTypeQuartz && type <= kTypeDigitalMensor) break;
        }
        u.type = type;
        if (type == kTypeHass) {
            int16_t order = 0;
            do {
                Lines({" ", " 1) Third Order HASS", " 2) Fourth Order HASS"});
                AskX(" Enter 1 or 2 : ", order);
            } while (order != 1 && order != 2);
            // A Hass entered by hand needs a code as well, because the back-up takes its number of
            // coefficients from the code and not from the type. Other types entered by hand keep
            // the 0 from Start.
            u.transducerCode = order == 1 ? kHassThirdOrder : kHassFourthOrder;
        }
        ModeScreen(u);
    }

    // Step 6a.
    bool SystemSoftwareCheck() {
        // Reads the text of the system at address 100. A text counts as old when it contains "2."
        // without the word "version": "SP 2.95" stops the run, "PCU version 2.4" passes.
        Exchange("LA4 100 ;");
        const std::string& text = ReplyText();
        if (text.find("version") != std::string::npos || text.find("2.") == std::string::npos) return true;
        ShowOldSoftware(w_);
        return false;
    }

    // Step 6b.
    void RangeSetUp() {
        w_.ClsX();
        for (int j = 1; j <= s_.unitCount; ++j) {
            const PcuSetup& u = Unit(j);
            std::string command;
            if (!RangeCommand(u.crs, u.mode, u.fullScale, command)) continue;  // asked until it fits
            w_.PrintX("Sending PC1: " + command);
            Exchange(command);
            // A refused range does not end the run. The operator sees the reply and confirms it,
            // and the loop goes on to the next unit.
            if (Acknowledged()) continue;
            ShowRangeError(w_, ReplyText());
            int16_t ignored = 0;
            AskX("Press RETURN to continue -- ", ignored);
            w_.PrintX(" ");
        }
    }

    // Step 6c.
    void RefreshRevisionsAndTypes() {
        // Units whose type was entered by hand get their revision here for the first time.
        // Conversions needs it, so this step has to come before it.
        for (int j = 1; j <= s_.unitCount; ++j) {
            PcuSetup& u = Unit(j);
            u.revision = 0;
            ReadRevision(u);
            if (u.determination == "A") DetermineType(u, false);
        }
    }

    // Steps 6d and 6h.
    void Conversions() {
        for (int j = 1; j <= s_.unitCount; ++j) {
            const PcuSetup& u = Unit(j);
            // The revision and the type together choose the rows, so both must be current when
            // this is called.
            SendConversionRows(w_, u.crs, u.revision, u.type, ConversionForm::SetUp);
        }
    }

    // Step 6e.
    void AdjustZeroAndSpan() {
    again:
        for (int j = 1; j <= s_.unitCount; ++j) {
            const PcuSetup& u = Unit(j);
            if (u.type != kTypeMensor) continue;
            w_.ClsX();
            Lines({" PCU # " + num(static_cast<int16_t>(j)) + " is a ANALOG MENSOR unit. ", " ",
                   " Do you wish to adjust zero or span?", " ", " If yes, I will enter a mode where I read and ",
                   " display the A/D value continuously.  If no,  ", " I will continue on to the normal calibration ",
                   " routine.", " ", " Span should be adjusted if FULL SPAN is less than",
                   " 29000 counts, Zero should be adjusted if the", " A/D returns less than -500 counts or more than +800",
                   " counts.", " "});
            std::string answer;
            AskS(" Do you wish to adjust zero and/or span?", answer);
            const std::string letter = FirstLetter(answer);
            // "N" ends the step for the rest of the set. An answer that is neither yes nor no
            // starts again from the first unit, so a unit already dealt with is asked about once
            // more.
            if (letter == "N") return;
            if (letter != "Y") goto again;
            // Started once before the loop, which then reads and shows the counts at least once
            // and goes on until a key is pressed.
            w_.BeginKeyWait();
            do {
                Check();
                Exchange("LA3 " + num(u.crs) + " 2 \r");
                w_.ClsX();
                w_.PrintX(" current a/d counts = " + num(ReplyHeader(4)));
            } while (!w_.KeyPressed());
        }
    }

    // Step 6f.
    void DigitalReZero() {
    again:
        for (int j = 1; j <= s_.unitCount; ++j) {
            const PcuSetup& u = Unit(j);
            // Quartz and Tarvix units are passed over without a question.
            if (u.type != kTypeMensor && u.type != kTypeHass && u.type != kTypeDigitalMensor) continue;
            w_.ClsX();
            Lines({" PCU # " + num(static_cast<int16_t>(j)) + " is a MENSOR or HASS unit. ", " ",
                   " Do you wish to do a DIGITAL REZERO?", " ", " Digital ReZero will remove all transducer zero shift",
                   " from the calibration data.", " ", " This may or may not be a good idea - but some customers want it.",
                   " "});
            std::string answer;
            AskS(" Do you wish to do a Digital Re-Zero? ", answer);
            const std::string letter = FirstLetter(answer);
            if (letter == "N") return;
            if (letter != "Y") goto again;
            // The number text has a leading blank, so "CV0 " and CRS 113 give "CV0  113 3  1 ;".
            const std::string c = num(u.crs);
            Exchange("CV0 " + c + " 3  1 ;");
            Exchange("CV0 " + c + " 4  0 ;");
            Exchange("CV0 " + c + " 5  0 ;");
            const bool hass = u.type == kTypeHass;
            // Hass units keep their zero elsewhere: it is read with -54 and the offset is written
            // with 51, where the Mensor types use -3 and 3.
            Exchange("LA3 " + c + (hass ? " -54 " : " -3 ") + "\r");
            // Only readings of the unit's own replies make the offset: a
            // refusal would count as 0, and a NaN would be stored in the unit.
            std::string fault = ReadingFault(kCodeLa3);
            std::string what = "stored zero";
            const double zero = ReplyHeader(4);
            double sum = 0;
            // Ends early at the first fault, including one from the stored zero read above. The
            // variable what follows along, so that the message names the reading that failed.
            for (int i = 0; i < kReZeroReadings && fault.empty(); ++i) {
                Exchange("LA3 " + c + " 1 \r");
                fault = ReadingFault(kCodeLa3);
                what = "present reading";
                sum += ReplyHeader(4);
            }
            // Stored zero minus the mean of 20 readings: a zero of 0.5 and readings adding up to 4
            // give 0.5 - 0.2 = 0.3. After an early end the sum is incomplete, but then the fault
            // keeps the offset from being sent.
            const double offset = zero - sum / kReZeroReadings;
            if (fault.empty() && !std::isfinite(offset)) fault = "the offset is not a number";
            if (!fault.empty()) {
                Note(" Error, the " + what + " of CRS" + c + " could not be read: " + fault + ".");
                Note(" The digital re-zero of PCU # " + num(static_cast<int16_t>(j)) + " was not sent. ");
                // This unit keeps its old offset and the loop goes on to the next one.
                continue;
            }
            Exchange("PC3 " + c + (hass ? " 51 " : " 3 ") + num(offset) + "\r");
        }
    }

    // Step 6g.
    void BackUpCoefficients(int k) {
        const PcuSetup& u = Unit(k);
        const std::string path = BackUpFileName(base_, u.serial);
        bool written = AppendTextLine(path, rt::DateText() + "    " + rt::TimeText());
        // The append stands before the && so that it runs even when an earlier one failed; written
        // stays false after any failure.
        written = AppendTextLine(path, " serial number = " + u.serial) && written;
        const int count = BackUpCoefficientCount(u.transducerCode);
        for (int n = 1; n <= count; ++n) {
            w_.ClsX();
            w_.PrintX("reading PCU coefficients - be patient");
            // Coefficient n is requested under its negative number: n = 3 for CRS 113 sends "LA3
            // 113 -3 ;".
            const std::string command = "LA3 " + num(u.crs) + " " + num(static_cast<int16_t>(-n)) + " ;";
            w_.PrintX(command);
            Exchange(command);
            // A value the unit did not give is no back-up of it: reloaded,
            // it would be stored in the unit.
            const std::string fault = ReadingFault(kCodeLa3);
            if (!fault.empty()) {
                Note(" Error, coefficient" + num(static_cast<int16_t>(n)) + " of CRS" + num(u.crs) + ": " + fault +
                     "; it is not in " + path + ". ");
                // One unreadable coefficient does not stop the others; the file simply has no line
                // for it.
                continue;
            }
            const std::string line = BackUpLine(u.crs, n, ReplyHeader(4));
            written = AppendTextLine(path, line) && written;
            w_.PrintX(line);
        }
        w_.PrintX("Read of PCU coeffs - finished ");
        if (!written) w_.PrintX(" Error, the coefficient back-up file " + path + " could not be written. ");
    }

    // Step 6i.
    void WarmUp(int k) {
        // The warm-up times exist once for the whole set, so with several units the values of the
        // last one asked about end up in the set-up file.
        const PcuSetup& u = Unit(k);
        w_.ClsX();
        Lines({" PCU/Tarvix MUST BE WARMED UP BEFORE CALIBRATION IS STARTED.", "   Vok RECOMMENDED WARM UP TIMES: ",
               "      HASS   = 2 HOURS", "      QUARTZ = 1 HOUR", "      MENSOR = 2 HOURS", "      TARVIX = 2 HOURS", " "});
        std::string answer;
        AskS(" Is Warm Up Time of this PCU / Tarvix Complete ( Y or N )?", answer);
        if (FirstLetter(answer) != "Y") {
            Lines({" WARM UP FILE WILL NOW BE CREATED. ",
                   " PLEASE DO NOT START CAL SOFTWARE UNTIL PCU HAS BEEN WARMED UP!"});
            const std::string stamp = CreateWarmUpFile(base_, u.serial);
            if (stamp.empty()) {
                Lines({" ", " THE WARM UP FILE " + WarmUpFileName(base_, u.serial) + " COULD NOT BE WRITTEN.", " "});
                throw Stop{};
            }
            // Start and end are equal here, as the warm-up is only beginning. The run still goes
            // on to write the set-up file.
            s_.warmUpStart = s_.warmUpEnd = stamp;
            return;
        }
        const std::string name = WarmUpFileName(base_, u.serial);
        w_.PrintX(" WARM UP FILE ," + name + "  , WILL NOW BE OPENED.  ");
        std::string start;
        // The start comes from the file written when the question was answered with no, and the
        // end is the present time. Without a readable start the run stops, before the set-up file
        // is written.
        switch (ReadWarmUpStart(base_, u.serial, start)) {
        case WarmUpRead::Ok:
            s_.warmUpStart = start;
            s_.warmUpEnd = rt::TimeText();
            return;
        case WarmUpRead::NotFound:
            w_.ClsX();
            Lines({" ", " PROGRAM TRIED TO OPEN THE WARM UP FILE!", " BUT IT WASN'T FOUND.  YOU MUST RUN THIS ",
                   " SOFTWARE AND ANSWER NO TO WARM UP QUESTION", " SO THIS SOFTWARE CAN CREATE THE WARM UP FILE.", " "});
            throw Stop{};
        case WarmUpRead::Failed:
            Lines({" ", " UNKOWN ERROR OCCURED, QUITTING."});
            throw Stop{};
        }
    }

    ProgramConsole& w_;
    CalibrationSetup& s_;
    const std::string base_;
    // Lines collected by Note, printed again in the same order once the final clear is done.
    std::vector<std::string> notes_;
};

}  // namespace

// Catches Stop, which the steps throw to leave from any depth. Other exceptions, such as run-time
// errors, pass on to the caller.
void PREP517(ProgramConsole& w) {
    try {
        Prep(w).Run();
    } catch (const Stop&) {
        // The run ends here; the window stays (or closes on an exit request).
    }
}

}  // namespace trelwin::calunit
