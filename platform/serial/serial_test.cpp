/*
 * Tests the serial layer against pseudo-terminals, so no hardware is needed. Each port under test
 * opens the slave end by path, while the test plays the instrument on the master end. The
 * settings, path and error tests stand alone. The round trip opens one port and passes its handle,
 * time-outs and read-back state through a chain of helper checks whose order matters, since later
 * steps build on what earlier ones left. Port paths are shared by the whole process, so tests that
 * set them clear them on the way out.
 */
#include "platform/serial/serial.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// A pseudo-terminal: the test plays the instrument on the master side; the
// port under test opens the slave by its path.
struct Pty {
    // The test holds its own slave descriptor for the whole life of the pair, so the line stays up
    // when the port under test is closed and opened again.
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[256] = {};
        // A fatal ASSERT cannot be used in a constructor because it returns from the function, so
        // a failed openpty is only recorded here.
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        // The instrument end speaks raw bytes too.
        termios t{};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    // Collects up to n bytes, but gives up after ms milliseconds and returns what it has. A port
    // that sends too little therefore shows up as a failed comparison in the caller, not as a
    // hang.
    std::string readSome(size_t n, int ms = 2000) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            char buf[256];
            fd_set fds;
            // select overwrites the set, and on Linux the time-out too, so both are built afresh
            // on each pass. The 10000 microseconds make a 10 ms slice, after which the deadline is
            // checked again.
            FD_ZERO(&fds);
            FD_SET(master, &fds);
            timeval tv{0, 10000};
            if (::select(master + 1, &fds, nullptr, nullptr, &tv) > 0) {
                // Never takes more than is still missing: with n = 6 and 4 bytes collected it asks
                // for 2, and anything beyond stays queued for the next call.
                ssize_t k = ::read(master, buf, std::min(sizeof buf, n - out.size()));
                if (k > 0) out.append(buf, static_cast<size_t>(k));
            }
        }
        return out;
    }
    void write(const std::string& s) { ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

// Clearing in a destructor also covers a test that an ASSERT ends early; otherwise its port paths
// would leak into later tests.
struct PathReset {
    ~PathReset() { serial::ClearPortPaths(); }
};

TEST(SerialSettings, BuildCommDcbForms) {
    // A row gives the text, whether it is accepted, and the fields expected afterwards. The zeros
    // in refused rows are never compared.
    struct Case {
        const char* text;
        bool ok;
        uint32_t baud;
        uint8_t parity, size, stop;
    } cases[] = {
        {"9600,n,8,1", true, 9600, serial::NOPARITY, 8, serial::ONESTOPBIT},
        {"19200,e,7,1", true, 19200, serial::EVENPARITY, 7, serial::ONESTOPBIT},
        {"2400,O,7,2", true, 2400, serial::ODDPARITY, 7, serial::TWOSTOPBITS},
        {"1200,m,5,1.5", true, 1200, serial::MARKPARITY, 5, serial::ONE5STOPBITS},
        {"300,s,6,1", true, 300, serial::SPACEPARITY, 6, serial::ONESTOPBIT},
        {"96,n,8,1", true, 9600, serial::NOPARITY, 8, serial::ONESTOPBIT},
        {"COM3: 4800,e,8,1", true, 4800, serial::EVENPARITY, 8, serial::ONESTOPBIT},
        {"baud=57600 parity=N data=8 stop=2", true, 57600, serial::NOPARITY, 8, serial::TWOSTOPBITS},
        {"4800", true, 4800, serial::EVENPARITY, 7, serial::TWOSTOPBITS},  // the rest kept
        {"9600,q,8,1", false, 0, 0, 0, 0},
        {"9600,n,9,1", false, 0, 0, 0, 0},
        {"9600,n,8,3", false, 0, 0, 0, 0},
        {"fast", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (auto& c : cases) {
        serial::DCB d;
        // The starting block differs from the defaults in these three fields, so a field left out
        // of the text can be told from one reset to its default: "4800" must end as even parity, 7
        // bits, 2 stop bits.
        d.Parity = serial::EVENPARITY;
        d.ByteSize = 7;
        d.StopBits = serial::TWOSTOPBITS;
        const serial::DCB before = d;
        EXPECT_EQ(serial::BuildCommDCB(c.text, d), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(d.BaudRate, c.baud) << c.text;
            EXPECT_EQ(d.Parity, c.parity) << c.text;
            EXPECT_EQ(d.ByteSize, c.size) << c.text;
            EXPECT_EQ(d.StopBits, c.stop) << c.text;
        } else {
            EXPECT_EQ(serial::lastError(), serial::ERROR_INVALID_PARAMETER) << c.text;
            EXPECT_EQ(d.BaudRate, before.BaudRate) << c.text;
        }
    }
    serial::DCB d;
    d.BaudRate = 9600;
    d.Parity = 2;
    d.ByteSize = 7;
    d.StopBits = 0;
    EXPECT_EQ(serial::SettingsFromDcb(d), "9600,e,7,1");
    // 9 is no parity code and comes out as "n". Stop-bit code 1 means 1.5, not 1, and the byte
    // size of 7 carries over from above.
    d.Parity = 9;
    d.StopBits = 1;
    EXPECT_EQ(serial::SettingsFromDcb(d), "9600,n,7,1.5");
}

TEST(SerialPorts, PathSettingEnvironmentAndDefault) {
    PathReset reset;
    EXPECT_EQ(serial::PortPath(1), "/dev/ttyS0");
    EXPECT_EQ(serial::PortPath(12), "/dev/ttyS11");
    ::setenv("TRELWIN_COM7", "/dev/pts/77", 1);
    // The environment beats the built-in default, and a path set by call beats the environment.
    // Setting an empty path uncovers the environment's value again, not /dev/ttyS6.
    EXPECT_EQ(serial::PortPath(7), "/dev/pts/77");
    serial::SetPortPath(7, "/dev/ttyTrelwinTest7");
    EXPECT_EQ(serial::PortPath(7), "/dev/ttyTrelwinTest7");
    serial::SetPortPath(7, "");
    EXPECT_EQ(serial::PortPath(7), "/dev/pts/77");
    ::unsetenv("TRELWIN_COM7");
}

TEST(SerialPorts, MissingPortAndSecondOpen) {
    PathReset reset;
    serial::SetPortPath(9, "/dev/no-such-serial-port");
    EXPECT_EQ(serial::OpenPort(9), serial::INVALID_HANDLE);
    EXPECT_EQ(serial::lastError(), serial::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(serial::PortExists(9));
    // Port numbers start at 1, so 0 is refused.
    EXPECT_EQ(serial::OpenPort(0), serial::INVALID_HANDLE);

    Pty pty;
    serial::SetPortPath(4, pty.path);
    EXPECT_TRUE(serial::PortExists(4));
    serial::Handle h = serial::OpenPort(4);
    ASSERT_NE(h, serial::INVALID_HANDLE);
    // The refusal holds even within one process. PortExists must still say true while the port is
    // held, so "in use" is not mistaken for "missing".
    EXPECT_EQ(serial::OpenPort(4), serial::INVALID_HANDLE);
    EXPECT_EQ(serial::lastError(), serial::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(serial::PortExists(4));
    EXPECT_TRUE(serial::ClosePort(h));
    // A handle is spent after its first close; closing it again must fail with an error.
    EXPECT_FALSE(serial::ClosePort(h));
    EXPECT_EQ(serial::lastError(), serial::ERROR_INVALID_HANDLE);
    h = serial::OpenPort(4);  // free again
    EXPECT_NE(h, serial::INVALID_HANDLE);
    serial::ClosePort(h);
}

// The round trip's steps, each on the port opened at 19200,e,7,1.

// The line as the other end sees it. A pseudo-terminal keeps the rate and
// the stop bits; it always carries 8 bits without parity. back: the state read back.
void ExpectLineAsTheOtherEndSees(const Pty& pty, serial::Handle h, serial::DCB& back) {
    // On Linux, reading the attributes through the master gives the settings of the slave's line,
    // which is how the test sees what SetCommState applied.
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));  // raw: bytes pass as they are
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    ASSERT_TRUE(serial::GetCommState(h, back));
    // Since the device does not keep 7 bits and even parity, this passes only if the port
    // remembers what was set.
    EXPECT_EQ(serial::SettingsFromDcb(back), "19200,e,7,1");
    serial::DCB seen;
    // Looks the port up by number, so the caller must have pointed port 2 at this pair.
    EXPECT_TRUE(serial::GetDefaultCommConfig(2, seen));  // looks without taking the port
    EXPECT_EQ(seen.BaudRate, 19200u);
}

void ExpectBytesBothWays(Pty& pty, serial::Handle h) {
    // Host to instrument.
    uint32_t n = 0;
    ASSERT_TRUE(serial::WriteFile(h, "*IDN?\r", 6, n));
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(pty.readSome(6), "*IDN?\r");

    // Instrument to host: bytes waiting, then a read that stops at what came.
    pty.write("1.234\r\n5.6\r\n");
    // The master's write may not have reached the port's queue yet, so the loop polls until all 12
    // bytes (7 + 5) are there or two seconds pass.
    uint32_t waiting = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waiting < 12 && std::chrono::steady_clock::now() < end) ASSERT_TRUE(serial::BytesWaiting(h, waiting));
    EXPECT_EQ(waiting, 12u);
    // Starts at 99 so that a 0 afterwards proves the call wrote the value.
    uint32_t errors = 99;
    serial::COMSTAT st;
    ASSERT_TRUE(serial::ClearCommError(h, errors, st));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(st.cbInQue, 12u);
    char buf[64];
    // Asks for exactly the 12 bytes waiting, so the read ends on its count and not on the
    // time-out. It also shows that ClearCommError left the bytes in the queue.
    ASSERT_TRUE(serial::ReadFile(h, buf, 12, n));
    EXPECT_EQ(std::string(buf, n), "1.234\r\n5.6\r\n");
}

void ExpectReadsEndAsTheirTimeOutsSay(Pty& pty, serial::Handle h, serial::COMMTIMEOUTS& to) {
    // Nothing more: the read gives up at its total time-out, with 0 bytes.
    uint32_t n = 0;
    char buf[64];
    // The interval and multiplier are still 0, so the limit is 0 * 10 + 30 = 30 ms. The check
    // below accepts 25 ms for timer slack and allows up to a second for a busy machine.
    to.ReadTotalTimeoutConstant = 30;
    ASSERT_TRUE(serial::SetCommTimeouts(h, to));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(serial::ReadFile(h, buf, 10, n));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(n, 0u);
    EXPECT_GE(took, std::chrono::milliseconds(25));
    EXPECT_LT(took, std::chrono::milliseconds(1000));

    // Return at once with what waits.
    to = {};
    to.ReadIntervalTimeout = serial::MAXDWORD;
    ASSERT_TRUE(serial::SetCommTimeouts(h, to));
    pty.write("ab");
    // The next read does not wait, so both bytes must be queued first or it could return none or
    // only one of them.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint32_t waiting = 0;
    while (waiting < 2 && std::chrono::steady_clock::now() < end) serial::BytesWaiting(h, waiting);
    ASSERT_TRUE(serial::ReadFile(h, buf, 10, n));
    EXPECT_EQ(std::string(buf, n), "ab");
    // With the queue now empty, the same read still succeeds and reports 0 bytes.
    ASSERT_TRUE(serial::ReadFile(h, buf, 10, n));
    EXPECT_EQ(n, 0u);

    // Purge drops what waits.
    pty.write("stale");
    // Bytes that arrived after the purge would survive it, so all five must be waiting before it
    // is called.
    end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    waiting = 0;
    while (waiting < 5 && std::chrono::steady_clock::now() < end) serial::BytesWaiting(h, waiting);
    ASSERT_TRUE(serial::PurgeComm(h, serial::PURGE_RXCLEAR));
    ASSERT_TRUE(serial::BytesWaiting(h, waiting));
    EXPECT_EQ(waiting, 0u);
}

// Modem lines: recorded even where the device has none.
void ExpectModemLinesRecorded(serial::Handle h) {
    bool dtr = false, rts = false;
    ASSERT_TRUE(serial::EscapeCommFunction(h, serial::CLRRTS));
    ASSERT_TRUE(serial::EscapeCommFunction(h, serial::CLRDTR));
    ASSERT_TRUE(serial::GetLineState(h, dtr, rts));
    EXPECT_FALSE(dtr);
    EXPECT_FALSE(rts);
    ASSERT_TRUE(serial::EscapeCommFunction(h, serial::SETRTS));
    ASSERT_TRUE(serial::GetLineState(h, dtr, rts));
    EXPECT_TRUE(rts);
    // 99 is none of the escape codes and must be refused as a bad parameter.
    EXPECT_FALSE(serial::EscapeCommFunction(h, 99));
    EXPECT_EQ(serial::lastError(), serial::ERROR_INVALID_PARAMETER);
}

void ExpectRatesAndStopBits(const Pty& pty, serial::Handle h, serial::DCB& back) {
    // A rate the line cannot take is refused and the old state stays.
    serial::DCB odd = back;
    odd.BaudRate = 12345;
    EXPECT_FALSE(serial::SetCommState(h, odd));
    EXPECT_EQ(serial::lastError(), serial::ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(serial::GetCommState(h, back));
    EXPECT_EQ(back.BaudRate, 19200u);

    // 1.5 stop bits reads back as set.
    serial::DCB five = back;
    ASSERT_TRUE(serial::BuildCommDCB("1200,n,5,1.5", five));
    ASSERT_TRUE(serial::SetCommState(h, five));
    ASSERT_TRUE(serial::GetCommState(h, back));
    EXPECT_EQ(serial::SettingsFromDcb(back), "1200,n,5,1.5");
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B1200));
    // termios has a single flag for more than one stop bit, so 1.5 looks like 2 from the other
    // end. The exact "1.5" read back above must come from what the port recorded.
    EXPECT_TRUE(t.c_cflag & CSTOPB);
}

TEST(SerialPorts, RoundTripWithSettingsAppliedOnBothEnds) {
    PathReset reset;
    Pty pty;
    serial::SetPortPath(2, pty.path);
    serial::Handle h = serial::OpenPort(2);
    ASSERT_NE(h, serial::INVALID_HANDLE);
    ASSERT_TRUE(serial::SetupComm(h, 4096, 4096));
    ASSERT_TRUE(serial::PurgeComm(h, serial::PURGE_TXABORT | serial::PURGE_RXABORT | serial::PURGE_TXCLEAR |
                                         serial::PURGE_RXCLEAR));
    // The same block goes on to the time-out checks, which change it; until then reads and writes
    // are limited to 500 ms.
    serial::COMMTIMEOUTS to;
    to.ReadTotalTimeoutConstant = 500;
    to.WriteTotalTimeoutConstant = 500;
    ASSERT_TRUE(serial::SetCommTimeouts(h, to));
    serial::DCB d;
    ASSERT_TRUE(serial::GetCommState(h, d));
    ASSERT_TRUE(serial::BuildCommDCB("19200,e,7,1", d));
    ASSERT_TRUE(serial::SetCommState(h, d));

    serial::DCB back;
    // An ASSERT inside a helper leaves only that helper, so this wrapper stops the whole test.
    // This step comes first because it fills back, and the rate step comes last because it moves
    // the line to 1200.
    ASSERT_NO_FATAL_FAILURE(ExpectLineAsTheOtherEndSees(pty, h, back));
    ASSERT_NO_FATAL_FAILURE(ExpectBytesBothWays(pty, h));
    ASSERT_NO_FATAL_FAILURE(ExpectReadsEndAsTheirTimeOutsSay(pty, h, to));
    ASSERT_NO_FATAL_FAILURE(ExpectModemLinesRecorded(h));
    ASSERT_NO_FATAL_FAILURE(ExpectRatesAndStopBits(pty, h, back));
    EXPECT_TRUE(serial::ClosePort(h));
}

TEST(SerialErrors, Texts) {
    EXPECT_EQ(serial::ErrorText(2), "The system cannot find the file specified.");
    EXPECT_EQ(serial::ErrorText(5), "Access is denied.");
    EXPECT_EQ(serial::ErrorText(4242), "");
    // EBUSY maps to the same number a second open reports, and a number without a text gives an
    // empty string.
    EXPECT_EQ(serial::errnoToSystemError(EBUSY), serial::ERROR_ACCESS_DENIED);
    EXPECT_EQ(serial::errnoToSystemError(ENOENT), serial::ERROR_FILE_NOT_FOUND);
}

}  // namespace
