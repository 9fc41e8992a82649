// "Communications.GpibBoard": one GPIB interface board, shared by the objects
// of a thread through the thread's board table, and the texts and rules every
// GPIB class of the library shares.
#include <vector>

#include "common/boundary.h"
#include "communications/Collections.h"
#include "communications/Connection.h"
#include "communications/GpibBoard.h"
#include "communications/gpib_common.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"

namespace communications {

// Lets a client drive a GPIB interface board through the driver and holds the error, time-out and
// connect rules that the device class calls too. Board objects of a thread share a descriptor and
// a use count per board index in the thread's table; an object takes its use when it is made, and
// the last one to let go takes the board offline. Members that need the driver call Initialize
// first, which opens the board on demand, and failed driver calls end in RaiseGpibError. A table
// of names at the end leads late-bound calls to the same methods.
const automation::MemberTable& ConnectionMembers();

// ---- shared texts and rules ----

int32_t TimeOutCodeMicroSeconds(int32_t code) {
    return static_cast<int32_t>(gpib::TimeoutMicroseconds(code));
}

// Picks the shortest driver time-out that is not below the wanted time, trying the codes in rising
// order. For 2000000 microseconds the 1 s code is too short, so the 3 s code is returned. Zero or
// less means no time-out, and a time above 1000 s gets the longest code.
int32_t TimeOutCodeFor(int32_t us) {
    if (us <= 0) return gpib::TNONE;
    for (int32_t c = gpib::T10us; c <= gpib::T1000s; ++c)
        if (TimeOutCodeMicroSeconds(c) >= us) return c;
    return gpib::T1000s;
}

namespace GpibCommon {
// The texts are platform/gpib's; these keep the by-reference habit of
// writing back the thread's value that stood in for a 0.
std::string GetGpibErrorText(int32_t& code) {
    if (code == 0) code = gpib::ThreadIberr();
    return gpib::GetGpibErrorText(code);
}
std::string GetGpibStatusText(int32_t& status, int32_t& code) {
    if (status == 0) status = gpib::ThreadIbsta();
    if (code == 0) code = gpib::ThreadIberr();
    return gpib::GetGpibStatusText(status, code);
}
}  // namespace GpibCommon

// Must run before another driver call on this thread, because the error code is read from the
// thread's state and not passed in. A status of 0 is for calls that return a descriptor, such as
// ibfind and ibdev; the text function then takes the thread's own status instead.
void RaiseGpibError(const std::string& source, const std::string& call, int status) {
    const int32_t err = gpib::ThreadIberr();
    int32_t st = status;
    int32_t code = err;
    const std::string text = call + " error\r\n" + GpibCommon::GetGpibStatusText(st, code);
    // The driver's error number goes into the low 16 bits under a fixed high half, so error 6 is
    // raised as 0xFFFF0006.
    automation::Raise(0xFFFF0000u | (static_cast<uint32_t>(err) & 0xFFFFu), source, text);
}

// An address that is left out keeps its present value. The setters run before Initialize, so a
// closed device is opened at the new address and not at the old one.
void ConnectAt(GpibEndpoint& e, std::optional<automation::Variant> PrimaryAddress,
               std::optional<automation::Variant> SecondaryAddress) {
    // The addresses arrive as any value; one that is not a number fails as
    // the client's own error would, with the object's class as source.
    common::AsAutomation(e.ClassName(), [&] {
        if (PrimaryAddress) e.SetPrimaryAddress(PrimaryAddress->ToLong());
        if (SecondaryAddress) e.SetSecondaryAddress(SecondaryAddress->ToLong());
    });
    e.Initialize();
}

// Turns a late-bound argument list into optional addresses. A missing argument and an Empty one
// both count as left out, so a caller can give the second address and skip the first.
automation::Variant ConnectWithArguments(GpibEndpoint& e, std::vector<automation::Variant>& a) {
    std::optional<automation::Variant> p, s;
    if (a.size() > 0 && !a[0].IsEmpty()) p = a[0];
    if (a.size() > 1 && !a[1].IsEmpty()) s = a[1];
    e.Connect(p, s);
    return automation::Variant();
}

// Blocks the calling thread in the driver until an event in the mask occurs, and returns the
// status word so the caller can see which one it was. The descriptor must be online; both callers
// run Initialize first.
int32_t WaitOnGpib(GpibEndpoint& e, int descriptor, int32_t EventMask) {
    const int st = gpib::ibwait(descriptor, EventMask);
    if (GpibFailed(st)) RaiseGpibError(e.ClassName(), "ibwait", st);
    return st;
}

// Call it only while an error is being handled, since it reads the current error record. The
// number is kept, while the source becomes the given class and the old description is wrapped in
// the new text.
void ReRaiseError(const std::string& ClassName, const std::string& member) {
    const auto rec = automation::CurrentError();
    automation::Raise(rec.hresult, ClassName,
                      "An error in " + ClassName + "." + member + ".\r\nError: " +
                          std::to_string(rec.Number()) + "\r\nDescription: " + rec.description + "\r\n");
}

namespace {

// While holdsUse_ is true, this object accounts for exactly one in the count of the table entry at
// index_. A change of index_ must therefore give the old use back first. The descriptor is kept in
// the table and not here, so that it stays common to the board objects of the thread.
class GpibBoardImpl : public GpibBoard, public Connection, public automation::Persistable {
public:
    // The use is counted at once, but the board is not opened until Initialize. The state pointer
    // belongs to the creating thread, so the object must stay on that thread and not outlive it.
    GpibBoardImpl() : state_(&ThreadState()) { acquire(); }
    ~GpibBoardImpl() override { release(); }

