/*
 * Decodes a scanner's header and trailer records from the raw bytes of a unit's reply. Numbers are
 * read at fixed offsets and texts are found by their keys, each text ending in front of the keys
 * that may follow it. Missing texts get fixed defaults and missing number bytes count as zero, so
 * a short reply still gives a complete record; for a header, Valid tells whether a serial number
 * field was found.
 */
#include "trelwin/calibration/scanner_records.h"

#include "platform/runtime/strings.h"
#include "trelwin/link/utilities.h"

#include <cstdint>
#include <cstring>

namespace trelwin {

namespace {

constexpr std::size_t kHeaderChars = 500;
constexpr std::size_t kTrailerFrom = 8;
constexpr std::size_t kTrailerChars = 52;

// The value of the four characters at `at`, the first the most significant byte.
float BigEndianSingle(const std::string& s, std::size_t at) {
    uint32_t u = 0;
    // Bytes past the end count as 0. Shifting makes the result independent of the host's byte
    // order: 3F C0 00 00 gives 1.5.
    for (std::size_t i = 0; i < 4; ++i)
        u = u << 8 | (at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// text cut in front of the first `key`, when it holds one.
void CutAt(std::string& text, const char* key) {
    const std::size_t at = text.find(key);
    if (at != std::string::npos) text.resize(at);
}

// The header field of `key`: from the key to the first NUL after it, cut in
// front of the later keys and padded; false when the key is missing.
bool HeaderField(const std::string& area, const char* key, std::initializer_list<const char*> cuts, int width,
                 std::string& out) {
    // `out` is left alone when the key is missing, and the caller then sets the default.
    const std::size_t at = area.find(key);
    if (at == std::string::npos) return false;
    const std::size_t nul = area.find('\0', at);
    out = area.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
    // Needed when no NUL parts two fields: "MOD=QVSSER=1" would otherwise run on into the serial
    // number.
    for (const char* c : cuts) CutAt(out, c);
    PadRight(out, width);
    return true;
}

// Unlike a header field, the text is neither ended at a NUL nor padded.
std::string TrailerField(const std::string& window, const char* key, std::initializer_list<const char*> cuts,
                         const char* fallback) {
    const std::size_t at = window.find(key);
    if (at == std::string::npos) return fallback;
    std::string out = window.substr(at);
    for (const char* c : cuts) CutAt(out, c);
    return out;
}

}  // namespace

ScannerHeader DecodeScannerHeader(const std::string& reply) {
    const std::string area = reply.substr(0, kHeaderChars);
    ScannerHeader h;
    h.xfactor = BigEndianSingle(area, 8);
    h.headrev = BigEndianSingle(area, 12);
    h.fact1 = BigEndianSingle(area, 16);
    h.fact2 = BigEndianSingle(area, 20);
    h.nports = BigEndianSingle(area, 24);
    h.fspx = BigEndianSingle(area, 28);
    if (!HeaderField(area, "MOD=", {"SER=", "DOM=", "EOH="}, 12, h.ModelText)) h.ModelText = "MOD=    ";
    if (HeaderField(area, "SER=", {"DOM=", "EOH="}, 12, h.SerialText)) {
        h.Valid = true;
        // The padding to 12 characters keeps this substr in range; it skips the four of "SER=".
        h.SerialNumber = rt::Trim(h.SerialText.substr(4, 6));
    } else {
        h.SerialText = "SER=    ";
        h.SerialNumber = "000000";
    }
    if (!HeaderField(area, "DOM=", {"EOH="}, 16, h.DateText)) h.DateText = "DOM=yyyy\\mm\\dd  ";
    return h;
}

ScannerTrailer DecodeScannerTrailer(const std::string& reply) {
    // A reply of eight bytes or fewer gives an empty window, and so three defaults.
    const std::string window = reply.size() > kTrailerFrom ? reply.substr(kTrailerFrom, kTrailerChars) : std::string();
    ScannerTrailer t;
    t.DocText = TrailerField(window, "DOC=", {"MOC=", "SEC=", "EOT="}, "DOC=YYYY/MM/DD  ");
    t.MocText = TrailerField(window, "MOC=", {"SEC=", "EOT="}, "MOC=MCMCMCMCMC  ");
    t.SecText = TrailerField(window, "SEC=", {"EOT="}, "SEC=SCSCSCSCSCSCSC  ");
    // Without EOT= the text runs to the window's end; 20 keeps the key and 16 characters.
    if (t.SecText.size() > 20 && window.find("SEC=") != std::string::npos) t.SecText.resize(20);
    return t;
}

}  // namespace trelwin
