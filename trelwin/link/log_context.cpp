#include "trelwin/link/log_context.h"

#include "platform/runtime/error.h"

#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/user_info.h"

#include <cerrno>

namespace trelwin {

std::string LogBasePath() { return SystemSetup.BasePath; }
std::string LogBaseFile() { return UserInfo.BaseFile; }
bool LogNoAppend() { return SystemSetup.NoAppend; }
int16_t LogUnitIndex() { return UserInfo.UnitIndex; }
const uint8_t* LogPacketBuffer() { return Replies.PacketBuffer.data(); }

void WriteLogBytes(std::FILE* f, const void* data, std::size_t size) {
    // A small write only fills the stream's buffer; the flush is where a full
    // disk shows.
    errno = 0;
    if (std::fwrite(data, 1, size, f) == size && std::fflush(f) == 0) return;
    const int why = errno;
    std::clearerr(f);
    throw rt::RuntimeError(why == ENOSPC ? rt::err::DiskFull : rt::err::DeviceIOError);
}

}  // namespace trelwin
