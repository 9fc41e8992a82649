// The arrival watch notes each write within the interval it gives its
// bytes, and leaves no descriptor of its own open when it goes, also when
// its thread could not be started.
#include "trelwin/link/arrivals.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/slots.h"
#include "platform/system/clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

namespace trelwin {
namespace {

int OpenDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd) n += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return n;
}

class ArrivalWatch_ : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
        Slots.UnitTcpSocket[1] = pair_[0];
    }
    void TearDown() override {
        Slots.UnitTcpSocket[1] = net::INVALID_SOCKET;
        ::close(pair_[0]);
        ::close(pair_[1]);
    }
    int pair_[2] = {-1, -1};
};

// Each write's time, known to lie between the clock read before it and the
// one after, lies in the interval the watch notes for its bytes: writes
// right after the watch's last look and a while after it, so that the
// interval's both ends are put to the test.
TEST_F(ArrivalWatch_, NotesEachWriteWithinItsIntervalAndLeavesNoDescriptorOpen) {
    const int before = OpenDescriptors();
    {
        const ArrivalWatch watch(1);
        ASSERT_EQ(watch.Socket(), pair_[0]);
        uint64_t upTo = TakenBytes(1);
        for (int k = 0; k < 20; ++k) {
            SCOPED_TRACE(k);
            ::usleep(static_cast<useconds_t>(k % 4 * 700));
            upTo += 3;
            const double wroteAfter = sys::counterSeconds();
            ASSERT_EQ(::write(pair_[1], "abc", 3), 3);
            const double wroteBy = sys::counterSeconds();
            // The watch's own look notes them; the bound only ends a hung test.
            for (int i = 0; i < 30000 && std::isinf(watch.Span(upTo).by); ++i) ::usleep(1000);
            const ArrivalSpan span = watch.Span(upTo);
            ASSERT_FALSE(std::isinf(span.by));
            EXPECT_LE(span.after, span.by);
            EXPECT_LE(span.after, wroteBy);
            EXPECT_GE(span.by, wroteAfter);
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ArrivalWatch_, AWatchWhoseThreadCannotStartSeesNothingAndLeavesNoDescriptorOpen) {
    // In a child that may run no second thread: an ordinary account at its
    // process limit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(4);
        const int before = OpenDescriptors();
        {
            const ArrivalWatch watch(1);
            if (watch.Socket() != -1 || !std::isinf(watch.Span(1).after)) ::_exit(2);
        }
        ::_exit(OpenDescriptors() == before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a descriptor left open, 2: the watch claims to watch";
}

}  // namespace
}  // namespace trelwin
