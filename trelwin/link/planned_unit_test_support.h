#pragma once
// The link on one connection to a planned unit (sim/unit/planned_unit.h):
// unit 111 on its device row (and 115 sharing its connection), every command
// of the tests routed by TCP, and the plans of the test's commands in the
// order it sends them. The link's own commands between them (its probe, a
// stop before a stream) are answered at once, unless the unit is in a silent
// spell, which lasts the wait of the command that began it.
#include "common/unit_commands.h"
#include "sim/unit/planned_unit.h"
#include "trelwin/link/link_test_support.h"
#include "trelwin/link/routing.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace trelwin::testing_support {

inline constexpr const char* kPlannedRoutes = "LA4SD1SD2OP5SD5CA1AD2AD0AD1OD1OD0";

// The unframed texts of the tests and their replies ('#': a digit of the
// command's number).
inline const sim::PlannedUnit::Unframed& PlannedUnframed() {
    static const sim::PlannedUnit::Unframed texts = {{"wbb00 32", "N##"}, {"wff01", "A"}, {"q01", "Q###"}};
    return texts;
}

class PlannedLink {
public:
    struct Plan {
        sim::PlannedUnit::Step step;
        bool spell = false;  // the unit takes nothing until this command's wait ends
    };

    explicit PlannedLink(std::vector<int> units, const std::string& routes = kPlannedRoutes)
        : shared_(std::make_shared<Shared>()),
          unit_(units, PlannedUnframed(), [s = shared_](std::size_t, const std::string& text) {
              std::lock_guard<std::mutex> l(s->mu);
              if (s->matched < s->expected.size() && text == s->expected[s->matched].first) {
                  const Plan p = s->expected[s->matched++].second;
                  s->ofTest.push_back(static_cast<int>(s->matched - 1));
                  s->spell = p.spell;
                  return p.step;
              }
              s->ofTest.push_back(-1);
              return sim::PlannedUnit::Step{s->spell ? sim::PlannedUnit::Answer::Never : sim::PlannedUnit::Answer::Now, 0};
          }) {
        Routing.CmdDestList = routes;
        for (std::size_t i = 1; i <= routes.size() / 3; ++i) Routing.CmdDestRoute[i] = kRouteTcp;
        for (std::size_t row = 1; row <= units.size(); ++row) {
            auto& r = SystemSetup.DeviceTable[row];
            r[kDevType] = kDeviceOstrel;
            r[kDevCrs] = static_cast<int16_t>(units[row - 1]);
            r[kDevSlot] = 1;
            if (row > 1) r[kDevShared] = kSharedConnection;
        }
        SystemSetup.DeviceCount = static_cast<int16_t>(units.size());
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Link.UnitPort = unit_.port();
        BX_connect(1);
    }

    // The test is about to send text, which the unit answers as plan says.
    void Next(const std::string& text, Plan plan) {
        std::lock_guard<std::mutex> l(shared_->mu);
        shared_->expected.emplace_back(text, plan);
    }
    // The wait of the command sent last has ended: a silent spell is over.
    void WaitEnded() {
        std::lock_guard<std::mutex> l(shared_->mu);
        shared_->spell = false;
    }
    // Per command the unit took: the test's command (its number) or -1 (the link's own).
    std::vector<int> OfTest() const {
        std::lock_guard<std::mutex> l(shared_->mu);
        return shared_->ofTest;
    }
    // The commands the unit took from the link on its own.
    std::vector<std::string> LinksOwn() const {
        const std::vector<std::string> got = unit_.received();
        const std::vector<int> of = OfTest();
        std::vector<std::string> out;
        for (std::size_t i = 0; i < got.size() && i < of.size(); ++i)
            if (of[i] < 0) out.push_back(got[i]);
        return out;
    }
    // The unit's number of the test's k-th command.
    std::size_t IndexOfTest(int k) const {
        const std::vector<int> of = OfTest();
        for (std::size_t i = 0; i < of.size(); ++i)
            if (of[i] == k) return i;
        return of.size();
    }
    sim::PlannedUnit& Unit() { return unit_; }

private:
    struct Shared {
        std::mutex mu;
        std::vector<std::pair<std::string, Plan>> expected;
        std::size_t matched = 0;
        std::vector<int> ofTest;
        bool spell = false;
    };
    std::shared_ptr<Shared> shared_;
    sim::PlannedUnit unit_;
};

// The value of the command complete read last: the number of the command
// it answers.
inline int ValueRead() {
    const auto& b = Replies.PacketBuffer;
    if (Replies.ResponseLength < 8) return -1;
    return static_cast<int>(uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7]);
}

}  // namespace trelwin::testing_support
