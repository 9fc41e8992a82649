/*
 * Sends commands to a unit, takes in its replies, and builds or chooses commands from a unit's
 * settings, revision and type. Exchange works through the shared Packets, which the reply readers
 * look at afterwards, so they tell of the latest exchange. The number RevisionFromReply extracts
 * is what SendConversionRows compares with its limits. RangeCommand only builds text; sending it
 * is left to the caller.
 */
#include "trelwin/calunit/unit_steps.h"

#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/val.h"
#include "trelwin/calunit/program_console.h"
#include "trelwin/calunit/reduction_run.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"

namespace trelwin::calunit {

namespace {
constexpr float kUnsupportedBelow = 2.065f;
constexpr float kDigitalFrom = 2.175f;
constexpr float kVersion8 = 8.0f;
constexpr int kAcknowledge = 4;
}  // namespace

void Exchange(const std::string& command) {
    std::string text = command;
    SendCmd(text);
    GetResponse();
    DecodePacket();
}

float ReplyHeader(int i) { return Packets.Header[static_cast<std::size_t>(i)]; }
// Refers into the shared Packets: copy the text if it must outlast the next Exchange.
const std::string& ReplyText() { return Packets.ResponseText; }
bool Acknowledged() { return ReplyHeader(2) == kAcknowledge; }

float RevisionFromReply(const std::string& text) {
    const std::size_t at = text.find("version");
    // 7 is the length of "version", so this start is never past the end. Without the word, six
    // characters or fewer give an empty string, as substr would throw on a start beyond the end.
    const std::string rest = at != std::string::npos ? text.substr(at + 7) : text.size() > 6 ? text.substr(6) : "";
    float revision = 0;
    try {
        revision = static_cast<float>(rt::Val(rest));
    } catch (const rt::RuntimeError&) {
        revision = 0;  // a number beyond any revision: no revision
    }
    if (revision > 100) revision = 2.29f;
    return revision;
}

bool FullScaleFits(double fullScale) {
    // Rounding comes before the test: 32767.4 becomes 32767 and fits, 32767.5 becomes 32768 and
    // does not.
    const double whole = rt::RoundHalfEven(fullScale);
    return whole >= -32768 && whole <= 32767;
}

bool RangeCommand(int16_t crs, int16_t mode, double fullScale, std::string& command) {
    // On refusal the command is left as it was; this test also keeps the int16_t cast below in
    // range.
    if (!FullScaleFits(fullScale)) return false;
    const double whole = rt::RoundHalfEven(fullScale);
    // Integer division drops the last digit: 127 gives 127 - 10 * 12 = 7.
    const int16_t d = static_cast<int16_t>(crs - 10 * (crs / 10));
    command = "PC1 " + num(crs) + " " + num(d) + (mode == kModeDifferential ? " DIFF 0.001 " : " ABS 0.001 ") +
              num(static_cast<int16_t>(whole)) + " ;";
    return true;
}

void SendConversionRows(ProgramConsole& w, int16_t crs, float r, int16_t type, ConversionForm form) {
    const std::string c = "CV0 " + num(crs);
    if (r < kUnsupportedBelow) {
        if (form == ConversionForm::SetUp) {
            Exchange(c + " 0   0 ;");
            w.PrintX("THIS PCU IS NOT SUPPORTED ");
        } else {
            w.PrintX("PCU NOT SUPPORTED");
        }
    }
    if (r > kUnsupportedBelow) {
        Exchange(c + " 0  0 ;");
        Exchange(c + " 5  1 ;");
    }
    if (type == kTypeMensor || type == kTypeHass || type == kTypeDigitalMensor) {
        if (r < kDigitalFrom) {
            Exchange(c + " 3  1 ;");
            Exchange(c + " 4  1 ;");
            Exchange(c + " 5  1 ;");
        }
        // Must follow the general rows: at 2.29 these types get "5  1" first and "5  0" last.
        if (r > kDigitalFrom) {
            Exchange(c + " 3  1 ;");
            Exchange(c + " 4  1 ;");
            Exchange(c + " 5  0 ;");
        }
    }
    if (r >= kVersion8) Exchange(c + " 1  1 ;");
}

// Only clears and prints; stopping is up to the caller.
void ShowOldSoftware(ProgramConsole& w) {
    w.ClsX();
    for (const char* line : {" ", "  Sorry - This PCU Calibration Program ", "  only works with SP software versions 3.02   ",
                             "  Please have the system upgraded by the maker's", "  applications engineering to",
                             "  a more current revision of software.", " ",
                             "  Support: call the maker's applications engineering.", " ",
                             "  This program will now stop.  Thank you.", " "})
        w.PrintX(line);
}

void ShowRangeError(ProgramConsole& w, const std::string& detail) {
    for (const char* line : {" ", " Error - expected a ACK packet - a error", " occured while trying to initialize the PCU.",
                             " This should be corrected before proceeding.", " "})
        w.PrintX(line);
    w.PrintX(detail);
    w.PrintX(" ");
}

}  // namespace trelwin::calunit
