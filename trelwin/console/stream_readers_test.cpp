/*
 * Runs the AD2 and OD1 stream readers against simulated units and checks what reaches the console,
 * the session log and the fast log. Responders hand back packet streams built by the fixture, and
 * ProcessCmd sends the command whose stream is then read; one test calls the reader directly
 * instead. Simulated unit 0 answers on connection slot 1 and unit 1 on slot 2. The scan tables,
 * logs and routing are program-wide state, so a test sets them up before it issues a command.
 */
#include "trelwin/console/macro_test_support.h"
#include "common/unit_commands.h"
#include "sim/unit/words.h"
#include "testing/file_text.h"
#include "trelwin/console/stream_readers.h"
#include "trelwin/link/scan_mirror.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace trelwin::macrotest {
namespace {

class StreamReaderTest : public UnitCommandTest {
protected:
    // Gives scan set 1 three channels whose numbers differ from their positions, so that a skipped
    // lookup step shows in the output. Value 2 is looked up as ScanList(1, 2) = 6, then
    // ChannelCode(1, 6) = 102, and 102 is what its console line must carry.
    void SetUp() override {
        UnitCommandTest::SetUp();
        for (int i = 1; i <= 3; ++i) {
            ScanMirror.ScanList(1, i) = i + 4;
            ScanMirror.ChannelCode(1, i + 4) = 100 + i;
        }
    }
    // A stream of data packets of the given values, then the end marker.
    static sim::Bytes Stream(int unit, const std::vector<std::vector<double>>& packets, uint8_t endStatus,
                             uint8_t kind = 10) {
        sim::Bytes all;
        for (const auto& values : packets) {
            sim::DataHeader h;
            h.status = unitcmd::kDataCode;
            h.unitAddress = static_cast<uint16_t>(unit);
            h.kind = kind;
            // Must be the set that SetUp fills, because the reader takes the channel list from the
            // set named in the packet header.
            h.scanSet = 1;
            const sim::Bytes p = sim::MakeDataPacket(h, values);
            all.insert(all.end(), p.begin(), p.end());
        }
        // The reader recognises the end by the status alone and does not hand this packet on, so
        // it adds neither a console line nor a count. With an empty packet list the stream is just
        // this marker.
        sim::DataHeader end;
        end.status = endStatus;
        end.type = sim::kTypeDataNone;
        const sim::Bytes p = sim::MakeDataPacket(end, {});
        all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    // Both the file and the flag are needed for AD2 values to be logged. The flag alone also turns
    // on the OD1 reader's fast-log records.
    void OpenSessionLog() {
        TextLogs.SessionLog = std::make_shared<TextLogFile>();
        TextLogs.SessionLog->OpenFile(Path("session.log"), false);
        TextLogs.LogEnabled = true;
    }
};

TEST_F(StreamReaderTest, LineFormat) {
    EXPECT_EQ(Ad2Line(10, 111, 1, 101, 12.5f), "Px   111   1  101  12.5000");
    EXPECT_EQ(Ad2Line(11, 111, 12, 7, -0.25f), "Tx   111   12  7  -0.2500");
    // A kind without a label of its own still takes four blanks, which keeps the columns aligned;
    // the fifth blank is the one NumText puts before a positive number.
    EXPECT_EQ(Ad2Line(12, 112, 1, 1, 0.0f).substr(0, 8), "     112");
    EXPECT_EQ(Ad2Line(13, 111, 1, 1, 0.0f).substr(0, 4), "EZ  ");
    EXPECT_EQ(Ad2ValueText(-0.25f), " -0.2500");
}

// The sources are read one after the other, so all lines of unit 111 come before those of unit
// 112. A packet gives one console line per value but a single session-log line, in which each
// value is followed by a comma, the last one included. The two packets of unit 111 therefore make
// six console lines and two log lines.
TEST_F(StreamReaderTest, Ad2PrintsEveryValueOfEveryUnit) {
    sim.setResponder(0, [](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd.rfind("AD2", 0) == 0) return Stream(111, {{12.5, -0.25, 3}, {1, 2, 3}}, 102);
        return std::nullopt;
    });
    sim.setResponder(1, [](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd.rfind("AD2", 0) == 0) return Stream(112, {{7, 8, 9}}, 102, 11);
        return std::nullopt;
    });
    OpenSessionLog();
    std::string line = "AD2 1 ;";
    ProcessCmd(line);
    TextLogs.SessionLog->CloseFile();
    EXPECT_EQ(console.Text(),
              "AD2 1 ;\r\n"
              "Px   111   1  101  12.5000\r\n"
              "Px   111   2  102  -0.2500\r\n"
              "Px   111   3  103  3.0000\r\n"
              "Px   111   1  101  1.0000\r\n"
              "Px   111   2  102  2.0000\r\n"
              "Px   111   3  103  3.0000\r\n"
              "Tx   112   1  101  7.0000\r\n"
              "Tx   112   2  102  8.0000\r\n"
              "Tx   112   3  103  9.0000\r\n");
    const std::string log = ::testing_support::ReadAll(Path("session.log"));
    EXPECT_EQ(log,
              "AD2 1 ;\r\n"
              " 12.5000, -0.2500, 3.0000,\r\n"
              " 1.0000, 2.0000, 3.0000,\r\n"
              " 7.0000, 8.0000, 9.0000,\r\n");
    // Nothing of either stream is left on its socket.
    EXPECT_FALSE(BX_data_waiting(1));
    EXPECT_FALSE(BX_data_waiting(2));
}

