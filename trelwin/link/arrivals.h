#pragma once
// When a unit's data reached the PC, on the PC's own clock. The window
// thread reads a packet when it gets to it, which on a busy PC, or behind a
// long handler, is later than the packet came; a rate timed by those reads
// is the PC's, not the unit's. A thread of the watch's own does nothing but
// wait on the unit's socket and note, each time bytes come, how many have
// come so far (what the link's receives took, and what waits on the socket)
// and when: so the place of a packet's last byte in the connection's bytes
// (TakenBytes, once the packet was read) tells when that byte was there.
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace trelwin {

class ArrivalWatch {
public:
    // Watches the slot's socket as it is now, from now until destroyed.
    explicit ArrivalWatch(int16_t slot);
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // The earliest time (the clock's counter, in seconds) by which the watch
    // saw the first `bytes` bytes of the slot's count (TakenBytes) there;
    // nullopt when it saw none that far (not watching, or not yet come).
    // A watch that could not be set up (no socket) sees nothing: nullopt.
    std::optional<double> ReachedBy(uint64_t bytes) const;

private:
    void Run(int socket, int epollFd);
    void Note();

    int16_t slot_;
    int socket_ = -1;
    int stopFd_ = -1;
    mutable std::mutex mu_;
    // (time, bytes come by then), both rising.
    std::vector<std::pair<double, uint64_t>> seen_;
    std::thread thread_;
};

}  // namespace trelwin
