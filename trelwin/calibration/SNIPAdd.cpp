/*
 * Shows the serial number, MAC address, IP address and subnet mask of the default unit and sends
 * changed values to it. Start_SNIPAdd opens the window, hides the main one and waits until
 * Identity.SNIPAddDone is set or the program is to end. Form_Load fixes the family and the
 * connection slot, on which everything later depends. Typing a serial number recomputes the
 * dependent boxes in SN_Change. The store, factory and reset buttons send their commands one at a
 * time through Exchange, and a refused command stops the sequence before the commit.
 */
#include "trelwin/calibration/SNIPAdd.h"

#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/events.h"
#include "platform/ui/ui.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/form_twips.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <memory>

namespace trelwin {

// SNIPAddDone is the link between the window and Start_SNIPAdd: the handlers set it, and the
// waiting loop there ends on it.
IdentityTables Identity;

namespace {

// A command the unit keeps refusing is given up after this many tries.
constexpr int kIdentityTries = 5;
constexpr uint32_t kDonePollMs = 20;
// Both the highest serial number of the rule and the value RuleSerial falls back to.
constexpr int kSerialLimit = 10000;

const char* const kRefusal =
    "This serial number will generate an IP address that ends in 254 or 255.\r\n"
    "This is NOT PERMITTED\r\n"
    "\r\n"
    "Click OK below. \r\n"
    "You will be returned to the PREVIOUS SCREEN.";

std::string Text(const QLineEdit* e) { return e->text().toLatin1().toStdString(); }
void SetText(QLineEdit* e, const std::string& t) { e->setText(QString::fromLatin1(t)); }

// Expects a value that is not negative. The loop body runs at least once, so 0 gives "0" and then
// "00"; 11 gives "0B". Values above 255 would give three digits.
std::string Hex2(int v) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), d[v % 16]);
        v /= 16;
    } while (v > 0);
    return s.size() < 2 ? "0" + s : s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A decimal octet 0 to 255 (blanks around it allowed).
bool Octet(const std::string& text) {
    const std::string t = rt::Trim(text);
    // The length limit comes before std::stoi, so the conversion cannot overflow. Leading zeros
    // pass: "007" counts as 7.
    if (t.empty() || t.size() > 3) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return std::stoi(t) <= 255;
}

bool HexByte(const std::string& text) {
    const std::string t = rt::Trim(text);
    // Exactly two digits are needed, so "6" fails; the texts made by Hex2 for a byte pass.
    return t.size() == 2 && HexDigit(t[0]) >= 0 && HexDigit(t[1]) >= 0;
}

bool Blank(const std::string& s) { return rt::Trim(s).empty(); }

// The serial number of the rule: the text's value, whole, within 1 to 10000.
int RuleSerial(const std::string& text) {
    // Halves go to the even neighbour, so 2.5 becomes 2. A value outside the range, such as 12000,
    // is not reported but replaced by 10000, which gives high byte 39 and low byte 16.
    const double v = rt::RoundHalfEven(rt::Val(text));
    return std::isfinite(v) && v >= 1 && v <= kSerialLimit ? static_cast<int>(v) : kSerialLimit;
}

// The fields of a dotted text ("a.b.c.d"); fewer than four when it has fewer dots.
std::vector<std::string> Dotted(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // Only the first three dots split; the fourth field takes all that remains, further dots
    // included. "a.b.c" yields two fields, since the third needs a dot behind it, so callers test
    // for a size of four.
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.', at);
        if (dot == std::string::npos) return out;
        out.push_back(text.substr(at, dot - at));
        at = dot + 1;
    }
    out.push_back(text.substr(at));
    return out;
}

// The model byte Factory Defaults gives a family; empty: box 3 keeps its text.
std::string ModelByte(const std::string& family) {
    if (family == "Ostrel" || family == "GWN") return "06";
    if (family == "Pelliom" || family == "5206") return "07";
    return {};
}

}  // namespace