    std::string ClassName() const override { return GPIBBOARD_CLASS; }
    const automation::MemberTable* Members() const override;

    // ---- persistence ----
    void ReadProperties(const automation::PropertyBag& bag) override {
        // A value that cannot be read leaves the present index in place, and one outside 0 to 99
        // becomes 0. The default 0 must agree with the one in WriteProperties.
        automation::ResumeNext([&] {
            int32_t i = bag.ReadProperty("BoardIndex", int32_t{0}).ToLong();
            if (i < 0 || i > 99) i = 0;
            if (i != index_) {
                release();
                selectIndex(i);
            }
        });
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        automation::ResumeNext([&] { bag.WriteProperty("BoardIndex", index_, int32_t{0}); });
    }

    // ---- members ----
    int32_t BoardDescriptor() override { return descriptor(); }
    int32_t BoardIndex() override { return index_; }
    void SetBoardIndex(int32_t value) override {
        if (value == index_) return;
        // The range is tested before anything is released, so a refused index leaves the object on
        // its present board. index_ subscripts the table without a further test and relies on
        // this.
        if (value < 0 || value > 99) {
            int32_t code = gpib::EHDL;
            automation::Raise(gpib::GPIBERR_IBERR_EHDL, ClassName(), GpibCommon::GetGpibErrorText(code));
        }
        // release finds its entry through index_, so it has to come before the change. Going from
        // 0 to 2 while another object uses board 0 takes count 0 from 2 to 1, leaving that board
        // online, and raises count 2 by one.
        release();
        selectIndex(value);
        PropertyChanged("BoardIndex");
    }
    std::string BoardName() override {
        if (name_.empty()) name_ = "GPIB" + std::to_string(index_);
        return name_;
    }
    // Empties only the remembered texts; nothing is sent on the bus, unlike Clear of a device.
    void Clear() override {
        command_.clear();
        lastResponse_.clear();
    }
    std::string Command() override { return command_; }
    void SetCommand(const std::string& value) override {
        if (Initialize() != 0) return;
        // ibcmd sends the bytes as bus commands, not as data for an instrument. The length is
        // passed, so zero bytes inside the text are sent too.
        const int st = gpib::ibcmd(descriptor(), value.data(), static_cast<long>(value.size()));
        if (GpibFailed(st)) RaiseGpibError(ClassName(), "ibcmd(\"" + value + "\")", st);
        // Reached only after a successful send, so Command returns the last text the driver
        // accepted.
        command_ = value;
    }
    void Connect() override { Connect(std::nullopt, std::nullopt); }
    void Connect(std::optional<automation::Variant> PrimaryAddress,
                 std::optional<automation::Variant> SecondaryAddress) override {
        ConnectAt(*this, PrimaryAddress, SecondaryAddress);
    }
    void Disconnect() override { release(); }
    // Rebuilds the word that ibeos takes, since the driver reports its parts one by one: flags in
    // the upper bits, the character in the low byte. Ending reads on a line feed gives REOS + 10,
    // which is 1024 + 10 = 1034.
    int32_t EndOfString() override {
        if (Initialize() != 0) return 0;
        int32_t eos = 0;
        if (ask(gpib::IbaEOSrd, "ibask(IbaEOSrd)")) eos += gpib::REOS;
        if (ask(gpib::IbaEOSwrt, "ibask(IbaEOSwrt)")) eos += gpib::XEOS;
        if (ask(gpib::IbaEOScmp, "ibask(IbaEOScmp)")) eos += gpib::BIN;
        eos += ask(gpib::IbaEOSchar, "ibask(IbaEOSchar)") & 0xFF;
        return eos;
    }
    void SetEndOfString(int32_t value) override {
        if (Initialize() != 0) return;
        check(gpib::ibeos(descriptor(), value), "ibeos");
    }
    bool EndOrIdentify() override {
        if (Initialize() != 0) return false;
        return ask(gpib::IbaEOT, "ibask(IbaEOT)") != 0;
    }
    void SetEndOrIdentify(bool value) override {
        if (Initialize() != 0) return;
        check(gpib::ibeot(descriptor(), value ? 1 : 0), "ibeot");
    }
    std::shared_ptr<GpibDevices> FindListeners() override {
        auto devices = NewGpibDevices();
        devices->SetGpibBoard(self());
        return devices;
    }
    std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) override {
        return FormatAsciiHex(lastResponse_, CharsPerRow);
    }
    // Makes a device that takes over the board's present end-of-string, EOI and time-out settings.
    // The device is still closed here, so the setters only store values, and SetGpibBoard, which
    // refuses a device that is online, is accepted. The device is opened by its own first
    // Initialize.
    std::shared_ptr<GpibDevice> GetDevice(int32_t lPad = -1, int32_t lSad = 0) override {
        try {
            Initialize();
            auto device = NewGpibDeviceObject();
            device->SetPrimaryAddress(lPad);
            device->SetSecondaryAddress(lSad);
            device->SetEndOfString(EndOfString());
            device->SetEndOrIdentify(EndOrIdentify());
            device->SetTimeOut(TimeOut());
            device->SetGpibBoard(self());
            return device;
        } catch (...) {
            // The number of the first error is kept, so callers can still test for it; only source
            // and description change.
            const auto rec = automation::CurrentError();
            automation::Raise(rec.hresult, ClassName(), "Error in GetDevice function.\r\n" + rec.description);
        }
    }
    int32_t Initialize() override {
        // An object that gave its use back (Disconnect) takes one again, so
        // that the board it reopens goes offline again when it lets go.
        if (!holdsUse_) acquire();
        // Another object of the thread may have opened the board already. It is then used as it
        // stands, without a second interface clear that would disturb devices in use.
        if (descriptor() != -1) return 0;
        const int d = gpib::ibfind(BoardName().c_str());
        // A failed ibfind stores -1, which is also the mark for a closed board, so a later
        // Initialize tries again.
        entry().descriptor = d;
        if (d == -1) RaiseGpibError(ClassName(), "ibfind", 0);
        // The board has to be system controller before ibsic, which the driver refuses otherwise.
        // The interface clear then makes it controller in charge, which sending commands and
        // addressing devices depend on.
        check(gpib::ibconfig(d, gpib::IbcSC, 1), "ibconfig");
        check(gpib::ibsic(d), "ibsic");
        check(gpib::ibconfig(d, gpib::IbcSRE, 1), "ibconfig");
        check(gpib::ibconfig(d, gpib::IbcTIMING, 1), "ibconfig");
        return 0;
    }
    bool Initialized() override { return descriptor() != -1; }
    std::string Key() override { return BoardName(); }
    std::string LastResponse() override { return lastResponse_; }
    int32_t PrimaryAddress() override {
        // A value of -1 means that the address is not known yet. Only then is the driver asked,
        // and the answer is kept for later reads.
        if (pad_ < 0) {
            if (Initialize() != 0) return pad_;
            pad_ = ask(gpib::IbaPAD, "ibask(IbaPAD)");
        }
        return pad_;
    }
    void SetPrimaryAddress(int32_t value) override {
        if (value == pad_) return;
        if (descriptor() != -1) check(gpib::ibpad(descriptor(), value), "ibpad");
        pad_ = value;
    }
    std::string Response() override {
        if (Initialize() != 0) return {};
        std::vector<char> buf(kReadSize);
        check(gpib::ibrd(descriptor(), buf.data(), kReadSize), "ibrd");
        // The count belongs to the thread's last driver call, so it is read directly after ibrd.
        // It is clamped to the buffer, and the text is built by length, which keeps zero bytes in
        // a binary reply.
        const long n = gpib::ThreadIbcntl();
        lastResponse_.assign(buf.data(), static_cast<size_t>(n < 0 ? 0 : n > kReadSize ? kReadSize : n));
        return lastResponse_;
    }
    int32_t SecondaryAddress() override {
        if (sad_ < 0) {
            if (Initialize() != 0) return sad_;
            sad_ = ask(gpib::IbaSAD, "ibask(IbaSAD)");
        }
        return sad_;
    }
    void SetSecondaryAddress(int32_t value) override {
        if (value == sad_) return;
        if (descriptor() != -1) check(gpib::ibsad(descriptor(), value), "ibsad");
        sad_ = value;
    }
    int32_t TimeOut() override {
        if (Initialize() != 0) return 0;
        return ask(gpib::IbaTMO, "ibask(IbaTMO)");
    }
    void SetTimeOut(int32_t value) override {
        if (Initialize() != 0) return;
        check(gpib::ibtmo(descriptor(), value), "ibtmo");
    }
    int32_t TimeOutMicroSeconds() override { return TimeOutCodeMicroSeconds(TimeOut()); }
    int32_t WaitForEvents(int32_t EventMask) override {
        if (Initialize() != 0) return 0;
        return WaitOnGpib(*this, descriptor(), EventMask);
    }

private:
    GpibBoardEntry& entry() { return state_->GpibBoardTable[static_cast<size_t>(index_)]; }
    // The board's descriptor while this object holds a use of it, read from
    // the shared entry so that no object works with a descriptor another one
    // has taken offline, and every object sees one that another has opened.
    int32_t descriptor() { return holdsUse_ ? entry().descriptor : -1; }

