/*
 * Turns the raw reply in Replies.PacketBuffer and its text in Replies.ResponseString into the
 * global Packets tables. DecodePacket drops a leading marker, takes the packet's length from bytes
 * 2 and 3, then picks a layout by the type in byte 1. A PacketView built on that length bounds
 * what each layout takes from the body. ReadingFault judges the fields the last decode left, so it
 * must follow one. All of this works on shared globals, and a new decode replaces the earlier
 * header, text and count.
 */
#include "trelwin/link/packets.h"

#include "platform/system/events.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "trelwin/link/reply_tables.h"
#include "trelwin/link/words.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace trelwin {

PacketTables Packets;

namespace {

// The packet marker that a unit may put in front of a reply; the reply then
// starts one byte later.
constexpr uint8_t kShiftMarker = 140;
// The move reads b[1] to b[1025], so PacketBuffer must hold at least 1026 bytes.
constexpr int kShiftSpan = 1025;

float FloatFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// Highest byte first, with no bounds check: the caller must know that four bytes are there. Each
// byte is widened before its shift, since 128 or more shifted by 24 would not fit an int.
uint32_t Be32(const uint8_t* q) {
    return (uint32_t{q[0]} << 24) | (uint32_t{q[1]} << 16) | (uint32_t{q[2]} << 8) | q[3];
}

// Reads the body of the packet in PacketBuffer without ever passing its own
// length or the buffer.
class PacketView {
public:
    // A stated length of 9000 is cut to the buffer's size. The string has a limit of its own
    // because its size is a separate constant.
    explicit PacketView(int length)
        : limit_(std::clamp(length, 0, kPacketBufferSize)),
          textLimit_(std::clamp(length, 0, kResponseStringSize)) {}

    int limit() const { return limit_; }
    // Bytes outside the packet read as 0, so a field cut by the packet's end keeps its present
    // bytes and gets zeros for the others.
    uint8_t Byte(int i) const { return i >= 0 && i < limit_ ? Replies.PacketBuffer[i] : 0; }
    uint32_t U16(int i) const { return (uint32_t{Byte(i)} << 8) | Byte(i + 1); }
    uint32_t U24(int i) const { return (uint32_t{Byte(i)} << 16) | (uint32_t{Byte(i + 1)} << 8) | Byte(i + 2); }
    uint32_t U32(int i) const { return (U24(i) << 8) | Byte(i + 3); }
    int32_t I32(int i) const { return static_cast<int32_t>(U32(i)); }
    float F32(int i) const { return FloatFromBits(U32(i)); }

    // How many values of size bytes from offset fit in the packet (at most want).
    int Fit(long long want, int offset, int size) const {
        // With a limit of 32, an offset of 24 and a size of 4 there is room for 2, whatever count
        // the packet claims. The cap is one below the table size because values start at index 1.
        const long long room = limit_ > offset ? (limit_ - offset) / size : 0;
        return static_cast<int>(std::clamp<long long>(std::min(want, room), 0, kPacketDataSize - 1));
    }

