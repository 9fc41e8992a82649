#include "sim/unit/firmware.h"

#include "sim/unit/tool_readings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include "platform/runtime/strings.h"
#include "sim/unit/words.h"

namespace sim {

double SystemTimeSource::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double utc = std::chrono::duration<double>(since).count();
    const std::time_t whole = static_cast<std::time_t>(utc);
    std::tm local{};
    localtime_r(&whole, &local);
    return static_cast<double>(timegm(&local)) + (utc - static_cast<double>(whole));
}

namespace {

// A whole number written with an optional sign and digits only.
std::optional<long> Number(const std::string& word) {
    if (word.empty()) return std::nullopt;
    std::size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
    if (i == word.size() || word.size() - i > 9) return std::nullopt;
    for (std::size_t k = i; k < word.size(); ++k)
        if (word[k] < '0' || word[k] > '9') return std::nullopt;
    return std::strtol(word.c_str(), nullptr, 10);
}

Bytes Refused(uint8_t code, int32_t error) { return MakeTextReply(kTypeRefused, error, "Refused", code); }

// 0 when the number lies in lo..hi, else the refusal of a value too small or too large.
int32_t Limit(long v, long lo, long hi) { return v < lo ? fw::kTooSmall : v > hi ? fw::kTooLarge : 0; }

// A scan-set word: 1 to 5.
int32_t SetNumber(const std::string& word, int& set) {
    const auto n = Number(word);
    if (!n) return fw::kBadWord;
    if (const int32_t e = Limit(*n, 1, 5)) return e;
    set = static_cast<int>(*n);
    return 0;
}

bool OneOf(const std::string& w, std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* s) { return w == s; });
}

// The frames of an acquisition: the third word of AD1 or AD2 when it is a
// count above 0, else (0) those of the scan set.
int FrameCount(const std::vector<std::string>& w) {
    const auto n = w.size() > 2 ? Number(w[2]) : std::nullopt;
    return n && *n > 0 && *n <= 65000 ? static_cast<int>(*n) : 0;
}

int BytesPerValue(int type) { return type == kTypeData16 ? 2 : type == kTypeData24 ? 3 : 4; }

// Packet kinds of an acquisition (byte 11) and their status bytes.
constexpr uint8_t kKindZero = 13, kKindTemperature = 11, kKindPressure = 10;
constexpr uint8_t kStatusMore = 251, kStatusLast = 250;

}  // namespace

// Packets of an acquisition in pieces of at most kChunk bytes (whole packets),
// so that a long stream never needs one huge buffer.
struct UnitFirmware::Stream {
    static constexpr std::size_t kChunk = 65536;
    std::vector<Bytes> chunks;
    int32_t bufferBytes = 0;
    double framesPerSecond = 0;
    // Room for n more bytes at the end of the last piece.
    uint8_t* Room(std::size_t n) {
        if (chunks.empty() || chunks.back().size() + n > kChunk) {
            chunks.emplace_back();
            chunks.back().reserve(kChunk);
        }
        Bytes& c = chunks.back();
        c.resize(c.size() + n);
        return c.data() + c.size() - n;
    }
    void Append(const Bytes& b) { std::memcpy(Room(b.size()), b.data(), b.size()); }
};

UnitFirmware::UnitFirmware(FirmwareConfig config) : cfg_(std::move(config)), clockOffset_(cfg_.clockOffsetSeconds), framesLostLeft_(cfg_.ad2WithoutFrames) {}

UnitTimeSource& UnitFirmware::Time() {
    static SystemTimeSource host;
    return cfg_.time ? *cfg_.time : host;
}

void UnitFirmware::InstallOn(ResponderHost& host, int unit) {
    seat_.take(host, unit, [this](const std::string& cmd) { return Answer(cmd); });
}

