#pragma once
// What the timing benchmarks share: the performance counter and its
// fixed-point times, result files in the data folder, number words, and the
// ending of a run on a run-time error.
#include "platform/runtime/error.h"
#include "trelwin/link/text_log.h"

#include <cstdint>
#include <set>
#include <string>

namespace trelwin::timing {

// A reading of the performance counter.
int64_t Counter();
// A reading in seconds since the counter's origin; a counter frequency of 0
// is run-time error 11.
double Seconds(int64_t reading);
// Seconds as a fixed-point count of 0.0001 s (a half to the even one), and back.
int64_t Units(double seconds);
inline double FromUnits(int64_t units) { return static_cast<double>(units) / 10000.0; }

// name in the data folder, joined to BasePath as it stands.
std::string DataPath(const std::string& name);
// name in the data folder, with a separator put in only when BasePath lacks one.
std::string DataPathJoined(const std::string& name);

// A result file that is only ever appended to.
class ResultFile {
public:
    explicit ResultFile(const std::string& path) { file_.FileName(path); }
    // Opens it at its end (created when missing); run-time error 75 when it cannot be.
    void Open() { file_.OpenFile(true); }
    void Close() { file_.CloseFile(); }
    void Line(const std::string& text = "") { file_.WriteTextLine(text); }

private:
    TextLogFile file_;
};

// The number at the start of a word, rounded to a whole number (a half to
// the even one) and held within lo..hi, so that no word overflows a count.
double WholeNumber(const std::string& word, double lo, double hi);

// Window events run once.
void LetEventsRun();

// The status box: replaced, and extended.
void SetStatus(const std::string& text);
void AddStatus(const std::string& text);

// Ends a run on a run-time error: the message goes to the error log with the
// error's number and text.
void LogRunError(const std::string& message, const rt::RuntimeError& e);

// The box " bad crs index = " + index (Abort, Retry, Ignore) for a frame of a
// unit the tables do not hold: shown once per unit index in a run, not once
// per frame; Abort ends the run (FunctionAborted), Retry and Ignore go on.
class BadUnitBoxes {
public:
    void Show(double index);

private:
    std::set<double> shown_;
};

// For a run ended early during an acquisition into the unit's buffer (AD1)
// or its output (OD1): the acquisition stopped ("AD0 ;") and the buffer
// emptied ("OD0 ;"), as the end of the run leaves the unit, each bounded as
// a closing command.
void StopBufferedAcquisition();

// The date text and time text of now.
std::string DateNow();
std::string TimeNow();

}  // namespace trelwin::timing
