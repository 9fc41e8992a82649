// READ-OVEN and SET-OVEN against the chamber on the simulated GPIB bus, with
// the pauses on a driven clock.
#include "trelwin/link/oven.h"

#include "platform/gpib/gpib.h"
#include "sim/gpib/chamber_device.h"
#include "sim/gpib/gpib_sim.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace trelwin {
namespace {

using testing_support::PacedClock;
using testing_support::UnitsFixture;

// Puts a simulated chamber at bus address 6 and lets the real GPIB calls reach it, so the tests
// can check both what was sent and when.
class OvenTest : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        gpib::ResetForTests();
        ASSERT_TRUE(bus.start());
        // The order matters from here: the bus must run before its address is given to board 0,
        // and board 0 must be set before the route opens the chamber's descriptor.
        bus.attach(6, chamber);
        gpib::SetBoardController(0, bus.where());
        Start({}, "AD2 2\r\n");  // a GPIB route opens the chamber's descriptor
        // A negative descriptor would make the tests fail later for reasons that hide the cause.
        ASSERT_GE(Routing.GpibOvenUd, 0);
    }
    void TearDown() override {
        gpib::ResetForTests();
        bus.stop();
        UnitsFixture::TearDown();
    }
    // The command texts and the driven seconds between each and the next.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& c : chamber->commands()) out.push_back(c.text);
        return out;
    }
    // N commands give N-1 gaps, and none for an empty list. The pause after the last command does
    // not show here, so the tests also compare the clock before and after.
    std::vector<double> Gaps() const {
        std::vector<double> out;
        const auto c = chamber->commands();
        for (std::size_t i = 1; i < c.size(); ++i) out.push_back(c[i].at - c[i - 1].at);
        return out;
    }

    sim::GpibControllerSim bus;
    std::shared_ptr<sim::ChamberBusDevice> chamber = std::make_shared<sim::ChamberBusDevice>(25.4, 60.0);
    PacedClock clock;
    // Declared after clock and so destroyed before it: the clock outlives the scope that refers to
    // it.
    sys::ScopedClock scoped{clock};
};

TEST_F(OvenTest, ReadOvenSendsCbAndDtvThreeSecondsApartAndReadsTheTemperature) {
    testsupport::ScratchDir scratch;
    const std::string base = scratch.path() + "/";
    TextLogs.SessionLog = std::make_shared<TextLogFile>();
    TextLogs.SessionLog->OpenFile(base + "session.log", false);
    TextLogs.LogEnabled = true;
    // Text put there beforehand shows both that a reading adds nothing and that it clears nothing.
    console.SetText("kept\r\n");
    const double start = clock.now();
    float t = 0;
    ReadOvenTemp(t);
    EXPECT_FLOAT_EQ(t, 25.4f);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"CB", "DTV"}));
    ASSERT_EQ(Gaps().size(), 1u);
    EXPECT_NEAR(Gaps()[0], 3.0, 0.05);
    // Two commands with a pause after each make 6 seconds; the small allowance is for rounding.
    EXPECT_GE(clock.now() - start, 6.0 - 1e-6);
    EXPECT_EQ(console.Text(), "kept\r\n");  // nothing on the console
    // Lets go of the log before its file is read back.
    TextLogs.reset();
    std::ifstream f(base + "session.log", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    // The two blanks before 25.40 are the one that ends the label and the one that begins the
    // number format; the empty log lines show as bare CR LF.
    EXPECT_EQ(s.str(), "\r\n Oventemp =  25.40 \r\n\r\n");
}

TEST_F(OvenTest, AFailedReadingIsSaidNotLoggedAsZero) {
    testsupport::ScratchDir scratch;
    const std::string log = scratch.path() + "/session.log";
    TextLogs.SessionLog = std::make_shared<TextLogFile>();
    TextLogs.SessionLog->OpenFile(log, false);
    TextLogs.LogEnabled = true;
    bus.detach(6);  // no chamber answers on the bus
    // A short bus timeout, so that the read nobody answers ends soon.
    gpib::ibtmo(Routing.GpibOvenUd, gpib::T300ms);
    // Neither 0 nor the chamber's 25.4, so an overwrite by either would show.
    float t = 12.5f;
    ReadOvenTemp(t);
    EXPECT_FLOAT_EQ(t, 12.5f);  // no reading, no new temperature
    // Checks the start of the line; what follows is the bus library's own error text.
    EXPECT_EQ(console.Text().rfind(" READ-OVEN : no reading from the chamber -- ", 0), 0u) << console.Text();
    TextLogs.reset();
    std::ifstream f(log, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str().find("Oventemp"), std::string::npos) << s.str();
    EXPECT_NE(s.str().find(" READ-OVEN : no reading from the chamber -- "), std::string::npos) << s.str();
}

