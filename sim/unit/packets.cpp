/*
 * Builds, byte by byte, the packets a unit sends and the framed commands a host sends, all numbers
 * big-endian. Text replies and data packets start from a four-byte head, grow by their body and
 * get their length last, from finishLength. Table packets and framed commands know their size
 * beforehand and write the length directly. The functions share no state.
 */
#include "sim/unit/packets.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace sim {

// The buffer must already reach past at + 1: at() throws std::out_of_range and never grows it. 500
// is written as 1, 244.
void PutU16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<uint8_t>(v & 0xFF);
}

void PutU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint16_t GetU16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

uint32_t GetU32(const Bytes& b, size_t at) {
    // The casts come before the shifts because a byte is promoted to signed int, where a top byte
    // of 128 or more would reach the sign bit.
    return static_cast<uint32_t>(b.at(at)) << 24 | static_cast<uint32_t>(b.at(at + 1)) << 16 |
           static_cast<uint32_t>(b.at(at + 2)) << 8 | b.at(at + 3);
}

namespace {

uint32_t floatBits(float f) {
    uint32_t u;
    // Copying the bytes is the defined way to see a float's bits; reading it through a uint32_t
    // pointer is not.
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Head plus room; the length is set once the body is complete.
Bytes startPacket(uint8_t status, uint8_t type, size_t bodyReserve) {
    Bytes b(4, 0);
    // Only capacity is reserved. The size stays 4, so callers resize before they write at a fixed
    // offset.
    b.reserve(4 + bodyReserve);
    b[0] = status;
    b[1] = type;
    return b;
}

void finishLength(Bytes& b) {
    // A unit never builds more than the host can take; cut rather than lie.
    if (b.size() > kMaxPacket) b.resize(kMaxPacket);
    // Written after the cut, so the length matches the bytes that are left.
    PutU16(b, 2, static_cast<uint16_t>(b.size()));
}

}  // namespace

Bytes FrameCommand(const std::string& text) {
    Bytes b(4 + text.size());
    b[0] = 'V';
    b[1] = 'K';
    // "AD2 1 ;" has 7 characters and gets length 11. The field can count at most 65531 characters
    // of text.
    PutU16(b, 2, static_cast<uint16_t>(text.size() + 4));
    std::memcpy(b.data() + 4, text.data(), text.size());
    return b;
}

Bytes MakeTextReply(uint8_t type, int32_t value, const std::string& text, uint8_t status) {
    Bytes b = startPacket(status, type, 4 + text.size());
    b.resize(8);
    // A negative value goes out in two's complement: -1 is four bytes of 255.
    PutU32(b, 4, static_cast<uint32_t>(value));
    b.insert(b.end(), text.begin(), text.end());
    finishLength(b);
    return b;
}

Bytes MakeFloatTextReply(float value, const std::string& text, uint8_t status) {
    Bytes b = startPacket(status, kTypeFloatText, 4 + text.size());
    b.resize(8);
    PutU32(b, 4, floatBits(value));
    b.insert(b.end(), text.begin(), text.end());
    finishLength(b);
    return b;
}

Bytes MakeRefusal(uint8_t commandCode, const std::string& text) {
    return MakeTextReply(kTypeRefused, 0, text, commandCode);
}

Bytes MakeTablePacket(uint8_t code, uint8_t type, const std::vector<std::vector<double>>& rows) {
    // The first row sets the width: longer rows are cut to it, shorter ones filled with 0.
    const size_t cols = rows.empty() ? 0 : rows.front().size();
    // Whole rows are dropped from the end until the packet fits. At 16 columns 127 rows take 8136
    // bytes, while 128 would need 8200, over the 8192 allowed.
    size_t n = rows.size();
    while (n > 0 && 8 + 4 * n * cols > kMaxPacket) --n;
    Bytes b(8 + 4 * n * cols, 0);
    b[0] = code;
    b[1] = type;
    PutU16(b, 2, static_cast<uint16_t>(b.size()));
    PutU16(b, 4, static_cast<uint16_t>(n));
    PutU16(b, 6, static_cast<uint16_t>(cols));
    size_t at = 8;
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < cols; ++c, at += 4) {
            const double v = c < rows[r].size() ? rows[r][c] : 0.0;
            uint32_t bits;
            if (type == 32) {
                // Rounded to thousandths, so -2.5 is sent as -2500. Values up to about 2147483
                // either way fit the 32 bits.
                bits = static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 1000.0)));
            } else {
                const float f = static_cast<float>(v);
                std::memcpy(&bits, &f, 4);
            }
            PutU32(b, at, bits);
        }
    return b;
}

