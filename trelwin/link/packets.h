#pragma once
// The decoded form of a unit's response packet. A reply reader (replies.h)
// puts the packet into PacketBuffer and ResponseString; DecodePacket turns it
// into Header, PacketData and ResponseText, which almost every test, display
// and readout works on.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

inline constexpr int kHeaderSize = 33;        // Header(0 to 32)
inline constexpr int kPacketDataSize = 16385; // PacketData(0 to 16384)

struct PacketTables {
    // Decoded fields of the last packet; 1 to 19 are cleared by every decode.
    std::array<float, kHeaderSize> Header{};
    // Values of the last data or table packet from index 1; entries beyond
    // the packet's count keep what earlier packets left.
    std::vector<float> PacketData = std::vector<float>(kPacketDataSize, 0.0f);
    // Text part of the last packet, or the message for an unlisted type.
    std::string ResponseText;
    // How many PacketData values (from index 1) the last packet carried; 0
    // for a packet without values. Values past it are older packets'.
    int ValueCount = 0;

    void reset() { *this = PacketTables(); }
};

extern PacketTables Packets;
// Header(i) of the packet decoded last.
inline float HeaderField(int i) { return Packets.Header[static_cast<std::size_t>(i)]; }

// Decodes the packet in PacketBuffer / ResponseString. May change PacketBuffer:
// a packet that starts 0, 140 is shifted down one byte, and a milliseconds
// high byte above 3 is set to 0. Never reads past the packet's own length or
// past the buffer.
void DecodePacket();

// Header(1 to 19) := 0, then the status byte, the type, the length and the
// kind-of-data byte of the packet head.
void DecodeHeader();


// The float whose four bytes, lowest first, are the codes of the first four
// characters of text (missing characters count as 0).
float StrToSingle(const std::string& text);

// A reading is the value of a value reply (type 4 or 8, an integer; type 9,
// a float) that carries its command's reply code (153 for LA3) and a finite
// number. Empty when the last decoded packet is such a reply; otherwise why
// it is none ("the unit refused it: ...", "the reply is of another kind (code
// 0, type 4)", "its value is not a number (NaN)"), for the caller's line.
std::string ReadingFault(int replyCode);

// How a value that is not a number is written wherever one is shown: "NaN",
// "+Inf" or "-Inf".
const char* NotANumberText(float value);

}  // namespace trelwin