// A stream goes out piece by piece through the host when the firmware is
// installed on one; otherwise it is answered as one reply.
Bytes UnitFirmware::Deliver(std::vector<Bytes> chunks) {
    if (seat_.seated()) {
        for (Bytes& c : chunks) seat_.send(std::move(c));
        return Bytes();
    }
    Bytes out;
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

std::optional<UnitFirmware::Acquired> UnitFirmware::Acquisition(const std::string& cmd, int64_t from) {
    const auto w = SplitWords(cmd, kCommandSeparators);
    if (w.empty() || w[0] != "AD2") return std::nullopt;
    const uint8_t code = CommandCode(cmd);
    std::lock_guard<std::mutex> l(mu_);
    int set = 0;
    Acquired out;
    if (const int32_t e = SetNumber(w.size() > 1 ? w[1] : std::string(), set)) {
        out.packets.push_back({0, Refused(code, e)});
        return out;
    }
    const int frames = FrameCount(w);
    out.more = frames == 0 && sets_[static_cast<std::size_t>(set)].frames == 0;
    if (from == 0) LoseFramesOfThisAd2();
    out.framesPerSecond = Acquire(set, out.more ? kBlockFrames : frames, &out.packets, from).framesPerSecond;
    losingFrames_ = false;
    if (!out.more) {
        const double end = out.packets.empty() ? 0 : out.packets.back().at;
        out.packets.push_back({end, CompletionReply(code)});
    }
    return out;
}

void UnitFirmware::SetReadings(const FrameReadings& readings) {
    std::lock_guard<std::mutex> l(mu_);
    static_cast<FrameReadings&>(cfg_) = readings;
}

void UnitFirmware::SetDefined(const std::array<int, 9>& defined) {
    std::lock_guard<std::mutex> l(mu_);
    defined_ = defined;
}

void UnitFirmware::SetPressure(double value) {
    std::lock_guard<std::mutex> l(mu_);
    pressure_ = value;
}

std::array<int, 9> UnitFirmware::Defined() const {
    std::lock_guard<std::mutex> l(mu_);
    return defined_;
}

ScanSetState UnitFirmware::Set(int set) const {
    std::lock_guard<std::mutex> l(mu_);
    return sets_.at(static_cast<std::size_t>(set));
}

int UnitFirmware::OutputFormat() const {
    std::lock_guard<std::mutex> l(mu_);
    return outputFormat_;
}

double UnitFirmware::ClockOffset() const {
    std::lock_guard<std::mutex> l(mu_);
    return clockOffset_;
}

std::optional<Bytes> UnitFirmware::Answer(const std::string& cmd) {
    const auto w = SplitWords(cmd, kCommandSeparators);
    if (w.empty()) return std::nullopt;
    const std::string& word = w[0];
    const uint8_t code = word == "SP5" ? 175 : CommandCode(cmd);
    auto arg = [&w](std::size_t i) { return i < w.size() ? Number(w[i]) : std::nullopt; };
    std::lock_guard<std::mutex> l(mu_);

    if (word == "SD1") return Sd1(w, code);
    if (word == "SD2") return Sd2(w, code);
    if (word == "SD3") return Sd3(w, code);
    if (word == "SD5") return Sd5(w, code);
    if (word == "SP5") return Sp5(w, code);
    if (word == "AD1" || word == "AD2") {
        int set = 0;
        if (const int32_t e = SetNumber(w.size() > 1 ? w[1] : std::string(), set)) return Refused(code, e);
        if (word == "AD2") LoseFramesOfThisAd2();
        Stream s = Acquire(set, FrameCount(w));
        losingFrames_ = false;
        if (word == "AD2") {
            s.Append(CompletionReply(code));
            return Deliver(std::move(s.chunks));
        }
        buffer_ = std::move(s.chunks);
        bufferUsed_ = s.bufferBytes;
        return CompletionReply(code);
    }
    if (word == "OD0") {
        buffer_.clear();
        bufferUsed_ = 0;
        return CompletionReply(code);
    }
    if (word == "OD1") {
        Stream s;
        s.chunks = std::move(buffer_);
        buffer_.clear();
        bufferUsed_ = 0;
        s.Append(CompletionReply(code));
        return Deliver(std::move(s.chunks));
    }
    if (word == "OD4") {
        // The all-units address asks for the free buffer, the unit's own for
        // the size of one frame of a scan set.
        const auto who = arg(1);
        if (who && *who == 100) return MakeTextReply(kTypeValueText, kBufferBytes - bufferUsed_, "", code);
        if (!who || *who != cfg_.address) return Refused(code, fw::kNotThisUnit);
        int set = 0;
        if (const int32_t e = SetNumber(w.size() > 2 ? w[2] : std::string(), set)) return Refused(code, e);
        return MakeTextReply(kTypeValueText, FrameBytes(sets_[static_cast<std::size_t>(set)]), "", code);
    }
    if (word == "OD9") {
        const auto f = arg(1);
        if (!f || (*f != 0 && *f != 17 && *f != 19)) return Refused(code, fw::kBadWord);
        outputFormat_ = static_cast<int>(*f);
        return CompletionReply(code);
    }
    if (word == "LA4") {
        const auto who = arg(1);
        if (who && *who == 100) return MakeTextReply(kTypeValueText, 100, cfg_.readyText, code);
        if (who && *who == cfg_.address) return MakeTextReply(kTypeValueText, 10, cfg_.readyText, code);
        return Refused(code, fw::kNotThisUnit);
    }
    return std::nullopt;
}

std::optional<Bytes> UnitFirmware::Sd1(const std::vector<std::string>& w, uint8_t code) {
    const auto who = w.size() > 1 ? Number(w[1]) : std::nullopt;
    if (!who || *who != cfg_.address) return Refused(code, fw::kNotThisUnit);
    std::array<int, 9> defined{};
    std::set<int> counts;
    bool front = false;
    // Groups of three words: connector (or range, negative for the sensitive
    // mode), port count, mode.
    for (std::size_t i = 2; i < w.size(); i += 3) {
        std::string spec = w[i];
        if (!spec.empty() && spec[0] == '-') spec.erase(0, 1);
        const std::size_t dash = spec.find('-');
        const auto lo = Number(spec.substr(0, dash));
        const auto hi = dash == std::string::npos ? lo : Number(spec.substr(dash + 1));
        if (!lo || !hi || *lo < 1 || *hi > 8 || *lo > *hi) return Refused(code, fw::kNoScanner);
        const auto ports = i + 1 < w.size() ? Number(w[i + 1]) : std::nullopt;
        for (long c = *lo; c <= *hi; ++c) {
            const int physical = cfg_.connectors[static_cast<std::size_t>(c)];
            if (physical == 0) return Refused(code, fw::kNoScanner);
            if (!ports || *ports < 16 || *ports > physical || *ports % 16 != 0)
                return Refused(code, cfg_.wrongPortsRefusal[static_cast<std::size_t>(c)]);
            defined[static_cast<std::size_t>(c)] = static_cast<int>(*ports);
            counts.insert(static_cast<int>(*ports));
            front = front || c == 1;
        }
    }
    defined_ = defined;
    if (counts.size() > 1) return CompletionReply(code, front ? cfg_.mixedWarningFront : cfg_.mixedWarningRear);
    return CompletionReply(code);
}

std::optional<Bytes> UnitFirmware::Sd2(const std::vector<std::string>& w, uint8_t code) {
    const auto who = w.size() > 1 ? Number(w[1]) : std::nullopt;
    if (!who || *who != cfg_.address) return Refused(code, fw::kNotThisUnit);
    if (w.size() < 10) return Refused(code, fw::kBadWord);
    int set = 0;
    if (const int32_t e = SetNumber(w[2], set)) return Refused(code, e);
    ScanSetState s = sets_[static_cast<std::size_t>(set)];

    // Averages: one number or a range of two, each 1 to 127.
    const long maxAverages = cfg_.flavor == FirmwareConfig::Flavor::Shifted ? 128 : 127;
    const std::size_t dash = w[3].find('-', 1);
    for (const std::string& part : {w[3].substr(0, dash), dash == std::string::npos ? w[3] : w[3].substr(dash + 1)}) {
        const auto v = Number(part);
        if (!v) return Refused(code, fw::kBadWord);
        if (const int32_t e = Limit(*v, 1, maxAverages)) return Refused(code, e);
    }
    s.averages = static_cast<int>(*Number(w[3].substr(0, dash)));

    const long limits[3] = {65000, 65000, 600000};
    long fields[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const auto v = Number(w[static_cast<std::size_t>(4 + k)]);
        if (!v) return Refused(code, fw::kBadWord);
        if (const int32_t e = Limit(*v, 0, limits[k])) return Refused(code, e);
        fields[k] = *v;
    }
    // The trigger and mode words are taken in either case ("free pam").
    const std::string trigger = rt::AsciiUpper(w[7]), mode = rt::AsciiUpper(w[8]);
    if (!OneOf(trigger, {"FREE", "ITRIG", "ATRIG", "0", "1", "2"})) return Refused(code, fw::kBadWord);
    if (!OneOf(mode, {"PAM", "SEQ", "0", "1"})) return Refused(code, fw::kBadWord);
    const auto format = Number(w[9]);
    if (!format) return Refused(code, fw::kBadWord);
    if (const int32_t e = Limit(*format, 1, 3)) return Refused(code, e);

    s.delay = static_cast<int>(fields[0]);
    s.frames = static_cast<int>(fields[1]);
    s.intervalUs = static_cast<int>(fields[2]);
    s.trigger = trigger;
    s.mode = mode;
    s.format = static_cast<int>(*format);
    sets_[static_cast<std::size_t>(set)] = s;
    return CompletionReply(code);
}

std::optional<Bytes> UnitFirmware::Sd3(const std::vector<std::string>& w, uint8_t code) {
    const auto who = w.size() > 1 ? Number(w[1]) : std::nullopt;
    if (!who || *who != cfg_.address) return Refused(code, fw::kNotThisUnit);
    int set = 0;
    if (const int32_t e = SetNumber(w.size() > 2 ? w[2] : std::string(), set)) return Refused(code, e);
    // A port address names a connector 1 to 8 and a port from 1; the port
    // must be one the connector's definition has.
    auto check = [this](long a) -> int32_t {
        const long c = a / 100, p = a % 100;
        if (a < 0 || c < 1 || c > 8 || p < 1) return fw::kBadPortAddress;
        return p > defined_[static_cast<std::size_t>(c)] ? fw::kPortNotDefined : 0;
    };
    std::vector<int> ports;
    for (std::size_t i = 3; i < w.size(); ++i) {
        const std::size_t dash = w[i].find('-', 1);
        const auto lo = Number(w[i].substr(0, dash));
        const auto hi = dash == std::string::npos ? lo : Number(w[i].substr(dash + 1));
        if (!lo || !hi) return Refused(code, fw::kBadPortAddress);
        if (const int32_t e = check(*lo)) return Refused(code, e);
        if (const int32_t e = check(*hi)) return Refused(code, e);
        if (*lo > *hi) return Refused(code, fw::kBadPortAddress);
        for (long c = *lo / 100; c <= *hi / 100; ++c) {
            const long first = c == *lo / 100 ? *lo % 100 : 1;
            const long last = c == *hi / 100 ? *hi % 100 : defined_[static_cast<std::size_t>(c)];
            for (long p = first; p <= last; ++p) ports.push_back(static_cast<int>(c * 100 + p));
        }
    }
    sets_[static_cast<std::size_t>(set)].ports = std::move(ports);
    return CompletionReply(code);
}

std::optional<Bytes> UnitFirmware::Sd5(const std::vector<std::string>& w, uint8_t code) {
    const auto who = w.size() > 1 ? Number(w[1]) : std::nullopt;
    if (!who || *who != cfg_.address) return Refused(code, fw::kNotThisUnit);
    // The scan set (-1: all of them; -2 to -5 name set 2 to 5 as 2 to 5 do)
    // and its temperature interval in frames.
    const auto which = w.size() > 2 ? Number(w[2]) : std::nullopt;
    const auto every = w.size() > 3 ? Number(w[3]) : std::nullopt;
    if (!which || !every) return Refused(code, fw::kBadWord);
    // Scan set 0 asks the unit to load its scanners' coefficients.
    if (*which == 0) return CompletionReply(code);
    const bool all = *which == -1;
    const long set = *which < -1 ? -*which : *which;
    if (!all)
        if (const int32_t e = Limit(set, 1, 5)) return Refused(code, e);
    if (const int32_t e = Limit(*every, 0, 65000)) return Refused(code, e);
    for (int s = 1; s <= 5; ++s)
        if (all || set == s) sets_[static_cast<std::size_t>(s)].temperatureEvery = static_cast<int>(*every);
    return CompletionReply(code);
}

std::optional<Bytes> UnitFirmware::Sp5(const std::vector<std::string>& w, uint8_t code) {
    // Month, day, year within the century, hour, minute, second.
    const long lo[6] = {1, 1, 0, 0, 0, 0}, hi[6] = {12, 31, 99, 23, 59, 59};
    long f[6] = {};
    for (int i = 0; i < 6; ++i) {
        const auto v = static_cast<std::size_t>(i + 1) < w.size() ? Number(w[static_cast<std::size_t>(i + 1)])
                                                                   : std::nullopt;
        if (!v) return Refused(code, fw::kBadWord);
        if (const int32_t e = Limit(*v, lo[i], hi[i])) return Refused(code, e);
        f[i] = *v;
    }
    std::tm t{};
    t.tm_year = static_cast<int>(f[2]) + 100;
    t.tm_mon = static_cast<int>(f[0]) - 1;
    t.tm_mday = static_cast<int>(f[1]);
    t.tm_hour = static_cast<int>(f[3]);
    t.tm_min = static_cast<int>(f[4]);
    t.tm_sec = static_cast<int>(f[5]);
    clockOffset_ = static_cast<double>(timegm(&t)) - Time().now();
    return CompletionReply(code);
}

// Called with mu_ held, before an AD2's acquisition.
void UnitFirmware::LoseFramesOfThisAd2() {
    losingFrames_ = framesLostLeft_ > 0;
    if (losingFrames_) --framesLostLeft_;
}

int UnitFirmware::ValueType(const ScanSetState& s) const {
    if (outputFormat_ == 19 || s.format != 1) return kTypeDataFloat;
    return s.averages > 1 ? kTypeData24 : kTypeData16;
}

int UnitFirmware::FrameBytes(const ScanSetState& s) const {
    return 24 + static_cast<int>(s.ports.size()) * BytesPerValue(ValueType(s));
}

// What each port of a scan set reads before a frame moves it, and what
// moves it from frame to frame.
struct UnitFirmware::PortReadings {
    std::vector<double> base;   // in the data's units (raw counts, or pressure)
    std::vector<double> noise;  // by scan position
    std::vector<std::pair<std::size_t, std::pair<double, double>>> waves, slowWaves;
    std::vector<std::pair<std::size_t, std::pair<int64_t, double>>> steps;

    bool Vary(const FirmwareConfig& cfg) const {
        return cfg.settleFrames > 0 || !waves.empty() || !slowWaves.empty() || !steps.empty();
    }
    bool Noisy() const { return std::any_of(noise.begin(), noise.end(), [](double n) { return n != 0; }); }
    // Frame f's values (frames counted from 0), scanned at `when`: the noise
    // of odd and even frames, the settling of the first ones, the swing of a
    // wave, the tool tests' readings, a step.
    std::vector<double> Frame(int64_t f, double when, const FirmwareConfig& cfg, ToolReadings& tool) const {
        std::vector<double> values(base);
        const double sign = (f + 1) % 2 ? 1.0 : -1.0;
        const double settle = f < cfg.settleFrames ? cfg.settleOffset : 0.0;
        for (std::size_t i = 0; i < values.size(); ++i) values[i] += sign * noise[i] + settle;
        for (const auto& [i, wave] : waves)
            values[i] += wave.first * std::sin(2 * M_PI * static_cast<double>(f) / wave.second);
        for (const auto& [i, wave] : slowWaves) values[i] += wave.first * std::sin(2 * M_PI * when / wave.second);
        tool.Apply(f, values);
        for (const auto& [i, step] : steps)
            if (f >= step.first) values[i] += step.second;
        return values;
    }
};

UnitFirmware::PortReadings UnitFirmware::PortsOf(const ScanSetState& s, bool eu) const {
    const std::size_t nPorts = s.ports.size();
    PortReadings r;
    r.base.resize(nPorts);
    r.noise.assign(nPorts, 0.0);
    for (std::size_t i = 0; i < nPorts; ++i) {
        const auto o = cfg_.pressureOffsets.find(s.ports[i]);
        const double offset = o != cfg_.pressureOffsets.end() ? o->second : 0.001 * static_cast<double>(i % 64);
        const auto c = cfg_.rawCounts.find(s.ports[i]);
        const double raw = c != cfg_.rawCounts.end() ? c->second * s.averages
                                                     : 32768.0 + static_cast<double>(i % 64) * s.averages;
        r.base[i] = eu ? pressure_ + offset : raw;
        if (const auto n = cfg_.noise.find(s.ports[i]); n != cfg_.noise.end()) r.noise[i] = n->second;
        if (const auto v = cfg_.waves.find(s.ports[i]); v != cfg_.waves.end() && v->second.second > 0)
            r.waves.emplace_back(i, v->second);
        if (const auto v = cfg_.slowWaves.find(s.ports[i]); v != cfg_.slowWaves.end() && v->second.second > 0)
            r.slowWaves.emplace_back(i, v->second);
    }
    // A PFIU's raw frames carry its three counters in their first twelve values.
    if (cfg_.resyncCounters && !eu)
        for (std::size_t i = 0; i < nPorts && i < 12; ++i)
            r.base[i] = static_cast<double>((*cfg_.resyncCounters)[i / 4] >> (16 * (3 - i % 4)) & 0xFFFF);
    for (std::size_t i = 0; i < nPorts; ++i)
        if (const auto st = cfg_.steps.find(s.ports[i]); st != cfg_.steps.end()) r.steps.emplace_back(i, st->second);
    return r;
}

// The scanners a scan set scans, the excitation of each and the ZERO reading
// after them, and one temperature per port of each scanner.
struct UnitFirmware::ScannerReadings {
    std::set<int> scanners;
    std::vector<double> zeros, temperatures;
};

UnitFirmware::ScannerReadings UnitFirmware::ScannersOf(const ScanSetState& s, bool eu) const {
    ScannerReadings r;
    for (int p : s.ports) r.scanners.insert(p / 100);
    for (int c : r.scanners) {
        const auto e = cfg_.excitation.find(c);
        r.zeros.push_back(eu ? (e != cfg_.excitation.end() ? e->second : 4.6 + 0.01 * c) : 30000.0);
        const int ports = c >= 1 && c <= 8 && defined_[static_cast<std::size_t>(c)] > 0
                              ? defined_[static_cast<std::size_t>(c)]
                              : static_cast<int>(std::count_if(s.ports.begin(), s.ports.end(),
                                                               [c](int p) { return p / 100 == c; }));
        for (int p = 1; p <= ports; ++p) {
            const auto t = cfg_.temperatures.find(c * 100 + p);
            r.temperatures.push_back(eu ? (t != cfg_.temperatures.end() ? t->second : 25.0 + 0.01 * (p % 10)) : 30000.0);
        }
    }
    r.zeros.push_back(eu ? cfg_.zeroReading : 100.0);
    return r;
}

// Puts copies of packet templates into an acquisition's stream (or, timed,
// each with the time it leaves), with the frame number and the time stamp.
class UnitFirmware::Stamper {
public:
    Stamper(Stream& out, std::vector<TimedPacket>* timed) : out_(out), timed_(timed) {}
    void Put(const Bytes& tmpl, int number, double when, double leaves) {
        uint8_t* b = nullptr;
        if (timed_) {
            timed_->push_back({leaves, tmpl});
            b = timed_->back().bytes.data();
        } else {
            b = out_.Room(tmpl.size());
            std::memcpy(b, tmpl.data(), tmpl.size());
        }
        b[4] = static_cast<uint8_t>(number >> 8);
        b[5] = static_cast<uint8_t>(number);
        // To the nearest millisecond, so that frames a whole number of
        // milliseconds apart are stamped exactly that far apart.
        const long long stampMs = std::llround(when * 1000.0);
        const std::time_t secs = static_cast<std::time_t>(stampMs / 1000);
        if (secs != stampedSecond_) {
            gmtime_r(&secs, &t_);
            stampedSecond_ = secs;
        }
        const int ms = static_cast<int>(stampMs % 1000);
        b[14] = static_cast<uint8_t>(t_.tm_year % 100);
        b[15] = static_cast<uint8_t>(t_.tm_mon + 1);
        b[16] = static_cast<uint8_t>(t_.tm_mday);
        b[17] = static_cast<uint8_t>(t_.tm_hour);
        b[18] = static_cast<uint8_t>(t_.tm_min);
        b[19] = static_cast<uint8_t>(t_.tm_sec);
        b[20] = static_cast<uint8_t>(ms >> 8);
        b[21] = static_cast<uint8_t>(ms);
    }
    // A packet as it is, with no number or stamp of its own.
    void Add(const Bytes& packet, double leaves) {
        if (timed_) timed_->push_back({leaves, packet});
        else out_.Append(packet);
    }

private:
    Stream& out_;
    std::vector<TimedPacket>* timed_;
    std::time_t stampedSecond_ = -1;
    std::tm t_{};
};

// One frame's time: what its ports and averages take at the unit's channel
// rate, at least the scan set's interval, and at least a trigger pulse's
// period when a hardware trigger paces it.
double UnitFirmware::FrameTime(const ScanSetState& s) const {
    double frameTime = std::max(static_cast<double>(s.ports.size()) * s.averages / cfg_.channelRate,
                                s.intervalUs * cfg_.intervalUnitSeconds);
    if (HardwareTriggered(s)) frameTime = std::max(frameTime, 1.0 / cfg_.hardwareTriggerHz);
    return frameTime;
}

bool UnitFirmware::HardwareTriggered(const ScanSetState& s) const {
    return (s.trigger == "ATRIG" || s.trigger == "2") && cfg_.hardwareTriggerHz > 0;
}

// One acquisition of the scan set: the excitation packet (the excitation of
// each scanner scanned, then the ZERO reading) and a temperature packet (one
// reading per port of each scanner scanned) in formats 1 and 3, then every
// frame's pressure packet with a temperature packet before it as often as SD5
// asks. Frames are stamped from the unit clock, one frame time apart, and the
// unit's time passes by the whole. frames above 0 takes the place of the scan
// set's count. With timed, the packets go there one by one, each with the
// time it leaves (a frame once it has been taken).
UnitFirmware::Stream UnitFirmware::Acquire(int set, int frames, std::vector<TimedPacket>* timed, int64_t from) {
    const ScanSetState& s = sets_[static_cast<std::size_t>(set)];
    const int valueType = ValueType(s);
    const bool withZero = s.format != 2;
    const int zeroType = outputFormat_ == 19 || s.format != 1 ? kTypeDataFloat : kTypeData24;
    const bool eu = valueType == kTypeDataFloat;
    if (frames <= 0) frames = std::max(s.frames, 1);
    const double frameTime = FrameTime(s);
    const double triggerStart =
        HardwareTriggered(s) && from == 0 ? std::max(cfg_.hardwareTriggerStartSeconds, 0.0) : 0.0;

    const PortReadings ports = PortsOf(s, eu);
    if (from == 0) ++acquisitions_;
    ToolReadings tool(cfg_, acquisitions_, s.ports, !eu);
    const bool varies = ports.Vary(cfg_) || tool.Varies() || ports.Noisy();
    const ScannerReadings scanned = ScannersOf(s, eu);

    DataHeader h;
    h.unitAddress = static_cast<uint16_t>(cfg_.address);
    h.scanSet = static_cast<uint8_t>(set);
    h.byte13 = cfg_.headerByte13;
    auto make = [&h](uint8_t status, int type, uint8_t kind, const std::vector<double>& values) {
        h.status = status;
        h.type = static_cast<uint8_t>(type);
        h.kind = kind;
        return MakeDataPacket(h, values);
    };
    const Bytes zero = make(kStatusMore, zeroType, kKindZero, scanned.zeros);
    const Bytes temperature = make(kStatusMore, valueType, kKindTemperature, scanned.temperatures);
    const Bytes pressure = make(kStatusLast, valueType, kKindPressure, ports.base);

    const double start = Time().now() + clockOffset_;
    Stream out;
    Stamper stamp(out, timed);
    // Reading the scanners' excitation and zero delays the whole acquisition.
    const double zeroRead = from == 0 ? cfg_.zeroReadSeconds * static_cast<double>(scanned.scanners.size()) : 0.0;
    // A unit that delivers slower than it scans: its packets leave late, their
    // stamps as scanned.
    const double slow = 1.0 + std::max(cfg_.deliverySlowBy, 0.0);
    if (withZero && from == 0) stamp.Put(zero, 0, start, zeroRead * slow);
    const double firstFrame = zeroRead + triggerStart;
    // Until when a stall holds the frames back (none yet).
    double heldUntil = 0;
    for (int k = 0; k < frames; ++k) {
        const int64_t f = from + k;
        const double when = start + firstFrame + k * frameTime;
        double leaves = (firstFrame + (k + 1) * frameTime) * slow;
        if (cfg_.stallFrame > 0 && f + 1 == cfg_.stallFrame) heldUntil = leaves + std::max(cfg_.stallSeconds, 0.0);
        leaves = std::max(leaves, heldUntil);
        const bool temperatureDue = f == 0 || (s.temperatureEvery > 0 && f % s.temperatureEvery == 0);
        const int number = static_cast<int>((f + 1) & 0xFFFF);
        if (withZero && temperatureDue) {
            if (!eu || cfg_.temperatureRisePerFrame == 0 || f == 0) {
                stamp.Put(temperature, number, when, leaves);
            } else {
                std::vector<double> risen(scanned.temperatures);
                for (double& v : risen) v += cfg_.temperatureRisePerFrame * static_cast<double>(f);
                stamp.Put(make(kStatusMore, valueType, kKindTemperature, risen), number, when, leaves);
            }
        }
        if (tool.StrayBefore(f)) stamp.Add(ToolReadings::StrayPacket(), leaves);
        if (losingFrames_) continue;
        if (!varies) {
            stamp.Put(pressure, number, when, leaves);
            continue;
        }
        std::vector<double> values = ports.Frame(f, when, cfg_, tool);
        if (tool.NotNumber(f)) {
            std::fill(values.begin(), values.end(), std::nan(""));
            stamp.Put(make(kStatusLast, kTypeDataFloat, kKindPressure, values), number, when, leaves);
            continue;
        }
        stamp.Put(make(kStatusLast, valueType, kKindPressure, values), number, when, leaves);
    }
    Time().pass(firstFrame + frames * frameTime);
    out.framesPerSecond = frameTime > 0 ? 1.0 / frameTime : 0.0;
    out.bufferBytes = kAcquisitionOverhead + (withZero ? 1 + frames : frames) * FrameBytes(s);
    return out;
}

}  // namespace sim
