// The collections GpibBoards, SerialPorts and GpibDevices: one keyed,
// ordered container each, filled by probing what the machine has.
#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "common/boundary.h"
#include "communications/Collections.h"
#include "communications/gpib_common.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"
#include "platform/serial/serial.h"

namespace communications {

namespace {

// Raised when a text index names no member.
constexpr uint32_t kInvalidCall = 5;
// Raised when a numeric index lies outside 1 to Count.
constexpr uint32_t kSubscript = 9;

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
// 127 would be where char is signed.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Members in the order added, each under a unique key (letter case ignored).
template <class T>
class Keyed {
public:
    // A key already present, in whatever letter case, leaves the list as it was and returns false.
    // The key is stored as it was at the time of adding, so an item whose name changes later is
    // still found under the old one.
    bool Add(const std::string& key, std::shared_ptr<T> item) {
        if (find(key) != items_.end()) return false;
        items_.emplace_back(key, std::move(item));
        return true;
    }
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    std::shared_ptr<T> Item(const automation::Variant& index, const std::string& source) {
        return at(index, source)->second;
    }
    // Members after the removed one move down by one position. Only the list's reference goes; a
    // caller that holds the item keeps it alive.
    void Remove(const automation::Variant& index, const std::string& source) { items_.erase(at(index, source)); }
    // Returns a copy of the list, so a caller may add, remove or refresh while going through it.
    std::vector<std::shared_ptr<T>> All() const {
        std::vector<std::shared_ptr<T>> out;
        for (auto& i : items_) out.push_back(i.second);
        return out;
    }
    void Clear() { items_.clear(); }

private:
    using List = std::vector<std::pair<std::string, std::shared_ptr<T>>>;
    typename List::iterator find(const std::string& key) {
        const std::string k = upper(key);
        return std::find_if(items_.begin(), items_.end(), [&](auto& i) { return upper(i.first) == k; });
    }
    // Resolves an index for both Item and Remove. It raises instead of returning end(), so both
    // may use the result unchecked. Text is always taken as a key, so "2" looks for a member named
    // 2 and not for the second one.
    typename List::iterator at(const automation::Variant& index, const std::string& source) {
        if (index.IsString()) {
            auto it = find(index.ToString());
            if (it == items_.end()) automation::Raise(kInvalidCall, source, "Invalid procedure call or argument");
            return it;
        }
        const int32_t pos = index.ToLong();
        // Positions count from 1: with three members 1 to 3 are valid, while 0 and 4 raise.
        if (pos < 1 || pos > Count()) automation::Raise(kSubscript, source, "Subscript out of range");
        return items_.begin() + (pos - 1);
    }
    List items_;
};

// Packs the members into one array value for late-bound callers. The element type is set
// separately from the items, so an empty collection still gives an array of objects.
template <class T>
automation::Variant enumerated(const std::vector<std::shared_ptr<T>>& items) {
    automation::Array a;
    a.elementType = automation::VarType::Object;
    for (auto& i : items) a.items.emplace_back(i);
    return automation::Variant(std::move(a));
}

// ---- GpibBoards ----

class GpibBoardsImpl : public GpibBoards {
public:
    std::string ClassName() const override { return GPIBBOARDS_CLASS; }
    const automation::MemberTable* Members() const override;

    int32_t Count() override { return items_.Count(); }
    std::shared_ptr<communications::GpibBoard> Item(const automation::Variant& Index) override {
        return items_.Item(Index, ClassName());
    }
    std::vector<std::shared_ptr<communications::GpibBoard>> NewEnum() override { return items_.All(); }
    // Tries the board numbers 0 to 99 in ascending order. AddBoard returns null for a number
    // without a board instead of raising, so gaps are passed over. Positions therefore differ from
    // board numbers: if GPIB2 is the only board, it is Item 1.
    void Refresh() override {
        items_.Clear();
        for (int32_t i = 0; i <= 99; ++i) AddBoard(automation::Variant(i));
    }
    // Takes either a finished board object, which is listed without being probed, or a board
    // number, which must prove to exist. Each refusal, and any error on the way, comes back as
    // null, which the loop in Refresh relies on.
    std::shared_ptr<GpibBoard> AddBoard(const automation::Variant& Index) override {
        try {
            std::shared_ptr<GpibBoard> board;
            if (Index.IsObject()) {
                board = Index.ToObjectAs<GpibBoard>();
                if (!board) return nullptr;
            } else {
                if (!Index.IsNumeric()) return nullptr;
                board = automation::CreateObjectAs<GpibBoard>(GPIBBOARD_CLASS);
                const int32_t i = Index.ToLong();
                board->SetBoardIndex(i);
                // Reading the index back catches a number that the board did not take over;
                // without this the wrong board would be probed and listed.
                if (board->BoardIndex() != i) return nullptr;
                // A board another object of this thread holds open is listed
                // as it is; any other is opened and closed again at once.
                if (!board->Initialized()) {
                    // ibfind opens the board by name and gives -1 when it cannot.
                    const int d = gpib::ibfind(board->BoardName().c_str());
                    if (d == -1) return nullptr;
                    // Taking the descriptor offline releases what ibfind opened; without it each
                    // Refresh would leave one more descriptor open for every board found.
                    gpib::ibonl(d, 0);
                }
            }
            // Null here also means that the name is already listed; the earlier member stays in
            // place.
            return items_.Add(board->BoardName(), board) ? board : nullptr;
        } catch (...) {
            return nullptr;
        }
    }
    void Remove(const automation::Variant& Index) override { items_.Remove(Index, ClassName()); }

private:
    Keyed<GpibBoard> items_;
};

// ---- SerialPorts ----

class SerialPortsImpl : public SerialPorts {
public:
    std::string ClassName() const override { return SERIALPORTS_CLASS; }
    const automation::MemberTable* Members() const override;

