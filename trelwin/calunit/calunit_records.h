#pragma once
// What the acquisition and the data-reduction programs share of their file
// and unit work: the list-input fields of a set-up or data line, a unit's
// line of the set-up file (which the configuration program reads too),
// numbers of words that never raise, paths of files written into the data
// folder, and the unit exchange that waits for a particular reply code.
#include "trelwin/link/words.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trelwin::calunit {

// The fields of one line as list input reads them: a field ends at a comma
// or at the end of the line, blanks before it are dropped, and a field in
// double quotes is taken without its quotes (a comma inside them stays).
std::vector<std::string> LineFields(const std::string& line);

// Val of a word; 0 when it holds no number or one beyond the double range.
double NumberOf(const std::string& word);
// The same rounded (halves to even) to a 16-bit integer; 0 when it does not fit.
int16_t WholeOf(const std::string& word);

// A unit's line of the set-up file after its key (PCUDAT=, or QUARTZDAT=,
// which has no transducer code) into a program's unit entry, whose data
// file field is `file`: address, serial number, full scale, data file, type,
// mode and transducer code.
template <typename Unit>
void ReadSetupUnitLine(Unit& u, std::string& file, const std::string& key, std::string& item) {
    std::string word;
    GetToken(item, word);
    u.crs = WholeOf(word);
    GetToken(item, u.serial);
    GetToken(item, word);
    u.fullScale = NumberOf(word);
    GetToken(item, file);
    GetToken(item, word);
    u.type = WholeOf(word);
    GetToken(item, word);
    u.mode = WholeOf(word);
    if (key == "PCUDAT=") {
        GetToken(item, word);
        u.transducerCode = WholeOf(word);
    }
}

// The path to create a file at: the existing file in any letter case, else
// the name as given in the existing folder found in any letter case.
std::string PathForWriting(const std::string& path);

// "SETUP" + the CRS's number text without its first character + ".DAT",
// behind the data folder (CRS 111: SETUP111.DAT; -99: SETUP99.DAT).
std::string SetupPathForCrs(const std::string& basePath, int16_t crs);

// The most packets read while a reply code is awaited: a unit that sends
// this many others has lost track of the exchange.
inline constexpr int kMaxAwaitedReads = 64;
// Sends the command to the default unit, then reads until Header(1) holds
// code. Throws FunctionAborted when the code does not come.
void ExchangeAwaiting(const std::string& command, int code);

}  // namespace trelwin::calunit
