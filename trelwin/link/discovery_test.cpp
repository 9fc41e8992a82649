/*
 * Runs discovery over loopback UDP, against either a small replying thread or the unit simulator,
 * and follows the replies into the tables, the trace, the console text and the message boxes. The
 * last two tests skip the network and feed StoreQueryResponse directly. Tables and settings are
 * globals, so the fixture resets them around each test and moves the trace into its tmp_ folder.
 * Boxes are answered from a script, so a test that expects some queues the answers before it
 * starts the query.
 */
#include "trelwin/link/discovery.h"

#include "platform/net/net.h"
#include "platform/system/clock.h"
#include "platform/ui/ui.h"
#include "sim/unit/simulator.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/logs_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>

using namespace trelwin;
using trelwin::logstest::ReadAll;

namespace {

// Units on distinct loopback addresses: each reply leaves from its own
// address, as the replies of real units do.
class LoopbackUnits {
public:
    struct Reply {
        std::string from;  // the address the datagram leaves from
        std::string text;
    };
    explicit LoopbackUnits(std::vector<Reply> replies) : replies_(std::move(replies)) {
        sock_ = net::udpSocket();
        // Port 0 lets the system pick a free port; localPort then reads it back, so the test can
        // aim QueryPort at it.
        net::bind(sock_, net::loopback(), 0);
        port_ = net::localPort(sock_);
        // The thread starts in the constructor body, when the members declared after thread_, such
        // as the mutex and the query list that Run uses, already exist.
        thread_ = std::thread([this] { Run(); });
    }
    ~LoopbackUnits() {
        // The order matters: Run must see the flag and end before the socket it waits on is
        // closed.
        stop_ = true;
        thread_.join();
        net::closesocket(sock_);
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> queries() {
        // Run appends on its own thread, so the list is copied out under the lock.
        std::lock_guard<std::mutex> l(mu_);
        return queries_;
    }

private:
    void Run() {
        while (!stop_) {
            // The 20 ms limit brings the loop back to its stop_ check even when no query comes;
            // without it the destructor's join could wait for ever.
            if (net::waitReadable(sock_, 20) != 1) continue;
            char buf[512];
            uint32_t from = 0;
            uint16_t fromPort = 0;
            const int n = net::recvFrom(sock_, buf, sizeof buf, &from, &fromPort, 0);
            if (n < 0) continue;
            {
                std::lock_guard<std::mutex> l(mu_);
                queries_.emplace_back(buf, static_cast<std::size_t>(n));
            }
            // The replies go out in list order to the source of the query, which is the
            // discovery's own reply socket. Each gets a fresh socket bound to its from address,
            // because the decoder drops a reply whose address field differs from the sender. If
            // the bind fails, that reply is not sent.
            for (const auto& r : replies_) {
                const int s = net::udpSocket();
                if (net::bind(s, net::inetAddr(r.from), 0) == 0)
                    net::sendTo(s, r.text.data(), r.text.size(), from, fromPort);
                net::closesocket(s);
            }
        }
    }
    std::vector<Reply> replies_;
    net::Socket sock_ = net::INVALID_SOCKET;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> queries_;
};

class DiscoveryTest : public trelwin::logstest::LogsFixture {
protected:
    void SetUp() override {
        LogsFixture::SetUp();
        Discovery.reset();
        DiscoveryConfig = DiscoverySettings();
        // The query goes to loopback instead of the broadcast address. Reply port 0 lets the
        // system choose, which works because the units answer the port the query came from.
        DiscoveryConfig.BroadcastAddress = "127.0.0.1";
        DiscoveryConfig.ReplyPort = 0;
        DiscoveryConfig.TraceFile = tmp_ + "/QueryDebug.txt";
    }
    void TearDown() override {
        Discovery.reset();
        DiscoveryConfig = DiscoverySettings();
        LogsFixture::TearDown();
    }
    std::string Trace() { return ReadAll(tmp_ + "/QueryDebug.txt"); }
    // Runs a discovery against the simulator's discovery port.
    void Discover(sim::UnitSimulator& s) {
        ASSERT_TRUE(s.start()) << s.error();
        DiscoveryConfig.QueryPort = s.discoveryPort();
        sys::PacedClock clk{std::chrono::microseconds(500)};
        sys::ScopedClock scoped(clk);
        RunDiscoveryQuery();
    }