// The base is added to the serial number's high byte to give the third IP octet. For "Pelliom" and
// serial number 1000 that is 1 + 3 = 4, with 232 as the fourth octet. Under RuleSerial the high
// byte is at most 39, so even base 141 stays at 180. Only "5206" has a different base for factory
// defaults.
int IdentityAddressBase(const std::string& family, bool factory) {
    if (family == "Pelliom") return 1;
    if (family == "GWN") return 141;
    if (family == "5206") return factory ? 128 : 0;
    return 128;
}

SNIPAdd::SNIPAdd(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("SNIPAdd");
    setWindowTitle("Set / Change Serial Number, IP Address, and Subnet mask");
    setFixedSize(9000 / kTwip, 5400 / kTwip);
    auto label = [this](const char* name, const char* text, int x, int y) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setObjectName(name);
        l->setGeometry(x / kTwip, y / kTwip, 6000 / kTwip, 255 / kTwip);
    };
    auto box = [this](const std::string& name, int x, int y, int w) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromStdString(name));
        e->setGeometry(x / kTwip, y / kTwip, w / kTwip, 315 / kTwip);
        return e;
    };
    label("Label1", "Module Type", 240, 120);
    ModType_ = box("ModType", 240, 400, 2400);
    label("Label2", "Serial Number", 3000, 120);
    SN_ = box("SN", 3000, 400, 2400);
    label("Label3", "Ethernet MAC Address (determined by s/n)", 240, 900);
    // The MAC boxes are read-only, so their contents come from code alone: vendor prefix in 0 to
    // 2, a model byte in 3, the serial number in 4 and 5.
    for (int i = 0; i < 6; ++i) {
        MAC_[static_cast<std::size_t>(i)] = box("MAC" + std::to_string(i), 240 + i * 720, 1180, 600);
        MAC_[static_cast<std::size_t>(i)]->setReadOnly(true);
    }
    label("Label4", "IP Address", 240, 1680);
    for (int i = 0; i < 4; ++i) IPadd_[static_cast<std::size_t>(i)] = box("IPadd" + std::to_string(i), 240 + i * 720, 1960, 600);
    label("Label5", "Subnet Mask", 240, 2460);
    for (int i = 0; i < 4; ++i) SNM_[static_cast<std::size_t>(i)] = box("SNM" + std::to_string(i), 240 + i * 720, 2740, 600);
    auto button = [this](const char* name, const char* caption, int x, int y) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(name);
        b->setGeometry(x / kTwip, y / kTwip, 4000 / kTwip, 495 / kTwip);
        return b;
    };
    StoreSNMT_ = button("StoreSNMT", "Store Settings as Shown", 240, 3360);
    SetFactory_ = button("SetFactory", "Factory Defaults", 4560, 3360);
    ExitSNIPAdd_ = button("ExitSNIPAdd", "EXIT", 240, 4020);
    Reset_ = button("Reset", "Reset Device ( also closes this program )", 4560, 4020);
    connect(StoreSNMT_, &QPushButton::clicked, this, [this] { StoreSNMT_Click(); });
    connect(SetFactory_, &QPushButton::clicked, this, [this] { SetFactory_Click(); });
    connect(ExitSNIPAdd_, &QPushButton::clicked, this, [this] { ExitSNIPAdd_Click(); });
    connect(Reset_, &QPushButton::clicked, this, [this] { Reset_Click(); });
    // textChanged also fires for text set by code, so filling SN_ in Form_Load or StoreSNMT_Click
    // recomputes the dependent boxes just as typing does.
    connect(SN_, &QLineEdit::textChanged, this, [this] { SN_Change(); });
    Form_Load();
}

