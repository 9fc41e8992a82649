/*
 * Answers a unit's unframed loader and identity commands from one small state guarded by mu_.
 * Answer takes each text from the responder seat, gives out a scripted refusal if one is due, and
 * otherwise lets Reply change the state. An image needs 2001, 2002, its records and 2004 in that
 * order, while identity values can be set at any stage into a pending copy, which a commit keeps
 * and a reset throws away. An accepted reset also drops the unit's connections, once the lock is
 * released.
 */
#include "sim/unit/loader.h"

#include <cctype>
#include <cstdlib>
#include "sim/unit/words.h"

namespace sim {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An empty string is no number, so a line with nothing after its last blank is refused as well.
bool Digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool WellFormedSRecord(const std::string& line) {
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9') return false;
    const std::string hex = line.substr(2);
    if (hex.size() % 2) return false;
    std::vector<int> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int h = HexDigit(hex[i]), l = HexDigit(hex[i + 1]);
        if (h < 0 || l < 0) return false;
        bytes.push_back(h * 16 + l);
    }
    // The count byte covers all bytes after itself, checksum included: S5030001FB holds 03 and
    // then three bytes.
    if (bytes.size() < 2 || static_cast<size_t>(bytes[0]) != bytes.size() - 1) return false;
    int sum = 0;
    // The sum takes in the count byte but not the checksum: 03 + 00 + 01 is 4, whose complement in
    // one byte is FB.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    return ((~sum) & 0xFF) == bytes.back();
}

UnitLoader::UnitLoader(LoaderConfig config) : cfg_(std::move(config)) {}

void UnitLoader::InstallOn(UnitSimulator& sim, int unit) {
    // Set before the seat is taken, so that an answer to a reset finds it.
    sim_ = &sim;
    seat_.take(sim, unit, [this](const std::string& cmd) { return Answer(cmd); });
}

std::optional<Bytes> UnitLoader::Answer(const std::string& text) {
    const bool tilde = text.rfind("~ ", 0) == 0;
    const bool moduleType = text.rfind("w3100 ", 0) == 0;
    if (!tilde && !moduleType) return std::nullopt;
    bool reset = false;
    std::string r;
    {
        std::lock_guard<std::mutex> l(mu_);
        // A refusal is given without calling Reply, so the refused command changes nothing and can
        // be sent again.
        if (!refusals_.empty() && refuseAfter_ == 0) {
            r = refusals_.front();
            refusals_.pop_front();
        } else {
            // Counts down only while a refusal is queued; at 0 it stays there, so the queued
            // refusals then come one after another.
            if (!refusals_.empty()) --refuseAfter_;
            r = Reply(text);
            reset = r == "A00" && text.rfind("~ 1240", 0) == 0;
        }
    }
    // The answer goes out before the unit goes down.
    if (reset && seat_.seated()) sim_->dropConnections(seat_.unit(), cfg_.resetDownMs);
    return Bytes(r.begin(), r.end());
}

// Called with mu_ held. Identity and guard commands do not look at the stage.
std::string UnitLoader::Reply(const std::string& text) {
    if (text.rfind("w3100 ", 0) == 0) {
        pending_.moduleType = text.substr(6);
        return "A00";
    }
    if (text.size() < 6) return "N02";
    const std::string code = text.substr(2, 4);
    const std::string args = text.size() > 7 ? text.substr(7) : std::string();
    const auto w = SplitWords(args, " ");
    if (code == "2001") {
        stage_ = Stage::Entered;
        finished_ = false;
        return "A01";
    }
    if (code == "2002") {
        // Allowed at any stage after 2001, so preparing again drops the lines taken so far and
        // starts the image over.
        if (stage_ == Stage::Idle || args != "1") return "N10";
        stage_ = Stage::Prepared;
        lines_.clear();
        return "A02";
    }
    if (code == "2003") return Program(args);
    if (code == "2004") {
        // An image without records is taken as empty; one that was cut off is not.
        if (stage_ == Stage::Ended || (stage_ == Stage::Prepared && lines_.empty())) {
            finished_ = true;
            stage_ = Stage::Idle;
            return "A06";
        }
        return "N10";
    }
    if (code == "1240" || code == "1243") {
        if (args != cfg_.guardWord) return "N01";
        if (code == "1240") {
            ++resets_;
            stage_ = Stage::Idle;
            // Values set since the last commit are lost; the programmed lines and finished_ stay.
            pending_ = committed_;
        } else {
            committed_ = pending_;
            ++commits_;
        }
        return "A00";
    }
    if (code == "1241" || code == "1242" || code == "1244") return SetIdentity(code, w);
    return "N02";
}

