// "Communications.SerialPort": a connection over an RS-232 port, sharing
// the port's handle and receive buffer with the other objects of its thread.

#include <algorithm>
#include <optional>
#include <vector>

#include "common/boundary.h"
#include "communications/Connection.h"
#include "communications/SerialPort.h"
#include "communications/WaitSettings.h"
#include "communications/constants.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/serial/serial.h"
#include "platform/system/clock.h"

namespace communications {

// Member table of the Connection interface; Members() below inherits it, so this class's own table
// lists only what it adds or overrides.
const automation::MemberTable& ConnectionMembers();

namespace {

constexpr const char* kTimedOutText = "Serial Port object timed out on reading response.";
constexpr const char* kShortReadText = "Connection timed out or aborted.";
constexpr uint32_t kReadChunk = 4096;

// The port a CommPort value selects: its low 8 bits, 0 standing for 1.
int16_t PortNumber(int16_t value) {
    // Going through uint16_t makes negative values wrap instead of staying negative: 258 gives 2,
    // 256 gives 0 and so 1, -1 gives 255. The result is within 1..255, which fits the 255 entries
    // of SerialPortTable once 1 is subtracted.
    const auto n = static_cast<int16_t>(static_cast<uint16_t>(value) & 0xFF);
    return n == 0 ? int16_t{1} : n;
}

// Tick count cut to 31 bits. Differences of two such values must be masked the same way, as
// elapsedSince() does.
uint32_t maskedTicks() { return sys::clock().tickCount() & 0x7FFFFFFFu; }

// Reads the line settings from the open port if any object of the thread has it open, otherwise
// from the port's default configuration. It looks at the shared handle directly, so it does not
// matter whether the caller holds a use.
bool getPortSettings(LibraryState& st, int port, serial::DCB& dcb) {
    const int32_t h = st.SerialPortTable[static_cast<size_t>(port - 1)].handle;
    if (h != -1) return serial::GetCommState(h, dcb);
    return serial::GetDefaultCommConfig(port, dcb);
}

// An object takes one use of its port's shared entry as soon as a port is selected, but the port
// is opened only when Initialize() first needs it. The members that do I/O call Initialize()
// themselves, so an explicit Connect is optional. Entries are found through state_ and port_, so
// port_ must not change while a use is held.
class SerialPortImpl : public SerialPort, public Connection, public automation::Persistable {
public:
    SerialPortImpl() : state_(&ThreadState()) {}
    ~SerialPortImpl() override { release(); }

    std::string ClassName() const override { return SERIALPORT_CLASS; }
    const automation::MemberTable* Members() const override;

    // ---- persistence ----
    void InitProperties() override {
        port_ = 1;
        settings_ = "9600,n,8,1";
        readTimeOut_ = writeTimeOut_ = 10000;
        rx_ = "\r\n";
        tx_ = "\r";
        mda_ = -1;
        // Overwrites the settings and time-outs set above with those of port 1, or with the
        // defaults where the port has none to offer.
        selectPort();
    }
    void ReadProperties(const automation::PropertyBag& bag) override {
        automation::ResumeNext([&] { port_ = PortNumber(bag.ReadProperty("CommPort", int16_t{1}).ToInteger()); });
        // Must run after the port number is known and before the other values are read: it
        // replaces settings_ and both time-outs with the port's own, which would wipe out the
        // restored ones.
        selectPort();
        automation::ResumeNext([&] { SetSettings(bag.ReadProperty("Settings", "9600,n,8,1").ToString()); });
        automation::ResumeNext([&] { SetReadTimeOut(bag.ReadProperty("ReadTimeOut", int32_t{10000}).ToLong()); });
        automation::ResumeNext([&] { SetWriteTimeOut(bag.ReadProperty("WriteTimeOut", int32_t{10000}).ToLong()); });
        automation::ResumeNext([&] { SetRxTerminator(bag.ReadProperty("RxTerminator", "\r\n").ToString()); });
        automation::ResumeNext([&] { SetTxTerminator(bag.ReadProperty("TxTerminator", "\r").ToString()); });
        automation::ResumeNext([&] { SetMultiDropAddress(bag.ReadProperty("MultiDropAddress", int32_t{-1}).ToLong()); });
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        automation::ResumeNext([&] { bag.WriteProperty("CommPort", port_, int16_t{1}); });
        automation::ResumeNext([&] { bag.WriteProperty("Settings", settings_, "9600,n,8,1"); });
        automation::ResumeNext([&] { bag.WriteProperty("ReadTimeOut", readTimeOut_, int32_t{10000}); });
        automation::ResumeNext([&] { bag.WriteProperty("WriteTimeOut", writeTimeOut_, int32_t{10000}); });
        automation::ResumeNext([&] { bag.WriteProperty("RxTerminator", rx_, "\r\n"); });
        automation::ResumeNext([&] { bag.WriteProperty("TxTerminator", tx_, "\r"); });
        automation::ResumeNext([&] { bag.WriteProperty("MultiDropAddress", mda_, int32_t{-1}); });
    }

