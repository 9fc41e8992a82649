/*
 * Turns the raw bytes of a client's write into messages, and each message into terminated replies.
 * A message goes first to the added handlers, then to the preset answers, then to the built-in
 * status, meter, pressure and temperature command sets, tried in that order; what none of them
 * takes becomes error -113. One mutex guards the engine's state: the public setters and getters
 * lock it themselves, while the private command sets run with handle() already holding it. The
 * GPIB device, the line responder and the TCP server at the end feed handleInput and carry its
 * replies out.
 */
#include "sim/instruments/scpi_engine.h"
#include "platform/runtime/cnumbers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// The cast to unsigned char is needed because toupper is undefined for the negative values a plain
// char can have.
std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string Unquote(std::string s) {
    s = Trim(s);
    // One matching pair of quotes goes, so 'VOLT:DC' gives VOLT:DC. The size check keeps a lone
    // quote character, which is its own front and back, as it is.
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// Signed exponent form with six decimals: 23.0 becomes +2.300000E+01.
std::string Num(double v) {
    char buf[64];
    rt::CFormat(buf, sizeof buf, "%+.6E", v);
    return buf;
}

// SCPI keyword match: the long form, or its short form (the upper-case part of
// the keyword in the standard's notation), given here as "SENSe".
bool KeywordIs(const std::string& word, const char* pattern) {
    // For "SENSe" the long form is SENSE and the short form SENS. Nothing in between matches: SENS
    // and SENSE pass, SEN does not.
    std::string longForm = Upper(pattern);
    std::string shortForm;
    for (const char* p = pattern; *p; ++p)
        if (std::isupper(static_cast<unsigned char>(*p))) shortForm += *p;
    std::string w = Upper(word);
    return w == longForm || w == shortForm;
}

// Splits ":SENSE:PRESSURE2:RANGE:UPPER" into keywords; a trailing number of a
// keyword becomes the index (the last one seen wins, 0 = none).
std::vector<std::string> Keywords(const std::string& header, int& index) {
    std::vector<std::string> out;
    index = 0;
    size_t i = 0;
    while (i < header.size()) {
        // Skips the leading colon, and doubled ones, so no empty keyword comes out.
        if (header[i] == ':') { ++i; continue; }
        size_t j = header.find(':', i);
        std::string k = header.substr(i, j == std::string::npos ? std::string::npos : j - i);
        size_t d = k.size();
        while (d > 0 && std::isdigit(static_cast<unsigned char>(k[d - 1]))) --d;
        // With d > 0 a keyword made of digits alone stays whole instead of becoming an empty word
        // with an index.
        if (d < k.size() && d > 0) {
            index = std::atoi(k.c_str() + d);
            k.resize(d);
        }
        out.push_back(k);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

bool Match(const std::vector<std::string>& kw, std::initializer_list<const char*> pattern) {
    // Optional trailing keywords are not modelled; the patterns are exact.
    if (kw.size() != pattern.size()) return false;
    // The sizes are equal at this point, so kw[i] stays in range for the whole pattern.
    size_t i = 0;
    for (const char* p : pattern)
        if (!KeywordIs(kw[i++], p)) return false;
    return true;
}

}  // namespace

ScpiEngine::ScpiEngine(std::string identity) : identity_(std::move(identity)) { resetState(); }

// Takes no lock: it runs in the constructor or, for *RST, under the lock of handle(). The emptied
// maps fall back to their defaults on the next access (a new Channel, range 10.0, autorange off).
// The identity, error queue, refusals, preset answers, log, chamber temperature and transport
// modes survive a reset.
void ScpiEngine::resetState() {
    channels_.clear();
    function_ = "VOLT:DC";
    ranges_.clear();
    autoRanges_.clear();
    chamberTol_ = 0.5;
}

// Walks the bytes once, collecting a message in cur and flushing it where the next one begins.
// "*IDN?*RST" gives two messages, split by the '*' after '?'. "*CLS:SENS:FUNC 'VOLT:DC'" also
// gives two: the first ':' follows a common command, the second only separates keywords, and the
// third is protected by the quotes.
std::vector<std::string> ScpiEngine::SplitMessages(const std::string& bytes) {
    std::vector<std::string> out;
    std::string cur;
    bool inParams = false, common = false, afterQuery = false;
    char quote = 0;
    auto flush = [&] {
        // Blank pieces are dropped, so the LF of a CR LF pair adds no message.
        std::string t = Trim(cur);
        if (!t.empty()) out.push_back(t);
        cur.clear();
        inParams = common = afterQuery = false;
        quote = 0;
    };
    for (char c : bytes) {
        // Until the same quote character returns, nothing splits, not even CR or LF.
        if (quote) {
            cur += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\r' || c == '\n') { flush(); continue; }
        if (c == '\'' || c == '"') { quote = c; cur += c; continue; }
        // Inside a plain header a ':' is just a keyword separator, so it needs one of the
        // conditions below to start a message. A '*' starts one whenever text has been collected
        // before it.
        bool starter = (c == ':' || c == '*');
        if (starter && !Trim(cur).empty() && (afterQuery || inParams || (common && c == ':') || c == '*'))
            flush();
        if (cur.empty() && c == '*') common = true;
        // Leading blanks do not count, since the trimmed text is still empty then; only a space
        // after the header opens the parameters.
        if (c == ' ' && !Trim(cur).empty()) inParams = true;
        // Holds for the very next character only. In "FUNC? :SENS" the space clears it, but the
        // same space has set inParams, so the ':' still splits.
        afterQuery = (c == '?');
        cur += c;
    }
    // The last message counts even when no CR or LF ends it.
    flush();
    return out;
}

std::vector<std::string> ScpiEngine::handleInput(const std::string& bytes) {
    std::vector<std::string> out;
    for (const auto& m : SplitMessages(bytes)) {
        auto r = handle(m);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Works in three steps: log the message under the lock, offer it to the handlers without the lock,
// then lock again for the built-in commands. The handlers get the engine itself and may call its
// public methods, which lock the same non-recursive mutex; holding it across the calls would
// deadlock. Working on a copy of the list lets addHandler run meanwhile.
std::vector<std::string> ScpiEngine::handle(const std::string& raw) {
    std::string message = Trim(raw);
    std::vector<Handler> handlers;
    {
        std::lock_guard<std::mutex> lk(mu_);
        log_.push_back(message);
        handlers = handlers_;
    }
    // Waiters wake before the message is acted on, so waitForMessages proves that it was received,
    // not that its effect is already visible.
    cv_.notify_all();
    // An empty message is logged and counted but goes no further.
    if (message.empty()) return {};

    std::optional<std::vector<std::string>> replies;
    for (auto& h : handlers) {
        replies = h(*this, message);
        // An empty list also ends the search: it means "taken, nothing to answer", while nullopt
        // means "not mine".
        if (replies) break;
    }
    // Held to the end of the method. The command sets below must not call the public, locking
    // methods.
    std::lock_guard<std::mutex> lk(mu_);
    if (!replies) {
        // The header ends at the first blank: "SENS:PRES2:MODE GAUGE" gives header
        // "SENS:PRES2:MODE" and parameter "GAUGE".
        size_t sp = message.find_first_of(" \t");
        std::string header = message.substr(0, sp);
        std::string params = sp == std::string::npos ? std::string() : Trim(message.substr(sp + 1));
        int index = 0;
        // A preset answer replaces the built-in command completely, so a message answered here
        // changes no instrument state.
        if (auto a = answers_.find(Upper(header)); a != answers_.end())
            replies = std::vector<std::string>{a->second};
        else
            replies = builtIn(header, params, index);
        // The replies must hold a value from here on, even an empty list, because they are
        // dereferenced below.
        if (!replies) {
            errors_.emplace_back(-113, "\"Undefined header\"");
            replies.emplace();
        }
        // Reached only when no handler took the message. The prefix must fit from the first
        // character, a leading ':' included: "SENS" does not match ":SENS:FUNC". Each matching
        // entry adds its error, after a -113 the same message may have caused.
        std::string uh = Upper(header);
        for (const auto& [prefix, code, text] : refusals_)
            if (uh.rfind(Upper(prefix), 0) == 0) errors_.emplace_back(code, text);
    }
    // Checked last, so a silent engine still logs, changes state and queues errors.
    if (silent_) return {};
    std::vector<std::string> out;
    for (auto& r : *replies) out.push_back(r + terminator_);
    return out;
}

std::optional<std::vector<std::string>> ScpiEngine::builtIn(const std::string& header,
                                                            const std::string& params, int index) {
    using R = std::vector<std::string>;
    std::string uh = Upper(header);
    bool query = !uh.empty() && uh.back() == '?';
    // The '?' has to go before the split into keywords; otherwise "PRES2?" would not end in a
    // digit and the index 2 would be missed.
    std::string h = query ? header.substr(0, header.size() - 1) : header;
    if (uh == "*IDN?") return R{identity_};
    // A reset leaves the error queue alone; *CLS empties it and touches nothing else.
    if (uh == "*RST") { resetState(); ++resets_; return R{}; }
    if (uh == "*CLS") { errors_.clear(); return R{}; }
    if (uh == "*ESR?" || uh == "*STB?") return R{"0"};
    if (uh == "*OPC?") return R{"1"};
    if (uh == "*OPC" || uh == "*WAI" || uh == "*TRG") return R{};

    // The order matters for state: the status and meter sets come first, so their commands never
    // create a pressure channel.
    auto kw = Keywords(h, index);
    if (auto r = statusCommand(kw, query)) return r;
    if (auto r = meterCommand(kw, query, params)) return r;
    // A mode the channel refuses goes on to the temperature controller's
    // commands, none of which it is: it stays undefined.
    if (auto r = pressureCommand(kw, query, params, index)) return r;
    return temperatureCommand(kw, query, params);
}

std::optional<std::vector<std::string>> ScpiEngine::statusCommand(const std::vector<std::string>& kw, bool query) {
    using R = std::vector<std::string>;
    // All commands here are queries; ":SYST:ERR" without '?' is left to the others and ends as an
    // undefined header.
    if (!query) return std::nullopt;
    if (Match(kw, {"SYSTem", "ERRor"})) {
        // The real queue is neither read nor emptied in this mode, so its entries are there again
        // when the mode is switched off.
        if (alwaysFull_) return R{std::to_string(fullCode_) + ",\"" + fullMessage_ + "\""};
        if (errors_.empty()) return R{"0,\"No error\""};
        // Oldest error first, one per query.
        auto e = errors_.front();
        errors_.pop_front();
        std::string text = e.second;
        // Adds quotes only where the text does not begin with one: the engine's own -113 text
        // already carries them, texts from pushError may not.
        if (text.empty() || text.front() != '"') text = "\"" + text + "\"";
        return R{std::to_string(e.first) + "," + text};
    }
    if (Match(kw, {"STATus", "OPERation", "CONDition"}) || Match(kw, {"STATus", "OPERation"}))
        return R{std::to_string(operation_)};
    if (Match(kw, {"STATus", "QUEStionable", "CONDition"}) || Match(kw, {"STATus", "QUEStionable"}))
        return R{std::to_string(questionable_)};
    return std::nullopt;
}

std::optional<std::vector<std::string>> ScpiEngine::meterCommand(const std::vector<std::string>& kw, bool query,
                                                                 const std::string& params) {
    using R = std::vector<std::string>;
    if (Match(kw, {"SENSe", "FUNCtion"})) {
        if (query) return R{quoteFunction_ ? "\"" + function_ + "\"" : function_};
        // Stored in upper case without quotes, so 'volt:dc' becomes VOLT:DC; the query puts quotes
        // back if quoteFunction_ is set. The name is not checked against a list.
        function_ = Upper(Unquote(params));
        return R{};
    }
    if (query && (Match(kw, {"FETCh"}) || Match(kw, {"READ"}))) return R{reading_};
    // :SENSE:<function words>:RANGE:UPPER / :RANGE:AUTO
    if (kw.size() >= 4 && KeywordIs(kw[0], "SENSe") && KeywordIs(kw[kw.size() - 2], "RANGe") &&
        !KeywordIs(kw[1], "PRESsure")) {
        // The key is the words between SENSE and RANGE: ":SENSE:VOLT:DC:RANGE:UPPER" gives
        // "VOLT:DC". At least four keywords ensure that it is not empty. Long and short forms are
        // not unified, so VOLTAGE:DC is a separate entry.
        std::string f;
        for (size_t i = 1; i + 2 < kw.size(); ++i) f += (f.empty() ? "" : ":") + Upper(kw[i]);
        if (KeywordIs(kw.back(), "UPPer")) {
            // A range never set reads 10.0, the same default meterRange() gives; keep the two
            // alike.
            if (query) return R{Num(ranges_.count(f) ? ranges_[f] : 10.0)};
            ranges_[f] = rt::CAtof(params.c_str());
            return R{};
        }
        if (KeywordIs(kw.back(), "AUTO")) {
            if (query) return R{autoRanges_[f] ? "1" : "0"};
            std::string p = Upper(params);
            // "1" and "ON" switch on; other text switches off without an error.
            autoRanges_[f] = (p == "1" || p == "ON");
            return R{};
        }
    }
    return std::nullopt;
}

// The channel is `index`; it comes into being here, whatever the command.
std::optional<std::vector<std::string>> ScpiEngine::pressureCommand(const std::vector<std::string>& kw, bool query,
                                                                    const std::string& params, int index) {
    using R = std::vector<std::string>;
    Channel& ch = channels_[index];
    if (kw.size() >= 2 && KeywordIs(kw[0], "SENSe") && KeywordIs(kw[1], "PRESsure")) {
        // What follows SENSE:PRESSURE; empty for the plain ":SENS:PRES?", which reads the measured
        // pressure.
        std::vector<std::string> rest(kw.begin() + 2, kw.end());
        if (Match(rest, {"RANGe", "AUTO"})) {
            if (query) return R{ch.autoRange ? "1" : "0"};
            std::string p = Upper(params);
            ch.autoRange = (p == "1" || p == "ON");
            return R{};
        }
        if (Match(rest, {"RANGe", "UPPer"})) {
            if (query) return R{Num(ch.rangeUpper)};
            ch.rangeUpper = rt::CAtof(params.c_str());
            return R{};
        }
        if (Match(rest, {"MODE"})) {
            if (query) return R{ch.mode};
            std::string p = Upper(params);
            // Only the full words are taken, in either letter case. Others, such as "ABS", leave
            // the mode unchanged and end in error -113.
            if (p != "ABSOLUTE" && p != "DIFFERENTIAL" && p != "GAUGE") return std::nullopt;
            ch.mode = p;
            return R{};
        }
        if (query && Match(rest, {"ABS"})) return R{ch.absoluteUnit ? "1" : "0"};
        if (query && rest.empty()) return R{Num(ch.pressure)};
    }
    if (query && Match(kw, {"MEASure", "PRESsure"})) return R{Num(ch.pressure)};
    if (Match(kw, {"SOURce", "PRESsure", "LEVel", "IMMediate", "AMPLitude"})) {
        if (query) return R{Num(ch.setPoint)};
        ch.setPoint = rt::CAtof(params.c_str());
        return R{};
    }
    if (Match(kw, {"OUTPut", "MODE"})) {
        if (query) return R{ch.output};
        std::string p = Upper(params);
        if (p != "CONTROL" && p != "VENT" && p != "MEASURE") return std::nullopt;
        ch.output = p;
        // The set point is copied once, on entering CONTROL: with set point 50 the pressure
        // becomes 50, and a later set point of 60 leaves it there until CONTROL is sent again.
        // MEASURE keeps the pressure as it is.
        if (p == "CONTROL") ch.pressure = ch.setPoint;
        if (p == "VENT") ch.pressure = 0.0;
        return R{};
    }
    // The channel's own tolerance; a bare TOLerance command sets the chamber's in
    // temperatureCommand.
    if (Match(kw, {"SOURce", "TOLerance"})) {
        if (query) return R{Num(ch.tolerance)};
        ch.tolerance = rt::CAtof(params.c_str());
        return R{};
    }
    if (query && Match(kw, {"MEASure", "TEMPerature"})) {
        if (index == 0 && !channels_.count(0)) return R{Num(chamberTemp_)};
        // Without a number the chamber's temperature is read; "MEAS:TEMP2?" reads that of channel
        // 2.
        return R{Num(index == 0 ? chamberTemp_ : ch.temperature)};
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> ScpiEngine::temperatureCommand(const std::vector<std::string>& kw, bool query,
                                                                       const std::string& params) {
    using R = std::vector<std::string>;
    if (Match(kw, {"TEMPerature"})) {
        if (query) return R{Num(chamberTemp_)};
        // The new value is also the measured one at once; there is no ramp.
        chamberTemp_ = rt::CAtof(params.c_str());
        return R{};
    }
    if (Match(kw, {"TOLerance"})) {
        if (query) return R{Num(chamberTol_)};
        chamberTol_ = rt::CAtof(params.c_str());
        return R{};
    }
    return std::nullopt;
}

// The accessors from here on each take the lock for their own duration, so tests and handlers may
// call them from any thread, but code already running under mu_ may not.
void ScpiEngine::setIdentity(std::string idn) { std::lock_guard<std::mutex> lk(mu_); identity_ = std::move(idn); }
std::string ScpiEngine::identity() const { std::lock_guard<std::mutex> lk(mu_); return identity_; }
void ScpiEngine::pushError(int code, std::string message) {
    std::lock_guard<std::mutex> lk(mu_);
    errors_.emplace_back(code, std::move(message));
}
size_t ScpiEngine::errorCount() const { std::lock_guard<std::mutex> lk(mu_); return errors_.size(); }
// Give the message without quotes; statusCommand adds them around it: -350,"Queue overflow".
void ScpiEngine::setErrorQueueAlwaysFull(bool on, int code, std::string message) {
    std::lock_guard<std::mutex> lk(mu_);
    alwaysFull_ = on;
    fullCode_ = code;
    fullMessage_ = std::move(message);
}
void ScpiEngine::refuseCommand(std::string prefix, int code, std::string message) {
    std::lock_guard<std::mutex> lk(mu_);
    refusals_.emplace_back(std::move(prefix), code, std::move(message));
}
// Errors that refusals have already queued stay there.
void ScpiEngine::clearRefusals() { std::lock_guard<std::mutex> lk(mu_); refusals_.clear(); }
void ScpiEngine::setOperationStatus(int32_t v) { std::lock_guard<std::mutex> lk(mu_); operation_ = v; }
void ScpiEngine::setQuestionableStatus(int32_t v) { std::lock_guard<std::mutex> lk(mu_); questionable_ = v; }
void ScpiEngine::setSilent(bool on) { std::lock_guard<std::mutex> lk(mu_); silent_ = on; }
bool ScpiEngine::silent() const { std::lock_guard<std::mutex> lk(mu_); return silent_; }
void ScpiEngine::setReplyDelayMs(int ms) { std::lock_guard<std::mutex> lk(mu_); delayMs_ = ms; }
int ScpiEngine::replyDelayMs() const { std::lock_guard<std::mutex> lk(mu_); return delayMs_; }
void ScpiEngine::setSplitReplies(bool on, int gapMs) {
    std::lock_guard<std::mutex> lk(mu_);
    split_ = on;
    splitGapMs_ = gapMs;
}
bool ScpiEngine::splitReplies() const { std::lock_guard<std::mutex> lk(mu_); return split_; }
int ScpiEngine::splitGapMs() const { std::lock_guard<std::mutex> lk(mu_); return splitGapMs_; }
void ScpiEngine::setReplyTerminator(std::string t) { std::lock_guard<std::mutex> lk(mu_); terminator_ = std::move(t); }
ScpiEngine::Channel ScpiEngine::channel(int n) const {
    std::lock_guard<std::mutex> lk(mu_);
    // Looks up without creating: a channel not yet addressed reads as a default Channel.
    auto it = channels_.find(n);
    return it == channels_.end() ? Channel{} : it->second;
}
void ScpiEngine::setChannel(int n, const Channel& c) { std::lock_guard<std::mutex> lk(mu_); channels_[n] = c; }
std::string ScpiEngine::meterFunction() const { std::lock_guard<std::mutex> lk(mu_); return function_; }
// Stored as given, without the upper-casing and unquoting the SENSe:FUNCtion command does.
void ScpiEngine::setMeterFunction(std::string f) { std::lock_guard<std::mutex> lk(mu_); function_ = std::move(f); }
double ScpiEngine::meterRange(const std::string& f) const {
    std::lock_guard<std::mutex> lk(mu_);
    // The keys are stored in upper case, so the name asked for has to be as well.
    auto it = ranges_.find(Upper(f));
    return it == ranges_.end() ? 10.0 : it->second;
}
bool ScpiEngine::meterAutoRange(const std::string& f) const {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = autoRanges_.find(Upper(f));
    return it != autoRanges_.end() && it->second;
}
void ScpiEngine::setMeterReading(std::string r) { std::lock_guard<std::mutex> lk(mu_); reading_ = std::move(r); }
void ScpiEngine::setQuoteFunction(bool on) { std::lock_guard<std::mutex> lk(mu_); quoteFunction_ = on; }
double ScpiEngine::chamberTemperature() const { std::lock_guard<std::mutex> lk(mu_); return chamberTemp_; }
void ScpiEngine::setChamberTemperature(double t) { std::lock_guard<std::mutex> lk(mu_); chamberTemp_ = t; }
double ScpiEngine::chamberTolerance() const { std::lock_guard<std::mutex> lk(mu_); return chamberTol_; }
int ScpiEngine::resets() const { std::lock_guard<std::mutex> lk(mu_); return resets_; }
std::vector<std::string> ScpiEngine::log() const { std::lock_guard<std::mutex> lk(mu_); return log_; }
void ScpiEngine::clearLog() { std::lock_guard<std::mutex> lk(mu_); log_.clear(); }
bool ScpiEngine::waitForMessages(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lk(mu_);
    // Compares with the current log size, so a clearLog() restarts the count. Gives false if the
    // timeout passes first.
    return cv_.wait_for(lk, timeout, [&] { return log_.size() >= n; });
}
void ScpiEngine::setAnswer(const std::string& header, std::optional<std::string> text) {
    std::lock_guard<std::mutex> lk(mu_);
    if (text)
        answers_[Upper(header)] = *text;
    else
        answers_.erase(Upper(header));
}
// Handlers are asked in the order they were added. They run without the engine's lock, so one with
// state of its own must guard it if several transports share the engine.
void ScpiEngine::addHandler(Handler h) { std::lock_guard<std::mutex> lk(mu_); handlers_.push_back(std::move(h)); }

// ---- GPIB

void ScpiGpibDevice::onWrite(const std::string& bytes, bool eoi) {
    pending_ += bytes;
    // Bytes gather over several writes until END or a line feed completes them.
    bool ended = eoi || (!pending_.empty() && pending_.back() == '\n');
    if (!ended) return;
    std::string message = std::move(pending_);
    // A moved-from string has unspecified content, so it is cleared before the next write appends
    // to it.
    pending_.clear();
    bool split = engine_->splitReplies();
    for (auto& r : engine_->handleInput(message)) {
        if (split && r.size() > 1) {
            // A reply of 7 characters leaves as 3 and 4; only the second piece carries END, so the
            // reader sees one reply. A single character cannot be split.
            size_t half = r.size() / 2;
            queueReply(r.substr(0, half), false);
            queueReply(r.substr(half), true);
        } else {
            queueReply(r, true);
        }
    }
}

// ---- line transports

std::optional<std::string> ScpiLineResponder::Process(const std::string& line) {
    auto replies = engine_->handleInput(line);
    if (replies.empty()) return std::nullopt;
    std::string joined;
    // Only terminators at the very end are removed; those between replies stay as separators, so
    // "A\n" and "1\n" leave as "A\n1".
    for (auto& r : replies) joined += r;
    // The transport adds its own terminator.
    while (!joined.empty() && (joined.back() == '\n' || joined.back() == '\r')) joined.pop_back();
    return joined;
}

// ---- TCP

ScpiTcpServer::ScpiTcpServer(std::shared_ptr<ScpiEngine> engine) : engine_(std::move(engine)) {}
// The thread uses this object's members, so it has to be joined before they go.
ScpiTcpServer::~ScpiTcpServer() { stop(); }

bool ScpiTcpServer::start(uint16_t port) {
    if (running_) return true;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) return false;
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Bound to loopback, so only this machine can connect.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // With port 0 the system has chosen one; ask for it so that port() gives the real number.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe(wakePipe_) != 0) return false;
    // Set before the thread starts, because run() leaves its loop as soon as it reads false.
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void ScpiTcpServer::stop() {
    // The exchange lets one caller through; a repeated stop, or one without a start, returns here.
    if (!running_.exchange(false)) return;
    char b = 0;
    // Wakes the thread from a poll without timeout. The byte is never read, so it also cuts short
    // every pause still to come, and the main loop then sees it too.
    [[maybe_unused]] auto n = ::write(wakePipe_[1], &b, 1);
    // Join first: until then the thread still polls the descriptors closed below.
    thread_.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    listenFd_ = wakePipe_[0] = wakePipe_[1] = -1;
}

int ScpiTcpServer::connections() const { return connections_.load(); }

void ScpiTcpServer::run() {
    std::vector<int> clients;
    auto sendAll = [](int fd, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
            // client into an error return instead of a SIGPIPE that would end the process.
            ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    };
    // Waits on the wake pipe so stop() is never held up by a reply delay.
    auto pause = [this](int ms) {
        if (ms <= 0) return;
        pollfd p{wakePipe_[0], POLLIN, 0};
        ::poll(&p, 1, ms);
    };
    while (running_) {
        // Built anew each round: entry 0 is the wake pipe, 1 the listener, clients follow from 2.
        // As a snapshot it keeps its indices while clients are added or erased below; a client
        // accepted now is polled from the next round.
        std::vector<pollfd> fds{{wakePipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (int c : clients) fds.push_back({c, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int c = ::accept(listenFd_, nullptr, nullptr);
            if (c >= 0) {
                int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients.push_back(c);
                ++connections_;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            // Hang-up and error are let through too, so that recv reports them and the client is
            // removed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int fd = fds[i].fd;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(fd);
                clients.erase(std::find(clients.begin(), clients.end(), fd));
                continue;
            }
            auto replies = engine_->handleInput(std::string(buf, static_cast<size_t>(n)));
            if (replies.empty()) continue;
            // One delay for all replies to this receive. A single thread serves all clients, so
            // the others wait as well.
            pause(engine_->replyDelayMs());
            bool split = engine_->splitReplies();
            int gap = engine_->splitGapMs();
            for (auto& r : replies) {
                if (split && r.size() > 1) {
                    sendAll(fd, r.substr(0, r.size() / 2));
                    pause(gap);
                    sendAll(fd, r.substr(r.size() / 2));
                } else {
                    sendAll(fd, r);
                }
            }
        }
    }
    // Connections still open when the loop ends belong to this thread alone, so it closes them.
    for (int c : clients) ::close(c);
}

}  // namespace sim
