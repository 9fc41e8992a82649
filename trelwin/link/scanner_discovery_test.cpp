/*
 * Runs discovery and the default set-up against simulated units, then compares the commands the
 * units received, the console lines and the mirrored tables. A test starts the units, describes
 * them as device rows, connects the slots and calls the code; the command log then shows what went
 * out and in which order. A responder can replace chosen replies while the simulated unit answers
 * the rest. Settings, defaults and mirror are global, so the fixture puts them back after each
 * test.
 */
#include "trelwin/link/scanner_discovery.h"

#include "trelwin/link/defaults.h"
#include "trelwin/link/units_test_support.h"

#include <cstring>

namespace trelwin {
namespace {

using testing_support::UnitsFixture;

// Port counts by scanner number: element 0 is unused, so scanner 1 is at index 1.
constexpr std::array<int, 9> kTwo64{0, 64, 64, 0, 0, 0, 0, 0, 0};

class Discovery_ : public UnitsFixture {
protected:
    void SetUp() override {
        // The base set-up runs first and its tear-down last, so the default scan sets are laid
        // over the base state and cleared before it goes.
        UnitsFixture::SetUp();
        testing_support::SetBenchDefaultScanSets();
    }
    void TearDown() override {
        Defaults.reset();
        ScanMirror.reset();
        UnitsFixture::TearDown();
    }
    bool HasLine(const std::string& line) const {
        // Whole lines are compared, so blanks matter: a positive number carries a leading one.
        for (const auto& l : Lines())
            if (l == line) return true;
        return false;
    }
    // An OP5 answer: a one-column table of float channel codes.
    static sim::Bytes Op5(const std::vector<float>& codes, uint8_t type = 33) {
        // Eight header bytes, then four per code: five codes make 28 bytes, and an empty list
        // leaves a bare header with a row count of 0.
        sim::Bytes b(8 + 4 * codes.size(), 0);
        // Discovery waits for this status byte and passes over replies that carry another.
        b[0] = 135;
        b[1] = type;
        sim::PutU16(b, 2, static_cast<uint16_t>(b.size()));
        // The row count, which discovery reads as header field 5 and uses to limit how many codes
        // it takes.
        sim::PutU16(b, 4, static_cast<uint16_t>(codes.size()));
        sim::PutU16(b, 6, 1);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            uint32_t bits;
            // Copies the bits of the float unchanged, so that they can be written out as an
            // integer.
            std::memcpy(&bits, &codes[i], 4);
            sim::PutU32(b, 8 + 4 * i, bits);
        }
        return b;
    }
};

std::vector<std::string> DefaultInitsTexts(const std::string& c, const std::string& sd1, const std::string& ranges) {
    // LA4 comes from the resynchronisation, ahead of the set-up itself. The address c brings its
    // own leading blank, and the three scan sets share the same channel ranges.
    return {"LA4 " + c + " ;",
            sd1,
            "SD2 " + c + " 1   (  64  0 )  (  600  500 )  FREE  PAM  3 ;",
            "SD3 " + c + " 1  " + ranges + " ;",
            "SD2 " + c + " 2   (  1  0 )  (  0  0 )  FREE  PAM  2 ;",
            "SD3 " + c + " 2  " + ranges + " ;",
            "SD2 " + c + " 3   (  1  0 )  (  0  500 )  ATRIG  PAM  2 ;",
            "SD3 " + c + " 3  " + ranges + " ;",
            "SD5 " + c + " -1 5000  ;"};
}

TEST_F(Discovery_, TwoUnitsWithTwo64PortScannersEach) {
    Start({Unit(111, kTwo64), Unit(112, kTwo64)});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 112, 2);
    Connect(1, 0);
    Connect(2, 1);
    // Has to precede the default set-up, or its SD1 commands would not be mirrored.
    ClearPIT();
    DiscoverAllScanners();
    DefaultInitsAll();

