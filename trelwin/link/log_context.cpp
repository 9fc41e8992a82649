#include "trelwin/link/log_context.h"

#include "platform/runtime/error.h"

#include "trelwin/link/reply_tables.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/user_info.h"

#include <cerrno>

#include <unistd.h>

namespace trelwin {

std::string LogBasePath() { return SystemSetup.BasePath; }
std::string LogBaseFile() { return UserInfo.BaseFile; }
bool LogNoAppend() { return SystemSetup.NoAppend; }
int16_t LogUnitIndex() { return UserInfo.UnitIndex; }
const uint8_t* LogPacketBuffer() { return Replies.PacketBuffer.data(); }

namespace {

[[noreturn]] void ThrowWriteError(std::FILE* f, int why) {
    std::clearerr(f);
    throw rt::RuntimeError(why == ENOSPC ? rt::err::DiskFull : rt::err::DeviceIOError);
}

}  // namespace

void WriteLogBytes(std::FILE* f, const void* data, std::size_t size) {
    std::size_t done = 0;
    if (const int why = WriteLogBytesUpTo(f, data, size, done); why != 0) ThrowWriteError(f, why);
}

int WriteLogBytesUpTo(std::FILE* f, const void* data, std::size_t size, std::size_t& done) {
    // Every write is flushed at once, so the stream's buffer only splits a
    // record into several system calls: the bytes go straight to the file in
    // one write (the stream holds nothing by now; it is flushed first all the
    // same). The file is open for appending, so the two never disagree on where
    // the end is.
    done = 0;
    errno = 0;
    if (std::fflush(f) != 0) {
        const int why = errno != 0 ? errno : EIO;
        std::clearerr(f);
        return why;
    }
    const int fd = ::fileno(f);
    const char* p = static_cast<const char*>(data);
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace trelwin