    // ---- members ----
    void Clear() override {
        // On a closed port only this object's own memory is reset; the shared buffer is touched
        // only while the port is open. Clearing an open port also discards bytes that other
        // objects on it have not yet taken.
        const int32_t h = handle();
        if (h != -1) {
            serial::PurgeComm(h, serial::PURGE_TXABORT | serial::PURGE_RXABORT | serial::PURGE_TXCLEAR |
                                     serial::PURGE_RXCLEAR);
            entry().buffer.clear();
        }
        stale_ = false;
        lastCommand_.clear();
        lastResponse_.clear();
    }
    std::string Command() override { return lastCommand_; }
    void SetCommand(const std::string& value) override {
        // Opens the port on first use. A fresh open ends in Clear(), which resets stale_, so the
        // drain below concerns a port that was already open.
        if (Initialize() != 0) return;
        // What came too late for the last Response must not pass for the
        // reply to this command.
        if (stale_) drain();
        // The terminator goes out with the command in one write but is not part of what Command()
        // returns. lastCommand_ is set after the write, so a failed write leaves the previous
        // command in place.
        const std::string data = value + tx_;
        uint32_t written = 0;
        if (!serial::WriteFile(handle(), data.data(), static_cast<uint32_t>(data.size()), written))
            raiseSystemError();
        lastCommand_ = value;
    }
    void CommConfigDialog(int32_t) override {
        // There is no system dialog for a port here; the connection dialog's
        // serial options window edits Settings instead. Treated as cancelled.
    }
    int32_t CommID() override { return handle(); }
    int16_t CommPort() override { return port_; }
    void SetCommPort(int16_t value) override {
        const int16_t n = PortNumber(value);
        if (n == port_) return;
        // The use must be given back while port_ still names the old port, since release() finds
        // the entry through port_. selectPort() then takes a use of the new port and replaces the
        // settings and time-outs with that port's.
        release();
        port_ = n;
        selectPort();
        PropertyChanged("CommPort");
    }
    void Connect() override { Connect(std::nullopt); }
    void Connect(std::optional<automation::Variant> Settings) override {
        // Applied before opening: with the port closed the text is just stored, and Initialize()
        // checks it when it configures the port.
        if (Settings) common::AsAutomation(ClassName(), [&] { SetSettings(Settings->ToString()); });
        Initialize();
    }
    void Disconnect() override { release(); }
    std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) override {
        return FormatAsciiHex(lastResponse_, CharsPerRow);
    }
    // Makes sure this object holds a use and the port is open. Returns 0 on success and raises on
    // failure, leaving the shared handle at -1 so that a later call tries again.
    int32_t Initialize() override {
        // An object that gave its use back (Disconnect) takes one again, so
        // that the port it reopens is closed again when it lets go.
        if (!holdsUse_) take();
        // A port already opened by another object is joined as it stands; this object's settings
        // and time-outs are not applied to it.
        if (handle() != -1) return 0;
        const int32_t h = serial::OpenPort(port_);
        // Stored before the check and before Clear(), because Clear() reaches the port through the
        // shared entry. On failure this stores -1, which is the closed state.
        entry().handle = h;
        if (h == -1) raiseSystemError();
        serial::SetupComm(h, 4096, 4096);
        // Closing does not empty the shared buffer, so bytes left from an earlier opening are
        // dropped here.
        Clear();
        serial::COMMTIMEOUTS t;
        t.ReadTotalTimeoutConstant = static_cast<uint32_t>(readTimeOut_);
        t.WriteTotalTimeoutConstant = static_cast<uint32_t>(writeTimeOut_);
        serial::DCB dcb;
        // BuildCommDCB works on the block just read from the port. This is also where a settings
        // text stored while the port was closed is first checked.
        if (!serial::SetCommTimeouts(h, t) || !serial::GetCommState(h, dcb) ||
            !serial::BuildCommDCB(settings_, dcb) || !serial::SetCommState(h, dcb)) {
            // The error code is saved before ClosePort has a chance to replace it.
            const int code = serial::lastError();
            serial::ClosePort(h);
            entry().handle = -1;
            raiseSystemError(code);
        }
        // Events are let through during these 100 ms, so other code of the thread can run before
        // Initialize() returns. By then the port is configured and its handle is in the shared
        // entry.
        ApiCommon::Delay(100, true);
        return 0;
    }
    bool Initialized() override { return handle() != -1; }
    // Address 0 counts as an address: port 3 at 19200 baud gives "COM3:19200,n,8,1;MDA=0", while
    // -1 adds no suffix.
    std::string Key() override {
        std::string k = "COM" + std::to_string(port_) + ":" + settings_;
        if (mda_ >= 0) k += ";MDA=" + std::to_string(mda_);
        return k;
    }
    std::string LastResponse() override { return lastResponse_; }
    int32_t MultiDropAddress() override { return mda_; }
    void SetMultiDropAddress(int32_t value) override {
        mda_ = value < 0 ? -1 : value;
        PropertyChanged("MultiDropAddress");
    }
    // Makes a single read pass and never waits for a terminator. It returns the text before the
    // first terminator, "" if none has arrived, or the whole buffer when the terminator is empty.
    // Buffer and lastResponse_ stay as they are.
    std::string PeekResponse() override {
        if (Initialize() != 0) return {};
        const uint32_t start = maskedTicks();
        readPass();
        checkTime(start);
        const std::string& buf = entry().buffer;
        if (rx_.empty()) return buf;
        const size_t p = buf.find(rx_);
        return p == std::string::npos ? std::string() : buf.substr(0, p);
    }
    int32_t ReadTimeOut() override { return readTimeOut_; }
    void SetReadTimeOut(int32_t value) override { setTimeOut(value, readTimeOut_, true, "ReadTimeOut"); }
    // Takes the next reply out of the shared buffer, reading until a terminator is found or the
    // limit passes. On a time-out the partial reply stays in the buffer and lastResponse_ keeps
    // its old value, so a later call can complete the reply.
    std::string Response() override {
        if (Initialize() != 0) return {};
        const uint32_t start = maskedTicks();
        readPass();
        checkTime(start);
        std::string& buf = entry().buffer;
        // Without a terminator there is nothing to wait for: what has arrived so far is the
        // response, possibly "".
        if (rx_.empty()) {
            lastResponse_ = buf;
            buf.clear();
            return lastResponse_;
        }
        size_t p;
        // The whole buffer is searched after each pass, so a CR LF split between two reads is
        // still found.
        while ((p = buf.find(rx_)) == std::string::npos) {
            checkTime(start);
            waitForBytes(start);
            readPass();
        }
        lastResponse_ = buf.substr(0, p);
        // Removes the reply and its terminator, keeping what follows. With "1.234\r\n5.6\r\n", p
        // is 5, 7 characters go, and "5.6\r\n" is left for the next call.
        buf.erase(0, p + rx_.size());
        return lastResponse_;
    }
    void SetRTSEnable(bool value) override {
        if (Initialize() != 0) return;
        if (!serial::EscapeCommFunction(handle(), value ? serial::SETRTS : serial::CLRRTS)) raiseSystemError();
    }
    void SetRxTerminator(const std::string& value) override {
        rx_ = value;
        PropertyChanged("RxTerminator");
    }
    std::string RxTerminator() override { return rx_; }
    std::string Settings() override { return settings_; }
    void SetSettings(const std::string& value) override {
        if (value == settings_) return;
        // An open port must accept the text before it is stored, so a refused value leaves
        // settings_ unchanged. A closed port stores it unchecked.
        const int32_t h = handle();
        if (h != -1) {
            serial::DCB dcb;
            if (!serial::GetCommState(h, dcb) || !serial::BuildCommDCB(value, dcb) ||
                !serial::SetCommState(h, dcb))
                raiseSystemError();
        }
        settings_ = value;
        PropertyChanged("Settings");
    }
    void SetTxTerminator(const std::string& value) override {
        tx_ = value;
        PropertyChanged("TxTerminator");
    }
    std::string TxTerminator() override { return tx_; }
    int32_t WriteTimeOut() override { return writeTimeOut_; }
    void SetWriteTimeOut(int32_t value) override { setTimeOut(value, writeTimeOut_, false, "WriteTimeOut"); }

private:
    SerialPortEntry& entry() { return state_->SerialPortTable[static_cast<size_t>(port_ - 1)]; }
    // The handle of the port while this object holds a use of it. It is read
    // from the shared entry, so an object never works with a handle that
    // another object has closed.
    int32_t handle() { return holdsUse_ ? entry().handle : -1; }

