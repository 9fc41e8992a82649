// The scanner's header and trailer records taken out of raw replies.
#include "trelwin/calibration/scanner_records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace trelwin {
namespace {

using namespace std::string_literals;

// A type-33 reply: head, the six values high byte first, then the text area.
std::string HeaderReply(const std::string& text, float x = 1.5f, float n = 64) {
    // Eight bytes of head and six values of four bytes make 32, so the text area starts at byte
    // 32.
    std::string r(32, '\0');
    r[1] = 33;
    const float v[6] = {x, 2.0f, 3.0f, 4.0f, n, 15.0f};
    for (int i = 0; i < 6; ++i) {
        uint32_t u;
        std::memcpy(&u, &v[i], 4);
        // The first byte of a value takes the top eight bits: for b = 0 the shift is 24.
        for (int b = 0; b < 4; ++b) r[static_cast<std::size_t>(8 + 4 * i + b)] = static_cast<char>(u >> (24 - 8 * b));
    }
    return r + text;
}

TEST(ScannerHeader, FieldsTheirCutsAndDefaults) {
    struct Case {
        std::string text, model, serialText, serial, date;
        bool valid;
    };
    // The second case has no NUL after the model, so the cut at SER= must end it, and its
    // seven-digit serial is shortened to six in SerialNumber alone. In the fourth the filler
    // pushes both keys past the 500 characters that are searched. The last has no closing NUL and
    // runs to the end of the reply.
    const Case cases[] = {
        {"MOD=AB\0SER= 12345\0DOM=2024/01/02\0EOH=\0"s, "MOD=AB      ", "SER= 12345  ", "12345", "DOM=2024/01/02  ", true},
        {"MOD=QVSSER=1234567\0"s, "MOD=QVS     ", "SER=1234567 ", "123456", "DOM=yyyy\\mm\\dd  ", true},
        {"MOD=X\0DOM=2024/01/02EOH=\0"s, "MOD=X       ", "SER=    ", "000000", "DOM=2024/01/02  ", false},
        {std::string(500, 'x') + "MOD=A\0SER=9\0"s, "MOD=    ", "SER=    ", "000000", "DOM=yyyy\\mm\\dd  ", false},
        {"SER=77"s, "MOD=    ", "SER=77      ", "77", "DOM=yyyy\\mm\\dd  ", true},
    };
    for (const Case& c : cases) {
        const ScannerHeader h = DecodeScannerHeader(HeaderReply(c.text));
        EXPECT_EQ(h.ModelText, c.model) << c.text;
        EXPECT_EQ(h.SerialText, c.serialText) << c.text;
        EXPECT_EQ(h.SerialNumber, c.serial) << c.text;
        EXPECT_EQ(h.DateText, c.date) << c.text;
        EXPECT_EQ(h.Valid, c.valid) << c.text;
    }
    // With no text area the numbers must still decode, a negative one included.
    const ScannerHeader h = DecodeScannerHeader(HeaderReply("", -0.25f, 32));
    EXPECT_EQ(h.xfactor, -0.25f);
    EXPECT_EQ(h.headrev, 2.0f);
    EXPECT_EQ(h.nports, 32.0f);
    EXPECT_EQ(h.fspx, 15.0f);
    EXPECT_FALSE(h.Valid);
}

TEST(ScannerTrailer, WindowKeysAndDefaults) {
    // Eight bytes of head put the given text at the start of the trailer window.
    auto reply = [](const std::string& window) { return std::string(8, '\0') + window; };
    // The fields take 16, 16 and 20 bytes, which fill the 52 exactly. NULs inside DocText are
    // kept.
    ScannerTrailer t = DecodeScannerTrailer(reply("DOC=2024/05/06\0\0MOC=MC12345678  SEC=SC123456789012  EOT="s));
    EXPECT_EQ(t.DocText, "DOC=2024/05/06\0\0"s);
    EXPECT_EQ(t.MocText, "MOC=MC12345678  ");
    EXPECT_EQ(t.SecText, "SEC=SC123456789012  ");  // EOT= lies beyond the 52-byte window
    t = DecodeScannerTrailer(reply(std::string(60, 'z')));
    EXPECT_EQ(t.DocText, "DOC=YYYY/MM/DD  ");
    EXPECT_EQ(t.MocText, "MOC=MCMCMCMCMC  ");
    EXPECT_EQ(t.SecText, "SEC=SCSCSCSCSCSCSC  ");
    // The 44 characters fit the window and hold no EOT=, so the limit of 20 leaves the key and 16
    // digits.
    t = DecodeScannerTrailer(reply("SEC=" + std::string(40, '7')));
    EXPECT_EQ(t.SecText, "SEC=" + std::string(16, '7'));
    // Five bytes do not reach the window at all.
    EXPECT_EQ(DecodeScannerTrailer("short").DocText, "DOC=YYYY/MM/DD  ");
}

}  // namespace
}  // namespace trelwin
