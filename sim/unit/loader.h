#pragma once
// The firmware loader and the identity memory of a scanner unit, answered
// over the unframed tilde commands:
//   "~ 2001"            enter the loader                    "A01"
//   "~ 2002 1"          prepare the program memory          "A02"
//   "~ 2003 " line len  program one S-record line           "A03"
//   "~ 2004"            finish (the image must have ended)  "A06"
//   "~ 1240 " guard     reset: the unit drops every connection and refuses
//                       connects for a while               "A00"
//   "~ 1241 i hh"       MAC byte i (0 to 5), two hex digits "A00"
//   "~ 1242 i n"        IP octet i (0 to 3), 0 to 255       "A00"
//   "~ 1244 i n"        subnet mask octet i                 "A00"
//   "w3100 " text       module type                         "A00"
//   "~ 1243 " guard     commit what 1241/1242/1244/w3100 set "A00"
// A wrong guard word answers "N01", a command out of order "N10", a line
// whose length suffix is wrong "N11", an S record that is not well formed
// (hex, byte count, checksum) "N12", a bad identity value "N13".
// It is installed as a unit's responder; framed commands fall through.
#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/packets.h"
#include "sim/unit/simulator.h"

namespace sim {

struct LoaderConfig {
    std::string guardWord = "VK01";
    int resetDownMs = 50;  // real time the unit refuses connects after a reset
};

struct UnitIdentity {
    std::array<std::string, 6> mac{};
    std::array<std::string, 4> ip{};
    std::array<std::string, 4> mask{};
    std::string moduleType;
};

class UnitLoader {
public:
    explicit UnitLoader(LoaderConfig config = {});
    // Puts the loader behind the simulator's unit, until the loader goes.
    void InstallOn(UnitSimulator& sim, int unit);
    // The answer to an unframed text; nullopt for anything else.
    std::optional<Bytes> Answer(const std::string& text);

    // After `after` more loader or identity commands, the next `times` are
    // refused with reply (for example "N12") whatever they hold.
    void RefuseNext(const std::string& reply, int times = 1, int after = 0);

    // Copies of what the unit keeps (any thread).
    std::vector<std::string> Programmed() const;  // S lines taken since the last "~ 2002"
    bool Finished() const;                        // "~ 2004" accepted since the last "~ 2001"
    int Resets() const;
    UnitIdentity Pending() const;    // values set, not yet committed
    UnitIdentity Committed() const;  // values of the last commit
    int Commits() const;

private:
    std::string Reply(const std::string& text);
    std::string Program(const std::string& args);
    std::string SetIdentity(const std::string& code, const std::vector<std::string>& w);
    LoaderConfig cfg_;
    mutable std::mutex mu_;
    std::deque<std::string> refusals_;
    int refuseAfter_ = 0;
    enum class Stage { Idle, Entered, Prepared, Ended } stage_ = Stage::Idle;
    bool finished_ = false;
    std::vector<std::string> lines_;
    int resets_ = 0;
    UnitIdentity pending_, committed_;
    int commits_ = 0;
    UnitSimulator* sim_ = nullptr;  // where it was installed; gone when seat_ is no longer seated
    ResponderSeat seat_;  // last: it leaves first, while the rest is whole
};

// True when line is one well-formed S record: "S", a type digit, then hex
// pairs of which the first is the count of the rest and the last the
// checksum (the ones' complement of the sum of the others).
bool WellFormedSRecord(const std::string& line);

}  // namespace sim