Bytes MakeChannelCodeTable(uint8_t code, const std::vector<float>& codes) {
    // No code is cut off here. The 16-bit length has room for 16381 codes.
    Bytes b(8 + 4 * codes.size(), 0);
    b[0] = code;
    b[1] = 33;
    PutU16(b, 2, static_cast<uint16_t>(b.size()));
    PutU16(b, 4, static_cast<uint16_t>(codes.size()));
    PutU16(b, 6, 1);
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &codes[i], 4);
        PutU32(b, 8 + 4 * i, bits);
    }
    return b;
}

Bytes MakeDataPacket(const DataHeader& h, const std::vector<double>& values) {
    Bytes b = startPacket(h.status, h.type, 20 + values.size() * 4);
    // Bytes 22 and 23 are not set below and stay 0.
    b.resize(24, 0);
    PutU16(b, 4, h.packetNumber);
    PutU16(b, 6, static_cast<uint16_t>(values.size()));
    // Address 205 becomes the bytes 2, 0, 5. A thousands digit would be lost.
    b[8] = static_cast<uint8_t>(h.unitAddress / 100 % 10);
    b[9] = static_cast<uint8_t>(h.unitAddress / 10 % 10);
    b[10] = static_cast<uint8_t>(h.unitAddress % 10);
    b[11] = h.kind;
    b[12] = h.scanSet;
    b[13] = h.byte13;
    b[14] = h.year;
    b[15] = h.month;
    b[16] = h.day;
    b[17] = h.hour;
    b[18] = h.minute;
    b[19] = h.second;
    PutU16(b, 20, h.milliseconds);
    switch (h.type) {
    case kTypeData16:
        for (double v : values) {
            b.resize(b.size() + 2);
            PutU16(b, b.size() - 2, static_cast<uint16_t>(std::lround(v)));
        }
        break;
    case kTypeData24:
        for (double v : values) {
            // The mask keeps the low 24 bits, so -1 goes out as 16777215.
            auto u = static_cast<uint32_t>(std::lround(v)) & 0xFFFFFFu;
            b.push_back(static_cast<uint8_t>(u >> 16));
            b.push_back(static_cast<uint8_t>(u >> 8));
            b.push_back(static_cast<uint8_t>(u));
        }
        break;
    case kTypeData32:
        for (double v : values) {
            b.resize(b.size() + 4);
            PutU32(b, b.size() - 4, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v))));
        }
        break;
    case kTypeDataFloat:
        for (double v : values) {
            b.resize(b.size() + 4);
            PutU32(b, b.size() - 4, floatBits(static_cast<float>(v)));
        }
        break;
    case 21:
    case 22:
    case 23: {
        std::ostringstream os;
        // Each number has a blank before it, the first too, and the stream's default six
        // significant digits: 1234.5678 is written as " 1234.57".
        for (double v : values) os << ' ' << v;
        std::string t = os.str();
        b.insert(b.end(), t.begin(), t.end());
        break;
    }
    default:
        break;  // 20: no values
    }
    finishLength(b);
    return b;
}

std::optional<PacketHead> ReadHead(const Bytes& p) {
    if (p.size() < 4) return std::nullopt;
    // The length is given as the packet states it, not compared with p.size().
    return PacketHead{p[0], p[1], GetU16(p, 2)};
}

std::string MakeDiscoveryReply(const DiscoveryFields& f) {
    // Fields go in as they are, so a comma inside one would shift those after it.
    std::string s;
    s += f.ip + ",";
    s += f.mac + ",";
    s += std::to_string(f.serial) + ",";
    s += f.family + ",";
    s += f.firmware + ",";
    s += std::string(f.inUse ? "1" : "0") + ",";
    s += std::string(f.flag2 ? "1" : "0") + ",";
    s += std::to_string(f.model) + ",";
    s += f.subnet + ",";
    return s;
}

std::string WithIndex(std::string text, std::size_t n) {
    // Runs from the right so that the last '#' takes the units: "R##" with 7 gives "R07", and with
    // 123 gives "R23", the hundreds having no place. Testing before the decrement lets an empty
    // text end the loop at once.
    for (std::size_t at = text.size(); at-- > 0;)
        if (text[at] == '#') {
            text[at] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
    return text;
}

}  // namespace sim
