/*
 * Keeps the header, trailer and port coefficients of each scanner and answers the commands that
 * read and write them. SD4 only queues a write; the storing form of SD5 applies the queue to
 * memory, and until then reads return the old values. To read a record, SD1 selects the scanner,
 * SD5 the block, and OP3 without a channel range returns it, in that order. OP2 and OP3 with a
 * range need no selection. A nullopt means the command got no answer here, while an empty reply
 * means it was taken and more is to come.
 */
#include "sim/unit/coefficients.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/runtime/cnumbers.h"
#include "sim/unit/words.h"

namespace sim {

namespace {

constexpr uint8_t kTypeTable = 33;
constexpr int32_t kNoSuchPort = -39;  // the value of a refused SD5 block

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The words of a command; brackets, commas and semicolons separate like blanks.
std::vector<std::string> words(const std::string& cmd) {
    // Runs of separators produce no empty words. The minus is not a separator, so "OP3 111 -1
    // (101-102);" gives OP3, 111, -1 and 101-102.
    std::vector<std::string> out;
    std::string w;
    for (char ch : cmd) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == ';' || ch == '(' || ch == ')' || ch == ',') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// A whole number word; nullopt when the word is anything else.
std::optional<int> wholeNumber(const std::string& w) {
    // strtol would turn an empty word into 0 with nothing left over, so it is refused first.
    if (w.empty()) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 10);
    // Text left after the digits, as in "12x", refuses the word, and the range check comes before
    // the narrowing to int.
    if (*end || v < -32768 || v > 32767) return std::nullopt;
    return static_cast<int>(v);
}

std::optional<float> number(const std::string& w) {
    if (w.empty()) return std::nullopt;
    char* end = nullptr;
    const float v = rt::CStrtof(w.c_str(), &end);
    if (*end) return std::nullopt;
    return v;
}

bool isUnit(const std::vector<std::string>& w, int unitAddress) {
    // A word that is not a number gives nullopt, which never equals the address.
    return w.size() > 1 && wholeNumber(w[1]) == unitAddress;
}

// "a-b" or "a": the channels from a to b.
std::optional<std::pair<int, int>> channelRange(const std::string& w) {
    // The search starts at the second character so that a leading minus counts as a sign: "-5" is
    // one number, "101-104" splits at the inner dash.
    const size_t dash = w.find('-', 1);
    const auto a = wholeNumber(w.substr(0, dash));
    const auto b = dash == std::string::npos ? a : wholeNumber(w.substr(dash + 1));
    if (!a || !b || *a > *b) return std::nullopt;
    return std::make_pair(*a, *b);
}

// Channel 102 is scanner 1, port 2, held at index 1. The result is null for a scanner outside 1 to
// 8, for port 0 and for a port past the scanner's count; otherwise it points into the memory
// passed in.
const PortCoefficients* portAt(const CoefficientMemory& m, int channel) {
    const int s = channel / 100, p = channel % 100;
    if (s < 1 || s > 8 || p < 1) return nullptr;
    const auto& ports = m.scanners[static_cast<size_t>(s)].ports;
    return static_cast<size_t>(p) <= ports.size() ? &ports[static_cast<size_t>(p - 1)] : nullptr;
}

Bytes complete(uint8_t code) { return MakeTextReply(kTypeComplete, 0, "", code); }

// OP2 (zero and span) or OP3 (all 23) of every channel of the range.
std::optional<Bytes> portTable(const CoefficientMemory& m, const std::string& range, bool all, uint8_t code) {
    const auto r = channelRange(range);
    if (!r) return MakeRefusal(code, "Channel list refused");
    std::vector<std::vector<double>> rows;
    // One missing channel refuses the whole range. On a two-port scanner 101-103 fails at 103, and
    // a range cannot run on into the next scanner.
    for (int ch = r->first; ch <= r->second; ++ch) {
        const PortCoefficients* c = portAt(m, ch);
        if (!c) return MakeRefusal(code, "No such channel");
        std::vector<double> row;
        size_t count = all ? c->size() : 2;
        // Only full reads are shortened. The cut is held between 0 and the real count, so -5 sends
        // an empty row and 100 sends everything.
        if (const auto cut = m.shortReplies.find(ch); all && cut != m.shortReplies.end())
            count = std::min(count, static_cast<size_t>(std::max(cut->second, 0)));
        for (size_t k = 0; k < count; ++k) row.push_back((*c)[k]);
        rows.push_back(std::move(row));
    }
    return MakeTablePacket(code, kTypeTable, rows);
}

// Checks one complete SD4 command and queues it as a header, trailer or port write. The memory is
// not touched until store runs, so a refused command leaves nothing behind.
std::optional<Bytes> sd4(int unitAddress, CoefficientState& st, const std::string& cmd) {
    const uint8_t code = CommandCode("SD4");
    // Quoted fields first; what is left holds the words and the numbers.
    std::vector<std::string> quoted;
    std::string rest;
    // Quoted fields are lifted out before the split, because words would break them at their
    // blanks and commas.
    for (size_t i = 0; i < cmd.size(); ++i) {
        if (cmd[i] != '"') {
            rest += cmd[i];
            continue;
        }
        const size_t close = cmd.find('"', i + 1);
        if (close == std::string::npos) return MakeRefusal(code, "Unbalanced quote");
        quoted.push_back(cmd.substr(i + 1, close - i - 1));
        // A blank takes the place of the field so that the words on either side do not run
        // together.
        rest += ' ';
        // Continues from the closing quote; the loop's own increment steps past it.
        i = close;
    }
    const auto w = words(rest);
    if (!isUnit(w, unitAddress)) return std::nullopt;
    if (w.size() < 4 || w[2] != "-1") return MakeRefusal(code, "SD4 refused");
    const auto channel = wholeNumber(w[3]);
    if (!channel) return MakeRefusal(code, "SD4 channel refused");
    std::vector<float> values;
    for (size_t i = 4; i < w.size(); ++i) {
        if (w[i] == "+") continue;  // a continuation mark of a command sent in one piece
        const auto v = number(w[i]);
        if (!v) return MakeRefusal(code, "SD4 value refused");
        values.push_back(*v);
    }
    CoefficientSession::Write write;
    write.scanner = *channel / 100;
    write.port = *channel % 100;
    // A scanner without ports counts as absent. The range check also keeps the index used later by
    // store valid.
    if (write.scanner < 1 || write.scanner > 8 || st.memory.scanners[static_cast<size_t>(write.scanner)].ports.empty())
        return MakeRefusal(code, "No scanner at that channel");
    // The last quoted field and the number of values decide the kind: EOH= with six values is a
    // header, EOT= with none a trailer, and a full set of values without quotes a port. Only the
    // port case needs portAt, which ensures that the port exists when store writes it.
    if (!quoted.empty() && quoted.back() == "EOH=" && values.size() == 6) {
        write.block = CoefficientSession::Block::Header;
        std::copy(values.begin(), values.end(), write.record.header.begin());
        write.record.headerTexts = quoted;
    } else if (!quoted.empty() && quoted.back() == "EOT=" && values.empty()) {
        write.block = CoefficientSession::Block::Trailer;
        write.record.trailerTexts = quoted;
    } else if (quoted.empty() && values.size() == kCoefficientsPerPort && portAt(st.memory, *channel)) {
        write.block = CoefficientSession::Block::Ports;
        std::copy(values.begin(), values.end(), write.values.begin());
    } else {
        return MakeRefusal(code, "SD4 data refused");
    }
    st.session.pending.push_back(std::move(write));
    return complete(code);
}

void store(CoefficientState& st) {
    // Applied in order of arrival, so the later of two writes to the same block wins.
    for (const auto& w : st.session.pending) {
        ScannerMemory& m = st.memory.scanners[static_cast<size_t>(w.scanner)];
        switch (w.block) {
        case CoefficientSession::Block::Header:
            m.header = w.record.header;
            m.headerTexts = w.record.headerTexts;
            break;
        case CoefficientSession::Block::Trailer: m.trailerTexts = w.record.trailerTexts; break;
        case CoefficientSession::Block::Ports: m.ports[static_cast<size_t>(w.port - 1)] = w.values; break;
        case CoefficientSession::Block::None: break;
        }
    }
    // Without this the next store would write the old entries again over newer ones.
    st.session.pending.clear();
    ++st.session.stores;
}

std::string padded(std::string s, size_t n) {
    // The larger of the two lengths is used, so a longer text is kept whole instead of cut.
    s.resize(std::max(n, s.size()), ' ');
    return s;
}

}  // namespace

