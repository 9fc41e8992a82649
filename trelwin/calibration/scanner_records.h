#pragma once
// The two records a scanner keeps about itself, as a unit returns them in the
// reply to "OP3 <unit> -1 ;": the header record (four scanner constants, the
// port count, the full-scale pressure, model, serial number and date of
// manufacture) and the trailer record (three text fields). They are taken
// from the raw reply, one character per byte, not from the decoded values.
#include <string>

namespace trelwin {

struct ScannerHeader {
    float xfactor = 0, headrev = 0, fact1 = 0, fact2 = 0, nports = 0, fspx = 0;
    std::string ModelText;    // "MOD=..." at least 12 characters, or its default
    std::string SerialText;   // "SER=..." at least 12 characters, or its default
    std::string DateText;     // "DOM=..." at least 16 characters, or its default
    std::string SerialNumber; // up to six characters, "000000" without SER=
    bool Valid = false;       // the record holds "SER="
};

struct ScannerTrailer {
    std::string DocText;  // each with its key at the front; may hold NULs
    std::string MocText;
    std::string SecText;
};

// The header record from the reply's first 500 characters (fewer when shorter).
ScannerHeader DecodeScannerHeader(const std::string& reply);
// The trailer record from the reply's bytes 8 to 59 (fewer when shorter).
ScannerTrailer DecodeScannerTrailer(const std::string& reply);

}  // namespace trelwin