    // Taking a use twice has no effect, so the count cannot rise by more than one for an object.
    void acquire() {
        if (holdsUse_) return;
        ++entry().count;
        holdsUse_ = true;
    }
    // Gives back this object's one use; the last use takes the board offline.
    void release() {
        if (!holdsUse_) return;
        // Cleared first, so that Disconnect followed by the destructor gives the use back only
        // once.
        holdsUse_ = false;
        auto& e = entry();
        if (--e.count > 0) return;
        // The count can be below 0 here if StartUp::Main has reset the table while this object
        // held a use; it is brought back to 0 for the next acquire.
        e.count = 0;
        if (e.descriptor != -1) gpib::ibonl(e.descriptor, 0);
        e.descriptor = -1;
    }
    // The old use must have been released before this call. Otherwise acquire would return at once
    // and the new entry would go uncounted.
    void selectIndex(int32_t i) {
        index_ = i;
        name_ = "GPIB" + std::to_string(i);
        acquire();
    }
    // For calls that return a status word. ibfind returns a descriptor and is tested against -1
    // instead.
    void check(int status, const char* call) {
        if (GpibFailed(status)) RaiseGpibError(ClassName(), call, status);
    }
    int ask(int option, const char* call) {
        int v = 0;
        check(gpib::ibask(descriptor(), option, &v), call);
        return v;
    }
    // Needs an object owned by a shared_ptr; shared_from_this throws for one that is not.
    std::shared_ptr<GpibBoard> self() {
        return std::dynamic_pointer_cast<GpibBoard>(shared_from_this());
    }

