// "Communications.GpibDevice": one instrument on the bus behind a GpibBoard.
#include <algorithm>
#include <vector>

#include "common/boundary.h"
#include "common/errors.h"
#include "communications/Connection.h"
#include "communications/GpibDevice.h"
#include "communications/WaitSettings.h"
#include "communications/gpib_common.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"

namespace communications {

// Sends commands to an instrument and reads its replies through a driver descriptor of its own,
// opened on first need. Initialize brings the board online, opens the device with the settings
// stored in the object and checks that something listens at the address. Setters store a value for
// that opening, or pass it to the driver first when the device is online. A failed read marks the
// device as stale, and the next command first discards whatever reply is still to come.
const automation::MemberTable& ConnectionMembers();

namespace {

constexpr uint32_t kOverflow = 6;

// desc_ is -1 while the device is offline. The address, time-out, EOI and end-of-string fields are
// the object's own record of the settings, so their getters answer without opening the device.
class GpibDeviceImpl : public GpibDevice, public Connection, public automation::Persistable {
public:
    // Each device starts with a new board object of its own, which also counts as a use in the
    // thread's table. GetDevice of the board replaces it with the board that was asked.
    GpibDeviceImpl() : board_(automation::CreateObjectAs<communications::GpibBoard>(GPIBBOARD_CLASS)) {}
    // Runs before board_ is destroyed, so the device goes offline before its board can.
    ~GpibDeviceImpl() override { Disconnect(); }

    std::string ClassName() const override { return GPIBDEVICE_CLASS; }
    const automation::MemberTable* Members() const override;

    // ---- persistence ----
    void InitProperties() override {
        pad_ = -1;
        sad_ = 0;
        tmo_ = gpib::T10s;
        eoi_ = true;
        eos_ = 0;
    }
    void ReadProperties(const automation::PropertyBag& bag) override {
        // Each property is read in a step of its own, so one bad value does not keep the others
        // from loading. The values go straight to the fields without telling the driver, so they
        // take effect at the next opening.
        automation::ResumeNext([&] {
            if (!bag.Contains("GpibBoard")) return;
            // A stored value that yields no object leaves the present board in place.
            if (auto b = bag.ReadProperty("GpibBoard").ToObjectAs<communications::GpibBoard>()) board_ = b;
        });
        automation::ResumeNext([&] { pad_ = bag.ReadProperty("PrimaryAddress", int32_t{-1}).ToLong(); });
        automation::ResumeNext([&] { sad_ = bag.ReadProperty("SecondaryAddress", int32_t{0}).ToLong(); });
        automation::ResumeNext([&] { tmo_ = bag.ReadProperty("TimeOut", int32_t{13}).ToLong(); });
        automation::ResumeNext([&] { eoi_ = bag.ReadProperty("EndOrIdentify", true).ToBoolean(); });
        automation::ResumeNext([&] { eos_ = bag.ReadProperty("EndOfString", int32_t{0}).ToLong(); });
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        automation::ResumeNext([&] {
            if (board_) bag.WriteProperty("GpibBoard", automation::Variant(board_));
        });
        automation::ResumeNext([&] { bag.WriteProperty("PrimaryAddress", pad_, int32_t{-1}); });
        automation::ResumeNext([&] { bag.WriteProperty("SecondaryAddress", sad_, int32_t{0}); });
        automation::ResumeNext([&] { bag.WriteProperty("TimeOut", tmo_, int32_t{13}); });
        automation::ResumeNext([&] { bag.WriteProperty("EndOrIdentify", eoi_, true); });
        automation::ResumeNext([&] { bag.WriteProperty("EndOfString", eos_, int32_t{0}); });
    }

