#pragma once
// Finding the units on the network at start-up: a UDP query, the text
// replies of the units, and the discovery tables the connection handling and
// the device selection read. The trace "QueryDebug.txt" records each
// discovery for diagnosis.
#include "trelwin/link/link_settings.h"

#include <array>
#include <cstdint>
#include <exception>
#include <string>

namespace trelwin {

// Where the query goes and where the replies come.
struct DiscoverySettings {
    std::string BroadcastAddress = "255.255.255.255";
    uint16_t QueryPort = 7000;
    // The local port the replies come to; the query is sent from it as well,
    // so a unit may answer the query's source. 0: the system chooses.
    uint16_t ReplyPort = 7001;
    // The trace file; a bare name lies in the current folder.
    std::string TraceFile = "QueryDebug.txt";
};

extern DiscoverySettings DiscoveryConfig;


inline constexpr int kMaxQueryResponses = 999;  // raw replies 1 to 999
inline constexpr int kMaxQueryUnits = 200;      // per-unit entries 1 to 200
inline constexpr int kMaxQueryTries = 10;       // automatic tries before the box
inline constexpr std::size_t kMaxReplyChars = 300;

struct DiscoveryTables {
    // The replies: after a try the raw datagrams in order of arrival; after
    // the decode only the replies kept, entry i describing unit i.
    std::array<std::string, kMaxQueryResponses + 1> QueryResponses{};
    // The sender address of each raw reply (network byte order).
    std::array<uint32_t, kMaxQueryResponses + 1> QuerySender{};
    int16_t QueryResponseCount = 0;

    std::array<std::string, kMaxQueryUnits + 1> QueryIP{};
    std::array<std::string, kMaxQueryUnits + 1> QueryMAC{};
    std::array<int32_t, kMaxQueryUnits + 1> QuerySerial{};
    std::array<std::string, kMaxQueryUnits + 1> QueryFamily{};
    std::array<std::string, kMaxQueryUnits + 1> QueryFirmware{};
    std::array<bool, kMaxQueryUnits + 1> QueryInUse{};
    std::array<int32_t, kMaxQueryUnits + 1> QueryModel{};
    std::array<std::string, kMaxQueryUnits + 1> QuerySubnet{};
    std::array<bool, kMaxQueryUnits + 1> QueryValid{};
    int16_t FreeUnitCount = 0;
    int16_t InUseUnitCount = 0;

    // Tries of the current start-up (the start-up sets it to 0).
    int16_t QueryTryCount = 0;

    void reset() { *this = DiscoveryTables(); }
};

extern DiscoveryTables Discovery;

// One complete discovery: tries of query and three seconds of collection
// until a reply comes (ten tries, then a Retry/Cancel box), then the decode.
// Cancel throws ProgramEndRequested.
void RunDiscoveryQuery();

// Takes one arrived datagram off the reply socket into QueryResponses.
void Winsock2_DataArrival(int32_t bytesTotal = 0);

// Stores one reply as the arrival handler does (the text cut to 300
// characters; from the 999th on each replaces entry 999).
void StoreQueryResponse(const std::string& text, uint32_t senderAddr);

// Fills the per-unit tables, QueryValid and the two counts from the replies
// that arrived, keeping only well-formed replies whose address field is
// their sender; rewrites the trace.
void DecodeQueryResponses();

}  // namespace trelwin