    for (int u = 0; u < 2; ++u) {
        SCOPED_TRACE(u);
        const std::string c = u == 0 ? " 111" : " 112";
        // A unit with 64-port scanners refuses 16 and 32, so scanner 1 takes three probes before
        // the single OP5.
        std::vector<std::string> want{"SD1 " + c + " 1 16 1 ;", "SD1 " + c + " 1 32 1 ;", "SD1 " + c + " 1 64 1 ;",
                                      "OP5 " + c + " 5;"};
        for (const auto& t : DefaultInitsTexts(c, "SD1 " + c + " (  1 64 1 ) (  2 64 1 ) ;", "101-164  201-264  "))
            want.push_back(t);
        EXPECT_EQ(sim.commandLog(u), want);
        EXPECT_EQ(sim.state(u).defined, kTwo64);
    }
    auto& m = ScanMirror;
    // Slots 1 and 2 belong to row 1, slots 9 and 10 to row 2.
    for (int k : {1, 2, 9, 10}) EXPECT_EQ(m.ScannerTable[static_cast<std::size_t>(k)], 64) << k;
    for (int k : {3, 8, 11, 16}) EXPECT_EQ(m.ScannerTable[static_cast<std::size_t>(k)], 0) << k;
    EXPECT_EQ(m.ChannelCount[1], 128);
    EXPECT_EQ(m.ChannelCount[2], 128);
    EXPECT_EQ(m.ChannelCode(2, 65), 201);
    EXPECT_EQ(m.ChannelInfo(2, 65, kInfoCrs), 112);
    for (int s = 1; s <= 3; ++s) {
        EXPECT_EQ(m.ScanSetCount[static_cast<std::size_t>(s)], 2) << s;
        EXPECT_EQ(m.ScanSetCrs[static_cast<std::size_t>(s)][1], 111);
        EXPECT_EQ(m.ScanSetEnd[static_cast<std::size_t>(s)][1], 128);
        EXPECT_EQ(m.ScanSetCrs[static_cast<std::size_t>(s)][2], 112);
        // The 2 * 64 = 128 entries of row 1 come first, so row 2 runs from 129 to 256.
        EXPECT_EQ(m.ScanSetStart[static_cast<std::size_t>(s)][2], 129);
        EXPECT_EQ(m.ScanSetEnd[static_cast<std::size_t>(s)][2], 256);
    }
    // Channel positions start again at 1 in each device row, so entry 129 is position 1 of row 2.
    EXPECT_EQ(m.ScanList(1, 129), 1);
    EXPECT_EQ(m.ScanList(0, 129), 2);
    EXPECT_FALSE(m.ScanTablesCleared);
    // A scanner whose use was unset is sent as a normal scanner and gets range 1.
    EXPECT_EQ(SystemSetup.ScannerUse[1], 2);
    // Slot 10 is scanner 2 of row 2.
    EXPECT_EQ(SystemSetup.ScannerLrn[10], 1);

    EXPECT_TRUE(HasLine(" Scanner Discovery for Device # 1 CRS =  111"));
    EXPECT_TRUE(HasLine(" Dev =  1 Scanner #  1   64 Detected "));
    EXPECT_TRUE(HasLine(" Dev =  2 Scanner #  2   64 Detected "));
    EXPECT_TRUE(HasLine(" Default Inits for Device  2"));
    EXPECT_TRUE(HasLine("SD1  112 (  1 64 1 ) (  2 64 1 ) ;"));
    EXPECT_TRUE(HasLine("SD2  111 1   (  64  0 )  (  600  500 )  FREE  PAM  3 ;"));
    EXPECT_TRUE(HasLine("SD3  111 1  101-164  201-264   ;"));
    EXPECT_TRUE(HasLine("SD5  112 -1 5000  ;"));
    EXPECT_FALSE(ConsoleFlags.AutoClose);
}