// In the 500-character case the number fills places 497 to 500, so losing the last byte would give
// 31 instead of 31.5. In the 501-character case the 9 lies just past the buffer.
TEST_F(OvenTest, RepliesAreCutToTheirCountAndAFullReplyIsUsedWhole) {
    struct Case {
        std::string reply;
        float temperature;
    } cases[] = {
        {"  -12.5\r\n", -12.5f},
        {"OVEN FAULT\r\n", 0.0f},                      // no leading number
        {std::string(496, ' ') + "31.5", 31.5f},       // exactly 500 characters
        {"4" + std::string(499, ' ') + "9", 4.0f},     // 501: the first 500 are read
    };
    for (const Case& c : cases) {
        chamber->setDtvReply(c.reply);
        // A value no case expects, so a reading that left it alone would fail.
        float t = -99;
        ReadOvenTemp(t);
        // Exact comparison works because these values have exact binary forms. The printed size
        // (9, 12, 500 or 501) tells which case failed.
        EXPECT_EQ(t, c.temperature) << c.reply.size();
    }
}

TEST_F(OvenTest, SetOvenSendsTheSequenceAndTheChamberSettlesTowardTheSetPoint) {
    std::string sp = "85.5";
    const double start = clock.now();
    SetOvenTemp(sp);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"RM", "LSM0", "LTS 85.5", "RM"}));
    for (double g : Gaps()) EXPECT_NEAR(g, 3.0, 0.05);
    // Four commands, each with its pause, make 12 seconds, though there are just three gaps
    // between them.
    EXPECT_GE(clock.now() - start, 12.0 - 1e-6);
    // First the echoed set point, then the command as sent, whose own CR LF and the one added
    // after it leave an empty line.
    EXPECT_EQ(console.Text(), "85.5\r\nLTS 85.5\r\n\r\n");
    EXPECT_TRUE(chamber->remote());
    EXPECT_EQ(chamber->mode(), 0);
    EXPECT_EQ(chamber->setPoint(), 85.5);
    const double before = chamber->temperature();
    // Ten minutes pass on the driven clock, enough for the simulated chamber to come within 0.1 of
    // the set point.
    clock.advance(600);
    EXPECT_GT(chamber->temperature(), before);
    EXPECT_NEAR(chamber->temperature(), 85.5, 0.1);
    EXPECT_TRUE(chamber->refused().empty());
}

TEST_F(OvenTest, ANegativeSetPointTakesTheSignPlace) {
    std::string sp = "-10";
    SetOvenTemp(sp);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"RM", "LSM0", "LTS-10", "RM"}));
    EXPECT_EQ(chamber->setPoint(), -10.0);
}

TEST_F(OvenTest, ASetPointThatIsNotANumberIsRefusedAndNothingIsSent) {
    // Each fails at another point: no digits, no text at all, something left over after the
    // number, and a well-formed number out of range.
    for (const char* text : {"ABC", "", "25X", "1E999"}) {
        std::string sp = text;
        console.SetText("");
        SetOvenTemp(sp);
        // The echo comes before the check, so a refused text is on the console twice: alone, then
        // in the refusal.
        EXPECT_EQ(console.Text(), std::string(text) + "\r\n SET-OVEN : the set point is not a number : " + text + "\r\n");
    }
    EXPECT_TRUE(chamber->commands().empty());
}

// Plain text functions, so no fixture, bus or clock is needed.
TEST(OvenText, SetPointCommandsAndNumbers) {
    EXPECT_EQ(OvenSetPointCommand(25.0f), "LTS 25");
    EXPECT_EQ(OvenSetPointCommand(-10.0f), "LTS-10");
    EXPECT_EQ(OvenSetPointCommand(85.5f), "LTS 85.5");
    EXPECT_TRUE(IsSetPointNumber(" 25 "));
    // Digits on one side of the point are enough; the lone point below has none on either side.
    EXPECT_TRUE(IsSetPointNumber("-.5"));
    EXPECT_TRUE(IsSetPointNumber("1.5E2"));
    EXPECT_FALSE(IsSetPointNumber("."));
    EXPECT_FALSE(IsSetPointNumber("1E"));
    // A hexadecimal prefix is no decimal number: the scan finds no digit at the & and refuses it.
    EXPECT_FALSE(IsSetPointNumber("&H10"));
}

}  // namespace
}  // namespace trelwin