    int32_t Count() override { return items_.Count(); }
    std::shared_ptr<SerialPort> Item(const automation::Variant& Index) override {
        return items_.Item(Index, ClassName());
    }
    std::vector<std::shared_ptr<SerialPort>> NewEnum() override { return items_.All(); }
    // Numbers are given to the device nodes first because the loop afterwards probes by number
    // only. If listing the nodes fails, the ports that already have a number are still probed.
    void Refresh() override {
        items_.Clear();
        // Adapters on USB have no fixed number of their own: each gets the
        // first free one, so that a port object by number reaches it.
        try {
            for (const auto& node : serial::ListPortNodes()) serial::PortNumberForPath(node);
        } catch (...) {
        }
        for (int32_t n = 1; n <= 255; ++n) AddPort(automation::Variant(n));
    }
    // Like AddBoard, takes an object or a number and answers null for whatever it cannot list. An
    // object is not checked for existence; a number is.
    std::shared_ptr<SerialPort> AddPort(const automation::Variant& Port) override {
        try {
            std::shared_ptr<SerialPort> port;
            if (Port.IsObject()) {
                port = Port.ToObjectAs<SerialPort>();
                if (!port) return nullptr;
            } else {
                if (!Port.IsNumeric()) return nullptr;
                // Only the low 8 bits count, so 456 (200 + 256) means port 200. The mask comes
                // before the existence check, so that the probed number and the one set on the
                // port agree.
                const int32_t n = Port.ToLong() & 0xFF;
                if (!SerialPortExists(n)) return nullptr;
                port = automation::CreateObjectAs<SerialPort>(SERIALPORT_CLASS);
                port->SetCommPort(static_cast<int16_t>(n));
            }
            // The key is built from the port's own number, so an object and a plain number for the
            // same port collide as duplicates.
            return items_.Add("COM" + std::to_string(port->CommPort()), port) ? port : nullptr;
        } catch (...) {
            return nullptr;
        }
    }
    void Remove(const automation::Variant& Index) override { items_.Remove(Index, ClassName()); }

private:
    Keyed<SerialPort> items_;
};

// ---- GpibDevices ----

class GpibDevicesImpl : public GpibDevices {
public:
    std::string ClassName() const override { return GPIBDEVICES_CLASS; }
    const automation::MemberTable* Members() const override;

