#pragma once
// A scanner unit as a device on the simulated GPIB bus. It takes unit commands
// unframed, as the host writes them, and answers each with response packets
// (the same packets the unit sends over TCP), asserting SRQ while a reply
// waits to be read.
#include "sim/gpib/gpib_sim.h"
#include "sim/unit/packets.h"

#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class ScannerBusDevice : public GpibBusDevice {
public:
    // Packets for one command, or nullopt for the built-in reply.
    using Responder = std::function<std::optional<std::vector<Bytes>>(const std::string& command)>;

    explicit ScannerBusDevice(std::string firmware = "3.10");
    ~ScannerBusDevice() override;

    // A command is complete when its text holds ";" or a carriage return;
    // pieces before that (continued commands) are collected and not answered.
    void onWrite(const std::string& bytes, bool eoi) override;
    void clear() override;
    // Status byte with RQS while a packet is announced; one poll announces
    // one packet, and the next packet raises RQS again.
    uint8_t serialPoll() override;

    void setResponder(Responder r);
    // Takes commands and never answers.
    void setSilent(bool silent);
    // Replies are queued (and SRQ raised) this long after the command.
    void setReplyDelayMs(int ms);
    // While held, replies wait; released, the held ones are queued (after
    // their delay), so that a test makes the scanner late until an event of
    // its own, not for a time a busy machine may outlast.
    void setHeld(bool held);

    // Complete commands received, in order.
    std::vector<std::string> commands() const;
    // Waits (bounded) until n commands have been received.
    bool waitForCommands(size_t n, int timeoutMs) const;

    // LA4: the ready reply (status 154, float firmware and "Ready"); any
    // other command: command complete (type 4) with the command's first word
    // as its text.
    static std::vector<Bytes> BuiltInReply(const std::string& command, const std::string& firmware);

private:
    void answer(std::vector<Bytes> packets);

    std::string firmware_;
    std::string partial_;
    mutable std::mutex cmdMu_;
    mutable std::condition_variable cmdCv_;
    std::vector<std::string> commands_;
    Responder responder_;
    bool silent_ = false;
    int delayMs_ = 0;
    bool held_ = false;
    int unannounced_ = 0;  // packets queued whose RQS has not been polled yet
    std::vector<std::thread> late_;
    bool stopping_ = false;
};

}  // namespace sim