// Builds the same contents each time from the port counts and the serial number. Entry 0 of the
// counts is not used, and a count of zero or less leaves that scanner empty.
CoefficientMemory MakeCoefficientMemory(const std::array<int, 9>& scanners, int serial) {
    CoefficientMemory mem;
    for (int s = 1; s <= 8; ++s) {
        const int n = scanners[static_cast<size_t>(s)];
        if (n <= 0) continue;
        ScannerMemory& m = mem.scanners[static_cast<size_t>(s)];
        m.header = {1.25f, 3.0f, 0.5f, -2.75f, static_cast<float>(n), 15.0f};
        // Serial 7 on scanner 1 gives "71". Cutting at six characters keeps the SER field within
        // its 12: 1234567 gives "123456".
        const std::string sn = std::to_string(serial * 10 + s).substr(0, 6);
        m.headerTexts = {padded("MOD=QVS-" + std::to_string(n), 12), padded("SER=" + sn, 12), "DOM=2024/03/15  ", "EOH="};
        // The two zero bytes are added by count, since a literal would end at the first one. The
        // four texts total 56 bytes, which with the 8-byte head makes a trailer record of exactly
        // 64.
        m.trailerTexts = {std::string("DOC=2025/07/0") + static_cast<char>('0' + s) + std::string(2, '\0'),
                          "MOC=MC1234567" + std::to_string(s) + "  ", "SEC=SC12345678901" + std::to_string(s) + "  ",
                          "EOT="};
        // Binary fractions: a coefficient file's nine decimals carry them exactly.
        for (int p = 1; p <= n; ++p) {
            PortCoefficients c{};
            c[0] = static_cast<float>(-p) / 512.0f;
            for (int k = 1; k < kCoefficientsPerPort; ++k) {
                // For scanner 1, port 1, k = 1: (23 + 7 + 1) % 97 = 31, which gives 2.0625, and
                // the added 1 makes the span 3.0625. Spans therefore stay above 1.
                const float v = static_cast<float>((p * 23 + k * 7 + s) % 97) * 0.0625f + 0.125f;
                c[static_cast<size_t>(k)] = k % 4 == 1 ? v + 1.0f : (k % 4 == 2 ? -v : v);
            }
            m.ports.push_back(c);
        }
    }
    return mem;
}