    // Counts without testing holdsUse_, so it may be called only when the object holds no use;
    // otherwise release() would give back one use too few.
    void take() {
        ++entry().count;
        holdsUse_ = true;
    }
    // Gives back this object's one use; the last use closes the port.
    void release() {
        // Makes a second Disconnect, or the destructor after a Disconnect, harmless to the count
        // of the other objects.
        if (!holdsUse_) return;
        holdsUse_ = false;
        auto& e = entry();
        if (--e.count > 0) return;
        e.count = 0;
        if (e.handle != -1) serial::ClosePort(e.handle);
        e.handle = -1;
    }

    // Takes a use of port_ and loads the object's settings and time-outs from it. If another
    // object already has the port open, the time-outs are those in force there; otherwise both
    // become 10000 ms.
    void selectPort() {
        if (port_ < 1 || port_ > 255) port_ = 1;
        take();
        serial::DCB dcb;
        settings_ = getPortSettings(*state_, port_, dcb) ? serial::SettingsFromDcb(dcb) : "9600,n,8,1";
        readTimeOut_ = writeTimeOut_ = 10000;
        serial::COMMTIMEOUTS t;
        if (handle() != -1 && serial::GetCommTimeouts(handle(), t)) {
            readTimeOut_ = static_cast<int32_t>(t.ReadTotalTimeoutConstant);
            writeTimeOut_ = static_cast<int32_t>(t.WriteTotalTimeoutConstant);
        }
    }

