#pragma once
// The unit late by what it is sent and the fixture of the tests of replies
// that come after their wait ended (owed_replies_test.cpp,
// whose_reply_order_test.cpp).
#include "trelwin/link/owed_replies.h"

#include "sim/unit/command_set.h"
#include "sim/unit/unit_chain.h"
#include "sim/unit/words.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>
#include <thread>

namespace trelwin::owed_test {

using testing_support::UnitsFixture;

constexpr const char* kSd2 = "SD2 111 4 1 0 0 10 FREE PAM 3 ;";

// A unit late by what it is sent, never by a clock: the reply of each
// command that starts with one of `words` goes out only when the next such
// command comes, ahead of that one's reply, which it holds in turn. No wait
// can be handed its own reply, however long the machine keeps the test or
// the simulator from running, and each late reply comes inside the next
// command's wait. What comes meanwhile (the link's probe) is answered in
// order behind what is held. After LetGo(), the next command of any kind
// gets what is held, then its own reply, and the unit answers as ever.
// Each LA4 reply it holds says which LA4 it answers ("reply 2").
class LateByWhatItIsSent {
public:
    LateByWhatItIsSent(sim::UnitSimulator& sim, std::vector<std::string> words) {
        auto s = std::make_shared<Shared>();
        s->words = std::move(words);
        s->config = sim.config(0);
        s->state = sim.state(0);
        shared_ = s;
        sim.setResponder(0, [s](const std::string& cmd) -> std::optional<sim::Bytes> {
            std::lock_guard<std::mutex> l(s->mu);
            if (s->over) return std::nullopt;
            // Framed commands are upper-case words, tilde texts lower-case.
            const bool framed = !cmd.empty() && std::isupper(static_cast<unsigned char>(cmd[0]));
            if (sim::CommandStartsWith(cmd, "LA4"))
                s->config.readyText = "System 5206 ver " + s->config.firmware + " reply " + std::to_string(++s->la4);
            std::optional<sim::Bytes> own = sim::BuiltInReply(s->config, s->state, cmd, framed);
            if (!own) own = sim::MakeRefusal(0, "Unknown command");
            // A command complete says in its value which of the held
            // commands it answers.
            for (const std::string& word : s->words)
                if (sim::CommandStartsWith(cmd, word) && own->size() >= 8 && (*own)[1] == 4) {
                    const uint32_t n = ++s->numbered;
                    for (int i = 0; i < 4; ++i) (*own)[static_cast<std::size_t>(4 + i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
                }
            sim::Bytes out;
            if (s->letGo) {
                s->over = true;
                out = std::move(s->held);
                out.insert(out.end(), own->begin(), own->end());
                return out;
            }
            for (const std::string& word : s->words)
                if (sim::CommandStartsWith(cmd, word)) {
                    out = std::move(s->held);
                    s->held = std::move(*own);
                    return out;  // nothing, for the first
                }
            if (s->held.empty()) return std::nullopt;
            s->held.insert(s->held.end(), own->begin(), own->end());
            return sim::Bytes{};
        });
    }
    void LetGo() {
        std::lock_guard<std::mutex> l(shared_->mu);
        shared_->letGo = true;
    }

private:
    struct Shared {
        std::mutex mu;
        std::vector<std::string> words;
        sim::UnitConfig config;
        sim::UnitState state;
        sim::Bytes held;
        int la4 = 0;
        uint32_t numbered = 0;
        bool letGo = false;
        bool over = false;
    };
    std::shared_ptr<Shared> shared_;
};

// Whether the command complete read last answers the n-th held command.
inline bool AnswersHeld(uint32_t n) {
    const auto& b = Replies.PacketBuffer;
    return Replies.ResponseLength >= 8 && b[1] == 4 &&
           (uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7]) == n;
}

// Whether the reply read last says it answers the n-th LA4.
inline bool AnswersLa4(int n) {
    const std::string mark = " reply " + std::to_string(n);
    const std::string text(Replies.PacketBuffer.begin(), Replies.PacketBuffer.end());
    const auto at = text.find(mark);
    return at != std::string::npos && !std::isdigit(static_cast<unsigned char>(text[at + mark.size()]));
}

class OwedReplies : public UnitsFixture {
public:
    void SetUp() override {
        UnitsFixture::SetUp();
        ClearWaitRequests();
    }
    void TearDown() override {
        ClearWaitRequests();
        UnitsFixture::TearDown();
    }
    void OneUnit() {
        Start({Unit(111, {0, 0, 32})}, std::string(testing_support::kAllRoutes) + "CA1 1\r\nPC4 1\r\n");
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    void Delays(std::map<std::string, int> ms) {
        sim.changeConfig(0, [&ms](sim::UnitConfig& u) { u.replyDelayMs = ms; });
    }
    uint8_t Ask(std::string text) {
        SendSocketCmd(text, 1);
        GetSocketResponse(1);
        return Replies.PacketBuffer[0];
    }
    // A command whose wait ends at a short reply time-out.
    void TimesOut(const std::function<void()>& command, uint32_t timeoutMs = 300) {
        Link.ReplyTimeoutMs = timeoutMs;
        EXPECT_THROW(command(), WaitTimedOut);
    }
    // A command whose wait ends at a short reply time-out without its own
    // reply: on its bound, or given a reply that nothing can tell from its
    // own in doubt (said on the console). True where it was given in doubt.
    bool EndsWithoutItsOwn(const std::function<void()>& command, uint32_t timeoutMs = 300) {
        Link.ReplyTimeoutMs = timeoutMs;
        try {
            command();
        } catch (const WaitTimedOut&) {
            return false;
        }
        EXPECT_TRUE(LastReplyInDoubt(1)) << console.Text();
        return true;
    }
    // With the default reply time-out (none), each command gets its own
    // reply and a resynchronisation finishes.
    void ExpectOwnReplies() {
        Link.ReplyTimeoutMs = 0;
        // Only a hung test is ended by this bound.
        const WaitDeadline hung(30000, " hung", "hung test");
        Delays({});
        std::string reply;
        SendTildeToSocket("wbb00 32", reply, 1);
        EXPECT_EQ(reply, "N03") << console.Text();
        EXPECT_EQ(Ask(kSd2), 12) << console.Text();
        EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
        ASSERT_NO_THROW(ResyncSocket(1));
        EXPECT_EQ(Replies.PacketBuffer[0], 154) << console.Text();
        EXPECT_FALSE(BX_data_waiting(1));
        EXPECT_EQ(OwedReplyCount(1), 0);
    }
    bool Said(const std::string& part) const { return console.Text().find(part) != std::string::npos; }
    int TimesSaid(const std::string& part) const {
        const std::string text = console.Text();
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};


}  // namespace trelwin::owed_test