    // The order of these two members matters: scopedBoxes_ refers to boxes_, so it must be
    // constructed after it and destroyed before it.
    ui::ScriptedBackend boxes_;
    ui::ScopedBackend scopedBoxes_{boxes_};
};

// Print zones of 14 columns: the date at column 29, the time at column 43.
const std::string kHead = "\r\n UDP Query Debug " + std::string(11, ' ') + "01-01-2026" + std::string(4, ' ') +
                          "12:00:04\r\n\r\n";

TEST_F(DiscoveryTest, TwoUnitsFillTheTablesAndTheTrace) {
    // The two replies differ in form on purpose. The first has blanks after its commas, which the
    // decoder trims, and ends with the comma that closes the ninth field. The second has no blanks
    // and carries a tenth field, "extra", which is ignored. Field 6 is the in-use mark: 0 for the
    // first unit, 1 for the second.
    const std::string r1 = "127.0.0.2, 02:00:00:00:00:02, 123, Ostrel, 3.05, 0, 0, 5206, 255.0.0.0,";
    const std::string r2 = "127.0.0.3,02:00:00:00:00:03,456,Pelliom,2.10,1,1,5238,255.255.255.0,extra";
    LoopbackUnits units({{"127.0.0.2", r1}, {"127.0.0.3", r2}});
    DiscoveryConfig.QueryPort = units.port();
    sys::PacedClock clk{std::chrono::microseconds(500)};
    sys::ScopedClock scoped(clk);
    RunDiscoveryQuery();

    // The first try brings replies, so exactly one query is sent.
    EXPECT_EQ(units.queries(), std::vector<std::string>{"vok5000"});
    const DiscoveryTables& d = Discovery;
    ASSERT_EQ(d.QueryResponseCount, 2);
    EXPECT_EQ(d.QueryIP[1], "127.0.0.2");
    EXPECT_EQ(d.QueryMAC[1], "02:00:00:00:00:02");
    EXPECT_EQ(d.QuerySerial[1], 123);
    EXPECT_EQ(d.QueryFamily[1], "Ostrel");
    EXPECT_EQ(d.QueryFirmware[1], "3.05");
    EXPECT_FALSE(d.QueryInUse[1]);
    EXPECT_EQ(d.QueryModel[1], 5206);
    EXPECT_EQ(d.QuerySubnet[1], "255.0.0.0");
    EXPECT_EQ(d.QueryIP[2], "127.0.0.3");
    EXPECT_EQ(d.QuerySerial[2], 456);
    EXPECT_EQ(d.QueryFamily[2], "Pelliom");
    EXPECT_TRUE(d.QueryInUse[2]);
    EXPECT_EQ(d.QueryModel[2], 5238);
    EXPECT_EQ(d.QuerySubnet[2], "255.255.255.0");
    EXPECT_TRUE(d.QueryValid[1]);
    EXPECT_TRUE(d.QueryValid[2]);
    EXPECT_EQ(d.FreeUnitCount, 1);
    EXPECT_EQ(d.InUseUnitCount, 1);
    EXPECT_EQ(d.QueryTryCount, 1);

    // The replies appear as received, blanks and tenth field included. The two empty lines after
    // them come from different steps: one closes the list of replies, the other opens the unit
    // counts. Numbers carry a leading blank, hence the double blank after each equals sign.
    EXPECT_EQ(Trace(), kHead + " Query Response Count =  2\r\n\r\n 1 - " + r1 + "\r\n 2 - " + r2 +
                           "\r\n\r\n\r\n Number of Free Devices ( Ostrel, Pelliom, GWN ) =  1\r\n"
                           " Number of Connected Devices ( Ostrel, Pelliom, GWN ) =  1\r\n\r\n");
    EXPECT_EQ(console_.Text(),
              " Starting UDP Query Now -- Try #  1\r\n Winsock 2 closed --- Query Response Count =  2\r\n"
              " After UDP Query & Decode \r\n");
    EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(DiscoveryTest, ExactlyOneFreeUnitOfTheSimulator) {
    sim::UnitSimulator s;
    s.addUnit();
    Discover(s);
    const DiscoveryTables& d = Discovery;
    ASSERT_EQ(d.QueryResponseCount, 1);
    EXPECT_EQ(d.QueryIP[1], "127.0.0.1");
    EXPECT_EQ(d.QuerySerial[1], 123);
    EXPECT_EQ(d.QueryFamily[1], "Ostrel");
    EXPECT_EQ(d.QueryModel[1], 5206);
    EXPECT_EQ(d.FreeUnitCount, 1);
    EXPECT_FALSE(d.QueryValid[1]);  // set only when two or more replies came
    EXPECT_NE(Trace().find("\r\n Exactly one response - Free Ostrel\r\n\r\n"), std::string::npos) << Trace();
}

TEST_F(DiscoveryTest, OneUnitInUse) {
    sim::UnitSimulator s;
    sim::UnitConfig c;
    c.inUse = true;
    s.addUnit(c);
    Discover(s);
    // A single reply takes its own branch in CountUnits, which raises FreeUnitCount for a free
    // unit of a known family and leaves InUseUnitCount at 0. That the unit is connected shows in
    // QueryInUse and in the trace.
    EXPECT_EQ(Discovery.FreeUnitCount, 0);
    EXPECT_EQ(Discovery.InUseUnitCount, 0);
    EXPECT_TRUE(Discovery.QueryInUse[1]);
    EXPECT_NE(Trace().find(" One Response  - Ostrel Already Connected \r\n"), std::string::npos) << Trace();
}

TEST_F(DiscoveryTest, ASecondReplyOfTheSameAddressIsInvalid) {
    sim::UnitSimulator s;
    s.addUnit();
    sim::UnitConfig c;
    // Only the serial number differs. Duplicates are recognised by address, so two serials at one
    // address still count as one unit.
    c.serial = 124;
    s.addUnit(c);
    Discover(s);
    ASSERT_EQ(Discovery.QueryResponseCount, 2);
    EXPECT_TRUE(Discovery.QueryValid[1]);
    // The duplicate keeps its table entry but is left out of the counts, so two replies give one
    // free unit and none in use.
    EXPECT_FALSE(Discovery.QueryValid[2]);
    EXPECT_EQ(Discovery.FreeUnitCount, 1);
    EXPECT_EQ(Discovery.InUseUnitCount, 0);
}

TEST_F(DiscoveryTest, ASpoofedReplyIsDroppedAndTraced) {
    sim::UnitSimulator s;
    sim::UnitConfig spoof;
    spoof.discoveryIp = "127.0.0.9";  // its address field names another host
    spoof.discoverySource = "127.0.0.1";  // and it comes from this one
    s.addUnit(spoof);
    s.addUnit();
    Discover(s);
    // Kept replies are packed from entry 1, so the second datagram moves up into the place of the
    // dropped one.
    ASSERT_EQ(Discovery.QueryResponseCount, 1);
    EXPECT_EQ(Discovery.QueryIP[1], "127.0.0.1");
    EXPECT_EQ(Discovery.FreeUnitCount, 1);
    const std::string t = Trace();
    // The trace states the number received, 2, because its header and reply list are written
    // before the filtering; the "Reply 1" below is likewise the arrival number.
    EXPECT_NE(t.find(" Query Response Count =  2\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" 1 - 127.0.0.9,"), std::string::npos) << t;
    EXPECT_NE(t.find(" Reply  1 dropped -- address field 127.0.0.9 is not the sender 127.0.0.1\r\n"),
              std::string::npos)
        << t;
}

TEST_F(DiscoveryTest, OnlyWellFormedRepliesAreKept) {
    sim::UnitSimulator s;
    s.addUnit();
    s.setDiscoveryResponder([](const std::string&) {
        return std::vector<std::string>{
            "short,1,2,3",                                                        // 1
            "127.0.0.1,mac,123,Ostrel,3.05,0,0,5206,255.0.0.0",                   // 2: no comma after the mask
            "127.0.0.1,mac,70000,Ostrel,3.05,0,0,5206,255.0.0.0,",                // 3: kept, serial beyond 16 bits
            "127.0.0.2,mac,12,Ostrel,3.05,0,0,99999,255.0.0.0,",                  // 4: not from its sender
            "127.0.0.1,mac,7,ostrel,3.05,0,0,5206,255.0.0.0,",                    // 5: kept, family not counted
            "127.0.0.1,mac,8.5,GWN,1.0,0,0,6000,255.0.0.0,",                      // 6: kept (serial 8, halves to even)
            "nonsense address,mac,8,GWN,1.0,0,0,6000,255.0.0.0,",                 // 7
        };
    });
    Discover(s);
    const DiscoveryTables& d = Discovery;
    // Replies 3, 5 and 6 are kept and become entries 1, 2 and 3.
    ASSERT_EQ(d.QueryResponseCount, 3);
    EXPECT_EQ(d.QuerySerial[1], 70000);
    EXPECT_EQ(d.QueryModel[1], 5206);
    EXPECT_EQ(d.QueryFamily[2], "ostrel");
    EXPECT_EQ(d.QuerySerial[2], 7);
    EXPECT_EQ(d.QueryFamily[3], "GWN");
    // 8.5 lies halfway between 8 and 9 and is rounded to the even one, 8.
    EXPECT_EQ(d.QuerySerial[3], 8);
    EXPECT_EQ(d.QueryValid[3], false);  // same address as entry 1
    EXPECT_EQ(d.FreeUnitCount, 1);  // the unit whose serial is beyond 16 bits
    const std::string t = Trace();
    // Arrival numbers again, not table entries. The checks run in a fixed order: length first,
    // then the nine commas, then the address. Reply 1 has only 11 characters, so its length is
    // reported and not its missing fields.
    for (const char* line : {" Reply  1 dropped -- shorter than 15 characters\r\n",
                             " Reply  2 dropped -- fewer than nine fields\r\n",
                             " Reply  4 dropped -- address field 127.0.0.2 is not the sender 127.0.0.1\r\n",
                             " Reply  7 dropped -- address field nonsense address is not the sender 127.0.0.1\r\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(DiscoveryTest, ControlCharactersOfAReplyAreWrittenOutInTheTraceAndTheTables) {
    sim::UnitSimulator s;
    s.addUnit();
    // Control characters sit inside the address-like second field, in the family, in the firmware
    // and after the ninth comma. The last group belongs to no decoded field, so it shows up in the
    // trace alone.
    const std::string reply = "127.0.0.1,02:00\r\n:00,123,Ost\rrel,3.05\x01,0,0,5206,255.0.0.0,\x7f\r\n";
    s.setDiscoveryResponder([&](const std::string&) { return std::vector<std::string>{reply}; });
    Discover(s);
    const DiscoveryTables& d = Discovery;
    ASSERT_EQ(d.QueryResponseCount, 1);
    // Each control character becomes its two-digit hexadecimal code in angle brackets, so CR LF
    // turns into <0D><0A>.
    EXPECT_EQ(d.QueryMAC[1], "02:00<0D><0A>:00");
    EXPECT_EQ(d.QueryFamily[1], "Ost<0D>rel");
    EXPECT_EQ(d.QueryFirmware[1], "3.05<01>");
    const std::string t = Trace();
    EXPECT_NE(t.find("\r\n 1 - 127.0.0.1,02:00<0D><0A>:00,123,Ost<0D>rel,3.05<01>,0,0,5206,255.0.0.0,<7F><0D><0A>\r\n"),
              std::string::npos)
        << t;
    // No raw line break of the reply reaches the trace: every CR comes with its LF
    // and each line is one of the trace's own.
    EXPECT_EQ(t.find("Ost\r"), std::string::npos) << t;
    EXPECT_EQ(t.find("02:00\r"), std::string::npos) << t;
}

TEST_F(DiscoveryTest, NoReplyRunsTenTriesThenTheBoxRetryAddsOneCancelEnds) {
    sim::UnitSimulator s;
    sim::UnitConfig silent;
    silent.answersDiscovery = false;
    s.addUnit(silent);
    ASSERT_TRUE(s.start()) << s.error();
    DiscoveryConfig.QueryPort = s.discoveryPort();
    // The box comes once the try count has reached ten, and the count is not reset by Retry. So
    // Retry buys one more try, number 11, and the next empty result asks again, which Cancel
    // answers.
    boxes_.answer(ui::Answer::Retry).answer(ui::Answer::Cancel);
    sys::DrivenClock clk;
    sys::ScopedClock scoped(clk);
    EXPECT_THROW(RunDiscoveryQuery(), ProgramEndRequested);

    EXPECT_EQ(Discovery.QueryTryCount, 11);
    ASSERT_EQ(boxes_.shown().size(), 2u);
    EXPECT_EQ(boxes_.shown()[0].buttons, ui::Buttons::RetryCancel);
    EXPECT_EQ(boxes_.shown()[0].prompt.rfind(" Query Response = 0 -- and we have tried for 30 seconds.\r\n", 0), 0u);
    std::string expected;
    for (int i = 1; i <= 11; ++i)
        expected += " Starting UDP Query Now -- Try #  " + std::to_string(i) +
                    "\r\n Winsock 2 closed --- Query Response Count =  0\r\n";
    // The closing "After UDP Query & Decode" line is absent, because Cancel throws before the
    // decode.
    EXPECT_EQ(console_.Text(), expected);
    // The simulator may take in the queries later than the discovery sends them, so the test polls
    // in real time, at most 3000 times 10 ms, or 30 seconds.
    for (int i = 0; i < 3000 && s.discoveryQueries() < 11; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(s.discoveryQueries(), 11u);
    EXPECT_FALSE(std::filesystem::exists(tmp_ + "/QueryDebug.txt"));  // no decode without a reply
}

// A query the network does not take (the system refuses a datagram to port
// 0): each failed send is shown with its error and sent again, ten times, then
// the try reports the failure and ends like one without replies.
TEST_F(DiscoveryTest, AFailedSendIsShownEachTimeAndTheTryGoesOn) {
    DiscoveryConfig.QueryPort = 0;
    // The try raises the count from 9 to 10, so the Retry/Cancel box follows this single try and
    // the script stays short.
    Discovery.QueryTryCount = kMaxQueryTries - 1;  // the last automatic try
    // Twelve boxes take OK: ten for the failed sends and two for the reports of the whole try.
    // Cancel then answers the thirteenth, the Retry/Cancel box.
    for (int i = 0; i < 12; ++i) boxes_.answer(ui::Answer::OK);
    boxes_.answer(ui::Answer::Cancel);
    sys::DrivenClock clk;
    sys::ScopedClock scoped(clk);
    EXPECT_THROW(RunDiscoveryQuery(), ProgramEndRequested);

    const auto& shown = boxes_.shown();
    ASSERT_EQ(shown.size(), 13u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(shown[i].prompt, " UDP Query Fault recorded ,error =  10022\r\n\r\n 10022 = Invalid Argument.\r\n");
    // The error count is set to 0 just before the send loop, so the 10 here counts failed sends
    // alone, not trouble in opening the socket.
    EXPECT_EQ(shown[10].prompt, " WSERROR is TRUE ( Sending Query ), count =  10\r\n");
    EXPECT_EQ(shown[11].prompt, " WSERROR is TRUE == after 3 sec delay -- UDP Query, count =  10\r\n");
    EXPECT_EQ(shown[12].buttons, ui::Buttons::RetryCancel);
    EXPECT_EQ(console_.Text(), " Starting UDP Query Now -- Try #  10\r\n Winsock 2 closed --- Query Response Count =  0\r\n");
    EXPECT_EQ(Discovery.QueryResponseCount, 0);
}

TEST_F(DiscoveryTest, ArrivalKeepsAtMost999RepliesOf300Characters) {
    // The count stops at 999, so reply 1000 overwrites entry 999 and reply 999 is lost, while
    // entry 998 stays as it was.
    for (int i = 1; i <= 1000; ++i) StoreQueryResponse("reply " + std::to_string(i), 1);
    EXPECT_EQ(Discovery.QueryResponseCount, 999);
    EXPECT_EQ(Discovery.QueryResponses[998], "reply 998");
    EXPECT_EQ(Discovery.QueryResponses[999], "reply 1000");
    StoreQueryResponse(std::string(400, 'x'), 1);
    EXPECT_EQ(Discovery.QueryResponses[999].size(), 300u);
}

TEST_F(DiscoveryTest, NoMoreUnitsThanTheTablesHold) {
    // The sender must match the address field in the text, or the decoder would drop the replies
    // before the table limit is reached.
    const uint32_t lo = net::loopback();
    // All 205 replies name the same address. They still fill 200 entries, because duplicates are
    // marked only after the tables are filled; replies 201 to 205 are dropped and traced.
    for (int i = 1; i <= 205; ++i)
        StoreQueryResponse("127.0.0.1,mac," + std::to_string(i) + ",Ostrel,1,0,0,1,255.0.0.0,", lo);
    // The decode reads the date and time and sleeps 50 ms through the program's clock, so it needs
    // a test clock even without a query.
    sys::DrivenClock clk;
    sys::ScopedClock scoped(clk);
    DecodeQueryResponses();
    EXPECT_EQ(Discovery.QueryResponseCount, 200);
    // Serial numbers follow the order of arrival, so 200 in the last entry shows that the first
    // 200 replies were kept.
    EXPECT_EQ(Discovery.QuerySerial[200], 200);
    EXPECT_NE(Trace().find(" Reply  205 dropped -- more replies than the tables hold\r\n"), std::string::npos);
}

}  // namespace
