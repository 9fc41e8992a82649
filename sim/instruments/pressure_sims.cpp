/*
 * Simulates pressure controllers that are driven by text lines: two Mensor models, a PPC3 and a
 * Ruska 7615. LineGpibDevice cuts the bus bytes into lines, hands each to its responder's
 * Process() and queues what comes back. In MensorSim and Ppc3Sim, Process() holds mu_ throughout,
 * records the line, applies injected refusals and then walks a chain of command comparisons in
 * which the first match returns. Errors gather in a queue that the controller must ask for. The
 * Ruska is instead a ScpiEngine with one handler added for the messages it treats in its own way.
 */
#include "sim/instruments/pressure_sims.h"
#include "platform/runtime/cnumbers.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace sim {

namespace {

std::string Upper(std::string s) {
    // The inner cast matters because toupper is undefined for a negative char.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs only; text made of nothing else comes back empty.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string Num(double v) {
    char buf[64];
    // Six significant digits, so a value may read back rounded: 1234.567 is told as 1234.57.
    rt::CFormat(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A text shorter than the prefix does not match, and an empty prefix matches everything.
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// A whole number text, or nullopt.
std::optional<double> Number(const std::string& s) {
    const std::string t = Trim(s);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double v = rt::CStrtod(t.c_str(), &end);
    // The whole text must be used up, so "12abc" is refused, and so are infinities and NaN.
    if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

// ---- LineGpibDevice

void LineGpibDevice::onWrite(const std::string& bytes, bool eoi) {
    // A command may arrive in several writes, so text without a line end is kept here. "ID?\r\nCH"
    // yields the line "ID?" and leaves "CH" for the next write.
    pending_ += bytes;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i] == '\n' || pending_[i] == '\r') {
            lines.push_back(pending_.substr(start, i - start));
            // Takes "\r\n" as one ending. When the pair is split between two writes, the "\n"
            // makes an empty line, which is skipped further down.
            if (pending_[i] == '\r' && i + 1 < pending_.size() && pending_[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    pending_.erase(0, start);
    // EOI ends a command just as a line end does.
    if (eoi && !pending_.empty()) {
        lines.push_back(pending_);
        pending_.clear();
    }
    for (const auto& line : lines) {
        if (line.empty()) continue;
        // This runs before each command, so when one write carries several, at most the reply to
        // the last is left to read, and a last command without a reply leaves none.
        GpibBusDevice::clear();  // an unread reply is discarded by the next command
        if (auto r = responder_.Process(line)) queueReply(*r + terminator_, true);
    }
}

// ---- LoggingResponder

std::vector<std::string> LoggingResponder::log() const {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
}

void LoggingResponder::clearLog() {
    std::lock_guard<std::mutex> l(mu_);
    log_.clear();
}

// Counts lines since the last clearLog(), including those already there, and returns false if the
// time runs out first.
bool LoggingResponder::waitForLines(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return log_.size() >= n; });
}

// Takes no lock, because Process() calls it with mu_ held and locking again would deadlock. For
// the same reason a woken waitForLines() goes on only after Process() has released mu_, when the
// command has already taken effect.
void LoggingResponder::record(const std::string& line) {
    log_.push_back(line);
    cv_.notify_all();
}

// ---- MensorSim

MensorSim::MensorSim(int model)
    : model_(model),
      identity_(model == 6050 ? "MENSOR,CPC6050,605001,2.10" : "MENSOR, 6000,610001,1.04") {
    // Both channels exist from the start; A keeps the defaults of Channel and B gets a 1000 limit
    // and range with its own calibration list.
    channels_['A'] = Channel{};
    Channel b;
    b.upperLimit = 1000;
    b.rangeMax = 1000;
    b.listCal = "PRI,620001,1000;SEC,620002,500";
    channels_['B'] = b;
}

MensorSim::Channel MensorSim::channel(char c) const {
    std::lock_guard<std::mutex> l(mu_);
    // Throws std::out_of_range for a letter that has no channel.
    return channels_.at(c);
}
void MensorSim::setChannel(char c, const Channel& ch) {
    std::lock_guard<std::mutex> l(mu_);
    // Replaces the whole channel. A test that changes one field with channel() and setChannel()
    // overwrites whatever a command changed in between.
    channels_[c] = ch;
}
char MensorSim::active() const {
    std::lock_guard<std::mutex> l(mu_);
    return active_;
}
void MensorSim::setActive(char c) {
    std::lock_guard<std::mutex> l(mu_);
    // Not checked here: Process() creates a default channel for a letter it does not know.
    active_ = c;
}
void MensorSim::setIdentity(std::string payload) {
    std::lock_guard<std::mutex> l(mu_);
    identity_ = std::move(payload);
}
void MensorSim::setRefuseChannelSwitch(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    refuseSwitch_ = on;
}
void MensorSim::setWordReply(std::string command, std::string reply) {
    std::lock_guard<std::mutex> l(mu_);
    // Process() looks here before its built-in commands, so an entry for "CHAN" answers in place
    // of the switch and the active channel stays put.
    wordReplies_[Upper(command)] = std::move(reply);
}
void MensorSim::pushError(int code, std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    errors_.emplace_back(code, std::move(text));
}
void MensorSim::refuseCommand(std::string prefix, int code, std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    // The prefix is held against the whole upper-cased line, argument included: "CHAN B" picks out
    // that one switch, while "CHAN" also matches "CHAN?".
    refusals_.emplace_back(Upper(prefix), code, std::move(text));
}

void MensorSim::clearRefusals() {
    std::lock_guard<std::mutex> l(mu_);
    refusals_.clear();
}

// Reports the oldest error and removes it, or 00 and "No Error" when there is none. The caller
// holds mu_.
std::string MensorSim::errorReply() {
    int code = 0;
    std::string text = "No Error";
    if (!errors_.empty()) {
        code = errors_.front().first;
        text = errors_.front().second;
        errors_.erase(errors_.begin());
    }
    char head[8];
    // Two hex digits of the low byte: code 10 gives "0A", so a 6000 says "0A,Invalid command:
    // FOO".
    std::snprintf(head, sizeof head, "%02X", code & 0xFF);
    // The CPC6050 puts one more character before the number.
    return std::string(model_ == 6050 ? " " : "") + head + "," + text;
}

std::optional<std::string> MensorSim::Process(const std::string& raw) {
    std::lock_guard<std::mutex> l(mu_);
    record(raw);
    const std::string line = Trim(raw);
    const size_t sp = line.find(' ');
    // Without a space, sp is npos and the whole line is the command.
    const std::string cmd = Upper(line.substr(0, sp));
    const std::string arg = sp == std::string::npos ? std::string() : Trim(line.substr(sp + 1));
    const std::string uarg = Upper(arg);
    // Bound before the command runs, so a CHAN command takes effect from the next line on.
    Channel& ch = channels_[active_];
    // Every payload goes out behind one space, which the reader has to skip.
    auto reply = [](const std::string& payload) { return std::optional<std::string>(" " + payload); };
    auto bad = [&] { errors_.emplace_back(0x0A, "Invalid command: " + cmd); };
    auto yesNo = [](bool v) { return std::string(v ? "YES" : "NO"); };
    auto onOff = [](bool v) { return std::string(v ? "ON" : "OFF"); };
    // Text that is not a number leaves the field as it was and queues an error.
    auto setNumber = [&](double& field) {
        if (auto v = Number(arg)) field = *v;
        else bad();
    };
    for (const auto& [prefix, code, text] : refusals_)
        if (StartsWith(Upper(line), prefix)) errors_.emplace_back(code, text);
    if (auto it = wordReplies_.find(cmd); it != wordReplies_.end()) return reply(it->second);

    if (cmd == "ID?") return reply(identity_);
    if (cmd == "CERR") { errors_.clear(); return std::nullopt; }
    if (cmd == "ERRORNO?") return reply(errorReply());
    if (cmd == "CHAN?") return reply(std::string(1, active_));
    if (cmd == "CHAN") {
        if (uarg != "A" && uarg != "B") bad();
        else if (!refuseSwitch_) active_ = uarg[0];
        return std::nullopt;
    }
    if (cmd == "AUTORANGE?") return reply(onOff(ch.autoRange));
    if (cmd == "AUTORANGE") {
        if (uarg == "ON" || uarg == "OFF") ch.autoRange = uarg == "ON";
        else bad();
        return std::nullopt;
    }
    if (cmd == "PTYPE?") return reply(ch.ptype);
    if (cmd == "PTYPE") {
        if (uarg == "GAUGE" || uarg == "ABSOLUTE") ch.ptype = uarg;
        else bad();
        return std::nullopt;
    }
    if (cmd == "UPPERLIMIT?") return reply(Num(ch.upperLimit));
    if (cmd == "UPPERLIMIT") { setNumber(ch.upperLimit); return std::nullopt; }
    if (cmd == "LOWERLIMIT?") return reply(Num(ch.lowerLimit));
    if (cmd == "RANGEMIN?") return reply(Num(ch.rangeMin));
    if (cmd == "RANGEMAX?") return reply(Num(ch.rangeMax));
    if (cmd == "STABLEWIN?") return reply(Num(ch.stableWindow));
    if (cmd == "STABLEWIN") { setNumber(ch.stableWindow); return std::nullopt; }
    if (cmd == "SETPT?") return reply(Num(ch.setPoint));
    if (cmd == "SETPT") {
        auto v = Number(arg);
        // Both limits are themselves allowed: with an upper limit of 1000, 1000 is taken and
        // 1000.1 is not.
        if (!v || *v < ch.lowerLimit || *v > ch.upperLimit) bad();
        else ch.setPoint = *v;
        return std::nullopt;
    }
    // The pressure jumps to the set point at once, with no ramp. A later SETPT does not move it
    // until CONTROL is sent again.
    if (cmd == "CONTROL") { ch.mode = cmd; ch.pressure = ch.setPoint; return std::nullopt; }
    if (cmd == "MEASURE" || cmd == "STANDBY") { ch.mode = cmd; return std::nullopt; }
    if (cmd == "VENT") { ch.mode = cmd; ch.pressure = 0; return std::nullopt; }
    // No command here ends the zeroing; it lasts until setChannel() stores a channel with it off.
    if (cmd == "AUTOZERO") { ch.zeroing = true; return std::nullopt; }
    if (cmd == "AUTOZERO?") return reply(ch.zeroing ? "1,0,0,0" : "0,0,0,0");
    if (cmd == "STABLE?") return reply(yesNo(ch.stable));
    if (cmd == "LISTCAL?") return reply(ch.listCal);
    if (cmd == "DEFAULT") {
        // Puts every channel, not just the active one, in standby; limits, set points and
        // pressures stay.
        for (auto& [c, state] : channels_) state.mode = "STANDBY";
        return std::nullopt;
    }
    if (cmd == "?") return reply(Num(ch.pressure));
    // Reads either channel without switching to it.
    if ((cmd == "A?" || cmd == "B?") && channels_.count(cmd[0])) return reply(Num(channels_[cmd[0]].pressure));
    if (model_ == 6000 && cmd == "BARO?") return reply(Num(ch.baro));
    if (model_ == 6050) {
        // The 6050 tells under this name the same field that the 6000 tells under BARO?.
        if (cmd == "TARE?") return reply(Num(ch.baro));
        if (cmd == "CALDISABLE?") return reply(yesNo(ch.calDisabled));
        if (cmd == "CALDISABLE") {
            if (uarg == "YES" || uarg == "NO") ch.calDisabled = uarg == "YES";
            else bad();
            return std::nullopt;
        }
    }
    bad();
    // An unknown query still gets a line, a lone space, so the reader does not time out; the cause
    // waits in the error queue.
    return cmd.back() == '?' ? reply("") : std::nullopt;
}

// ---- Ppc3Sim

Ppc3Sim::Ppc3Sim() = default;

void Ppc3Sim::setIdentity(std::string idn) { std::lock_guard<std::mutex> l(mu_); idn_ = std::move(idn); }
void Ppc3Sim::setStability(std::string reply) { std::lock_guard<std::mutex> l(mu_); stability_ = std::move(reply); }
void Ppc3Sim::setRejectModeN(bool on) { std::lock_guard<std::mutex> l(mu_); rejectN_ = on; }
void Ppc3Sim::pushError(std::string text) { std::lock_guard<std::mutex> l(mu_); errors_.push_back(std::move(text)); }
void Ppc3Sim::refuseCommand(std::string prefix, std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    refusals_.emplace_back(Upper(prefix), std::move(text));
}
void Ppc3Sim::setMsgFmtReply(std::string reply) { std::lock_guard<std::mutex> l(mu_); msgFmt_ = std::move(reply); }
void Ppc3Sim::setUnit(std::string unit) { std::lock_guard<std::mutex> l(mu_); unit_ = std::move(unit); }
void Ppc3Sim::setAutoZeroing(bool on) { std::lock_guard<std::mutex> l(mu_); zeroing_ = on; }
std::string Ppc3Sim::measurementMode() const { std::lock_guard<std::mutex> l(mu_); return mode_; }
// valves_ is indexed by the valve number itself, 1 to 8; any other number gives -1.
int Ppc3Sim::valve(int n) const { std::lock_guard<std::mutex> l(mu_); return n >= 1 && n <= 8 ? valves_[n] : -1; }
void Ppc3Sim::setValve(int n, int state) {
    std::lock_guard<std::mutex> l(mu_);
    // A number outside 1 to 8 is ignored.
    if (n >= 1 && n <= 8) valves_[n] = state;
}
double Ppc3Sim::setPoint() const { std::lock_guard<std::mutex> l(mu_); return setPoint_; }
double Ppc3Sim::fullScale() const { std::lock_guard<std::mutex> l(mu_); return fullScale_; }
bool Ppc3Sim::remote() const { std::lock_guard<std::mutex> l(mu_); return remote_; }
std::string Ppc3Sim::range() const { std::lock_guard<std::mutex> l(mu_); return range_; }

std::optional<std::string> Ppc3Sim::Process(const std::string& raw) {
    std::lock_guard<std::mutex> l(mu_);
    record(raw);
    const std::string line = Trim(raw);
    const std::string u = Upper(line);
    const size_t sp = line.find(' ');
    const std::string cmd = u.substr(0, sp);
    // Cut from line rather than from the upper-cased u, so a unit or echoed argument keeps its
    // case.
    const std::string arg = sp == std::string::npos ? std::string() : Trim(line.substr(sp + 1));
    auto err = [&](const std::string& text) { errors_.push_back(text); };
    for (const auto& [prefix, text] : refusals_)
        if (StartsWith(u, prefix)) err(text);
    // Settings answer one line in the enhanced format: what was set.
    if (cmd == "*CLS") { errors_.clear(); return std::nullopt; }
    if (cmd == "ERR?") {
        // Each ERR? takes one error, oldest first; "OK" tells the driver that the queue is empty.
        if (errors_.empty()) return std::string("OK");
        std::string e = errors_.front();
        errors_.erase(errors_.begin());
        return e;
    }
    if (cmd == "MSGFMT?") return msgFmt_;
    if (cmd == "*IDN?") return idn_;
    if (cmd == "SN?") {
        const size_t a = idn_.find(',');
        const size_t b = a == std::string::npos ? a : idn_.find(',', a + 1);
        const size_t c = b == std::string::npos ? b : idn_.find(',', b + 1);
        // The serial number is the third comma field of the identity: "A,B,123,1.0" gives 123.
        // With fewer than two commas the answer is "0".
        return b == std::string::npos ? std::string("0") : Trim(idn_.substr(b + 1, c == std::string::npos ? c : c - b - 1));
    }
    if (cmd == "REMOTE") { remote_ = true; return std::string("REMOTE"); }
    if (cmd == "LOCAL") { remote_ = false; return std::string("LOCAL"); }
    if (cmd == "STAT?") return std::to_string(status_);
    if (cmd == "QPRR?") return "R, " + Num(pressure_) + " " + unit_;
    if (cmd == "PS") {
        // The pressure reaches the new set point at once. A bad number changes neither value, yet
        // the argument is still echoed, so the failure shows only through ERR?.
        if (auto v = Number(arg)) { setPoint_ = *v; pressure_ = *v; }
        else err("ERR# 6: Text argument is invalid");
        return "PS " + arg;
    }
    if (cmd == "SR?") return stability_;
    if (cmd == "SS?") return Num(tolerance_);
    if (cmd == "SS") { if (auto v = Number(arg)) tolerance_ = *v; return "SS " + arg; }
    if (cmd == "ATM?") return Num(atm_);
    if (cmd == "UL?") return Num(fullScale_) + " " + unit_;
    if (cmd == "UL") { if (auto v = Number(arg)) fullScale_ = *v; return "UL " + arg; }
    if (cmd == "UNIT?") return unit_;
    if (cmd == "ARANGE?") return Num(fullScale_) + ", " + unit_ + ", " + range_;
    if (cmd == "ARANGE") {
        // "ARANGE <full scale>,<unit>,<mode>" in either comma form.
        const size_t last = arg.rfind(',');
        // The mode stands after the last comma and the full scale before the first: "700,kPa,G"
        // gives G and 700. For a lone "700" both are cut from the same text; no mode matches, so
        // the old one stays.
        const std::string mode = Upper(Trim(last == std::string::npos ? arg : arg.substr(last + 1)));
        if (mode == "N" && rejectN_) err("ERR# 4: Text argument is invalid");
        else if (mode == "A" || mode == "G" || mode == "N") mode_ = mode;
        if (auto v = Number(arg.substr(0, arg.find(',')))) fullScale_ = *v;
        return "ARANGE " + arg;
    }
    // Sends no reply, unlike ARANGE; the text comes back as the last field of ARANGE?.
    if (cmd == "RANGE") { range_ = arg; return std::nullopt; }
    if (cmd == "MMODE?") return mode_;
    if (cmd == "MMODE") {
        const std::string mode = Upper(arg);
        if (mode == "N" && rejectN_) err("ERR# 4: Text argument is invalid");
        else if (mode == "A" || mode == "G" || mode == "N") mode_ = mode;
        else err("ERR# 4: Text argument is invalid");
        // Answers with the mode in force, not the one asked for: with N rejected in mode A the
        // reply is "MMODE A" and the error is queued.
        return "MMODE " + mode_;
    }
    if (cmd == "AUTOZERO?") return std::string(zeroing_ ? "1" : "0");
    if (cmd == "AUTOZERO") { zeroing_ = arg == "1"; return "AUTOZERO " + arg; }
    if (cmd == "ABORT") return std::string("ABORT");
    if (cmd == "VENT") { pressure_ = 0; return "VENT " + arg; }
    // Only the measurement mode goes back; pressure, valves and full scale stay.
    if (cmd == "RESET") { mode_ = "A"; return std::string("RESET"); }
    if (StartsWith(cmd, "DRV")) {
        const bool query = cmd.back() == '?';
        // Takes what stands between "DRV" and an optional "?": "DRV3?" gives "3".
        const std::string digits = cmd.substr(3, cmd.size() - 3 - (query ? 1 : 0));
        // Exactly one digit is accepted; "DRV12" or a bare "DRV" becomes 0 and fails the range
        // check below.
        const int n = digits.size() == 1 && std::isdigit(static_cast<unsigned char>(digits[0])) ? digits[0] - '0' : 0;
        if (n < 1 || n > 8) {
            err("ERR# 5: Numeric argument is out of range");
            return query ? std::string("0") : "DRV" + digits;
        }
        if (query) return std::to_string(valves_[n]);
        if (arg == "0" || arg == "1") valves_[n] = arg[0] - '0';
        else err("ERR# 5: Numeric argument is out of range");
        // Tells the valve's state after the command, so a bad argument shows the old state.
        return "DRV" + digits + " " + std::to_string(valves_[n]);
    }
    err("ERR# 1: Unknown command");
    return std::string("ERR# 1");
}

// ---- Ruska 7615

std::shared_ptr<ScpiEngine> MakeRuskaEngine() {
    auto engine = std::make_shared<ScpiEngine>("Ruska Instrument,7615,76150042,1.10");
    struct State {
        std::mutex mu;
        std::string mode = "ABSOLUTE";
        double tare = 0;
    };
    // The handler outlives this function, so it shares ownership of the state; copies of the
    // handler then work on the same mode and tare.
    auto state = std::make_shared<State>();
    // The result has three meanings: nullopt for a message that is not one of these, an empty list
    // for one that was taken and says nothing, and otherwise the reply.
    engine->addHandler([state](ScpiEngine& e, const std::string& message) -> std::optional<std::vector<std::string>> {
        const std::string u = Upper(Trim(message));
        const size_t sp = u.find(' ');
        const std::string header = u.substr(0, sp);
        const std::string arg = sp == std::string::npos ? std::string() : Trim(u.substr(sp + 1));
        // Compares the complete header, leading colon included, with the long and the short form;
        // a mixture such as ":SENS:PRESSURE:MODE" does not match.
        auto is = [&](std::initializer_list<const char*> forms) {
            for (const char* f : forms)
                if (header == f) return true;
            return false;
        };
        // Guards mode and tare and stays held during the calls into the engine below, so those
        // must not lead back into this handler.
        std::lock_guard<std::mutex> l(state->mu);
        if (is({":SENSE:PRESSURE:MODE?", ":SENS:PRES:MODE?"})) return std::vector<std::string>{state->mode};
        if (is({":SENSE:PRESSURE:MODE", ":SENS:PRES:MODE"})) {
            if (arg == "TARE" || arg == "ABSOLUTE") state->mode = arg;
            else e.pushError(-224, "Illegal parameter value");
            return std::vector<std::string>{};
        }
        // The 7615 sets its range and tolerance under the pressure keywords.
        if (is({":SENSE:PRESSURE:RANGE", ":SENS:PRES:RANG"})) {
            // A copy of the engine's channel, so the change counts only once setChannel() stores
            // it; after a bad number it goes back unchanged.
            auto ch = e.channel(0);
            if (auto v = Number(arg)) ch.rangeUpper = *v;
            else e.pushError(-224, "Illegal parameter value");
            e.setChannel(0, ch);
            return std::vector<std::string>{};
        }
        if (is({":SOURCE:PRESSURE:TOLERANCE?", ":SOUR:PRES:TOL?"})) return std::vector<std::string>{Num(e.channel(0).tolerance)};
        if (is({":SOURCE:PRESSURE:TOLERANCE", ":SOUR:PRES:TOL"})) {
            auto ch = e.channel(0);
            if (auto v = Number(arg)) ch.tolerance = *v;
            else e.pushError(-224, "Illegal parameter value");
            e.setChannel(0, ch);
            return std::vector<std::string>{};
        }
        if (is({":CALCULATE:TARE:VALUE?", ":CALC:TARE:VAL?"})) return std::vector<std::string>{Num(state->tare)};
        if (is({":CALCULATE:TARE:VALUE", ":CALC:TARE:VAL"})) {
            // The tare is kept for the query alone; setting it changes neither the mode nor a
            // pressure here.
            if (auto v = Number(arg)) state->tare = *v;
            else e.pushError(-224, "Illegal parameter value");
            return std::vector<std::string>{};
        }
        return std::nullopt;
    });
    return engine;
}

}  // namespace sim
