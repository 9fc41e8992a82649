#include "trelwin/link/link_gpib.h"

#if TRELWIN_HAVE_GPIB
#include "platform/gpib/gpib.h"
#endif

namespace trelwin::linkgpib {

#if TRELWIN_HAVE_GPIB

int16_t Find(const char* name) { return static_cast<int16_t>(gpib::ibfind(name)); }

bool Write(int16_t ud, const std::string& text) {
    return (gpib::ibwrt(ud, text.data(), static_cast<long>(text.size())) & gpib::ERR) == 0;
}

// An empty wait mask makes ibwait return the current status immediately instead of blocking.
bool ServiceRequest(int16_t board) { return (gpib::ibwait(board, 0) & gpib::SRQI) != 0; }

uint8_t SerialPoll(int16_t ud) {
    char status = 0;
    gpib::ibrsp(ud, &status);
    return static_cast<uint8_t>(status);
}

long Read(int16_t ud, uint8_t* buf, long count, bool* ended) {
    const int status = gpib::ibrd(ud, buf, count);
    // An error counts as an end too, so a caller that reads until ended stops on a failed read.
    if (ended) *ended = (status & (gpib::END | gpib::ERR)) != 0;
    return gpib::ThreadIbcntl();
}

std::string LastErrorText() { return gpib::GetGpibErrorText(0); }

#else

int16_t Find(const char*) { return -1; }
bool Write(int16_t, const std::string&) { return false; }
bool ServiceRequest(int16_t) { return false; }
uint8_t SerialPoll(int16_t) { return 0; }
long Read(int16_t, uint8_t*, long, bool* ended) {
    // Reports the end so that such a loop stops here as well.
    if (ended) *ended = true;
    return 0;
}
std::string LastErrorText() { return "no GPIB layer"; }

#endif

}  // namespace trelwin::linkgpib
