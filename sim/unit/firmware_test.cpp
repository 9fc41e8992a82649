/*
 * Sends command strings to a firmware object and checks the packets it answers with. Single
 * replies go through Ask and Decode and are compared row by row by Expect, while data streams are
 * split by Packets, which keeps their order and kinds but drops their readings. A firmware keeps
 * its definitions, buffer and clock from one command to the next, so the rows of a table depend on
 * those above them and can't be reordered freely. Time comes from the host unless a test hands
 * over a StillTime, which makes stamps and durations exact.
 */
#include "sim/unit/firmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace sim {
namespace {

// A unit clock that stands still unless the unit's acquisitions move it.
class StillTime : public UnitTimeSource {
public:
    explicit StillTime(double t) : t_(t) {}
    double now() override { return t_; }
    void pass(double s) override { t_ += s; }
    // Public so that a test can read how far the acquisitions have moved the clock.
    double t_;
};

struct Reply {
    int code, type;
    int32_t value;
};

// Reads the packet that starts at byte `at`. Only types 4, 8 and 128 have their value read, from
// bytes 4 to 7; for another type, or a packet cut short, it stays 0. The cast to signed brings
// refusals back as negative numbers such as -103.
Reply Decode(const Bytes& b, std::size_t at = 0) {
    int32_t v = 0;
    if (b.size() >= at + 8 && (b[at + 1] == 4 || b[at + 1] == 8 || b[at + 1] == 128))
        v = static_cast<int32_t>(GetU32(b, at + 4));
    return {b.at(at), b.at(at + 1), v};
}

// Every packet of a reply that holds several: code, type and kind byte.
std::vector<std::array<int, 3>> Packets(const Bytes& b) {
    std::vector<std::array<int, 3>> out;
    for (std::size_t at = 0; at + 4 <= b.size();) {
        const std::size_t len = GetU16(b, at + 2);
        // The kind byte is looked up only in packets of type 16 and above that are long enough to
        // have one; -1 marks the rest, such as the closing reply {111, 4, -1}.
        out.push_back({b[at], b[at + 1], len > 11 && b[at + 1] >= 16 ? b[at + 11] : -1});
        // The length counts the whole packet, header included, so adding it lands on the next one.
        at += len;
    }
    return out;
}

Reply Ask(UnitFirmware& fw, const std::string& cmd) {
    const auto r = fw.Answer(cmd);
    EXPECT_TRUE(r.has_value()) << cmd;
    // An unanswered command has already failed the test above; the -1 values let the remaining
    // rows run instead of reading an empty optional.
    return r ? Decode(*r) : Reply{-1, -1, 0};
}

struct Case {
    const char* cmd;
    int code, type;
    int32_t value;
};

void Expect(UnitFirmware& fw, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Reply r = Ask(fw, c.cmd);
        EXPECT_EQ(r.code, c.code) << c.cmd;
        EXPECT_EQ(r.type, c.type) << c.cmd;
        EXPECT_EQ(r.value, c.value) << c.cmd;
    }
}

TEST(UnitFirmware, ScannerDefinitionsAcceptAndRefuseAsTheTablesSay) {
    FirmwareConfig cfg;
    // Connectors 3, 6, 7 and 8 carry no scanner, so naming 3 gives -105 whatever the port count.
    // Connector 2 has 32 ports and still takes 16, but not 48. Mixed counts are accepted with a
    // warning: 94 when connector 1 takes part, 99 for 4 with 5.
    cfg.connectors = {0, 64, 32, 0, 16, 48, 0, 0, 0};
    UnitFirmware fw(cfg);
    Expect(fw, {
                   {"SD1 111 1 64 1 ;", 11, 4, 0},
                   {"SD1 111 1 60 1 ;", 11, 128, -103},
                   {"SD1 111 1  7     1 ;", 11, 128, -103},
                   {"SD1 111 3  7     1 ;", 11, 128, -105},
                   {"SD1 111 2   48  1 ;", 11, 128, -103},
                   {"SD1 111 2   16  1 ;", 11, 4, 0},
                   {"SD1 111 5   48  1 ;", 11, 4, 0},
                   {"SD1 111 1 64 1   2 32 1 ;", 11, 4, 94},
                   {"SD1 111 4 16 1   5 32 1 ;", 11, 4, 99},
                   {"SD1 111  ( 1,  64, 1 ) ( -2,  32, 1 ) ;", 11, 4, 94},
                   {"SD1 111  ;", 11, 4, 0},
                   {"SD1 222 1 64 1 ;", 11, 128, -1},
               });
    UnitFirmware eight;
    Expect(eight, {{"SD1 111 1-8 32 1 ;", 11, 4, 0}, {"SD1 111 1-8 64 1 ;", 11, 4, 0},
                   {"SD1 111 3 64 1   4 32 1 ;", 11, 4, 99}});
}