// "~ 2003 " line len: one S-record line of the image; an end record ends it.
std::string UnitLoader::Program(const std::string& args) {
    if (stage_ != Stage::Prepared) return "N10";
    // The line, a blank and its length.
    const size_t cut = args.rfind(' ');
    if (cut == std::string::npos || !Digits(args.substr(cut + 1))) return "N11";
    const std::string line = args.substr(0, cut);
    // Compared as text, so a length written with a leading zero is refused. Blanks at the end of
    // the line count towards it, though the record check below leaves them out.
    if (std::to_string(line.size()) != args.substr(cut + 1)) return "N11";
    std::string record = line;
    while (!record.empty() && record.back() == ' ') record.pop_back();
    if (!WellFormedSRecord(record)) return "N12";
    lines_.push_back(line);
    const char type = record[1];
    // Types 7, 8 and 9 end the image; a further line then gets N10 until the next 2002.
    if (type == '7' || type == '8' || type == '9') stage_ = Stage::Ended;
    return "A03";
}

// "~ 1241/1242/1244 i value": a MAC byte, an IP or a subnet mask octet, pending
// until a commit.
std::string UnitLoader::SetIdentity(const std::string& code, const std::vector<std::string>& w) {
    if (w.size() != 2 || !Digits(w[0])) return "N13";
    const int i = std::atoi(w[0].c_str());
    if (code == "1241") {
        if (i > 5 || w[1].size() != 2 || HexDigit(w[1][0]) < 0 || HexDigit(w[1][1]) < 0) return "N13";
        pending_.mac[static_cast<size_t>(i)] = w[1];
        return "A00";
    }
    // The length test comes before atoi, so at most three digits are converted. The octet is kept
    // as typed, leading zeros included.
    if (i > 3 || !Digits(w[1]) || w[1].size() > 3 || std::atoi(w[1].c_str()) > 255) return "N13";
    (code == "1242" ? pending_.ip : pending_.mask)[static_cast<size_t>(i)] = w[1];
    return "A00";
}

void UnitLoader::RefuseNext(const std::string& reply, int times, int after) {
    std::lock_guard<std::mutex> l(mu_);
    // Replaces the countdown for refusals still queued too; the new ones line up behind them. With
    // after 2 and times 1, two commands are answered normally and the third is refused.
    refuseAfter_ = after;
    for (int i = 0; i < times; ++i) refusals_.push_back(reply);
}

std::vector<std::string> UnitLoader::Programmed() const {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
}
bool UnitLoader::Finished() const {
    std::lock_guard<std::mutex> l(mu_);
    return finished_;
}
int UnitLoader::Resets() const {
    std::lock_guard<std::mutex> l(mu_);
    return resets_;
}
UnitIdentity UnitLoader::Pending() const {
    std::lock_guard<std::mutex> l(mu_);
    return pending_;
}
UnitIdentity UnitLoader::Committed() const {
    std::lock_guard<std::mutex> l(mu_);
    return committed_;
}
int UnitLoader::Commits() const {
    std::lock_guard<std::mutex> l(mu_);
    return commits_;
}

}  // namespace sim