TEST_F(Discovery_, ProbesGoOnToTheNextPortCountAndScanner) {
    // Position 3 holds the only scanner, of 16 ports; the 32-port scanner at
    // position 1 of the second unit refuses 16 and is found at 32.
    Start({Unit(121, {0, 0, 0, 16, 0, 0, 0, 0, 0}), Unit(122, {0, 32, 0, 0, 0, 0, 0, 0, 0})});
    Device(1, kDevicePelliomFiu, 121, 1);
    Device(2, kDeviceGwn, 122, 2);
    Connect(1, 0);
    Connect(2, 1);
    DiscoverAllScanners();
    const auto log = sim.commandLog(0);
    // Three refused probes for each of scanners 1 and 2, one accepted for scanner 3, then the OP5.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0], "SD1  121 1 16 1 ;");
    EXPECT_EQ(log[5], "SD1  121 2 64 1 ;");
    EXPECT_EQ(log[6], "SD1  121 3 16 1 ;");
    EXPECT_EQ(log[7], "OP5  121 5;");
    EXPECT_EQ(sim.commandLog(1), (std::vector<std::string>{"SD1  122 1 16 1 ;", "SD1  122 1 32 1 ;", "OP5  122 5;"}));
    EXPECT_EQ(ScanMirror.ScannerTable[3], 16);
    // Slot 9 is scanner 1 of row 2.
    EXPECT_EQ(ScanMirror.ScannerTable[9], 32);
}

TEST_F(Discovery_, NoScannerFoundAndRowsDiscoveryLeavesAlone) {
    Start({Unit(111), Unit(115, kTwo64)});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDevicePelliomFiu, 115, 2);  // type 7 at 115 is not searched
    Device(3, kDeviceOstrel, 200, 2);      // outside 101 to 163
    Connect(1, 0);
    Connect(2, 1);
    // Marks a slot of row 2, to show that discovery on row 1 clears no more than its own eight.
    ScanMirror.ScannerTable[9] = 16;
    DiscoverScanners(1);
    // Eight scanners with three port counts each make 24 probes, and no OP5 follows them.
    EXPECT_EQ(sim.commandLog(0).size(), 24u);
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], " SD1 Failed to detect ANY scanners on this Device. ");
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(ScanMirror.ScannerTable[9], 16);  // row 2 untouched by row 1
    DiscoverScanners(2);
    DiscoverScanners(3);
    // Row 3 uses slot 2 as well, so the one empty log covers both rows.
    EXPECT_TRUE(sim.commandLog(1).empty());
}

TEST_F(Discovery_, StaleRepliesArePassedOverAndOp5IsChecked) {
    Start({Unit(111, kTwo64)});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    // Status 102 belongs to neither SD1 nor OP5, so these replies must not be taken as answers to
    // a probe.
    const sim::Bytes stale = sim::MakeTextReply(4, 0, "old", 102);
    sim.sendNow(0, stale);
    sim.sendNow(0, stale);
    // Both replies must have arrived before discovery starts, or they would not be waiting ahead
    // of the first probe's answer.
    ASSERT_TRUE(BytesWaitOn(1, static_cast<int32_t>(2 * stale.size())));
    // Codes of scanner 9 and below scanner 1 would index past the row's slots.
    sim.setResponder(0, [](const std::string& cmd) -> std::optional<sim::Bytes> {
        // Scanner 1 gets two codes and scanner 2 one; 901 works out as scanner 9 and 50 as scanner
        // 0, so those two are refused.
        if (cmd.rfind("OP5", 0) == 0) return Op5({101, 102, 901, 50, 201});
        return std::nullopt;
    });
    DiscoverScanners(1);
    // The usual three probes and one OP5: the stale replies caused no extra command.
    EXPECT_EQ(sim.commandLog(0).size(), 4u);
    EXPECT_EQ(ScanMirror.ScannerTable[1], 2);
    EXPECT_EQ(ScanMirror.ScannerTable[2], 1);
    // Counted without the range test, 901 would have landed here, in the first slot of row 2.
    EXPECT_EQ(ScanMirror.ScannerTable[9], 0);
    EXPECT_TRUE(HasLine(" OP5 reply:  2 channel codes outside scanners 1 to 8 ignored"));
}

TEST_F(Discovery_, Op5RefusalPrintsTheHeaderAndEmptyTableSaysSo) {
    Start({Unit(111, kTwo64)});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    bool refuse = true;
    // The flag is captured by reference, so changing it below switches the answer without setting
    // a new responder.
    sim.setResponder(0, [&refuse](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd.rfind("OP5", 0) != 0) return std::nullopt;
        return refuse ? sim::MakeTextReply(128, 7, "no", 135) : Op5({});
    });
    DiscoverScanners(1);
    EXPECT_TRUE(HasLine("OP5  111 5;"));
    // Field 3 is the reply length, 8 header bytes plus the 2 of "no", and field 4 is the 7 passed
    // to MakeTextReply.
    EXPECT_TRUE(HasLine(" 1   135 2   128 3   10 4   7 5   0 6   0 7   0 8   0"));
    EXPECT_EQ(ScanMirror.ScannerTable[1], 0);
    refuse = false;
    DiscoverScanners(1);
    EXPECT_EQ(Lines().back(), "** No Scanners Detected **");
}