TEST(UnitFirmware, Sd2RuleAndLimits) {
    UnitFirmware fw;
    // Limits are tried from both sides, for example 127 averages accepted and 128 refused. An
    // averages field may be a pair, and both halves must be in range: 64-1 passes, 64-0 is too
    // small. Trigger and mode also take numbers, as the last row shows with 0 and 1, yet 27 is
    // refused as a bad word.
    Expect(fw, {
                   {"SD1 111 1 64 1 ;", 11, 4, 0},
                   {"SD2 111 1   1 0 1 0 FREE PAM 1 ;", 12, 4, 0},
                   {"SD2 111 0   1 0 1 0 FREE PAM 1 ;", 12, 128, -6},
                   {"SD2 111   6   1 0 1 0 FREE PAM 1 ;", 12, 128, -7},
                   {"SD2 111 5 1 0 1 0 FREE PAM 1;", 12, 4, 0},
                   {"SD2 111 1   0 0 1 0 FREE PAM 1 ;", 12, 128, -6},
                   {"SD2 111 1   127 0 1 0 FREE PAM 1 ;", 12, 4, 0},
                   {"SD2 111 1   128 0 1 0 FREE PAM 1 ;", 12, 128, -7},
                   {"SD2 111 1  64-0   0 1 0 FREE PAM 1;", 12, 128, -6},
                   {"SD2 111 1  64-1   0 1 0 FREE PAM 1;", 12, 4, 0},
                   {"SD2 111 1  128-128   0 1 0 FREE PAM 1;", 12, 128, -7},
                   {"SD2 111 1   1 0 -1 0 FREE PAM 1 ;", 12, 128, -6},
                   {"SD2 111 1   1 0 70000 0 FREE PAM 1 ;", 12, 128, -7},
                   {"SD2 111 1   64 65000 10 0 FREE PAM 1;", 12, 4, 0},
                   {"SD2 111 1   64 66000 10 0 FREE PAM 1;", 12, 128, -7},
                   {"SD2 111 1   64  0  100 600000 FREE PAM 1;", 12, 4, 0},
                   {"SD2 111 1   64  0  100 601000 FREE PAM 1;", 12, 128, -7},
                   {"SD2 111 1   1 0 1 0  ATRIG PAM 1 ;", 12, 4, 0},
                   {"SD2 111 1   1 0 1 0  27 PAM 1 ;", 12, 128, -11},
                   {"SD2 111 1   1 0 1 0  GLOP PAM 1 ;", 12, 128, -11},
                   {"SD2 111 1   1 0 1 0  FREE SEQ 1 ;", 12, 4, 0},
                   {"SD2 111 1   1 0 1 0  FREE GLOP 1 ;", 12, 128, -11},
                   {"SD2 111 1   64  0  100  0  0 1 3;", 12, 4, 0},
               });
    FirmwareConfig shiftedConfig;
    shiftedConfig.flavor = FirmwareConfig::Flavor::Shifted;
    UnitFirmware shifted(shiftedConfig);
    Expect(shifted, {{"SD2 111 1   128 0 1 0 FREE PAM 1 ;", 12, 4, 0}, {"SD2 111 1   129 0 1 0 FREE PAM 1 ;", 12, 128, -7}});
}

TEST(UnitFirmware, Sd3PortsAndLists) {
    UnitFirmware fw;
    // With only connector 1 defined, 172 and 201 are well-formed addresses of undefined ports
    // (-19), whereas 16 has no connector digit and is a bad address (-18).
    Expect(fw, {
                   {"SD1 111 1 64 1 ;", 11, 4, 0},
                   {"SD3 111 1  101-164 ;", 13, 4, 0},
                   {"SD3 111 1  101-172 ;", 13, 128, -19},
                   {"SD3 111 1  16-72 ;", 13, 128, -18},
                   {"SD3 111 1  201 ;", 13, 128, -19},
                   {"SD3 111 1   ;", 13, 4, 0},
                   {"SD1 111 1-8 64 1 ;", 11, 4, 0},
                   {"SD3 111 4 101-864 ;", 13, 4, 0},
               });
    // The range 101-864 skips the numbers between connectors, such as 165 to 200, leaving 8 * 64 =
    // 512 ports.
    EXPECT_EQ(fw.Set(4).ports.size(), 512u);
    EXPECT_EQ(fw.Set(1).ports.size(), 0u);
}

