#pragma once
// The measuring half of the calibration runs: the calibration parameters
// (from the command line or typed into the window), the as-found zero and
// span of every data position of the logical range, and the calibration
// points: the pressure set (by a CA1 command or by hand), ten data frames
// averaged into the indicated pressure of every position, the true pressure
// (LA3 from the range's calibration unit, or the pressure typed in) and the
// pressure set back to zero. Shared by the multi-point and the
// sensitive-range run; what differs between them is in CalRun.
#include "trelwin/calibration/cal_fit.h"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace trelwin {

class CalibrationWindow;

// A step that cannot go on (a refused or missing reply, parameters that
// cannot be calibrated): the run shows the text and waits for EXIT.
class CalAbort : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// EXIT was seen at a wait: the run returns.
struct CalRunEnded {};

struct CalRun {
    CalRun(CalibrationWindow& w, std::string line, bool sensitiveRun) :
        window(w), commandLine(std::move(line)), sensitive(sensitiveRun) {}

    CalibrationWindow& window;
    const std::string commandLine;  // the upper-cased console line
    const bool sensitive;           // the sensitive-range run (prompts, command path)
    CalRecord rec;
    // The device row the commands go to (multi-point: the chosen row, by its
    // connection slot; sensitive: the default unit through its command path)
    // and the unit address its port queries name.
    int16_t deviceRow = 1;
    int16_t unitAddress = 111;
    // The calibration units serving the ranges (RangeCrs) as the run found
    // them: the backups' and the set-up's clearing of the mirror keep them.
    std::array<float, 14> rangeCrs{};
    // Replies read by the last point's acquisition.
    int acquisitionReads = 0;

    // Sends text and reads and decodes its reply; a reply of type 128 (or,
    // with wantType, one of another type) or a command that did not go out
    // ends the step with CalAbort naming what.
    void Exchange(std::string text, int wantType = 0, const std::string& what = std::string());
    // Sends text without reading a reply.
    void Send(std::string text);
    // Reads and decodes one reply.
    void Read();
};

// Ends the run (CalRunEnded) when EXIT cleared CalRunActive.
void CheckRunActive();
// The one-second poll of the user waits: until done() or EXIT.
void WaitForUser(const std::function<bool()>& done);
// Lets the window's events run n times.
void CalYield(int n = 1);

void EnterCalParameters(CalRun& run);
void ClearCalTables(CalRun& run);
void ReadOldCoefficients(CalRun& run);
void SetCalPressure(CalRun& run, int pt);
void AcquirePoint(CalRun& run, int pt);
void ReadTruePressure(CalRun& run, int pt);
void ZeroCalPressure(CalRun& run, int pt);

// The number of data positions of the record's range; 0 ends the run with a
// message (no port to calibrate).
int RequirePositions(CalRun& run);
// The unit address of the calibration unit that reads the true pressure of
// the record's range: RangeCrs, else a calibration-unit row of the set-up
// for that range; CalAbort when there is none.
int16_t ReferenceUnit(const CalRun& run);

// The point loop of both runs (Text2 per point, the four steps).
void TakePoints(CalRun& run);

}  // namespace trelwin