// Reads both settings into numbers and returns false if either is malformed. The outputs may then
// be partly filled, so callers use them only on true.
bool SNIPAdd::Prefixes(std::array<int, 3>& vendor, std::array<int, 2>& net) {
    std::string hex;
    for (char c : Link.MacVendorPrefix)
        if (c != '-' && c != ':' && c != ' ') hex += c;
    // After the separators are dropped, exactly six hex digits must remain, two for each byte.
    bool ok = hex.size() == 6;
    for (int i = 0; ok && i < 3; ++i) {
        const int h = HexDigit(hex[static_cast<std::size_t>(2 * i)]), l = HexDigit(hex[static_cast<std::size_t>(2 * i + 1)]);
        ok = h >= 0 && l >= 0;
        if (ok) vendor[static_cast<std::size_t>(i)] = h * 16 + l;
    }
    const std::size_t dot = Link.NetworkPrefix.find('.');
    // The split is at the first dot; a second dot would land in the remainder and fail Octet, so
    // exactly two octets are accepted. The conversions below rely on this check.
    ok = ok && dot != std::string::npos && Octet(Link.NetworkPrefix.substr(0, dot)) &&
         Octet(Link.NetworkPrefix.substr(dot + 1));
    if (ok) {
        net[0] = std::stoi(rt::Trim(Link.NetworkPrefix.substr(0, dot)));
        net[1] = std::stoi(rt::Trim(Link.NetworkPrefix.substr(dot + 1)));
    }
    return ok;
}

void SNIPAdd::Form_Load() {
    // Changing the flags hides a window that is already visible; here it has not been shown yet,
    // as Start_SNIPAdd calls show after construction.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    std::array<int, 3> vendor{};
    std::array<int, 2> net{};
    if (Prefixes(vendor, net))
        for (int i = 0; i < 3; ++i) SetText(MAC_[static_cast<std::size_t>(i)], Hex2(vendor[static_cast<std::size_t>(i)]));
    SetText(MAC_[3], "06");
    // Outside factory mode these two boxes cannot be edited, yet setting their text from code
    // still works and still triggers SN_Change.
    SN_->setEnabled(Startup.FactoryMode);
    ModType_->setEnabled(Startup.FactoryMode);
    EnableButtons(true);
    sys::doEvents();
    // Everything shown comes from the discovery entry of the default unit,
    // the one the console's commands reach (not whichever unit a connect
    // looked up last), and the commands go to that unit's connection alone.
    const int entry = DefaultUnitQueryIndex();
    // Entries count from 1. Without a valid entry family_ stays empty, which gives base 128, and
    // no slot is looked up, so Exchange refuses to send.
    const bool known = entry >= 1 && entry <= kMaxQueryUnits;
    const std::size_t e = known ? static_cast<std::size_t>(entry) : 0;
    family_ = known ? Discovery.QueryFamily[e] : std::string();
    // Takes the first connected slot whose address equals the discovered one. Slot 0 stands for no
    // connection, which is why the search begins at 1 and stops once slot_ is set.
    if (known)
        for (int16_t s = 1; s < kSlotCount && slot_ == 0; ++s)
            if (Slots.BX_is_connected[static_cast<std::size_t>(s)] &&
                Slots.UnitIPAddress[static_cast<std::size_t>(s)] == Discovery.QueryIP[e])
                slot_ = s;
    SetText(ModType_, family_);
    // family_ must be set before this line: the new text runs SN_Change, which takes the address
    // base from it.
    SetText(SN_, known ? rt::NumText(Discovery.QuerySerial[e]) : std::string());
    sys::doEvents();
    if (known) {
        // The discovered address and mask are written after the serial number because SN_Change
        // has just filled the IP boxes by the rule, and the unit's real address may differ. If the
        // address does not split into four fields, the computed one stays.
        const auto ip = Dotted(Discovery.QueryIP[e]);
        const auto mask = Dotted(Discovery.QuerySubnet[e]);
        if (ip.size() == 4)
            for (int i = 0; i < 4; ++i) SetText(IPadd_[static_cast<std::size_t>(i)], ip[static_cast<std::size_t>(i)]);
        if (mask.size() == 4)
            for (int i = 0; i < 4; ++i) SetText(SNM_[static_cast<std::size_t>(i)], mask[static_cast<std::size_t>(i)]);
    }
    sys::doEvents();
    // A discovered serial number that gives a fourth octet of 254 or 255.
    if (known && RuleSerial(Text(SN_)) % 256 >= 254) RefuseSerial();
}

