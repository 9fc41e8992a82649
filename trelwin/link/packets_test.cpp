/*
 * Feeds hand-built packets to the decoders and checks the global Packets tables, and in places the
 * PacketBuffer bytes that decoding changes. Load resets both globals and puts the bytes in place,
 * so a value planted to show what a decode overwrites or leaves alone must be set after Load. The
 * Put helpers write fields highest byte first, as the decoder reads them, and DataPacket builds a
 * zeroed packet with its length and count filled in.
 */
#include "trelwin/link/packets.h"

#include "trelwin/link/replies.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

namespace trelwin {
namespace {

using B = std::vector<uint8_t>;

// The copy has no size check, so the bytes must fit PacketBuffer. The response string is set after
// it, because the decoder takes text from there and not from the buffer.
void Load(const B& bytes) {
    Replies.reset();
    Packets.reset();
    std::memcpy(Replies.PacketBuffer.data(), bytes.data(), bytes.size());
    SetResponseFromBuffer(static_cast<int>(bytes.size()));
}

void PutU16(B& b, int at, uint32_t v) { b[at] = v >> 8; b[at + 1] = v & 255; }
void PutU32(B& b, int at, uint32_t v) {
    // The shifts run 24, 16, 8, 0, so 2500 is written as 0, 0, 9, 196.
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (24 - 8 * i)) & 255;
}
void PutF32(B& b, int at, float f) { PutU32(b, at, std::bit_cast<uint32_t>(f)); }

// A data packet of the given type with n values of size bytes, length set.
B DataPacket(uint8_t type, int n, int size) {
    // 24 header bytes, then the values: two of size 4 make 32. A test that appends text must write
    // the length again.
    B b(24 + n * size, 0);
    b[1] = type;
    PutU16(b, 2, static_cast<uint32_t>(b.size()));
    PutU16(b, 6, static_cast<uint32_t>(n));
    return b;
}

TEST(DecodePacket, CommandCompleteWithText) {
    // Length 12 is 8 bytes of head and 4 of text. The trailing spaces are expected back, since the
    // decoder does not trim.
    Load({0, 4, 0, 12, 0, 0, 0, 42, 'O', 'K', ' ', ' '});
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 0);
    EXPECT_EQ(Packets.Header[2], 4);
    EXPECT_EQ(Packets.Header[3], 12);
    EXPECT_EQ(Packets.Header[4], 42);
    EXPECT_EQ(Packets.ResponseText, "OK  ");
}

struct TextCase {
    uint8_t type;
    B value;       // bytes 4 to 7
    // Expected Header(4), which is 0 for type 10 although its value bytes are all 9.
    float header4;
    std::string text;
};

TEST(DecodePacket, TextTypes) {
    // Exact in binary (bytes 192, 80, 0, 0), so it can be compared for equality.
    const float f = -3.25f;
    const auto fb = std::bit_cast<uint32_t>(f);
    const std::vector<TextCase> cases = {
        {4, {0xFF, 0xFF, 0xFF, 0xFE}, -2, "DONE"},
        {8, {0, 0, 1, 0}, 256, "VAL"},
        {9, {uint8_t(fb >> 24), uint8_t(fb >> 16), uint8_t(fb >> 8), uint8_t(fb)}, f, "FLT"},
        {10, {9, 9, 9, 9}, 0, "TEXT ONLY"},
        {128, {0, 0, 0, 7}, 7, "BAD"},
    };
    for (const auto& c : cases) {
        B b = {35, c.type, 0, 0};
        b.insert(b.end(), c.value.begin(), c.value.end());
        b.insert(b.end(), c.text.begin(), c.text.end());
        // Written only once the text is in, as the length decides where the text ends.
        PutU16(b, 2, static_cast<uint32_t>(b.size()));
        Load(b);
        DecodePacket();
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(Packets.Header[1], c.type == 128 ? 35 : 35);
        EXPECT_EQ(Packets.Header[2], c.type);
        EXPECT_EQ(Packets.Header[4], c.header4);
        EXPECT_EQ(Packets.ResponseText, c.text);
    }
}

TEST(DecodePacket, TypeFourOfEightBytesHasNoText) {
    // The length equals the offset where text starts, the edge at which it must come out empty.
    Load({0, 4, 0, 8, 0, 0, 0, 1});
    DecodePacket();
    EXPECT_EQ(Packets.ResponseText, "");
}

