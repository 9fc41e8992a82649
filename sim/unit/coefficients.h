#pragma once
// A scanner's coefficient memory as a unit keeps it, and the commands that
// reach it: per scanner position a header record (six values and the MOD=,
// SER=, DOM=, EOH= text fields), a trailer record (DOC=, MOC=, SEC=, EOT=)
// and 23 coefficients per port.
//
//   SD1 <unit> -s <ports> ...   selects scanner s for its records (s: for its ports);
//                               "-s 64" selects it whatever its port count
//   SD5 <unit> 1 0 0            the next "OP3 <unit> -1" reads the header record
//   SD5 <unit> 1 0 <ports + 1>  ... the trailer record (another port: refused, -39)
//   SD5 <unit> 1 0              ... the port coefficients
//   OP3 <unit> -1 [ch | a-b]    the record, or 23 coefficients per channel (type 33)
//   OP2 <unit> -1 a-b           zero and span (coefficients 1 and 2) per channel
//   SD4 <unit> -1 ch ...        a header, trailer or port write, kept pending;
//                               a frame ending in "+" continues on the next one
//   SD5 <unit> 1 -1             stores the pending writes into the memory
// A channel is scanner * 100 + port. What the memory does not hold is left to
// the unit's other commands.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/packets.h"

namespace sim {

inline constexpr int kCoefficientsPerPort = 23;
using PortCoefficients = std::array<float, kCoefficientsPerPort>;

struct ScannerMemory {
    std::array<float, 6> header{};          // xfactor, headrev, fact1, fact2, nports, fspx
    std::vector<std::string> headerTexts;   // the quoted fields in order, "EOH=" last
    std::vector<std::string> trailerTexts;  // the quoted fields in order, "EOT=" last
    std::vector<PortCoefficients> ports;    // port 1 at index 0
    bool operator==(const ScannerMemory&) const = default;
};

struct CoefficientMemory {
    std::array<ScannerMemory, 9> scanners;  // positions 1 to 8
    // A faulty unit: by channel, how many of the port's coefficients its
    // OP3 reply carries (a table of one row that short).
    std::map<int, int> shortReplies;
    bool operator==(const CoefficientMemory&) const = default;
};

// The set-up the commands made and the writes not yet stored.
struct CoefficientSession {
    enum class Block { None, Header, Trailer, Ports };
    int scanner = 0;      // selected by the last SD1 the memory took
    bool records = false; // that SD1 named the scanner negatively
    Block block = Block::None;
    std::string partial;  // frames of an SD4 that continues
    struct Write {
        int scanner = 0;
        Block block = Block::None;
        int port = 0;
        ScannerMemory record;        // header or trailer write
        PortCoefficients values{};   // port write
    };
    std::vector<Write> pending;
    int stores = 0;  // SD5 <unit> 1 -1 taken
};

struct CoefficientState {
    CoefficientMemory memory;
    CoefficientSession session;
};

// A memory for scanners with the given port counts (index 1 to 8; 0: none):
// records and coefficients that differ from port to port and survive a
// trip through the coefficient file's number texts unchanged.
CoefficientMemory MakeCoefficientMemory(const std::array<int, 9>& scanners, int serial);

// The reply of the coefficient memory to a framed command; nullopt when the
// command is not one it answers (the unit's other handling goes on); an empty
// reply when the command continues on the next frame.
std::optional<Bytes> CoefficientReply(int unitAddress, CoefficientState& state, const std::string& cmd);

// The OP3 replies of the records: type 33 packets of the command's status byte.
Bytes HeaderRecordPacket(const ScannerMemory& m);
Bytes TrailerRecordPacket(const ScannerMemory& m);

}  // namespace sim
