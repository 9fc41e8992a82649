// What a unit answers to each command it receives, and when: a silent,
// frozen, working, late or stopped unit's rules first, then in order its
// script, its configured refusals and console-test behaviours, its
// responders, the built-in command set (command_set.h) and a refusal of what
// it does not know; the reply goes at once, after a delay, after the unit's
// work, or with the next command. Also what waits on real time: a work's end
// and the packets nobody asked for.
#include "sim/unit/simulator.h"

#include <chrono>

#include "common/unit_commands.h"
#include "sim/unit/command_set.h"
#include "sim/unit/console_unit.h"
#include "sim/unit/setup_commands.h"
#include "sim/unit/simulated_unit.h"
#include "sim/unit/words.h"

#include <vector>

namespace sim {

namespace {

// The unit a command is for, by the units' one rule: a unit of the chain
// behind the connection that it names, else the unit itself (the first of
// the chain).
int unitOf(const auto& u, const std::string& cmd) {
    std::vector<int> units{u.cfg.address};
    units.insert(units.end(), u.cfg.sharing.begin(), u.cfg.sharing.end());
    return unitcmd::UnitFor(cmd, units);
}

}  // namespace

void UnitSimulator::answer(Unit& u, Client& c, const std::string& cmd, bool framed) {
    if (u.silent) return;
    // A unit answers in order: what comes after a thaw, before the unit has
    // answered what it held, waits behind that.
    if (u.frozen || !u.held.empty()) {
        u.held.emplace_back(&c, cmd, framed);
        return;
    }
    if (u.lateReply) {
        auto [client, bytes] = std::move(*u.lateReply);
        u.lateReply.reset();
        for (auto& k : u.clients)
            if (k.get() == client && client->sock >= 0) doActions(u, *client, {Action::send(std::move(bytes))});
    }
    if (u.work && framed && answeredAtWork(u, c, cmd, framed)) return;
    if (stopsAnswering(u, cmd)) return;
    std::optional<Bytes> reply = replyTo(u, c, cmd, framed);
    if (!reply || reply->empty()) return;
    sendReply(u, c, cmd, std::move(*reply));
}

// A unit at work says so to a readiness probe, and takes its own commands
// (those naming its address, or none) only after its work; a stop, a tilde
// command and another unit's command are answered. True when the command
// is answered or held so.
bool UnitSimulator::answeredAtWork(Unit& u, Client& c, const std::string& cmd, bool framed) {
    const std::string word = FirstWord(cmd);
    int unit = 0;
    {
        std::lock_guard<std::mutex> l(mu_);
        unit = unitOf(u, cmd);
    }
    if (word == "LA4" && unit == u.work->unit) {
        doActions(u, c, {Action::send(MakeTextReply(kTypeRefused, 0, "Busy", kStatusReady))});
        return true;
    }
    const bool another = unit != u.work->unit;
    if (word != "AD0" && !another) {
        u.work->after.emplace_back(&c, cmd, framed);
        return true;
    }
    return false;
}

// A unit that stops answering goes silent after its last answer.
bool UnitSimulator::stopsAnswering(Unit& u, const std::string& cmd) {
    std::lock_guard<std::mutex> l(mu_);
    if (u.cfg.answersCommands >= 0 && u.commandsTaken++ >= u.cfg.answersCommands) return true;
    if (!u.cfg.stopsAnsweringAt.empty() && CommandStartsWith(cmd, u.cfg.stopsAnsweringAt)) u.stoppedAnswering = true;
    return u.stoppedAnswering;
}

// The unit's reply to the command: nullopt or empty when it sends none. A
// scripted action list is done here, in the reply's place.
std::optional<Bytes> UnitSimulator::replyTo(Unit& u, Client& c, const std::string& cmd, bool framed) {
    std::optional<std::vector<Action>> scripted;
    Responder mine, all;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!u.script.empty()) {
            scripted = std::move(u.script.front());
            u.script.pop_front();
        }
        mine = u.responder;
        all = responder_;
        inResponder_ = !scripted && (mine || all);
    }
    if (scripted) {
        doActions(u, c, *scripted);
        return std::nullopt;
    }
    std::optional<Bytes> reply = refusalOf(u, cmd);
    if (!reply) {
        std::lock_guard<std::mutex> l(mu_);
        reply = ConsoleTestReply(u.cfg, u.state, cmd);
    }
    if (!reply && mine) reply = mine(cmd);
    if (!reply && all) reply = all(cmd);
    if (mine || all) responderReturned();
    if (!reply) {
        std::lock_guard<std::mutex> l(mu_);
        reply = sim::BuiltInReply(u.cfg, u.state, cmd, framed);
        if (u.state.streamStart < 0 && !u.state.stream.empty()) u.state.streamStart = seconds();
    }
    // A refusal names the command it refuses by its code.
    if (!reply && framed) reply = MakeRefusal(CommandCode(cmd), "Unknown command");
    return reply;
}

