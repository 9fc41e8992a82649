#pragma once
// The coefficient load file (".COF"): everything a scanner keeps about its
// calibration written as a script of unit commands, and the compare result
// file (".CMP") with one verdict line per comparison. The writer's lines are
// built here byte for byte; the dump writes them in its own order. Lines end
// in CR LF; a reader splits at CR LF only, because the scanner's own text
// fields may hold any other byte.
#include "trelwin/calibration/scanner_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelwin {

inline constexpr int kPortCoefficients = 23;
using PortCoefficientValues = std::array<float, kPortCoefficients>;

// What one dump's lines are built from: the unit address, the scanner read
// (R) and the scanner its commands address (S), and the two records.
struct CoefFileValues {
    int16_t A = 0;
    int16_t R = 0;
    int16_t S = 0;
    ScannerHeader header;
    ScannerTrailer trailer;
    int16_t F() const;   // first target channel, 100 S + 1
    int16_t L() const;   // last target channel, F + nports - 1 (half to even)
    int16_t N1() const;  // nports + 1 (half to even)
};

// A coefficient in its field: "####0.000000000" of the value widened to
// double, blanks in front up to 15 characters (a longer field stays whole).
std::string CoefficientField(float value);

// "E" + serial + "-" + mm-dd-yyyy + "A.COF" and "E" + serial + ".CMP", each
// after the base path as it stands.
std::string CoefFileName(const std::string& basePath, const std::string& serial, const std::string& dateText);
std::string CompareFileName(const std::string& basePath, const std::string& serial);

// A serial number may become part of a file name: letters, digits, "_" and "-" only.
bool SerialFitsFileName(const std::string& serial);
// A record text can stand between the file's double quotes: no CR, LF or quote.
bool TextFieldFitsFile(const std::string& text);

std::vector<std::string> HeaderBlock(const CoefFileValues& v);
std::vector<std::string> TrailerBlock(const CoefFileValues& v);
std::vector<std::string> PortSectionOpening(const CoefFileValues& v);
// The three comment lines of the port at channel c, then its SD4 lines.
std::vector<std::string> PortCommentLines(int16_t c);
std::vector<std::string> PortCommandLines(int16_t a, int16_t c, const PortCoefficientValues& values);
// The end block; `verdict` is its tenth line.
std::vector<std::string> EndBlock(int16_t a, const std::string& verdict);

// Verdicts: PASSED for no difference, FAILED with the count, and the line of
// a dump that compared nothing (which must not read as a pass).
std::string CompareVerdict(int16_t count);
inline constexpr const char* kNotCompared = "#  Compare NOT DONE ";

// The lines of a text split at CR LF only; the last line needs no CR LF.
std::vector<std::string> SplitCrLfLines(const std::string& text);
// The lines of the file at path (found without regard to letter case);
// nullopt when it cannot be opened or read.
std::optional<std::vector<std::string>> ReadCrLfLines(const std::string& path);

// How the last decoded packet answers the OP3 read of one port: as the
// port's table of its 23 coefficients, or why it cannot go into a file.
enum class PortReply {
    Table,       // the OP3 table with 23 finite values
    OtherKind,   // a refusal or a packet of another kind
    Short,       // the OP3 table, with fewer than 23 values
    NotANumber,  // the OP3 table, with a value that is not a number
};
struct PortReplyJudgement {
    PortReply kind = PortReply::Table;
    // For the console, after "Port <channel>": empty for a table.
    std::string why;
};
PortReplyJudgement JudgePortReply();

// The commands of a coefficient load file, several dumps one after another
// included: comment lines ("#") and empty lines dropped; a line that ends in
// "+" (trailing blanks aside) continues its command on the next line; any
// other line ends it, with ";" or without (a sender completes that one with
// " ;"). Each command is its lines in file order.
std::vector<std::vector<std::string>> CoefFileCommands(const std::vector<std::string>& lines);

}  // namespace trelwin
