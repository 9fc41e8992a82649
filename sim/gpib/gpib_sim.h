#pragma once
// A GPIB controller of the "++" kind on 127.0.0.1 with simulated bus devices
// behind it. Tests start it in-process; instrument simulators plug into it as
// GpibBusDevice objects at their bus addresses.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// One device on the simulated bus. onWrite, clear and trigger run on the
// controller's thread; the reply queue and the status byte may be touched from
// any thread.
class GpibBusDevice {
public:
    virtual ~GpibBusDevice() = default;

    // Bytes the controller sent to this device as listener; eoi tells whether
    // the last byte came with EOI.
    virtual void onWrite(const std::string& bytes, bool eoi) = 0;
    // Selected device clear: empties the output queue.
    virtual void clear();
    // Group execute trigger.
    virtual void trigger() {}

    // Puts a reply message on the output queue (eoi: END with its last byte).
    void queueReply(const std::string& bytes, bool eoi = true);
    bool hasReply() const;
    // Takes the next output bytes for a read: up to and including the first
    // byte with END, or (when stopChar >= 0) the first byte equal to it.
    // Returns false when nothing is queued. eoi tells whether END came.
    bool takeReply(int stopChar, std::string& out, bool& eoi);

    uint8_t statusByte() const;
    void setStatusByte(uint8_t stb);
    // Sets the RQS bit (0x40) together with extra bits: the device asserts SRQ.
    void requestService(uint8_t extraBits = 0);
    bool requestingService() const { return (statusByte() & 0x40) != 0; }
    // Serial poll: returns the status byte and clears RQS.
    virtual uint8_t serialPoll();

protected:
    mutable std::mutex mu_;

private:
    struct Chunk { std::string bytes; bool eoi; };
    std::deque<Chunk> out_;
    uint8_t stb_ = 0;
};

// Answers "*IDN?" with its identity; any other text ending in "?" is echoed
// back; everything written is kept for the test to look at.
class EchoIdnDevice : public GpibBusDevice {
public:
    explicit EchoIdnDevice(std::string identity) : identity_(std::move(identity)) {}
    void onWrite(const std::string& bytes, bool eoi) override;
    void trigger() override;
    std::vector<std::string> writes() const;
    int triggers() const;
    int clears() const;
    void clear() override;

private:
    std::string identity_;
    std::vector<std::string> writes_;
    int triggers_ = 0;
    int clears_ = 0;
};

// The controller. start() binds 127.0.0.1 on the given port (0: the OS picks)
// and serves on its own thread until stop() or destruction. startPty() also
// (or instead) serves a pseudo-terminal, as a controller on a serial line.
class GpibControllerSim {
public:
    GpibControllerSim();
    ~GpibControllerSim();
    GpibControllerSim(const GpibControllerSim&) = delete;
    GpibControllerSim& operator=(const GpibControllerSim&) = delete;

    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }
    // "tcp:127.0.0.1:PORT", the board setting that reaches this controller.
    std::string where() const;
    // Opens a pseudo-terminal pair and serves its master end on the
    // controller's thread (started if need be) like a TCP client. Returns the
    // slave's path (the board setting is "serial:" + path), "" on failure.
    // The simulator keeps the slave open too, so the line stays up while the
    // host closes and reopens it. Each call makes another line.
    std::string startPty();

    // Hosts dev at pad (0..30) and sad (0 = none, else 96..126); replaces any
    // device there. A null device removes it.
    void attach(int pad, int sad, std::shared_ptr<GpibBusDevice> dev);
    void attach(int pad, std::shared_ptr<GpibBusDevice> dev) { attach(pad, 0, std::move(dev)); }
    void detach(int pad, int sad = 0) { attach(pad, sad, nullptr); }
    std::shared_ptr<GpibBusDevice> device(int pad, int sad = 0) const;
    // SRQ line: some device is requesting service.
    bool srq() const;
    // Interface clears received so far.
    int ifcCount() const { return ifc_.load(); }
    // The version line the controller answers "++ver" with.
    static const char* versionText();

private:
    struct Client;
    bool startThread();
    void run();
    void handleLine(Client& c, const std::string& raw);
    void handleCommand(Client& c, const std::string& cmd);
    void readToHost(Client& c, int stopChar);
    void sendToHost(Client& c, const std::string& bytes);

    std::atomic<int> listenFd_{-1};  // the thread may already serve pseudo-terminals when it is set
    int wakePipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> ifc_{0};
    mutable std::mutex devMu_;
    std::map<std::pair<int, int>, std::shared_ptr<GpibBusDevice>> devices_;
    // Pseudo-terminal lines handed to the thread, and the slave ends kept open.
    std::mutex ptyMu_;
    std::vector<std::unique_ptr<Client>> newClients_;
    std::vector<int> ptySlaves_;
};

}  // namespace sim