// The reply goes with the next command (a unit that answers late), after
// the unit's work, or now, after the unit's delay. The settings are read
// under the lock; the reply goes without it.
void UnitSimulator::sendReply(Unit& u, Client& c, const std::string& cmd, Bytes reply) {
    std::unique_lock<std::mutex> l(mu_);
    for (const std::string& text : u.cfg.answersLate)
        if (CommandStartsWith(cmd, text)) {
            u.lateReply.emplace(&c, std::move(reply));
            return;
        }
    for (const auto& [text, workMs] : u.cfg.worksOn)
        if (workMs > 0 && CommandStartsWith(cmd, text)) {
            u.work = Unit::Work{SteadyClock::now() + std::chrono::milliseconds(workMs), std::move(reply), &c,
                                unitOf(u, cmd), {}};
            return;
        }
    const std::vector<Action> actions = slowly(u, cmd, std::move(reply));
    l.unlock();
    doActions(u, c, actions);
}

int UnitSimulator::unaskedEveryMs(const Unit& u) const {
    std::lock_guard<std::mutex> l(mu_);
    return u.cfg.unaskedEveryMs;
}

void UnitSimulator::sendUnasked() {
    const auto now = SteadyClock::now();
    for (auto& up : units_) {
        Unit& u = *up;
        const int everyMs = unaskedEveryMs(u);
        if (everyMs <= 0 || u.nextUnasked == SteadyClock::time_point{} || now < u.nextUnasked) continue;
        u.nextUnasked = now + std::chrono::milliseconds(everyMs);
        const Bytes packet = MakeTextReply(kTypeComplete, ++u.unaskedSent, "", 7);
        for (auto& c : u.clients) doActions(u, *c, {Action::send(packet)});
    }
}

void UnitSimulator::finishWork() {
    for (auto& up : units_) {
        Unit& u = *up;
        auto open = [&u](Client* c) {
            for (auto& k : u.clients)
                if (k.get() == c && c->sock >= 0) return true;
            return false;
        };
        // A unit that thawed answers what it held, all at once, in order;
        // frozen again meanwhile, answer() holds the rest once more.
        if (!u.frozen && !u.held.empty()) {
            decltype(u.held) held;
            held.swap(u.held);
            for (auto& [c, cmd, framed] : held)
                if (open(c)) answer(u, *c, cmd, framed);
        }
        if (!u.work || SteadyClock::now() < u.work->due) continue;
        Unit::Work done = std::move(*u.work);
        u.work.reset();
        if (open(done.client)) doActions(u, *done.client, {Action::send(std::move(done.reply))});
        // What waited is answered in order; a command it works on again
        // holds the rest once more.
        while (!done.after.empty()) {
            auto [c, cmd, framed] = std::move(done.after.front());
            done.after.pop_front();
            if (open(c)) answer(u, *c, cmd, framed);
            if (u.work) {
                for (auto& a : done.after) u.work->after.push_back(std::move(a));
                break;
            }
        }
    }
}

// A unit's refusals may change while it runs (setRefuses): read under the lock.
std::optional<Bytes> UnitSimulator::refusalOf(Unit& u, const std::string& cmd) {
    std::lock_guard<std::mutex> l(mu_);
    std::optional<Bytes> reply = ConfiguredRefusal(u.cfg, cmd);
    if (!reply && !u.cfg.refusesNth.empty()) reply = CountedRefusal(u.cfg, u.state, cmd);
    return reply;
}

// A slow unit waits before it answers the commands it is slow to answer.
// With mu_ held.
std::vector<Action> UnitSimulator::slowly(Unit& u, const std::string& cmd, Bytes reply) {
    int ms = u.cfg.everyReplyDelayMs;
    if (!u.cfg.replyDelayMs.empty()) {
        const auto delay = u.cfg.replyDelayMs.find(cmd.substr(0, cmd.find_first_of(" \t;,")));
        if (delay != u.cfg.replyDelayMs.end()) ms = delay->second;
    }
    if (ms <= 0) return {Action::send(std::move(reply))};
    return {Action::pause(ms), Action::send(std::move(reply))};
}

}  // namespace sim