    int32_t Count() override { return items_.Count(); }
    std::shared_ptr<communications::GpibBoard> GpibBoard() override { return board_; }
    std::shared_ptr<GpibDevice> Item(const automation::Variant& Index) override {
        return items_.Item(Index, ClassName());
    }
    std::vector<std::shared_ptr<GpibDevice>> NewEnum() override { return items_.All(); }
    // Searches the bus of the current board for listeners. Without a board, or with one that
    // cannot be initialized, the list just ends up empty; an error after that point goes to
    // ReRaiseError, and the devices added before it stay listed.
    void Refresh() override {
        items_.Clear();
        if (!board_) return;
        try {
            board_->Initialize();
        } catch (...) {
            return;
        }
        if (!board_->Initialized()) return;
        std::vector<gpib::Addr4882_t> pads;
        // The primary addresses to try, 0 to 30. FindLstn takes no length for this list and reads
        // up to NOADDR, so the terminator must be there.
        for (int p = 0; p <= 30; ++p) pads.push_back(static_cast<gpib::Addr4882_t>(p));
        pads.push_back(gpib::NOADDR);
        // Filled with NOADDR so that an entry FindLstn did not write ends the loop over the
        // results.
        std::vector<gpib::Addr4882_t> found(961, gpib::NOADDR);
        try {
            const int bd = board_->BoardDescriptor();
            // The order matters: the board must be system controller before it may clear the
            // interface (ibsic) and assert remote enable (ibsre).
            check(gpib::ibrsc(bd, 1), "ibrsc");
            check(gpib::ibsic(bd), "ibsic");
            check(gpib::ibsre(bd, 1), "ibsre");
            gpib::FindLstn(board_->BoardIndex(), pads.data(), found.data(), static_cast<int>(found.size()));
            // FindLstn returns no status itself, so the thread's status word is checked. It must
            // be read before another GPIB call replaces it.
            check(gpib::ThreadIbsta(), "FindLstn");
            // The thread's count holds the number of listeners found; it is capped at the buffer
            // size so that the loop cannot read past the end.
            const long n = std::min<long>(gpib::ThreadIbcntl(), static_cast<long>(found.size()));
            for (long i = 0; i < n; ++i) {
                const gpib::Addr4882_t a = found[static_cast<size_t>(i)];
                if (a == gpib::NOADDR) break;
                // The board can show up among the listeners of its own bus. It is left out only
                // when both primary and secondary address match.
                if (gpib::GetPAD(a) == board_->PrimaryAddress() && gpib::GetSAD(a) == board_->SecondaryAddress())
                    continue;
                AddDevice(automation::Variant(static_cast<int32_t>(a)));
            }
        } catch (...) {
            ReRaiseError(ClassName(), "Refresh");
        }
    }
    // Searches at once, so the list matches the new board on return. The board is stored first and
    // stays set even if the search raises; a null board leaves the list empty.
    void SetGpibBoard(std::shared_ptr<communications::GpibBoard> board) override {
        board_ = std::move(board);
        Refresh();
    }
    // A device object can be added without a board, but an address cannot, since the board has to
    // make the device.
    std::shared_ptr<GpibDevice> AddDevice(const automation::Variant& Address) override {
        try {
            std::shared_ptr<GpibDevice> device;
            if (Address.IsObject()) {
                device = Address.ToObjectAs<GpibDevice>();
                if (!device) return nullptr;
            } else {
                if (!Address.IsNumeric() || !board_) return nullptr;
                const int32_t word = Address.ToLong();
                // The address word carries the primary address in its low byte and the secondary
                // in the next. For 24583 (hex 6007) this gives 7 and 96; a plain 5 gives 5 and 0.
                // Higher bits are dropped.
                device = board_->GetDevice(word & 0xFF, (word & 0xFF00) / 256);
            }
            return items_.Add(device->Key(), device) ? device : nullptr;
        } catch (...) {
            return nullptr;
        }
    }
    void Remove(const automation::Variant& Index) override { items_.Remove(Index, ClassName()); }

private:
    // Turns a failed status word into a raised error that names the call.
    void check(int status, const char* call) {
        if (GpibFailed(status)) RaiseGpibError(ClassName(), call, status);
    }

    std::shared_ptr<communications::GpibBoard> board_;
    Keyed<GpibDevice> items_;
};

// The late-bound members that the three collections share. The default member is left to each
// caller, which may add members of its own first. Item called without an argument passes an empty
// value on, and the index lookup deals with it.
template <class C>
automation::MemberTableOf<C> collectionMembers() {
    using automation::Variant;
    return automation::MemberTableOf<C>()
        .Get("Count", [](C& c) { return Variant(c.Count()); })
        .Method("Item",
                [](C& c, std::vector<Variant>& a) { return Variant(c.Item(a.empty() ? Variant() : a[0])); })
        // NewEnum is the member's name; _NewEnum the name an enumerating
        // client (For Each) asks for.
        .Method("NewEnum", [](C& c, std::vector<Variant>&) { return enumerated(c.NewEnum()); })
        .Method("_NewEnum", [](C& c, std::vector<Variant>&) { return enumerated(c.NewEnum()); })
        .Method("Refresh", [](C& c, std::vector<Variant>&) {
            c.Refresh();
            return Variant();
        });
}

const automation::MemberTable* GpibBoardsImpl::Members() const {
    // Built on the first call and kept for the life of the process, so the returned pointer stays
    // valid; the language makes this initialization happen once even with several threads.
    static const automation::MemberTable table = common::Guarded(collectionMembers<GpibBoardsImpl>().Default("Item").Table());
    return &table;
}
const automation::MemberTable* SerialPortsImpl::Members() const {
    static const automation::MemberTable table = common::Guarded(collectionMembers<SerialPortsImpl>().Default("Item").Table());
    return &table;
}
const automation::MemberTable* GpibDevicesImpl::Members() const {
    // Adds the board as a property that can only be read late bound; changing it takes
    // SetGpibBoard, which also repeats the search.
    static const automation::MemberTable table = common::Guarded(
        collectionMembers<GpibDevicesImpl>()
            .Get("GpibBoard", [](GpibDevicesImpl& c) { return automation::Variant(c.GpibBoard()); })
            .Default("Item")
            .Table());
    return &table;
}

}  // namespace

// The collection is filled before it is handed out. An error while probing is swallowed, so the
// caller gets a collection, possibly empty, in any case.
std::shared_ptr<GpibBoards> NewGpibBoards() {
    auto c = std::make_shared<GpibBoardsImpl>();
    try {
        c->Refresh();
    } catch (...) {
    }
    return c;
}

std::shared_ptr<SerialPorts> NewSerialPorts() {
    auto c = std::make_shared<SerialPortsImpl>();
    try {
        c->Refresh();
    } catch (...) {
    }
    return c;
}

// Starts empty without probing, since there is no bus to search until SetGpibBoard supplies a
// board.
std::shared_ptr<GpibDevices> NewGpibDevices() { return std::make_shared<GpibDevicesImpl>(); }

}  // namespace communications