void SNIPAdd::SN_Change() {
    // A decimal comma being typed changes nothing; a store names the box.
    if (CutsDigits(Text(SN_))) return;
    const int s = RuleSerial(Text(SN_));
    // The base follows the discovered family, not the text in ModType_, so editing the module type
    // does not move the address.
    const int base = IdentityAddressBase(family_, false);
    const int hi = s / 256, lo = s % 256;
    SetText(MAC_[4], Hex2(hi));
    SetText(MAC_[5], Hex2(lo));
    std::array<int, 3> vendor{};
    std::array<int, 2> net{};
    // With invalid settings the first two octets keep what they show; the octets from the serial
    // number are still updated.
    if (Prefixes(vendor, net)) {
        SetText(IPadd_[0], std::to_string(net[0]));
        SetText(IPadd_[1], std::to_string(net[1]));
    }
    SetText(IPadd_[2], rt::NumText(base + hi));
    SetText(IPadd_[3], rt::NumText(lo));
    sys::doEvents();
}

void SNIPAdd::EnableButtons(bool on) {
    // EXIT is switched along with the others, so no button can start a second exchange while
    // events are handled during the first.
    for (QPushButton* b : {StoreSNMT_, SetFactory_, ExitSNIPAdd_, Reset_}) b->setEnabled(on);
}

void SNIPAdd::RefuseSerial() {
    ui::MsgBox(kRefusal, ui::Buttons::OK);
    ExitSNIPAdd_Click();
}

// Sends the command until the unit answers "A" and returns true only then. Each failure returns
// false, mostly after a message that names the command by the text in shown, so callers just stop
// and add no message of their own.
bool SNIPAdd::Exchange(const std::string& command, const std::string& shown) {
    if (slot_ == 0 || !Slots.BX_is_connected[static_cast<std::size_t>(slot_)]) {
        ui::MsgBox(" No connected unit for this window's settings; nothing was sent. ", ui::Buttons::OK);
        return false;
    }
    std::string reply;
    // The flag tells ExitSNIPAdd_Click that a wait is under way and needs to be stopped. The
    // destructor clears it on every way out, exceptions included.
    struct Exchanging {
        bool& on;
        explicit Exchanging(bool& flag) : on(flag) { on = true; }
        ~Exchanging() { on = false; }
    } exchanging(exchanging_);
    try {
        for (int attempt = 0; attempt < kIdentityTries; ++attempt) {
            SendTildeToSocket(command, reply, slot_);
            if (reply == "A") return true;
            // Further tries are pointless once the connection is gone; the last reply is reported
            // below.
            if (!Slots.BX_is_connected[static_cast<std::size_t>(slot_)]) break;
        }
    } catch (const FunctionAborted& e) {
        // A reply that did not come: reported below; an end of the program is seen by the launcher.
        if (EndIsRequested()) return false;
        // EXIT or the close box ended the wait: the window is left, nothing more is sent.
        if (WindowStopRequested()) {
            // Cleared here so that this request does not remain set for a later wait.
            ClearStopRequest();
            return false;
        }
        reply = e.what();
    } catch (const ProgramEndRequested&) {
        // The end request is not lost by returning: Start_SNIPAdd tests for it after its wait and
        // throws again.
        return false;
    }
    ui::MsgBox(" The unit did not accept " + shown + " (" + ShowControls(reply) +
                   ").\r\n The settings were not stored.",
               ui::Buttons::OK);
    return false;
}