    // ---- members ----
    void Clear() override {
        if (Initialize() != 0) return;
        check(gpib::ibclr(desc_), "ibclr");
        stale_ = false;  // the device clear emptied the device's output
        // Pending events are processed during these 100 ms, so other code of the thread may run
        // before the two texts are emptied.
        ApiCommon::Delay(100, true);
        command_.clear();
        lastResponse_.clear();
    }
    std::string Command() override { return command_; }
    void SetCommand(const std::string& value) override {
        if (Initialize() != 0) return;
        // What came too late for the last Response must not pass for the
        // reply to this command.
        if (stale_) drain();
        std::string s = value;
        // With XEOS the driver only signals the end when it meets the character; it does not add
        // it, so it is added here. With a line feed as the character, "*IDN?" goes out as "*IDN?"
        // plus line feed, a text already ending in one is unchanged, and an empty text becomes the
        // line feed alone.
        if (eos_ & gpib::XEOS) {
            const char eosChar = static_cast<char>(eos_ & 0xFF);
            if (s.empty() || s.back() != eosChar) s += eosChar;
        }
        const int st = gpib::ibwrt(desc_, s.data(), static_cast<long>(s.size()));
        if (GpibFailed(st)) RaiseGpibError(ClassName(), "ibwrt(\"" + value + "\")", st);
        // Keeps the text as the caller gave it, without the added character, and only after the
        // write has succeeded.
        command_ = value;
    }
    void Connect() override { Connect(std::nullopt, std::nullopt); }
    void Connect(std::optional<automation::Variant> PrimaryAddress,
                 std::optional<automation::Variant> SecondaryAddress) override {
        ConnectAt(*this, PrimaryAddress, SecondaryAddress);
    }
    // Reading the descriptor opens the device when it is offline, and so can raise the errors of
    // Initialize.
    int32_t DeviceDescriptor() override {
        Initialize();
        return desc_;
    }
    // Takes only the device offline; the board object keeps its use. The settings stay in their
    // fields, so the next Initialize opens the device as it was.
    void Disconnect() override {
        if (desc_ == -1) return;
        gpib::ibonl(desc_, 0);
        desc_ = -1;
    }
    int32_t EndOfString() override { return eos_; }
    void SetEndOfString(int32_t value) override { setting(eos_, value, gpib::ibeos, "ibeos", "EndOfString"); }
    bool EndOrIdentify() override { return eoi_; }
    // Does by hand what setting does for the other values, because that helper works on int32_t
    // fields.
    void SetEndOrIdentify(bool value) override {
        if (value == eoi_) return;
        if (desc_ != -1) check(gpib::ibeot(desc_, value ? 1 : 0), "ibeot");
        eoi_ = value;
        PropertyChanged("EndOrIdentify");
    }
    std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) override {
        return FormatAsciiHex(lastResponse_, CharsPerRow);
    }
    void SetGpibBoard(std::shared_ptr<communications::GpibBoard> value) override {
        if (value == board_) return;
        // The open descriptor was made for the index of the old board, so the board can change
        // only after Disconnect. A null board is accepted here and refused later by Initialize.
        if (desc_ != -1)
            automation::Raise(common::RPC_E_CALL_REJECTED_HR, ClassName(),
                              "Cannot set GPIB Board Property while GPIB Device is online.");
        board_ = std::move(value);
        PropertyChanged("GpibBoard");
    }
    std::shared_ptr<communications::GpibBoard> GpibBoard() override {
        PropertyChanged("GpibBoard");
        return board_;
    }
    int32_t Initialize() override {
        if (desc_ != -1) return 0;
        if (!board_)
            automation::Raise(common::E_POINTER_HR, ClassName(), "The GPIB Device has no GPIB Board.");
        // The board comes first, because it must be online and in charge of the bus before ibln
        // can look for a listener.
        const int32_t r = board_->Initialize();
        if (r != 0) return r;
        // Changes made while the device was offline reach the driver here, as the stored settings
        // are passed in one call.
        const int d = gpib::ibdev(board_->BoardIndex(), pad_, sad_, tmo_, eoi_ ? 1 : 0, eos_);
        desc_ = d;
        if (d == -1) RaiseGpibError(ClassName(), "ibdev", 0);
        short listening = 0;
        const int st = gpib::ibln(d, pad_, sad_, &listening);
        // ibdev succeeds even when nothing is connected at the address, so the listener test
        // decides. On failure the new descriptor is given back and the object is offline again,
        // ready for another attempt.
        if (GpibFailed(st) || listening == 0) {
            gpib::ibonl(d, 0);
            desc_ = -1;
            if (GpibFailed(st)) RaiseGpibError(ClassName(), "ibln", st);
            automation::Raise(gpib::GPIBERR_NOTLISTENING, ClassName(), "Initialize function detected no listeners.");
        }
        return 0;
    }
    bool Initialized() override { return desc_ != -1; }
    // On a closed device a missing instrument raises the error of Initialize rather than giving
    // false. The test below is for a device that did listen when it was opened.
    bool IsListening() override {
        if (Initialize() != 0) return false;
        short listening = 0;
        check(gpib::ibln(desc_, pad_, sad_, &listening), "ibln");
        return listening != 0;
    }
    // Board 0 with primary address 5 and no secondary address gives "GPIB0: PAD=5, SAD=NOSAD".
    // Nothing is opened to build it.
    std::string Key() override {
        std::string s = "PAD=" + std::to_string(pad_) + ", SAD=" + (sad_ != 0 ? std::to_string(sad_) : "NOSAD");
        return (board_ ? board_->Key() : std::string("GPIB")) + ": " + s;
    }
    std::string LastResponse() override { return lastResponse_; }
    int32_t PrimaryAddress() override { return pad_; }
    void SetPrimaryAddress(int32_t value) override {
        setting(pad_, value, gpib::ibpad, "ibpad", "PrimaryAddress");
    }
    std::string Response() override {
        if (Initialize() != 0) return {};
        std::vector<char> buf(kReadSize);
        // Without a time-out of its own the read is bounded by the
        // process-wide limit, when there is one.
        const int32_t limitMs = GpibReadTimeOut();
        const bool bounded = tmo_ == gpib::TNONE && limitMs > 0;
        // The product is formed in 64 bits, since 3000000 ms would be 3000000000 microseconds and
        // overflow an int32_t; it is then cut to 1000 s. A limit of 2000 ms becomes 2000000
        // microseconds and selects the 3 s code, so the read may last longer than the limit.
        if (bounded) gpib::ibtmo(desc_, TimeOutCodeFor(static_cast<int32_t>(std::min<int64_t>(int64_t{limitMs} * 1000, 1000000000))));
        const int st = gpib::ibrd(desc_, buf.data(), kReadSize);
        // Read before the time-out is restored, because ibtmo is a driver call too and may replace
        // the thread's count.
        const long n = gpib::ThreadIbcntl();
        if (GpibFailed(st)) {
            // The instrument may still answer after the read gave up. The mark makes the next
            // SetCommand discard that answer, while lastResponse_ keeps the previous reply.
            stale_ = true;
            try {
                RaiseGpibError(ClassName(), "ibrd", st);  // reads the thread's error first
            } catch (...) {
                // The time-out is restored on the error path too; otherwise the borrowed limit
                // would stay in the driver while tmo_ still says TNONE.
                if (bounded) gpib::ibtmo(desc_, gpib::TNONE);
                throw;
            }
        }
        if (bounded) gpib::ibtmo(desc_, gpib::TNONE);
        lastResponse_.assign(buf.data(), static_cast<size_t>(n < 0 ? 0 : n > kReadSize ? kReadSize : n));
        return lastResponse_;
    }
    int16_t ResponseByte() override {
        if (Initialize() != 0) return 0;
        char spr = 0;
        check(gpib::ibrsp(desc_, &spr), "ibrsp");
        // Goes through unsigned char so that a status byte with its top bit set stays positive:
        // 0xC0 gives 192, not -64.
        return static_cast<int16_t>(static_cast<unsigned char>(spr));
    }
    int32_t SecondaryAddress() override { return sad_; }
    void SetSecondaryAddress(int32_t value) override {
        setting(sad_, value, gpib::ibsad, "ibsad", "SecondaryAddress");
    }
    int32_t TimeOut() override { return tmo_; }
    void SetTimeOut(int32_t value) override { setting(tmo_, value, gpib::ibtmo, "ibtmo", "TimeOut"); }
    int32_t TimeOutMicroSeconds() override { return TimeOutCodeMicroSeconds(tmo_); }
    void SetTimeOutMicroSeconds(int32_t value) override {
        if (value < 0) automation::Raise(kOverflow, ClassName(), "Time out microseconds cannot be negative.");
        // The limit is the longest time-out the driver has, 1000 s. TimeOutCodeFor would quietly
        // shorten a longer time, so it is refused here.
        if (value > 1000000000) automation::Raise(kOverflow, ClassName(), "Time out microseconds is too large.");
        // The time is rounded up to a driver step, so setting 2000000 reads back as 3000000. Zero
        // switches the time-out off.
        SetTimeOut(TimeOutCodeFor(value));
    }
    int32_t WaitForEvents(int32_t EventMask) override {
        if (Initialize() != 0) return 0;
        return WaitOnGpib(*this, desc_, EventMask);
    }

private:
    // Reads and throws away what the device still has to say, with a short
    // time-out, leaving its own time-out as it was.
    void drain() {
        stale_ = false;
        if (desc_ == -1) return;
        std::vector<char> buf(kReadSize);
        gpib::ibtmo(desc_, gpib::T30ms);
        // A read that fails, normally by timing out, or brings nothing ends the loop. The bound of
        // 64 reads keeps a device that never stops talking from holding the thread for good.
        for (int i = 0; i < 64; ++i)
            if (GpibFailed(gpib::ibrd(desc_, buf.data(), kReadSize)) || gpib::ThreadIbcntl() == 0) break;
        // Puts back the time-out the object records, so the write that follows in SetCommand runs
        // under the device's own setting.
        gpib::ibtmo(desc_, tmo_);
    }
    void check(int status, const char* call) {
        if (GpibFailed(status)) RaiseGpibError(ClassName(), call, status);
    }
    // A changed setting reaches the driver first while the device is online.
    void setting(int32_t& field, int32_t value, int (*call)(int, int), const char* callName, const char* key) {
        // An equal value causes neither a driver call nor a notification. If the driver refuses a
        // new one, check raises before the field changes, so the field and the driver still agree.
        if (value == field) return;
        if (desc_ != -1) check(call(desc_, value), callName);
        field = value;
        PropertyChanged(key);
    }