// Lays out an 8-byte head, six floats and the texts, each closed by a zero byte, then pads with
// zeros to at least 192 bytes and a multiple of four.
Bytes HeaderRecordPacket(const ScannerMemory& m) {
    Bytes b(8 + 24, 0);
    b[0] = CommandCode("OP3");
    b[1] = kTypeTable;
    for (size_t i = 0; i < 6; ++i) PutU32(b, 8 + 4 * i, bits(m.header[i]));
    for (const auto& t : m.headerTexts) {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
    }
    while (b.size() < 192 || b.size() % 4) b.push_back(0);
    // Filled in last because the size is known only after padding. At 192 bytes the word count is
    // (192 - 8) / 4 = 46.
    PutU16(b, 2, static_cast<uint16_t>(b.size()));
    PutU16(b, 4, 1);
    PutU16(b, 6, static_cast<uint16_t>((b.size() - 8) / 4));
    return b;
}

Bytes TrailerRecordPacket(const ScannerMemory& m) {
    Bytes b(8, 0);
    b[0] = CommandCode("OP3");
    b[1] = kTypeTable;
    // Unlike in the header record, the texts follow one another with no zero byte added between
    // them.
    for (const auto& t : m.trailerTexts) b.insert(b.end(), t.begin(), t.end());
    while (b.size() < 64 || b.size() % 4) b.push_back(0);
    PutU16(b, 2, static_cast<uint16_t>(b.size()));
    PutU16(b, 4, 1);
    PutU16(b, 6, static_cast<uint16_t>((b.size() - 8) / 4));
    return b;
}