    LibraryState* state_;
    int32_t index_ = 0;
    std::string name_ = "GPIB0";
    bool holdsUse_ = false;
    int32_t pad_ = -1;
    int32_t sad_ = -1;
    std::string command_;
    std::string lastResponse_;
};

const automation::MemberTable* GpibBoardImpl::Members() const {
    using automation::Variant;
    using B = GpibBoardImpl;
    // Built once, on the first call, and shared by the objects of this class. Connect is listed
    // again although it is inherited, because the inherited entry ignores its arguments and this
    // one passes on two optional addresses.
    static const automation::MemberTable table = common::Guarded(
        automation::MemberTableOf<B>()
            .Inherit(ConnectionMembers())
            .Get("BoardDescriptor", [](B& b) { return Variant(b.BoardDescriptor()); })
            .Get("BoardIndex", [](B& b) { return Variant(b.BoardIndex()); })
            .Let("BoardIndex", [](B& b, const Variant& v) { b.SetBoardIndex(v.ToLong()); })
            .Get("BoardName", [](B& b) { return Variant(b.BoardName()); })
            .Method("Connect", [](B& b, std::vector<Variant>& a) { return ConnectWithArguments(b, a); })
            .Get("EndOfString", [](B& b) { return Variant(b.EndOfString()); })
            .Let("EndOfString", [](B& b, const Variant& v) { b.SetEndOfString(v.ToLong()); })
            .Get("EndOrIdentify", [](B& b) { return Variant(b.EndOrIdentify()); })
            .Let("EndOrIdentify", [](B& b, const Variant& v) { b.SetEndOrIdentify(v.ToBoolean()); })
            .Method("FindListeners", [](B& b, std::vector<Variant>&) { return Variant(b.FindListeners()); })
            .Method("GetDevice",
                    [](B& b, std::vector<Variant>& a) {
                        // Left-out or Empty arguments get the same defaults as the C++ signature,
                        // -1 and 0.
                        const int32_t pad = a.size() > 0 && !a[0].IsEmpty() ? a[0].ToLong() : -1;
                        const int32_t sad = a.size() > 1 && !a[1].IsEmpty() ? a[1].ToLong() : 0;
                        return Variant(b.GetDevice(pad, sad));
                    })
            .Get("ibcnt", [](B& b) { return Variant(b.ibcnt()); })
            .Get("ibcntl", [](B& b) { return Variant(b.ibcntl()); })
            .Get("iberr", [](B& b) { return Variant(b.iberr()); })
            .Get("ibsta", [](B& b) { return Variant(b.ibsta()); })
            .Get("PrimaryAddress", [](B& b) { return Variant(b.PrimaryAddress()); })
            .Let("PrimaryAddress", [](B& b, const Variant& v) { b.SetPrimaryAddress(v.ToLong()); })
            .Get("SecondaryAddress", [](B& b) { return Variant(b.SecondaryAddress()); })
            .Let("SecondaryAddress", [](B& b, const Variant& v) { b.SetSecondaryAddress(v.ToLong()); })
            .Get("TimeOut", [](B& b) { return Variant(b.TimeOut()); })
            .Let("TimeOut", [](B& b, const Variant& v) { b.SetTimeOut(v.ToLong()); })
            .Get("TimeOutMicroSeconds", [](B& b) { return Variant(b.TimeOutMicroSeconds()); })
            .Method("WaitForEvents",
                    [](B& b, std::vector<Variant>& a) {
                        // Without an argument the mask is 0, for which ibwait returns the present
                        // status without waiting.
                        return Variant(b.WaitForEvents(a.empty() ? 0 : a[0].ToLong()));
                    })
            .Default("Key")
            .Table());
    return &table;
}

}  // namespace
}  // namespace communications

AUTOMATION_REGISTER_CLASS("Communications.GpibBoard", communications::GpibBoardImpl)