    // An open port gets the new value first, and the field changes only if that succeeds. The
    // port's record is read and written back whole, so the other time-out is preserved. The port
    // is shared, but other objects keep their own field values.
    void setTimeOut(int32_t value, int32_t& field, bool read, const char* name) {
        if (value == field) return;
        const int32_t h = handle();
        if (h != -1) {
            serial::COMMTIMEOUTS t;
            if (!serial::GetCommTimeouts(h, t)) raiseSystemError();
            (read ? t.ReadTotalTimeoutConstant : t.WriteTotalTimeoutConstant) = static_cast<uint32_t>(value);
            if (!serial::SetCommTimeouts(h, t)) raiseSystemError();
        }
        field = value;
        PropertyChanged(name);
    }

    // One read pass: takes what waits on the port (at most 4096 bytes) into
    // the shared receive buffer.
    void readPass() {
        const int32_t h = handle();
        uint32_t errors = 0;
        serial::COMSTAT stat;
        if (!serial::ClearCommError(h, errors, stat)) raiseSystemError();
        if (stat.cbInQue == 0) return;
        const uint32_t want = std::min(stat.cbInQue, kReadChunk);
        std::vector<char> buf(want);
        uint32_t got = 0;
        if (!serial::ReadFile(h, buf.data(), want, got)) raiseSystemError();
        // Appended before the short read is reported, so the bytes that did arrive are not lost.
        entry().buffer.append(buf.data(), got);
        if (got < want) automation::Raise(CONNERR_TIMEDOUT, ClassName(), kShortReadText);
    }

    // The mask makes the difference right across the counter's wrap: from 0x7FFFFFF0 to 0x10 it
    // gives 0x20, or 32 ms.
    uint32_t elapsedSince(uint32_t start) { return (maskedTicks() - start) & 0x7FFFFFFFu; }
    // The read limit: the object's own, or the process-wide one when the
    // object's is 0 (no limit in the port's time-out record).
    int32_t readLimit() const { return readTimeOut_ == 0 ? SerialReadTimeOut() : readTimeOut_; }
    void checkTime(uint32_t start) {
        if (static_cast<int64_t>(elapsedSince(start)) > readLimit()) {
            // Marks the object for SetCommand(), which drains before its next write.
            // PeekResponse() can set it too, and a later successful Response() does not reset it;
            // only Clear() and drain() do.
            stale_ = true;
            automation::Raise(CONNERR_TIMEDOUT, ClassName(), kTimedOutText);
        }
    }
    // Throws away what waits on the port and in its receive buffer.
    void drain() {
        stale_ = false;
        const int32_t h = handle();
        if (h == -1) return;
        serial::PurgeComm(h, serial::PURGE_RXABORT | serial::PURGE_RXCLEAR);
        entry().buffer.clear();
    }
    // Sleeps on the port until bytes arrive or the read time-out is near,
    // instead of polling the port in a busy loop. The wait is the clock's, so
    // that the time-out runs on the clock in force (a test's driven one).
    void waitForBytes(uint32_t start) {
        // checkTime() raises only once the elapsed time exceeds the limit, hence the extra 1: with
        // a limit of 100 and 100 ms gone, 1 ms is still waited, and the next check sees 101. One
        // wait lasts at most 50 ms before the caller checks again.
        const int64_t left = static_cast<int64_t>(readLimit()) - elapsedSince(start) + 1;
        if (left <= 0) return;
        const int fd = handle();
        sys::clock().waitReadable(&fd, 1, static_cast<uint32_t>(std::min<int64_t>(left, 50)));
    }

