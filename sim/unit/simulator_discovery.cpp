// The discovery query ("vok5000") and each unit's reply to it, sent back to
// the host that asked from the unit's own address where it is one of this
// host's; a discovery responder may answer in the units' place.
#include "sim/unit/simulator.h"

#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/net.h"
#include "sim/unit/simulated_unit.h"

namespace sim {

namespace {

// Each reply with the address it is sent from.
using SourcedReplies = std::vector<std::pair<std::string, std::string>>;

// Replies go back to the host that asked, never anywhere else; each from
// its unit's own address when that address is one of this host's.
void SendDiscoveryReplies(const SourcedReplies& replies, const std::string& bindAddress, uint32_t to, uint16_t port) {
    const int fallback = net::udpSocket();
    std::map<std::string, int> senders;
    auto sender = [&](const std::string& source) {
        if (source == bindAddress) return fallback;
        auto it = senders.find(source);
        if (it != senders.end()) return it->second;
        const uint32_t addr = net::inetAddr(source);
        int s = addr == net::AddrNone ? net::INVALID_SOCKET : net::udpSocket();
        if (s != net::INVALID_SOCKET && net::bind(s, addr, 0) != 0) {
            ::close(s);
            s = net::INVALID_SOCKET;
        }
        senders[source] = s;
        return s;
    };
    for (auto& [source, r] : replies) {
        int s = sender(source);
        if (s == net::INVALID_SOCKET) s = fallback;
        if (s != net::INVALID_SOCKET) net::sendTo(s, r.data(), r.size(), to, port);
    }
    for (auto& [source, s] : senders)
        if (s != net::INVALID_SOCKET) ::close(s);
    if (fallback != net::INVALID_SOCKET) ::close(fallback);
}

}  // namespace

void UnitSimulator::handleDiscovery() {
    char buf[512];
    uint32_t from = 0;
    uint16_t fromPort = 0;
    int n = net::recvFrom(discoverySock_, buf, sizeof buf, &from, &fromPort, 0);
    if (n < 0) return;
    const std::string query(buf, static_cast<size_t>(n));
    if (query != kDiscoveryQuery) return;  // a unit answers its query only
    ++discoveryQueries_;
    const uint16_t port = opt_.replyPort ? opt_.replyPort : fromPort;

    DiscoveryResponder dr;
    {
        std::lock_guard<std::mutex> l(mu_);
        dr = discoveryResponder_;
        inResponder_ = static_cast<bool>(dr);
    }
    std::optional<std::vector<std::string>> scripted;
    if (dr) {
        scripted = dr(query);
        responderReturned();
    }
    SourcedReplies replies;
    if (scripted) {
        for (auto& r : *scripted) replies.emplace_back(opt_.bindAddress, std::move(r));
    } else {
        replies = discoveryReplies();
    }
    SendDiscoveryReplies(replies, opt_.bindAddress, from, port);
}

std::vector<std::pair<std::string, std::string>> UnitSimulator::discoveryReplies() {
    SourcedReplies replies;
    std::lock_guard<std::mutex> l(mu_);
    for (auto& u : units_) {
        if (!u->cfg.answersDiscovery) continue;
        const DiscoveryFields f = DiscoveryFieldsOf(u->cfg, u->cfg.discoveryIp.value_or(opt_.bindAddress),
                                                    u->cfg.inUse || u->clientCount > 0);
        replies.emplace_back(u->cfg.discoverySource.value_or(f.ip), MakeDiscoveryReply(f));
    }
    return replies;
}

}  // namespace sim