TEST(UnitFirmware, BufferedAcquisitionAndItsOutputAsTheOd4TableSays) {
    UnitFirmware fw;
    struct Run {
        const char* sd2;
        int frame, second;
        std::vector<std::array<int, 3>> series;
    };
    // A frame is 24 bytes plus 64 ports of 2, 3 or 4 bytes: 152, 216 or 280. The free space after
    // AD1 is 20000000 - 4156 less two such frames, so 19995540 in the first run; format 2 sends no
    // 251 packets and takes off just one, leaving 19995564.
    const std::vector<Run> runs = {
        {"SD2 111 1    1 0 1 0 FREE PAM 1 ;", 152, 19995540, {{251, 17, 13}, {251, 16, 11}, {250, 16, 10}, {111, 4, -1}}},
        {"SD2 111 1    64 0 1 0 FREE PAM 1 ;", 216, 19995412, {{251, 17, 13}, {251, 17, 11}, {250, 17, 10}, {111, 4, -1}}},
        {"SD2 111 1    64 0 1 0 FREE PAM 2 ;", 280, 19995564, {{250, 19, 10}, {111, 4, -1}}},
        {"SD2 111 1    64 0 1 0 FREE PAM 3 ;", 280, 19995284, {{251, 19, 13}, {251, 19, 11}, {250, 19, 10}, {111, 4, -1}}},
    };
    for (const Run& r : runs) {
        Expect(fw, {{"SD1 111 1 64 1 ;", 11, 4, 0}, {r.sd2, 12, 4, 0}, {"SD3 111 1  101-164 ;", 13, 4, 0},
                    {"SD5 111 -1 0 ;", 15, 4, 0}, {"OD0 ;", 110, 4, 0}, {"OD4 100  0 ;", 114, 8, 20000000}});
        Expect(fw, {{"OD4 111  1 ;", 114, 8, r.frame}, {"AD1 1;", 101, 4, 0}, {"OD4 100  0 ;", 114, 8, r.second}});
        EXPECT_EQ(Packets(*fw.Answer("OD1 ;")), r.series) << r.sd2;
        // Sending the buffer with OD1 also frees it, which the next run's opening OD4 relies on.
        Expect(fw, {{"OD4 100  0 ;", 114, 8, 20000000}});
    }
    // OD9 19 overrides the packet type: one average in format 1 gave types 17 and 16 in the first
    // run and now gives 19 throughout. The ports are still those of the last run.
    Expect(fw, {{"OD9 19 ;", 119, 4, 0}, {"SD2 111 1   1 0 1 0 FREE PAM 1 ;", 12, 4, 0}, {"AD1 1;", 101, 4, 0}});
    EXPECT_EQ(Packets(*fw.Answer("OD1 ;")),
              (std::vector<std::array<int, 3>>{{251, 19, 13}, {251, 19, 11}, {250, 19, 10}, {111, 4, -1}}));
    Expect(fw, {{"OD9 0 ;", 119, 4, 0}, {"LA4 100 ;", 154, 8, 100}, {"LA4 111 ;", 154, 8, 10}});
}

TEST(UnitFirmware, Ad2StreamCountsTemperaturePacketsAndStampsFromTheUnitClock) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 12;
    // timegm reads the fields as UTC, so the host's time zone can't shift the expected stamps. The
    // firmware keeps a pointer to this clock, which therefore has to be declared first to outlive
    // it.
    StillTime time(static_cast<double>(timegm(&t)));
    FirmwareConfig cfg;
    cfg.time = &time;
    cfg.clockOffsetSeconds = -60;
    cfg.channelRate = 512.0;  // one frame of 512 ports per second
    UnitFirmware fw(cfg);
    Expect(fw, {{"SD1 111 1-8 64 1 ;", 11, 4, 0}, {"SD2 111 1 1 0 21 0 FREE PAM 1;", 12, 4, 0},
                {"SD3 111 1 101-864 ;", 13, 4, 0}, {"SD5 111 -1 10 ;", 15, 4, 0}});
    const Bytes stream = *fw.Answer("AD2 1;");
    const auto p = Packets(stream);
    int ez = 0, tx = 0, px = 0;
    for (const auto& k : p) {
        ez += k[0] == 251 && k[2] == 13;
        tx += k[0] == 251 && k[2] == 11;
        px += k[0] == 250 && k[2] == 10;
    }
    EXPECT_EQ(ez, 1);
    // One temperature packet every 10 frames makes three over 21 frames, as at frames 0, 10 and
    // 20.
    EXPECT_EQ(tx, 3);
    EXPECT_EQ(px, 21);
    EXPECT_EQ(p.back(), (std::array<int, 3>{102, 4, -1}));
    // The first packet: 11:59:00 on 1 January (20)26; 21 frames took 21 seconds.
    EXPECT_EQ(std::vector<int>(stream.begin() + 14, stream.begin() + 20), (std::vector<int>{26, 1, 1, 11, 59, 0}));
    EXPECT_DOUBLE_EQ(time.t_ - static_cast<double>(timegm(&t)), 21.0);

    // SP5 takes month, day, year, then the time, while the stamp puts the year first. The refused
    // month 13 must leave the clock as the first SP5 set it, and the earlier offset of -60 seconds
    // no longer shows: the next stamp is exactly 9:05:07.
    Expect(fw, {{"SP5  2  3  25 9  5  7 ;", 175, 4, 0}, {"SP5  13  3  25 9  5  7 ;", 175, 128, -7}});
    const Bytes later = *fw.Answer("AD2 1;");
    EXPECT_EQ(std::vector<int>(later.begin() + 14, later.begin() + 20), (std::vector<int>{25, 2, 3, 9, 5, 7}));
}

}  // namespace
}  // namespace sim