    // Characters from..limit-1 of ResponseString (character c + 1 is byte c).
    std::string Text(int from) const {
        if (textLimit_ <= from) return {};
        return Replies.ResponseString.substr(static_cast<std::size_t>(from),
                                             static_cast<std::size_t>(textLimit_ - from));
    }

private:
    int limit_;
    int textLimit_;
};

void ClearHeader() {
    for (int i = 1; i <= 19; ++i) Packets.Header[i] = 0;
}

// Also writes to PacketBuffer: the check of byte 20 must come before Header(19) is read. Bytes 7
// and 99 then give 99 instead of 1891.
void DecodeDataHeader(const PacketView& p) {
    auto& h = Packets.Header;
    h[7] = static_cast<float>(p.U16(4));
    h[8] = static_cast<float>(p.U16(6));
    h[9] = static_cast<float>(100 * p.Byte(8) + 10 * p.Byte(9) + p.Byte(10));
    h[10] = p.Byte(11);
    h[11] = p.Byte(12);
    h[12] = p.Byte(13);
    for (int i = 0; i < 6; ++i) h[13 + i] = p.Byte(14 + i);
    // A milliseconds high byte above 3 cannot be part of 0 to 999.
    if (p.limit() > 20 && Replies.PacketBuffer[20] > 3) Replies.PacketBuffer[20] = 0;
    h[19] = static_cast<float>(p.U16(20));
}

// count numbers written as text, separated as the command words are.
void DecodeTextValues(const std::string& text, long long count, float divisor) {
    // The cap keeps a count taken from the packet inside PacketData.
    const long long n = std::clamp<long long>(count, 0, kPacketDataSize - 1);
    std::string_view rest(text);
    long long i = 1;
    for (; i <= n; ++i) {
        const std::string_view word = NextToken(rest);
        // The text ran out: the values it did not carry are not made up.
        if (word.empty() && rest.empty()) break;
        Packets.PacketData[static_cast<std::size_t>(i)] = static_cast<float>(rt::Val(word) / divisor);
    }
    // i stands one past the last value stored, both after a break and after a full run.
    Packets.ValueCount = static_cast<int>(i - 1);
}

}  // namespace

// Strips no marker, and leaves ResponseText, ValueCount and PacketData as the last full decode set
// them.
void DecodeHeader() {
    auto& h = Packets.Header;
    const auto& b = Replies.PacketBuffer;
    ClearHeader();
    h[1] = b[0];
    h[2] = b[1];
    h[3] = static_cast<float>(b[2] * 256 + b[3]);
    h[10] = b[11];
}