    // Raises the given system error, or the serial layer's last one for 0. The error number is the
    // system code itself, for example 2 for a port path that does not exist.
    [[noreturn]] void raiseSystemError(int code = 0) {
        const int c = code != 0 ? code : serial::lastError();
        automation::Raise(static_cast<uint32_t>(c), ClassName(), ApiCommon::SystemErrorText(c));
    }

    // The tables of the thread that created the object, kept for its whole life so that uses are
    // given back to the table they were taken from.
    LibraryState* state_;
    // True while exactly one of the uses in the entry's count belongs to this object.
    bool holdsUse_ = false;
    int16_t port_ = 1;
    std::string settings_ = "9600,n,8,1";
    int32_t readTimeOut_ = 10000;
    int32_t writeTimeOut_ = 10000;
    std::string rx_ = "\r\n";
    std::string tx_ = "\r";
    // -1 stands for no address. In this class it affects only Key() and the saved properties, not
    // the bytes sent.
    int32_t mda_ = -1;
    bool stale_ = false;  // a Response timed out: its reply may still come
    std::string lastCommand_;
    std::string lastResponse_;
};

const automation::MemberTable* SerialPortImpl::Members() const {
    using automation::Variant;
    using S = SerialPortImpl;
    // Built once, on the first call, and shared by all objects of the class, so the handlers get
    // their object as an argument and capture nothing.
    static const automation::MemberTable table = common::Guarded(
        automation::MemberTableOf<S>()
            .Inherit(ConnectionMembers())
            .Method("Connect",
                    [](S& s, std::vector<Variant>& a) {
                        // A missing or Empty argument becomes nullopt, which leaves the current
                        // settings untouched instead of replacing them with "".
                        std::optional<Variant> v;
                        if (!a.empty() && !a[0].IsEmpty()) v = a[0];
                        s.Connect(v);
                        return Variant();
                    })
            .Method("CommConfigDialog",
                    [](S& s, std::vector<Variant>& a) {
                        s.CommConfigDialog(a.empty() ? 0 : a[0].ToLong());
                        return Variant();
                    })
            .Get("CommID", [](S& s) { return Variant(s.CommID()); })
            .Get("CommPort", [](S& s) { return Variant(s.CommPort()); })
            .Let("CommPort", [](S& s, const Variant& v) { s.SetCommPort(v.ToInteger()); })
            .Get("MultiDropAddress", [](S& s) { return Variant(s.MultiDropAddress()); })
            .Let("MultiDropAddress", [](S& s, const Variant& v) { s.SetMultiDropAddress(v.ToLong()); })
            .Method("PeekResponse", [](S& s, std::vector<Variant>&) { return Variant(s.PeekResponse()); })
            .Get("ReadTimeOut", [](S& s) { return Variant(s.ReadTimeOut()); })
            .Let("ReadTimeOut", [](S& s, const Variant& v) { s.SetReadTimeOut(v.ToLong()); })
            .Let("RTSEnable", [](S& s, const Variant& v) { s.SetRTSEnable(v.ToBoolean()); })
            .Get("RxTerminator", [](S& s) { return Variant(s.RxTerminator()); })
            .Let("RxTerminator", [](S& s, const Variant& v) { s.SetRxTerminator(v.ToString()); })
            .Get("Settings", [](S& s) { return Variant(s.Settings()); })
            .Let("Settings", [](S& s, const Variant& v) { s.SetSettings(v.ToString()); })
            .Get("TxTerminator", [](S& s) { return Variant(s.TxTerminator()); })
            .Let("TxTerminator", [](S& s, const Variant& v) { s.SetTxTerminator(v.ToString()); })
            .Get("WriteTimeOut", [](S& s) { return Variant(s.WriteTimeOut()); })
            .Let("WriteTimeOut", [](S& s, const Variant& v) { s.SetWriteTimeOut(v.ToLong()); })
            .Default("Key")
            .Table());
    return &table;
}

}  // namespace

bool SerialPortExists(int32_t port) { return serial::PortExists(port); }

}  // namespace communications

// The name repeats SERIALPORT_CLASS, which ClassName() reports as error source; the two must stay
// the same.
AUTOMATION_REGISTER_CLASS("Communications.SerialPort", communications::SerialPortImpl)
