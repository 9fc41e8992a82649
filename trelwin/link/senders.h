#pragma once
// The senders of the unit commands: what earlier replies left on the
// connection is read first (the owed replies' list says in what form, and
// drops each as its own command's), then the command goes out and its reply
// is owed.
#include <cstdint>
#include <string>

namespace trelwin {

// Reads and drops what waits on the slot's connection before a command goes
// out (a reply that came after its time-out, the rest of a packet whose length
// lied, packets nobody asked for), so that the command is judged on its own
// reply; reports the count on the console. Returns it.
int32_t DrainStale(int16_t slot);
// For its scope, commands go out without DrainStale: for the procedures that
// send several commands before they read the replies (a script's N-READ, a
// stream's stop), where what waits is expected, not stale. Scopes nest.
class KeepWaitingReplies {
public:
    KeepWaitingReplies();
    ~KeepWaitingReplies();
    KeepWaitingReplies(const KeepWaitingReplies&) = delete;
    KeepWaitingReplies& operator=(const KeepWaitingReplies&) = delete;
};
// Sends the link's own question (the readiness probe that tells whose a
// reply in doubt is) as one frame, without a drain: its reply is owed after
// the others, and no reader awaits it.
void SendLinkProbe(int16_t slot, const std::string& text);
// Before a stream start (AD2, OD1) text on the slot: where an earlier stream
// of its unit may still run (its wait ended before its end came), the link
// stops it first, by the stop of its kind ("AD0 ;", "OD0 ;", owed as its own)
// and the routing table's route for it, so that what that stream still sends
// is never taken for the new one's. Says so on the console.
void StopEarlierStreams(int16_t slot, const std::string& text);
// Sends the text as it is (after DrainStale): no head, no terminator (tilde commands).
void BX_send_text(int16_t slot, const std::string& text);
// Sends the text as one frame (after DrainStale): "VK", the length (text + 4) high byte first, the text.
void BX_send_command(int16_t slot, const std::string& text);

}  // namespace trelwin