TEST(DecodePacket, DataHeader) {
    // A type whose header is decoded without any values.
    B b = DataPacket(20, 0, 0);
    // Above 32767, so a signed 16-bit read would show.
    PutU16(b, 4, 65000);
    // Three decimal digits: 2, 1, 3 give 213.
    b[8] = 2; b[9] = 1; b[10] = 3;
    b[11] = 11; b[12] = 5; b[13] = 77;
    for (int i = 0; i < 6; ++i) b[14 + i] = static_cast<uint8_t>(26 + i);
    b[20] = 7; b[21] = 99;  // milliseconds high byte 7: not a milliseconds value
    Load(b);
    DecodePacket();
    EXPECT_EQ(Packets.Header[7], 65000);
    EXPECT_EQ(Packets.Header[8], 0);
    EXPECT_EQ(Packets.Header[9], 213);
    EXPECT_EQ(Packets.Header[10], 11);
    EXPECT_EQ(Packets.Header[11], 5);
    EXPECT_EQ(Packets.Header[12], 77);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Packets.Header[13 + i], 26 + i);
    // The decoder corrects the buffer itself, not just the header field.
    EXPECT_EQ(Replies.PacketBuffer[20], 0);
    EXPECT_EQ(Packets.Header[19], 99);
}

TEST(DecodePacket, BinaryValueTypes) {
    {
        B b = DataPacket(16, 2, 2);
        // 65535 shows that the values are unsigned, and 1, 2 gives 258 only with the high byte
        // first.
        b[24] = 255; b[25] = 255; b[26] = 1; b[27] = 2;
        Load(b);
        DecodePacket();
        EXPECT_EQ(Packets.PacketData[1], 65535);
        EXPECT_EQ(Packets.PacketData[2], 258);
    }
    {
        B b = DataPacket(17, 1, 3);
        b[24] = 1; b[25] = 0; b[26] = 0;
        Load(b);
        DecodePacket();
        EXPECT_EQ(Packets.PacketData[1], 65536);
    }
    {
        B b = DataPacket(18, 2, 4);
        // All bits set must come back as -1, unlike the unsigned types above.
        PutU32(b, 24, 0xFFFFFFFF);
        PutU32(b, 28, 123456);
        Load(b);
        DecodePacket();
        EXPECT_EQ(Packets.PacketData[1], -1);
        EXPECT_EQ(Packets.PacketData[2], 123456);
    }
    {
        B b = DataPacket(19, 2, 4);
        // Stops the test before the writes up to byte 31 if the packet were shorter.
        ASSERT_EQ(b.size(), 32u);
        PutF32(b, 24, 1.5f);
        PutF32(b, 28, -2.0f);
        Load(b);
        DecodePacket();
        EXPECT_EQ(Packets.Header[8], 2);
        EXPECT_EQ(Packets.PacketData[1], 1.5f);
        EXPECT_EQ(Packets.PacketData[2], -2.0f);
    }
}

TEST(DecodePacket, TextValueTypes) {
    for (uint8_t type : {21, 22, 23}) {
        // Claims 3 values while holding only the header; the text that carries them is appended
        // below.
        B b = DataPacket(type, 3, 0);
        const std::string text = "1.5, -2 abc";
        b.insert(b.end(), text.begin(), text.end());
        PutU16(b, 2, static_cast<uint32_t>(b.size()));
        Load(b);
        // Planted so that the 0 expected below proves the slot was written, not left over from the
        // reset.
        Packets.PacketData[3] = 99;
        DecodePacket();
        EXPECT_EQ(Packets.PacketData[1], 1.5f);
        EXPECT_EQ(Packets.PacketData[2], -2.0f);
        EXPECT_EQ(Packets.PacketData[3], 0.0f);  // a word without a number
    }
}

TEST(DecodePacket, Tables) {
    {
        B b(8 + 2 * 4, 0);
        b[1] = 32;
        PutU16(b, 2, static_cast<uint32_t>(b.size()));
        PutU16(b, 4, 1);
        PutU16(b, 6, 2);
        PutU32(b, 8, 2500);
        // The cast wraps to the two's complement bits, which the decoder reads back as -1000 and
        // divides to -1.
        PutU32(b, 12, static_cast<uint32_t>(-1000));
        Load(b);
        DecodePacket();
        EXPECT_EQ(Packets.Header[5], 1);
        EXPECT_EQ(Packets.Header[6], 2);
        EXPECT_EQ(Packets.PacketData[1], 2.5f);
        EXPECT_EQ(Packets.PacketData[2], -1.0f);
    }
    {
        // Rows and columns stay 0, which the decoder takes as 512 x 23, though only four values
        // are here.
        B b(8 + 4 * 4, 0);
        b[1] = 33;
        PutU16(b, 2, static_cast<uint32_t>(b.size()));
        for (int i = 0; i < 4; ++i) PutF32(b, 8 + 4 * i, 0.5f * i);
        Load(b);
        DecodePacket();
        EXPECT_EQ(Packets.Header[5], 512);
        EXPECT_EQ(Packets.Header[6], 23);
        // Only the values the packet holds are read.
        EXPECT_EQ(Packets.PacketData[4], 1.5f);
        EXPECT_EQ(Packets.PacketData[5], 0.0f);
    }
    for (uint8_t type : {35, 36, 37}) {
        // Filled with spaces up to byte 48, where the values start, so the bytes that matter are
        // set one by one below.
        B b(48, ' ');
        b[0] = 0; b[1] = type;
        PutU16(b, 4, 1);
        PutU16(b, 6, 2);
        const std::string values = "1500 -250";
        b.insert(b.end(), values.begin(), values.end());
        PutU16(b, 2, static_cast<uint32_t>(b.size()));
        Load(b);
        DecodePacket();
        const float div = type == 35 ? 1000.0f : 1.0f;
        EXPECT_EQ(Packets.PacketData[1], 1500 / div);
        EXPECT_EQ(Packets.PacketData[2], -250 / div);
        // The text starts at byte 8 and runs through the values: 57 bytes give 49 characters.
        EXPECT_EQ(Packets.ResponseText.size(), b.size() - 8);
    }
}