void SNIPAdd::StoreSNMT_Click() {
    EnableButtons(false);
    // Turns the buttons back on at every return below, so the early exits need no code for it.
    struct Enable {
        SNIPAdd* w;
        ~Enable() {
            w->EnableButtons(true);
            sys::doEvents();
        }
    } enable{this};
    if (Blank(Text(SN_))) {
        // Setting the text runs SN_Change, so the dependent boxes follow: 99 gives the MAC bytes
        // 00 and 63 and the fourth octet 99.
        SetText(SN_, "99");
        sys::doEvents();
    }
    if (!BoxWholeNumber(Text(SN_), "Serial Number", kInt32Numbers)) return;
    if (RuleSerial(Text(SN_)) % 256 >= 254) return RefuseSerial();
    std::array<int, 3> vendor{};
    std::array<int, 2> net{};
    if (!Prefixes(vendor, net)) {
        ui::MsgBox(" The MAC vendor prefix or network prefix setting is not valid; nothing was sent. ", ui::Buttons::OK);
        return;
    }
    bool blank = false;
    // A single blank box causes all four to be replaced, so a partly typed address is not mixed
    // with default octets.
    for (auto* b : IPadd_) blank = blank || Blank(Text(b));
    if (blank) {
        SetText(IPadd_[0], std::to_string(net[0]));
        SetText(IPadd_[1], std::to_string(net[1]));
        SetText(IPadd_[2], "1");
        SetText(IPadd_[3], "5");
        sys::doEvents();
    }
    blank = false;
    for (auto* b : SNM_) blank = blank || Blank(Text(b));
    if (blank) {
        const char* mask[] = {"192", "0", "0", "0"};
        for (int i = 0; i < 4; ++i) SetText(SNM_[static_cast<std::size_t>(i)], mask[i]);
        sys::doEvents();
    }
    // Nothing goes to the unit unless every value is one it can take.
    std::string bad;
    // Problems are collected rather than reported one by one, so a single message lists them all.
    // The numbers shown count from 0, like the index sent in the commands.
    for (int i = 0; i < 4; ++i) {
        if (!Octet(Text(IPadd_[static_cast<std::size_t>(i)]))) bad += " IP Address octet" + rt::NumText(i) + "\r\n";
        if (!Octet(Text(SNM_[static_cast<std::size_t>(i)]))) bad += " Subnet Mask octet" + rt::NumText(i) + "\r\n";
    }
    for (int i = 0; i < 6; ++i)
        if (!HexByte(Text(MAC_[static_cast<std::size_t>(i)]))) bad += " MAC Address byte" + rt::NumText(i) + "\r\n";
    const std::string type = rt::Trim(Text(ModType_));
    bool typeOk = !type.empty() && type.size() <= 32;
    // Only visible ASCII characters pass. Latin-1 letters fail whether char is signed or not: they
    // are either negative or above 126.
    for (char c : type) typeOk = typeOk && c > ' ' && c < 127;
    if (!typeOk) bad += " Module Type\r\n";
    if (!bad.empty()) {
        ui::MsgBox(" These values cannot be stored (octets 0 to 255, MAC bytes two hex digits, a module type "
                   "without blanks):\r\n" + bad + " Nothing was sent.",
                   ui::Buttons::OK);
        return;
    }
    // Every step waits for the unit's "A", so the commit goes out only after all 15 values were
    // accepted. Each value carries its index: a third IP octet of 5 is sent as "~ 1242 2 5".
    if (!Exchange("w3100 " + type, "w3100")) return;
    for (int i = 0; i < 4; ++i)
        if (!Exchange("~ 1242 " + std::to_string(i) + " " + Text(IPadd_[static_cast<std::size_t>(i)]), "~ 1242")) return;
    for (int i = 0; i < 4; ++i)
        if (!Exchange("~ 1244 " + std::to_string(i) + " " + Text(SNM_[static_cast<std::size_t>(i)]), "~ 1244")) return;
    for (int i = 0; i < 6; ++i)
        if (!Exchange("~ 1241 " + std::to_string(i) + " " + Text(MAC_[static_cast<std::size_t>(i)]), "~ 1241")) return;
    Exchange(TildeCommitCommand(), "~ 1243");
}

