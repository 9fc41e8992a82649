#include "sim/unit/planned_unit.h"

#include "common/unit_commands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {


void SendAll(int sock, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

PlannedUnit::PlannedUnit(std::vector<int> units, Unframed unframed, Planner planner)
    : units_(std::move(units)), unframed_(std::move(unframed)), planner_(std::move(planner)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe(wake_) != 0)
        throw std::runtime_error("planned unit: no socket");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

PlannedUnit::~PlannedUnit() {
    {
        std::lock_guard<std::mutex> l(mu_);
        stopping_ = true;
    }
    const char c = 0;
    (void)::write(wake_[1], &c, 1);
    thread_.join();
    for (int fd : {listen_, client_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

int PlannedUnit::unitOf(const std::string& text) const { return unitcmd::UnitFor(text, units_); }

std::vector<PlannedUnit::Sent> PlannedUnit::record() const {
    std::lock_guard<std::mutex> l(mu_);
    return record_;
}

std::vector<std::string> PlannedUnit::received() const {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
}

std::vector<PlannedUnit::Clock::time_point> PlannedUnit::receivedAt() const {
    std::lock_guard<std::mutex> l(mu_);
    return receivedAt_;
}

bool PlannedUnit::waitForReceived(std::size_t n, int ms) const {
    std::unique_lock<std::mutex> l(mu_);
    return changed_.wait_for(l, std::chrono::milliseconds(ms), [&] { return received_.size() >= n; });
}

bool PlannedUnit::busy() const {
    std::lock_guard<std::mutex> l(mu_);
    return busy_;
}

std::vector<Bytes> PlannedUnit::replyTo(std::size_t index, const std::string& text, bool framed, bool refuse) const {
    const auto value = static_cast<int32_t>(index);
    if (framed && refuse) return {MakeTextReply(kTypeRefused, value, "Refused", unitcmd::ReplyCode(text))};
    if (!framed) {
        for (const auto& [command, reply] : unframed_)
            if (text == command) {
                const std::string r = WithIndex(reply, index);
                return {Bytes(r.begin(), r.end())};
            }
        return {};
    }
    const std::string_view word = unitcmd::FirstWord(text);
    if (word == "LA4") return {MakeTextReply(8, value, "System 5206 ver 3.05", unitcmd::kStatusReady)};
    if (const unitcmd::StreamKind* stream = unitcmd::StreamStartedBy(word)) {
        std::vector<Bytes> out;
        for (int k = 0; k < 3; ++k) {
            DataHeader h;
            h.status = unitcmd::kDataCode;
            h.type = kTypeDataNone;
            h.packetNumber = static_cast<uint16_t>(index);
            h.unitAddress = static_cast<uint16_t>(units_.front());
            out.push_back(MakeDataPacket(h, {}));
        }
        out.push_back(MakeTextReply(kTypeComplete, value, "", stream->endCode));
        return out;
    }
    return {MakeTextReply(kTypeComplete, value, "", unitcmd::ReplyCode(text))};
}

void PlannedUnit::emit(std::size_t index, const Bytes& bytes) {
    // What was held late goes first: the connection keeps the order its
    // units answered in.
    for (auto& [i, b] : std::exchange(late_, {})) send(i, b);
    send(index, bytes);
}

void PlannedUnit::send(std::size_t index, const Bytes& bytes) {
    std::size_t at = 0;
    {
        // Kept before it goes: the test may look the moment it has come.
        std::lock_guard<std::mutex> l(mu_);
        const auto now = Clock::now();
        record_.push_back(Sent{index, bytes, now, now});
        at = record_.size() - 1;
    }
    if (client_ >= 0) SendAll(client_, bytes);
    std::lock_guard<std::mutex> l(mu_);
    record_[at].wentAt = Clock::now();
}

void PlannedUnit::answer(const Queued& q) {
    const int unit = unitOf(q.framed ? q.text : std::string());
    switch (q.step.answer) {
    case Answer::Never:
        return;
    case Answer::Now:
        for (const Bytes& b : replyTo(q.index, q.text, q.framed, q.step.refuse)) emit(q.index, b);
        return;
    case Answer::Late:
        for (Bytes& b : replyTo(q.index, q.text, q.framed, q.step.refuse)) late_.emplace_back(q.index, std::move(b));
        return;
    case Answer::Work: {
        Work& w = work_[unit];
        w.on = true;
        w.due = Clock::now() + std::chrono::milliseconds(q.step.workMs);
        w.index = q.index;
        w.reply = replyTo(q.index, q.text, q.framed, q.step.refuse);
        w.busyAsError = q.step.busyAsError;
        return;
    }
    }
}

void PlannedUnit::take(const std::string& text, bool framed) {
    std::size_t index = 0;
    {
        std::lock_guard<std::mutex> l(mu_);
        index = received_.size();
        received_.push_back(text);
        receivedAt_.push_back(Clock::now());
    }
    changed_.notify_all();
    const Step step = planner_(index, text);
    // What was held late goes ahead of whatever this command brings.
    for (auto& [i, b] : std::exchange(late_, {})) send(i, b);
    const int unit = unitOf(framed ? text : std::string());
    Work& w = work_[unit];
    if (w.on && framed) {
        const std::string_view word = unitcmd::FirstWord(text);
        if (word == "LA4") {
            const uint8_t first = w.busyAsError ? unitcmd::kTypeRefused : unitcmd::kStatusReady;
            emit(index, MakeTextReply(kTypeRefused, static_cast<int32_t>(index), "Busy", first));
            return;
        }
        if (word != "AD0") {
            w.after.push_back(Queued{index, text, framed, step});
            return;
        }
    }
    answer(Queued{index, text, framed, step});
}

void PlannedUnit::finishWork() {
    const auto now = Clock::now();
    for (auto& [unit, w] : work_) {
        if (!w.on || now < w.due) continue;
        w.on = false;
        for (const Bytes& b : w.reply) emit(w.index, b);
        std::deque<Queued> after = std::move(w.after);
        w.after.clear();
        while (!after.empty()) {
            const Queued q = std::move(after.front());
            after.pop_front();
            if (w.on) {
                w.after.push_back(q);
                continue;
            }
            answer(q);
        }
    }
}

void PlannedUnit::readClient() {
    uint8_t buf[4096];
    const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    if (n <= 0) {
        ::close(client_);
        client_ = -1;
        in_.clear();
        return;
    }
    in_.insert(in_.end(), buf, buf + n);
    while (!in_.empty()) {
        if (in_[0] == 'V') {
            if (in_.size() < 4) return;
            const std::size_t len = static_cast<std::size_t>(in_[2]) << 8 | in_[3];
            if (in_.size() < len) return;
            const std::string text(in_.begin() + 4, in_.begin() + static_cast<std::ptrdiff_t>(len));
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
            take(text, true);
            continue;
        }
        const std::string have(in_.begin(), in_.end());
        bool prefix = false;
        bool took = false;
        for (const auto& entry : unframed_) {
            const std::string& text = entry.first;
            if (have.compare(0, text.size(), text) == 0) {
                in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(text.size()));
                take(text, false);
                took = true;
                break;
            }
            prefix = prefix || text.compare(0, have.size(), have) == 0;
        }
        if (took) continue;
        if (prefix) return;
        // Bytes no command starts with.
        {
            std::lock_guard<std::mutex> l(mu_);
            received_.push_back("<bad: " + have + ">");
            receivedAt_.push_back(Clock::now());
        }
        changed_.notify_all();
        in_.clear();
    }
}

void PlannedUnit::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> l(mu_);
            if (stopping_) return;
            busy_ = !late_.empty() || std::any_of(work_.begin(), work_.end(), [](const auto& w) { return w.second.on; });
        }
        int timeout = -1;
        const auto now = Clock::now();
        for (const auto& [unit, w] : work_)
            if (w.on) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(w.due - now).count() + 1;
                timeout = timeout < 0 ? static_cast<int>(std::max<long>(ms, 0)) : std::min(timeout, static_cast<int>(std::max<long>(ms, 0)));
            }
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {client_, POLLIN, 0}};
        ::poll(fds, client_ >= 0 ? 3 : 2, timeout);
        if (fds[0].revents) {
            char c[16];
            (void)::read(wake_[0], c, sizeof c);
        }
        if (fds[1].revents & POLLIN) {
            const int s = ::accept(listen_, nullptr, nullptr);
            if (s >= 0) {
                if (client_ >= 0) ::close(client_);
                const int one = 1;
                ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                client_ = s;
                in_.clear();
            }
        }
        if (client_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) readClient();
        finishWork();
    }
}

}  // namespace sim