std::optional<Bytes> CoefficientReply(int unitAddress, CoefficientState& st, const std::string& cmd) {
    auto& ses = st.session;
    const auto w = words(cmd);
    const std::string first = w.empty() ? std::string() : w[0];
    // While a partial command is held, whatever arrives next is taken as its continuation, even if
    // its first word is another command.
    if (first == "SD4" || !ses.partial.empty()) {
        const size_t last = cmd.find_last_not_of(" \t");
        if (last != std::string::npos && cmd[last] == '+') {
            // The mark is replaced by a blank so that the last value of this piece does not merge
            // with the first of the next.
            ses.partial += cmd.substr(0, last) + " ";
            return Bytes{};
        }
        const std::string whole = ses.partial + cmd;
        // Cleared before the command is judged, so a refusal does not swallow the command that
        // follows.
        ses.partial.clear();
        return sd4(unitAddress, st, whole);
    }
    if (!isUnit(w, unitAddress)) return std::nullopt;
    if (first == "SD1" && w.size() >= 4) {
        // Only the real port count selects; the unit's own SD1 handling answers.
        const auto s = wholeNumber(w[2]);
        const auto ports = wholeNumber(w[3]);
        // A records select ("-s 64") names the scanner whatever its port count.
        const auto fits = [&](int scanner, int n) {
            const auto& ports = st.memory.scanners[static_cast<size_t>(std::abs(scanner))].ports;
            return ports.size() == static_cast<size_t>(n) || (scanner < 0 && n == 64 && !ports.empty());
        };
        // Zero and numbers beyond 8 are ruled out before fits uses the number as an index. A
        // select that does not fit leaves the earlier selection in place.
        if (s && ports && *s != 0 && std::abs(*s) <= 8 && fits(*s, *ports)) {
            ses.scanner = std::abs(*s);
            ses.records = *s < 0;
            // A new selection drops the block choice, so another SD5 is needed before OP3 can
            // return a record.
            ses.block = CoefficientSession::Block::None;
        }
        return std::nullopt;
    }
    if (first == "SD5" && w.size() >= 4 && w[2] == "1") {
        const uint8_t code = CommandCode("SD5");
        if (w[3] == "-1" && w.size() == 4) {
            store(st);
            return complete(code);
        }
        if (w[3] != "0") return std::nullopt;
        if (w.size() == 4) {
            ses.block = CoefficientSession::Block::Ports;
            return complete(code);
        }
        const auto port = wholeNumber(w[4]);
        // Block 0 is the header and the port count plus one the trailer. With two ports selected
        // for records, 0 and 3 are accepted and 1 and 2 refused.
        const int n = ses.scanner > 0 ? static_cast<int>(st.memory.scanners[static_cast<size_t>(ses.scanner)].ports.size()) : -1;
        if (ses.scanner > 0 && ses.records && port == 0) ses.block = CoefficientSession::Block::Header;
        else if (ses.scanner > 0 && ses.records && port == n + 1) ses.block = CoefficientSession::Block::Trailer;
        else return MakeTextReply(kTypeRefused, kNoSuchPort, "No such block", code);
        return complete(code);
    }
    if ((first == "OP3" || first == "OP2") && w.size() >= 3 && w[2] == "-1") {
        const uint8_t code = CommandCode(first);
        if (w.size() >= 4) return portTable(st.memory, w[3], first == "OP3", code);
        // Without a range only OP3 can return a record, and only once a scanner is selected; index
        // 0 stands for no selection.
        if (first == "OP2" || ses.scanner == 0) return std::nullopt;
        const ScannerMemory& m = st.memory.scanners[static_cast<size_t>(ses.scanner)];
        if (ses.block == CoefficientSession::Block::Header) return HeaderRecordPacket(m);
        if (ses.block == CoefficientSession::Block::Trailer) return TrailerRecordPacket(m);
        // Reached when no block is chosen or the choice is Ports, which is read through a channel
        // range instead.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace sim