void SNIPAdd::SetFactory_Click() {
    EnableButtons(false);
    struct Enable {
        SNIPAdd* w;
        ~Enable() {
            w->EnableButtons(true);
            sys::doEvents();
        }
    } enable{this};
    std::array<int, 3> vendor{};
    std::array<int, 2> net{};
    if (!Prefixes(vendor, net)) {
        ui::MsgBox(" The MAC vendor prefix or network prefix setting is not valid; nothing was sent. ", ui::Buttons::OK);
        return;
    }
    const int base = IdentityAddressBase(family_, true);
    for (int i = 0; i < 3; ++i) SetText(MAC_[static_cast<std::size_t>(i)], Hex2(vendor[static_cast<std::size_t>(i)]));
    // For other families box 3 keeps its present text.
    if (const std::string m = ModelByte(family_); !m.empty()) SetText(MAC_[3], m);
    SetText(IPadd_[0], std::to_string(net[0]));
    SetText(IPadd_[1], std::to_string(net[1]));
    // The serial number as it stands, without the rule's limits.
    if (!BoxWholeNumber(Text(SN_), "Serial Number", kInt32Numbers)) return;
    const double v = rt::RoundHalfEven(rt::Val(Text(SN_)));
    // The range is tested before the cast, so the conversion to int is well defined. The last
    // condition keeps the third octet within 255: with base 141 the high byte may reach 114, so
    // 29439 passes and 29440 does not.
    if (!std::isfinite(v) || v < 0 || v > 32767 || base + static_cast<int>(v) / 256 > 255) {
        ui::MsgBox(" This serial number cannot give a factory IP address; nothing was sent. ", ui::Buttons::OK);
        return;
    }
    const int s = static_cast<int>(v);
    const int hi = s / 256, lo = s % 256;
    if (lo >= 254) return RefuseSerial();
    // Written again although SN_Change has filled these boxes, because that used the limited
    // serial number and the other base. Serial number 12000 gives high byte 46 and low byte 224
    // here, while SN_Change would have shown the values of 10000.
    SetText(MAC_[4], Hex2(hi));
    SetText(MAC_[5], Hex2(lo));
    SetText(IPadd_[2], rt::NumText(hi + base));
    SetText(IPadd_[3], rt::NumText(lo));
    sys::doEvents();
    const char* mask[] = {"192", "0", "0", "0"};
    for (int i = 0; i < 4; ++i) SetText(SNM_[static_cast<std::size_t>(i)], mask[i]);
    sys::doEvents();
    // Only the address and the mask are sent before the commit; the MAC bytes and the module type
    // go out through StoreSNMT_Click.
    for (int i = 0; i < 4; ++i)
        if (!Exchange("~ 1242 " + std::to_string(i) + " " + Text(IPadd_[static_cast<std::size_t>(i)]), "~ 1242")) return;
    for (int i = 0; i < 4; ++i)
        if (!Exchange("~ 1244 " + std::to_string(i) + " " + Text(SNM_[static_cast<std::size_t>(i)]), "~ 1244")) return;
    Exchange(TildeCommitCommand(), "~ 1243");
}

void SNIPAdd::ExitSNIPAdd_Click() {
    // The handler only sets the flag and leaves the window alive, since it may be running inside
    // Exchange's wait; Start_SNIPAdd destroys the window later.
    Identity.SNIPAddDone = true;
    // A command waiting for the unit's reply ends at once.
    if (exchanging_) RequestWindowStop();
    sys::doEvents();
}

void SNIPAdd::Reset_Click() {
    EnableButtons(false);
    sys::doEvents();
    const bool ok = Exchange(TildeResetCommand(), "~ 1240");
    EnableButtons(true);
    sys::doEvents();
    // After a failed reset the window stays open with its buttons enabled, and the program goes
    // on.
    if (!ok) return;
    Identity.SNIPAddDone = true;
    sys::doEvents();
    // The program ends the clean way: the launcher sees the request.
    RequestEnd();
}

void SNIPAdd::closeEvent(QCloseEvent* e) {
    ExitSNIPAdd_Click();
    e->accept();
}

void Start_SNIPAdd(std::string&) {
    // Cleared before the window is built, because Form_Load may already set it; clearing it later
    // would lose that and leave the wait below without an end.
    Identity.SNIPAddDone = false;
    // Destroys the window before the main one comes back, also when the end request is thrown
    // below. If the program is ending, the main window stays hidden.
    struct Close {
        std::unique_ptr<SNIPAdd> window;
        ~Close() {
            window.reset();
            if (!EndIsRequested()) ShowMainWindow();
            sys::doEvents();
        }
    } open;
    open.window = std::make_unique<SNIPAdd>();
    open.window->show();
    HideMainWindow();
    sys::doEvents();
    SleepUntil([] { return Identity.SNIPAddDone || EndIsRequested(); }, kDonePollMs);
    if (EndIsRequested()) throw ProgramEndRequested();
}

}  // namespace trelwin