void DecodePacket() {
    auto& h = Packets.Header;
    auto& b = Replies.PacketBuffer;
    auto& data = Packets.PacketData;
    ClearHeader();
    Packets.ResponseText.clear();
    Packets.ValueCount = 0;
    h[1] = b[0];
    h[2] = b[1];
    // Bytes 0, 140, 4 become 140, 4, so the marker itself ends up as the status byte. As b[0] is
    // then 140, one pass is enough unless the buffer changes during doEvents.
    while (b[0] == 0 && b[1] == kShiftMarker) {
        sys::doEvents();
        std::memmove(&b[0], &b[1], kShiftSpan);
        sys::doEvents();
        h[1] = b[0];
        h[2] = b[1];
    }
    // Must come after the shift, which moves the length bytes into place. The length counts the
    // whole packet, head included.
    const int length = b[2] * 256 + b[3];
    h[3] = static_cast<float>(length);
    const PacketView p(length);
    const int type = b[1];

    switch (type) {
    case 4:
    case 8:
    case 128:
        h[4] = static_cast<float>(p.I32(4));
        Packets.ResponseText = p.Text(8);
        break;
    case 9:
        h[4] = p.F32(4);
        Packets.ResponseText = p.Text(8);
        break;
    // Bytes 4 to 7 are not decoded for this type, so Header(4) stays 0.
    case 10:
        Packets.ResponseText = p.Text(8);
        break;
    // Type 20 has the same header but no branch below, so its ValueCount is 0.
    case 16: case 17: case 18: case 19: case 20: {
        DecodeDataHeader(p);
        const long long n = p.U16(6);
        // Fit keeps the k values inside the packet: the loops read the bytes
        // straight, without a bounds check per byte (a data packet carries
        // thousands of values, and a test run millions of packets).
        const uint8_t* q = b.data() + 24;
        // Index 0 of PacketData is never written.
        float* out = data.data() + 1;
        int k = 0;
        if (type == 16) {
            k = p.Fit(n, 24, 2);
            for (int i = 0; i < k; ++i, q += 2) out[i] = static_cast<float>((q[0] << 8) | q[1]);
        } else if (type == 17) {
            k = p.Fit(n, 24, 3);
            for (int i = 0; i < k; ++i, q += 3) out[i] = static_cast<float>((q[0] << 16) | (q[1] << 8) | q[2]);
        } else if (type == 18) {
            k = p.Fit(n, 24, 4);
            // The signed cast makes FFFFFFFF -1, while types 16 and 17 are unsigned. A float holds
            // integers exactly only up to 2^24, so larger ones may be rounded.
            for (int i = 0; i < k; ++i, q += 4) out[i] = static_cast<float>(static_cast<int32_t>(Be32(q)));
        } else if (type == 19) {
            k = p.Fit(n, 24, 4);
            for (int i = 0; i < k; ++i, q += 4) out[i] = FloatFromBits(Be32(q));
        }
        Packets.ValueCount = k;
        break;
    }
    case 21: case 22: case 23:
        DecodeDataHeader(p);
        DecodeTextValues(p.Text(24), p.U16(6), 1.0f);
        break;
    case 32: case 33: {
        long long rows = p.U16(4), cols = p.U16(6);
        // Zero dimensions stand for 512 x 23, or 11776 values. Fit then cuts this to what the
        // packet carries.
        if (type == 33 && rows == 0 && cols == 0) {
            rows = 512;
            cols = 23;
        }
        h[5] = static_cast<float>(rows);
        h[6] = static_cast<float>(cols);
        // rows and cols are long long because 65535 x 65535 does not fit in 32 bits.
        const int k = p.Fit(rows * cols, 8, 4);
        for (int i = 0; i < k; ++i)
            data[i + 1] = type == 32 ? static_cast<float>(p.I32(8 + 4 * i) / 1000.0) : p.F32(8 + 4 * i);
        Packets.ValueCount = k;
        break;
    }
    // Listed so that it does not reach the default, which would set the status to 128.
    case 34:
        break;
    case 35: case 36: case 37: {
        const long long rows = p.U16(4), cols = p.U16(6);
        h[5] = static_cast<float>(rows);
        h[6] = static_cast<float>(cols);
        // The text runs from byte 8 to the end, so it includes the values that are parsed from
        // byte 48.
        Packets.ResponseText = p.Text(8);
        DecodeTextValues(p.Text(48), rows * cols, type == 35 ? 1000.0f : 1.0f);
        break;
    }
    // Only Header(1) becomes 128. Header(2) keeps the received type, so ReadingFault reports
    // another kind of reply, not a refusal.
    default:
        Packets.ResponseText = " Unknnown Packet type recieved : type = " + rt::NumText(type);
        h[1] = 128;
        break;
    }
}

std::string ReadingFault(int replyCode) {
    const float type = Packets.Header[2];
    const float code = Packets.Header[1];
    // Tested before the reply code, so that the unit's own reason reaches the caller.
    if (type == 128) {
        std::string text = "the unit refused it";
        const std::string why = rt::Trim(Packets.ResponseText);
        if (!why.empty()) text += ": " + why;
        return text;
    }
    if ((type != 4 && type != 8 && type != 9) || code != static_cast<float>(replyCode))
        return "the reply is of another kind (code" + rt::NumText(code) + ", type" + rt::NumText(type) + ")";
    const float v = Packets.Header[4];
    // Only type 9 can get here, as an integer value is always finite.
    if (!std::isfinite(v)) return std::string("its value is not a number (") + NotANumberText(v) + ")";
    return {};
}

// Expects a value already known not to be finite: 5 would give "+Inf".
const char* NotANumberText(float value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "+Inf" : "-Inf";
}

float StrToSingle(const std::string& text) {
    uint32_t bits = 0;
    // Lowest byte first, the reverse of Be32. An empty text gives 0.
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i)
        bits |= uint32_t{static_cast<unsigned char>(text[i])} << (8 * i);
    return FloatFromBits(bits);
}

}  // namespace trelwin