    // Shared ownership keeps the board object, and with it its use of the board, alive as long as
    // the device refers to it.
    std::shared_ptr<communications::GpibBoard> board_;
    int32_t pad_ = 0;
    int32_t sad_ = 0;
    int32_t desc_ = -1;
    // A new device waits 10 s however it was made (CreateObject or as a new
    // persistent object): one class, one default.
    int32_t tmo_ = gpib::T10s;
    bool eoi_ = false;
    int32_t eos_ = 0;
    bool stale_ = false;  // a Response failed: its reply may still come
    std::string command_;
    std::string lastResponse_;
};

const automation::MemberTable* GpibDeviceImpl::Members() const {
    using automation::Variant;
    using D = GpibDeviceImpl;
    // Adds the device's names to those of Connection, with a Connect that passes on the two
    // addresses.
    static const automation::MemberTable table = common::Guarded(
        automation::MemberTableOf<D>()
            .Inherit(ConnectionMembers())
            .Method("Connect", [](D& d, std::vector<Variant>& a) { return ConnectWithArguments(d, a); })
            .Get("DeviceDescriptor", [](D& d) { return Variant(d.DeviceDescriptor()); })
            .Get("EndOfString", [](D& d) { return Variant(d.EndOfString()); })
            .Let("EndOfString", [](D& d, const Variant& v) { d.SetEndOfString(v.ToLong()); })
            .Get("EndOrIdentify", [](D& d) { return Variant(d.EndOrIdentify()); })
            .Let("EndOrIdentify", [](D& d, const Variant& v) { d.SetEndOrIdentify(v.ToBoolean()); })
            .Get("GpibBoard", [](D& d) { return Variant(d.GpibBoard()); })
            .Let("GpibBoard",
                 [](D& d, const Variant& v) { d.SetGpibBoard(v.ToObjectAs<communications::GpibBoard>()); })
            .Get("ibcnt", [](D& d) { return Variant(d.ibcnt()); })
            .Get("ibcntl", [](D& d) { return Variant(d.ibcntl()); })
            .Get("iberr", [](D& d) { return Variant(d.iberr()); })
            .Get("ibsta", [](D& d) { return Variant(d.ibsta()); })
            .Get("IsListening", [](D& d) { return Variant(d.IsListening()); })
            .Get("PrimaryAddress", [](D& d) { return Variant(d.PrimaryAddress()); })
            .Let("PrimaryAddress", [](D& d, const Variant& v) { d.SetPrimaryAddress(v.ToLong()); })
            .Get("ResponseByte", [](D& d) { return Variant(d.ResponseByte()); })
            .Get("SecondaryAddress", [](D& d) { return Variant(d.SecondaryAddress()); })
            .Let("SecondaryAddress", [](D& d, const Variant& v) { d.SetSecondaryAddress(v.ToLong()); })
            .Get("TimeOut", [](D& d) { return Variant(d.TimeOut()); })
            .Let("TimeOut", [](D& d, const Variant& v) { d.SetTimeOut(v.ToLong()); })
            .Get("TimeOutMicroSeconds", [](D& d) { return Variant(d.TimeOutMicroSeconds()); })
            .Let("TimeOutMicroSeconds", [](D& d, const Variant& v) { d.SetTimeOutMicroSeconds(v.ToLong()); })
            .Method("WaitForEvents",
                    [](D& d, std::vector<Variant>& a) {
                        return Variant(d.WaitForEvents(a.empty() ? 0 : a[0].ToLong()));
                    })
            .Default("Key")
            .Table());
    return &table;
}

}  // namespace

// Lets GetDevice of the board make a device, since the class itself is hidden in the unnamed
// namespace. InitProperties is not run, so the member initialisers apply until the caller sets
// something else.
std::shared_ptr<GpibDevice> NewGpibDeviceObject() { return std::make_shared<GpibDeviceImpl>(); }

}  // namespace communications

AUTOMATION_REGISTER_CLASS("Communications.GpibDevice", communications::GpibDeviceImpl)
