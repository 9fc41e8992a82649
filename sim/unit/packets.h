#pragma once
// What a scanner unit puts on the wire: framed commands (as the host sends
// them, for tests that play the host), response packets and the discovery
// reply. Small builders that later unit commands reuse.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// Head of every response packet.
inline constexpr uint8_t kStatusReady = 154;   // answer of a unit to the LA4 probe
inline constexpr uint8_t kStatusPc4 = 34;      // answer of a unit to PC4 (the pressure unit)
inline constexpr uint8_t kStatusError = 128;

// Packet types.
inline constexpr uint8_t kTypeComplete = 4;
inline constexpr uint8_t kTypeValueText = 8;
inline constexpr uint8_t kTypeFloatText = 9;
inline constexpr uint8_t kTypeText = 10;
inline constexpr uint8_t kTypeData16 = 16;
inline constexpr uint8_t kTypeData24 = 17;
inline constexpr uint8_t kTypeData32 = 18;
inline constexpr uint8_t kTypeDataFloat = 19;
inline constexpr uint8_t kTypeDataNone = 20;
inline constexpr uint8_t kTypeRefused = 128;

// Command codes a reply's status byte names.
inline constexpr uint8_t kCodeLa3 = 153;
inline constexpr uint8_t kCodeData = 250;

// Largest packet a host buffer takes (head included).
inline constexpr size_t kMaxPacket = 8192;

// "VK", the 16-bit big-endian length counting the 4 head bytes, the text.
Bytes FrameCommand(const std::string& text);

// A text reply: head (status, type, length), a big-endian signed 32-bit value
// in bytes 4 to 7, the text from byte 8. Types 4, 8, 10 and 128.
Bytes MakeTextReply(uint8_t type, int32_t value, const std::string& text, uint8_t status = 0);
// The completion reply (type 4) to the command of code, with its value.
inline Bytes CompletionReply(uint8_t code, int32_t value = 0) { return MakeTextReply(kTypeComplete, value, "", code); }
// Type 9: a big-endian IEEE single in bytes 4 to 7, then the text.
Bytes MakeFloatTextReply(float value, const std::string& text, uint8_t status = 0);
// A refusal of a command (type 128): byte 0 carries the failed command's code.
Bytes MakeRefusal(uint8_t commandCode, const std::string& text);
// The table packet (type 32, thousandths, or 33, floats) of rows, with the
// command's status byte: as many whole rows as one packet carries.
Bytes MakeTablePacket(uint8_t code, uint8_t type, const std::vector<std::vector<double>>& rows);
// OP5's table: the channel codes as one column of floats (type 33), every
// one of them, with the command's status byte.
Bytes MakeChannelCodeTable(uint8_t code, const std::vector<float>& codes);

// The 24-byte head of a data packet (types 16 to 23).
struct DataHeader {
    uint8_t status = 0;
    uint8_t type = kTypeDataFloat;
    uint16_t packetNumber = 0;
    uint16_t unitAddress = 0;  // written as three decimal digits, one per byte
    uint8_t kind = 0;
    uint8_t scanSet = 0;
    uint8_t byte13 = 0;
    uint8_t year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;  // year: two digits
    uint16_t milliseconds = 0;
};

// A data packet with its values encoded by header.type: 16 unsigned 16-bit,
// 17 unsigned 24-bit, 18 signed 32-bit, 19 float, 20 none, 21 to 23 text
// (numbers separated by blanks). The count n in bytes 6 and 7 is values.size().
Bytes MakeDataPacket(const DataHeader& header, const std::vector<double>& values);

// The text with each '#' a digit of n, the last '#' taking the units: a
// planned reply that says which command it answers.
std::string WithIndex(std::string text, std::size_t n);

// One packet of a paced reply and when it leaves, in seconds from the command.
struct TimedPacket {
    double at = 0;
    Bytes bytes;
};

// Reads a response packet head; nullopt when fewer than 4 bytes.
struct PacketHead {
    uint8_t status;
    uint8_t type;
    uint16_t length;
};
std::optional<PacketHead> ReadHead(const Bytes& packet);

// Big-endian helpers.
void PutU16(Bytes& b, size_t at, uint16_t v);
void PutU32(Bytes& b, size_t at, uint32_t v);
uint16_t GetU16(const Bytes& b, size_t at);
uint32_t GetU32(const Bytes& b, size_t at);

// The reply to the discovery query: the nine fields, each followed by a comma.
struct DiscoveryFields {
    std::string ip;
    std::string mac;
    int serial = 0;
    std::string family;
    std::string firmware;
    bool inUse = false;
    bool flag2 = false;
    int model = 0;
    std::string subnet;
};
std::string MakeDiscoveryReply(const DiscoveryFields& f);

// The discovery query text.
inline constexpr const char* kDiscoveryQuery = "vok5000";

}  // namespace sim