// Type 34 keeps its status of 0, while the unlisted type 5 gets 128 and a message but keeps its
// type in Header(2).
TEST(DecodePacket, AcceptedAndUnlistedTypes) {
    Load({0, 34, 0, 4});
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 0);
    EXPECT_EQ(Packets.ResponseText, "");
    Load({0, 5, 0, 8, 1, 2, 3, 4});
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 128);
    EXPECT_EQ(Packets.Header[2], 5);
    EXPECT_EQ(Packets.ResponseText, " Unknnown Packet type recieved : type =  5");
}

TEST(DecodePacket, LeadingMarkerShift) {
    // Dropping the first byte leaves 140 as the status, 4 as the type, 12 as the length and 7 as
    // the value. The length does not count the dropped byte.
    Load({0, 140, 4, 0, 12, 0, 0, 0, 7, 'H', 'I', '!', '!'});
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 140);
    EXPECT_EQ(Packets.Header[2], 4);
    EXPECT_EQ(Packets.Header[3], 12);
    EXPECT_EQ(Packets.Header[4], 7);
    EXPECT_EQ(Replies.PacketBuffer[0], 140);
}

TEST(DecodePacket, LyingCountsStayInsideThePacket) {
    // n says 65535 values but the packet holds two; a table says 0xFFFF x 0xFFFF.
    B b = DataPacket(19, 2, 4);
    PutU16(b, 6, 65535);
    Load(b);
    // Sits just past the two values that fit, (32 - 24) / 4, and must survive the decode.
    Packets.PacketData[3] = 42;
    DecodePacket();
    EXPECT_EQ(Packets.Header[8], 65535);
    EXPECT_EQ(Packets.PacketData[3], 42);
    // Every count byte is 255, so rows times columns exceeds 32 bits.
    B t(12, 0xFF);
    t[0] = 0; t[1] = 32;
    PutU16(t, 2, 9000);  // longer than the buffer
    Load(t);
    DecodePacket();
    EXPECT_EQ(Packets.Header[5], 65535);
    // A head-only packet of a data type reads no header bytes past it.
    Load({0, 16, 0, 4});
    // Lies past the stated length of 4. If it were read, Header(9) would be 900.
    Replies.PacketBuffer[8] = 9;
    DecodePacket();
    EXPECT_EQ(Packets.Header[9], 0);
}

TEST(DecodeHeader, HeadFieldsOnly) {
    B b = DataPacket(16, 0, 0);
    b[0] = 102;
    b[11] = 13;
    Load(b);
    // An old value that must go although DecodeHeader does not fill this field.
    Packets.Header[19] = 5;
    DecodeHeader();
    EXPECT_EQ(Packets.Header[1], 102);
    EXPECT_EQ(Packets.Header[2], 16);
    EXPECT_EQ(Packets.Header[3], 24);
    EXPECT_EQ(Packets.Header[10], 13);
    EXPECT_EQ(Packets.Header[19], 0);
}

TEST(StrToSingle, LowestByteFirst) {
    const uint32_t bits = std::bit_cast<uint32_t>(1.5f);
    std::string s;
    // Appended one at a time because the bytes of 1.5 are 0, 0, 192, 63, and a zero would end a C
    // string.
    for (int i = 0; i < 4; ++i) s += static_cast<char>((bits >> (8 * i)) & 255);
    EXPECT_EQ(StrToSingle(s), 1.5f);
    EXPECT_EQ(StrToSingle(""), 0.0f);
}

}  // namespace
}  // namespace trelwin