// The printed count is the total over both units: 250 packets from unit 111 and none from unit
// 112, whose marker comes first. The fast log must hold the same number, first by its own counter
// and then by reading the file back.
TEST_F(StreamReaderTest, Od1CountsAndLogsEveryPacket) {
    sim.setResponder(0, [](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd.rfind("OD1", 0) == 0) return Stream(111, std::vector<std::vector<double>>(250, {1, 2}), 111);
        return std::nullopt;
    });
    sim.setResponder(1, [](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd.rfind("OD1", 0) == 0) return Stream(112, {}, 111);  // ends at once
        return std::nullopt;
    });
    OpenSessionLog();
    FastLog.FastLogFile = Path("fast");
    ASSERT_TRUE(OpenFastLogFile());
    std::string line = "OD1";
    ProcessCmd(line);
    EXPECT_EQ(console.Text(), "OD1\r\n OD1 packet count =  250\r\n");
    EXPECT_EQ(FastLog.FastLogRecordCount, 250);
    // Copied while the file is open, so that reading it back does not depend on what closing does
    // to the table.
    const std::string path = FastLog.FastLogOpenPath;
    CloseFastLogFile();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    FastLogRecord r;
    int records = 0;
    while (ReadFastLogRecord(f, r)) {
        ++records;
        EXPECT_EQ(r.Flag, 1);
        EXPECT_EQ(r.Packet[1], sim::kTypeDataFloat);
    }
    std::fclose(f);
    EXPECT_EQ(records, 250);
}

// An output whose wait ended before its stream came stays owed: before the
// next OD1 the link stops it with OD0, and the next OD1 counts its own
// packets, not the earlier one's, which the unit sends ahead of its answer
// to the next command it takes.
TEST_F(StreamReaderTest, AnOutputWhoseWaitEndedIsStoppedBeforeTheNext) {
    // Units 111 and 112, each on its own connection.
    SystemSetup.DeviceCount = 2;
    Routing.CmdDestList += "OD0";
    Routing.CmdDestRoute[11] = kRouteTcp;
    auto calls = std::make_shared<int>(0);
    sim.setResponder(0, [calls](const std::string& cmd) -> std::optional<sim::Bytes> {
        // Call 1 is the first OD1 and gets no bytes, so its wait runs out. Call 2 is the stop,
        // answered by the late five-packet stream and then its own completion. Call 3 is the
        // second OD1 with two packets. A count of 5 or 7 instead of 2 would mean that late packets
        // were taken for new ones.
        const int call = ++*calls;
        sim::Bytes out;
        // The first OD1's stream, late: ahead of whatever comes next.
        if (call == 2) out = Stream(111, std::vector<std::vector<double>>(5, {1, 2}), 111);
        if (call == 1) return sim::Bytes{};
        sim::Bytes own;
        if (cmd.rfind("OD1", 0) == 0) own = Stream(111, std::vector<std::vector<double>>(2, {3, 4}), 111);
        else own = sim::MakeTextReply(sim::kTypeComplete, 0, "", sim::CommandCode(cmd));
        out.insert(out.end(), own.begin(), own.end());
        return out;
    });
    sim.setResponder(1, [](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd.rfind("OD1", 0) == 0) return Stream(112, {}, 111);
        return sim::MakeTextReply(sim::kTypeComplete, 0, "", sim::CommandCode(cmd));
    });
    // Short, because the first command is meant to time out; the longer limit set below leaves the
    // second one room to finish.
    Link.ReplyTimeoutMs = 300;
    std::string first = "OD1 1";
    EXPECT_THROW(ProcessCmd(first), WaitTimedOut);
    // Drops the first command's output, so that the searches below see only what the second one
    // printed.
    console.SetText("");
    Link.ReplyTimeoutMs = 5000;
    std::string second = "OD1 1";
    ProcessCmd(second);
    EXPECT_NE(console.Text().find(" An earlier stream of the unit may still run: \"OD0 ;\" goes before the new one"),
              std::string::npos)
        << console.Text();
    EXPECT_NE(console.Text().find(" OD1 packet count =  2\r\n"), std::string::npos) << console.Text();
    EXPECT_EQ(console.Text().find("late reply of \"OD1"), std::string::npos) << console.Text();
    EXPECT_FALSE(BX_data_waiting(1));
}

TEST_F(StreamReaderTest, StreamThatStopsShortEnds) {
    // Half a packet head, then the unit goes away: the reader stops instead of
    // reading the dead socket again and again.
    sim.sendNow(0, sim::Bytes{0, 19});
    sim.closeNow(0);
    // The source names TCP alone, so the reader makes no GPIB pass after the socket's stream has
    // ended.
    StreamSource s{1, true, false};
    Read_AD2_data({s});
    EXPECT_NE(console.Text().find(" Data stream ended without its end marker : socket = 1"), std::string::npos);
}

}  // namespace
}  // namespace trelwin::macrotest