TEST_F(Discovery_, DefaultInitsUseCodesAndEmptyDevices) {
    Start({Unit(111, kTwo64), Unit(100)});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 100, 2);
    Connect(1, 0);
    Connect(2, 1);
    ClearPIT();
    // No scanner known: the console line and the resynchronisation only.
    ConsoleFlags.AutoClose = ConsoleFlags.AutoStop = true;
    DefaultInitsForDevice(1);
    EXPECT_EQ(sim.commandLog(0), std::vector<std::string>{"LA4  111 ;"});
    // Both flags were raised beforehand to show that they are lowered even when no scan definition
    // follows.
    EXPECT_FALSE(ConsoleFlags.AutoClose);
    EXPECT_FALSE(ConsoleFlags.AutoStop);
    // Address 100 or less: no scan definition at all.
    ScanMirror.ScannerTable[9] = 64;
    // Slot 9 holds a scanner for this row, so it is the address alone that ends the set-up after
    // the resynchronisation.
    DefaultInitsForDevice(2);
    EXPECT_EQ(sim.commandLog(1), std::vector<std::string>{"LA4  100 ;"});

    ScanMirror.ScannerTable[1] = ScanMirror.ScannerTable[2] = 64;
    SystemSetup.ScannerUse[1] = SystemSetup.ScannerUse[2] = 1;  // not used
    sim.clearLog();
    DefaultInitsForDevice(1);
    // Scanners that are present but not used still bring the full sequence, with an empty SD1 and
    // empty SD3 ranges.
    EXPECT_EQ(sim.commandLog(0), DefaultInitsTexts(" 111", "SD1  111 ;", ""));

    SystemSetup.ScannerUse[1] = 2;
    SystemSetup.ScannerUse[2] = 3;  // sensitive
    sim.clearLog();
    DefaultInitsForDevice(1);
    // The sensitive scanner is negative in SD1, yet its SD3 range stays 201-264.
    EXPECT_EQ(sim.commandLog(0),
              DefaultInitsTexts(" 111", "SD1  111 (  1 64 1 ) ( -2 64 1 ) ;", "101-164  201-264  "));
}

TEST_F(Discovery_, ARefusedDefaultSetUpCommandIsReportedAndTheOthersGoOn) {
    Start({Unit(111, kTwo64)});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    ClearPIT();
    ScanMirror.ScannerTable[1] = ScanMirror.ScannerTable[2] = 64;
    SystemSetup.ScannerUse[1] = SystemSetup.ScannerUse[2] = 1;
    sim.setResponder(0, [](const std::string& cmd) -> std::optional<sim::Bytes> {
        // Picks out the SD2 of scan set 2 by the number before its first bracket; the other
        // commands are left to the simulated unit.
        if (cmd.rfind("SD2", 0) != 0 || cmd.find(" 2   (") == std::string::npos) return std::nullopt;
        return sim::MakeTextReply(128, 3, "bad set-up\r", 12);
    });
    DefaultInitsForDevice(1);
    // The full sequence went out, so the refusal in the middle did not end it.
    EXPECT_EQ(sim.commandLog(0), DefaultInitsTexts(" 111", "SD1  111 ;", ""));
    std::vector<std::string> refused;
    for (const auto& l : Lines())
        if (l.rfind(" Default set-up command refused by the unit : ", 0) == 0) refused.push_back(l);
    // The carriage return survives the trimming because ShowControls has already turned it into
    // the visible <0D>.
    EXPECT_EQ(refused, std::vector<std::string>{" Default set-up command refused by the unit : "
                                                "SD2  111 2   (  1  0 )  (  0  0 )  FREE  PAM  2 ; -- bad set-up<0D>"})
        << console.Text();
}

}  // namespace
}  // namespace trelwin
