// Every driver against the faults of a real bench: a garbled reply, an
// instrument that is off, another instrument at the address, a line closed in
// the middle of a reply, a serial port that vanishes, and on a multi-drop
// line a reply framed for another address. Each fault must raise within the
// connection's bound, and once it is gone the next call must read its own
// reply, not one left over from the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "communications/GpibDevice.h"
#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "communications/WaitSettings.h"
#include "devices/Devices.h"
#include "devices/chambers/Chambers.h"
#include "devices/frame/test_bus.h"
#include "instrumentation/Instrument.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"
#include "platform/serial/serial.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/chamber_sims.h"
#include "sim/instruments/fluke_meter.h"
#include "sim/instruments/instrument_sim.h"
#include "sim/instruments/keithley199_meter.h"
#include "sim/instruments/keithley2000_meter.h"
#include "sim/instruments/keithley_meter.h"
#include "sim/instruments/pressure_sims.h"
#include "testing/comma_locale.h"

namespace {

using automation::Variant;
using ConnectionPtr = std::shared_ptr<communications::Connection>;
using Fault = sim::FaultyLine::Fault;

constexpr int kPad = 5;
constexpr int kPort = 7;
constexpr int kLineMs = 500;  // every connection's reply bound while a fault is on
// The bound of a line whose instrument answers: it only ends a hung test,
// the instrument's thread answering as late as a busy machine lets it.
constexpr int kHungLineMs = 30000;
constexpr int kBoundMs = 6000;  // what one driver call may take with one fault
constexpr double kMeterReading = 1.23457;  // every meter sends it with five decimals

enum class Case { Garbage, Silent, WrongInstrument, ClosedMidRead, PortRemoved, OtherAddress };

const char* Name(Case c) {
    switch (c) {
        case Case::Garbage: return "garbage reply";
        case Case::Silent: return "silent instrument";
        case Case::WrongInstrument: return "wrong instrument";
        case Case::ClosedMidRead: return "line closed mid-read";
        case Case::PortRemoved: return "serial port removed";
        case Case::OtherAddress: return "reply for another address";
    }
    return "";
}

// One driver on its line, with the faults its line can have.
struct Rig {
    std::string progId;
    std::function<double()> read;  // a member that reads a value
    double value = 0;  // what read() gives while the instrument is well
    std::function<void(Case, bool)> fault;  // puts a fault on (true) or off
    std::function<bool(Case)> has;  // which faults the line can have
    std::shared_ptr<instrumentation::Instrument> driver;
    ConnectionPtr connection;
    // Held for the rig's life and released in this order: the driver (which
    // may still talk as it goes), the line, the instruments.
    std::vector<std::shared_ptr<void>> keep;
    ~Rig() { Release(); }
    Rig() = default;
    Rig(Rig&&) = default;
    void Release() {
        driver.reset();
        connection.reset();
        read = nullptr;  // the lambdas hold the driver and the line too
        fault = nullptr;
        has = nullptr;
        for (auto& k : keep) k.reset();
    }
    Rig& operator=(Rig&& o) {
        Release();
        keep = std::move(o.keep);
        driver = std::move(o.driver);
        connection = std::move(o.connection);
        progId = std::move(o.progId);
        read = std::move(o.read);
        value = o.value;
        fault = std::move(o.fault);
        has = std::move(o.has);
        return *this;
    }
};

class Faults : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        gpib::ResetForTests();
        ASSERT_TRUE(ctl.start());
        gpib::SetBoardController(0, ctl.where());
        gpib::SetListenerProbeMs(50);
    }
    void TearDown() override {
        rig = Rig{};
        gpib::ResetForTests();
        serial::ClearPortPaths();
    }

    // Each connection with the bound of an answering line (LineBound), or
    // as its class makes it (defaults_).
    ConnectionPtr Tcp(uint16_t port) const {
        auto t = automation::CreateObjectAs<communications::TcpIp>("Communications.TcpIp");
        t->SetRemoteHost("127.0.0.1");
        t->SetRemotePort(static_cast<int16_t>(port));
        if (!defaults_) t->SetResponseTimeOut(kHungLineMs);
        return std::dynamic_pointer_cast<communications::Connection>(t);
    }
    ConnectionPtr Serial(const std::string& path, const std::string& tx, const std::string& rx) const {
        serial::SetPortPath(kPort, path);
        auto p = automation::CreateObjectAs<communications::SerialPort>("Communications.SerialPort");
        p->SetCommPort(kPort);
        p->SetSettings("9600,n,8,1");
        if (!defaults_) p->SetReadTimeOut(kHungLineMs);
        p->SetTxTerminator(tx);
        p->SetRxTerminator(rx);
        return std::dynamic_pointer_cast<communications::Connection>(p);
    }
    ConnectionPtr Gpib() const {
        auto d = automation::CreateObjectAs<communications::GpibDevice>("Communications.GpibDevice");
        d->SetPrimaryAddress(kPad);
        d->SetEndOrIdentify(true);
        if (!defaults_) d->SetTimeOut(gpib::T30s);
        return std::dynamic_pointer_cast<communications::Connection>(d);
    }

    // A line instrument behind a faulty line on a pseudo-terminal; the line
    // can also vanish.
    struct PtyLine {
        std::shared_ptr<sim::FaultyLine> line;
        std::shared_ptr<sim::PtyInstrumentPort> pty;
        std::shared_ptr<sim::LineResponder> stranger;
    };
    static std::function<void(Case, bool)> LineFaults(sim::FaultyLine& line, sim::LineResponder& self,
                                                      sim::LineResponder& stranger) {
        return [&line, &self, &stranger](Case c, bool on) {
            if (c == Case::Garbage) line.setFault(on ? Fault::Garbage : Fault::None);
            if (c == Case::Silent) line.setFault(on ? Fault::Silent : Fault::None);
            if (c == Case::WrongInstrument) line.setInstrument(on ? stranger : self);
        };
    }

    Rig Build(const std::string& which);
    // Build's rigs: a GPIB meter, a pressure controller on TCP, an instrument
    // on a serial line, a Thermotron on a multi-drop serial line, and the
    // 3200 on TCP.
    Rig BuildMeter(const std::string& which);
    Rig BuildMensor(const std::string& which);
    Rig BuildSerialInstrument(const std::string& which);
    Rig BuildThermotronOnSerial(const std::string& which);
    Rig BuildThermotronOnTcp();
    // The bound of the rig's line, where the test sets it (not defaults_):
    // the fault's own while a fault is on, else one for an answering one.
    void LineBound(bool fault);
    // Puts fault c on the rig's line: one call raises within boundMs, and
    // once the fault is gone the next calls read their own replies.
    void CheckFault(Case c, int64_t boundMs);

    sim::GpibControllerSim ctl;
    bool defaults_ = false;
    Rig rig;
};

// A TCP line instrument: closing mid-read sends the first half of a reply
// and drops the client while the driver waits for the rest.
struct TcpLine {
    explicit TcpLine(sim::LineResponder& self) : line(self), server(line) {}
    void CloseMidRead(const std::string& half) {
        line.setFault(Fault::Silent);
        closer = std::thread([this, half] {
            // The driver's query went out when the line swallowed a reply.
            for (int i = 0; i < 6000 && !line.withheld(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            server.sendNow(half);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            server.closeClient();
        });
    }
    void Done() {
        if (closer.joinable()) closer.join();
        line.setFault(Fault::None);
    }
    ~TcpLine() { Done(); }
    sim::FaultyLine line;
    sim::TcpInstrumentServer server;
    std::thread closer;
};

// A simulated GPIB meter with its faults.
struct MeterSim {
    std::shared_ptr<sim::GpibBusDevice> meter;
    std::function<void(std::optional<std::string>)> garble;
    std::function<void(bool)> silence;
};

// The one-letter Keithleys by the model they simulate.
const std::map<std::string, int>& KeithleyModels() {
    static const std::map<std::string, int> models = {{devices::PROGID_KEITHLEY192, 192},
                                                      {devices::PROGID_KEITHLEY195, 195},
                                                      {devices::PROGID_KEITHLEY196, 196},
                                                      {devices::PROGID_KEITHLEY197, 197}};
    return models;
}

bool IsGpibMeter(const std::string& which) {
    const std::string others[] = {devices::PROGID_KEITHLEY199, devices::PROGID_FLUKE8842, devices::PROGID_FLUKE8840,
                                  devices::PROGID_KEITHLEY2000};
    return KeithleyModels().count(which) || std::find(std::begin(others), std::end(others), which) != std::end(others);
}

MeterSim MakeMeterSim(const std::string& which) {
    MeterSim m;
    if (KeithleyModels().count(which)) {
        auto k = std::make_shared<sim::KeithleyMeterSim>(KeithleyModels().at(which));
        k->setReading(kMeterReading);
        m.garble = [k](std::optional<std::string> t) { k->setGarbledReading(std::move(t)); };
        m.silence = [k](bool on) { k->setSilent(on); };
        m.meter = k;
    } else if (which == devices::PROGID_KEITHLEY199) {
        auto k = std::make_shared<sim::Keithley199Sim>();
        k->setReading(kMeterReading);
        m.garble = [k](std::optional<std::string> t) { k->setGarbledReading(std::move(t)); };
        m.silence = [k](bool on) { k->setSilent(on); };
        m.meter = k;
    } else if (which == devices::PROGID_KEITHLEY2000) {
        auto k = std::make_shared<sim::Keithley2000Sim>(sim::Keithley2000Sim::Language::Scpi);
        k->scpi()->setMeterReading("+1.234570E+00");
        m.garble = [k](std::optional<std::string> t) { k->scpi()->setMeterReading(t ? *t : "+1.234570E+00"); };
        m.silence = [k](bool on) { k->scpi()->setSilent(on); };
        m.meter = k;
    } else {
        auto f = std::make_shared<sim::FlukeMeterSim>(which == devices::PROGID_FLUKE8842 ? 8842 : 8840);
        f->setReading(kMeterReading);
        m.garble = [f](std::optional<std::string> t) { f->setGarbledReading(std::move(t)); };
        m.silence = [f](bool on) { f->setSilent(on); };
        m.meter = f;
    }
    return m;
}

// A line's faults on TCP (base: those of the line itself), where the line can
// also close in the middle of a reply (half: the part that still goes out).
std::function<void(Case, bool)> TcpLineFaults(const std::shared_ptr<TcpLine>& tcp, std::function<void(Case, bool)> base,
                                              const std::string& half) {
    return [base, tcp, half](Case c, bool on) {
        if (c == Case::ClosedMidRead) {
            if (on)
                tcp->CloseMidRead(half);
            else
                tcp->Done();
            return;
        }
        base(c, on);
    };
}

Rig Faults::Build(const std::string& which) {
    if (IsGpibMeter(which)) return BuildMeter(which);
    if (which == devices::PROGID_MENSORCPC6000 || which == devices::PROGID_MENSORCPC6050) return BuildMensor(which);
    if (which == devices::PROGID_DHIPPC3 || which == devices::PROGID_RUSKA7615 || which == devices::PROGID_SUNEC1X)
        return BuildSerialInstrument(which);
    if (which == devices::PROGID_THERMOTRON2800 || which == devices::PROGID_THERMOTRON3200)
        return BuildThermotronOnSerial(which);
    return BuildThermotronOnTcp();
}

Rig Faults::BuildMeter(const std::string& which) {
    Rig r;
    r.progId = which;
    const MeterSim m = MakeMeterSim(which);
    ctl.attach(kPad, m.meter);
    auto stranger = std::make_shared<sim::EchoIdnDevice>("OTHER,INSTRUMENT,1,1");
    auto d = automation::CreateObjectAs<instrumentation::Multimeter>(which);
    d->SetConnection(Gpib());
    r.driver = d;
    r.keep = {d, m.meter, stranger};
    r.read = [d] { return d->Reading(); };
    r.value = kMeterReading;
    r.has = [](Case c) { return c == Case::Garbage || c == Case::Silent || c == Case::WrongInstrument; };
    r.fault = [this, m, stranger](Case c, bool on) {
        if (c == Case::Garbage) m.garble(on ? std::optional<std::string>("\x7F#?!x") : std::nullopt);
        if (c == Case::Silent) m.silence(on);
        if (c == Case::WrongInstrument) ctl.attach(kPad, on ? std::static_pointer_cast<sim::GpibBusDevice>(stranger) : m.meter);
    };
    return r;
}

Rig Faults::BuildMensor(const std::string& which) {
    Rig r;
    r.progId = which;
    auto sim = std::make_shared<sim::MensorSim>(which == devices::PROGID_MENSORCPC6000 ? 6000 : 6050);
    auto ch = sim->channel('A');
    ch.pressure = 42.25;
    sim->setChannel('A', ch);
    auto stranger = std::make_shared<sim::SunEc1xSim>();
    auto tcp = std::make_shared<TcpLine>(*sim);
    tcp->server.setReplyTerminator(sim::MensorSim::kTerminator);
    auto d = automation::CreateObjectAs<instrumentation::PressureController>(which);
    d->SetConnection(Tcp(tcp->server.port()));
    d->Initialize();
    r.driver = d;
    r.keep = {d, tcp, sim, stranger};
    r.read = [d] { return d->Pressure(Variant()); };
    r.value = 42.25;
    r.has = [](Case c) { return c != Case::PortRemoved && c != Case::OtherAddress; };
    r.fault = TcpLineFaults(tcp, LineFaults(tcp->line, *sim, *stranger), " 42.");
    return r;
}

Rig Faults::BuildSerialInstrument(const std::string& which) {
    Rig r;
    r.progId = which;
    std::shared_ptr<sim::LineResponder> self;
    std::shared_ptr<void> engine;
    std::string tx = "\r\n", rx = "\n", term = "\n";
    if (which == devices::PROGID_DHIPPC3) {
        self = std::make_shared<sim::Ppc3Sim>();
    } else if (which == devices::PROGID_RUSKA7615) {
        auto e = sim::MakeRuskaEngine();
        engine = e;
        self = std::make_shared<sim::ScpiLineResponder>(e);
        tx = "\n";
    } else {
        auto s = std::make_shared<sim::SunEc1xSim>();
        s->setTemperature(-17.5);
        self = s;
        tx = "";  // the driver ends its commands itself
        term = sim::SunEc1xSim::kTerminator;
    }
    auto stranger = std::make_shared<sim::MensorSim>(6000);
    auto line = std::make_shared<sim::FaultyLine>(*self);
    auto pty = std::make_shared<sim::PtyInstrumentPort>(*line);
    pty->setReplyTerminator(term);
    auto d = automation::CreateObjectAs<instrumentation::Instrument>(which);
    d->SetConnection(Serial(pty->slavePath(), tx, rx));
    r.driver = d;
    auto holder = std::make_shared<std::shared_ptr<sim::PtyInstrumentPort>>(pty);
    pty.reset();
    r.keep = {d, holder, line, self, engine, stranger};
    if (which == devices::PROGID_DHIPPC3) {
        // Its set point is the driver's own: the full scale is asked.
        auto p = std::dynamic_pointer_cast<instrumentation::PressureController>(d);
        p->SetFullScalePressure(Variant(), 150);
        r.read = [p] { return p->FullScalePressure(Variant()); };
        r.value = 150;
    } else if (auto p = std::dynamic_pointer_cast<instrumentation::PressureController>(d)) {
        p->SetPressureSetPoint(Variant(), 12.5);
        r.read = [p] { return p->PressureSetPoint(Variant()); };
        r.value = 12.5;
    } else {
        auto t = std::dynamic_pointer_cast<instrumentation::TemperatureController>(d);
        r.read = [t] { return t->Temperature(); };
        r.value = -17.5;
    }
    r.has = [](Case c) { return c != Case::ClosedMidRead && c != Case::OtherAddress; };
    auto base = LineFaults(*line, *self, *stranger);
    r.fault = [base, holder](Case c, bool on) {
        if (c == Case::PortRemoved && on) holder->reset();
        base(c, on);
    };
    return r;
}

Rig Faults::BuildThermotronOnSerial(const std::string& which) {
    Rig r;
    r.progId = which;
    std::shared_ptr<sim::LineResponder> self;
    std::function<void(int)> replyAddress;
    if (which == devices::PROGID_THERMOTRON2800) {
        auto s = std::make_shared<sim::Thermotron2800Sim>();
        s->setAddress(5);
        s->setReplyEnd("");
        s->setTemperature(-17.5);
        replyAddress = [s](int a) { s->setReplyAddress(a); };
        self = s;
    } else {
        auto s = std::make_shared<sim::Thermotron3200Sim>();
        s->setAddress(5);
        s->setPrefix(true);
        s->setTemperature(-17.5);
        replyAddress = [s](int a) { s->setReplyAddress(a); };
        self = s;
    }
    auto stranger = std::make_shared<sim::SunEc1xSim>();
    auto line = std::make_shared<sim::FaultyLine>(*self);
    auto pty = std::make_shared<sim::PtyInstrumentPort>(*line);
    pty->setReplyTerminator("\r");
    auto port = Serial(pty->slavePath(), "\r", "\r");
    std::dynamic_pointer_cast<communications::SerialPort>(port)->SetMultiDropAddress(5);
    auto d = automation::CreateObjectAs<instrumentation::TemperatureController>(which);
    d->SetConnection(port);
    r.driver = d;
    auto holder = std::make_shared<std::shared_ptr<sim::PtyInstrumentPort>>(pty);
    pty.reset();
    r.keep = {d, holder, line, self, stranger};
    r.read = [d] { return d->Temperature(); };
    r.value = -17.5;
    r.has = [](Case c) { return c != Case::ClosedMidRead; };
    auto base = LineFaults(*line, *self, *stranger);
    r.fault = [base, holder, replyAddress](Case c, bool on) {
        if (c == Case::PortRemoved && on) holder->reset();
        if (c == Case::OtherAddress) replyAddress(on ? 6 : -2);
        base(c, on);
    };
    return r;
}

// The 3200 on TCP: the event-driven link.
Rig Faults::BuildThermotronOnTcp() {
    Rig r;
    auto s = std::make_shared<sim::Thermotron3200Sim>();
    s->setTemperature(-17.5);
    auto stranger = std::make_shared<sim::SunEc1xSim>();
    auto tcp = std::make_shared<TcpLine>(*s);
    tcp->server.setReplyTerminator("\r");
    auto d = automation::CreateObjectAs<devices::Thermotron3200Oven>(devices::PROGID_THERMOTRON3200);
    d->SetConnection(Tcp(tcp->server.port()));
    r.driver = d;
    r.progId = devices::PROGID_THERMOTRON3200;
    r.keep = {d, tcp, s, stranger};
    r.read = [d] { return d->Temperature(); };
    r.value = -17.5;
    r.has = [](Case c) { return c != Case::PortRemoved && c != Case::OtherAddress; };
    r.fault = TcpLineFaults(tcp, LineFaults(tcp->line, *s, *stranger), "-17.");
    return r;
}

void Faults::LineBound(bool fault) {
    if (defaults_ || !rig.driver) return;
    const ConnectionPtr c = rig.driver->Connection();
    const int ms = fault ? kLineMs : kHungLineMs;
    if (auto t = std::dynamic_pointer_cast<communications::TcpIp>(c)) t->SetResponseTimeOut(ms);
    if (auto p = std::dynamic_pointer_cast<communications::SerialPort>(c)) p->SetReadTimeOut(ms);
    if (auto g = std::dynamic_pointer_cast<communications::GpibDevice>(c)) g->SetTimeOut(fault ? gpib::T300ms : gpib::T30s);
}

void Faults::CheckFault(Case c, int64_t boundMs) {
    SCOPED_TRACE(std::string(Name(c)) + " on " + GetParam());
    LineBound(false);
    const double good = rig.read();
    ASSERT_TRUE(std::isfinite(good));

    LineBound(true);
    rig.fault(c, true);
    const auto start = std::chrono::steady_clock::now();
    bool raised = false;
    double got = NAN;
    try {
        got = rig.read();
    } catch (const automation::AutomationError& e) {
        raised = true;
        EXPECT_FALSE(e.Description().empty());
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(raised) << "read " << got;
    EXPECT_LT(ms, boundMs);
    rig.fault(c, false);

    if (c == Case::PortRemoved) {
        // Nothing is there to answer: the next call raises too.
        EXPECT_THROW(rig.read(), automation::AutomationError);
        return;
    }
    // In step: a reply late from the fault never stands for the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLineMs + 100));
    LineBound(false);
    for (int call = 0; call < 2; ++call) {
        try {
            EXPECT_EQ(rig.read(), good);
        } catch (const automation::AutomationError& e) {
            ADD_FAILURE() << "call " << call << " after the fault: " << e.Description();
        }
    }
}

TEST_P(Faults, EachFaultRaisesWithinItsBoundAndTheNextCallIsInStep) {
    for (Case c : {Case::Garbage, Case::Silent, Case::WrongInstrument, Case::ClosedMidRead, Case::OtherAddress,
                   Case::PortRemoved}) {
        rig = Rig{};  // the last case's line and port go first
        rig = Build(GetParam());
        ASSERT_TRUE(rig.read) << GetParam();
        if (!rig.has(c)) continue;
        CheckFault(c, kBoundMs);
    }
}

// A Qt client on a German desktop reads what the instrument sent, and sends
// the set points it means: the same values under a decimal-comma locale as
// under the C locale.
TEST_P(Faults, EveryValueIsTheSameUnderADecimalCommaLocale) {
    rig = Build(GetParam());
    ASSERT_TRUE(rig.read) << GetParam();
    {
        testing_support::ClassicLocale classic;
        EXPECT_DOUBLE_EQ(rig.read(), rig.value);
    }
    testing_support::CommaLocale comma;
    ASSERT_TRUE(comma.active()) << comma.kMissing;
    EXPECT_DOUBLE_EQ(rig.read(), rig.value);
}

// The connections as their classes make them: a GPIB device waits T10s, a
// serial port 10 s, and a TCP connection as long as the process-wide bound
// says (its own default, 0, leaves the wait unbounded, so a client that makes
// drivers by ProgID bounds it there). An instrument that is off still raises
// within one such wait, not after one wait per query the member makes.
class DefaultTimeOut : public Faults {
protected:
    static constexpr int kDefaultMs = 10000;
    void SetUp() override {
        Faults::SetUp();
        defaults_ = true;
        communications::SetDefaultTcpResponseTimeOut(kDefaultMs);
    }
    void TearDown() override {
        Faults::TearDown();
        communications::SetDefaultTcpResponseTimeOut(0);
    }
};

TEST_P(DefaultTimeOut, ASilentInstrumentRaisesWithinOneWait) {
    rig = Build(GetParam());
    ASSERT_TRUE(rig.read) << GetParam();
    if (auto g = std::dynamic_pointer_cast<communications::GpibDevice>(rig.driver->Connection())) {
        EXPECT_EQ(g->TimeOut(), gpib::T10s);
    }
    if (auto p = std::dynamic_pointer_cast<communications::SerialPort>(rig.driver->Connection())) {
        EXPECT_EQ(p->ReadTimeOut(), kDefaultMs);
    }
    CheckFault(Case::Silent, kDefaultMs + 2500);
}

// What a bag holds, objects left out: name = value text.
std::map<std::string, std::string> Values(const automation::PropertyBag& bag) {
    std::map<std::string, std::string> out;
    for (const auto& n : bag.Names()) {
        const Variant v = bag.ReadProperty(n);
        if (!v.IsObject() && !v.IsNothing()) out[n] = v.ToString();
    }
    return out;
}

TEST_P(Faults, ARestoreWithTheInstrumentOffKeepsEverySavedProperty) {
    rig = Build(GetParam());
    // Values other than the defaults wherever the class saves them.
    for (const auto& [name, value] : {std::pair<const char*, Variant>{"SerialNumber", Variant("SN-7")},
                                      {"TemperatureTolerance", Variant(2.5)}, {"UsePrefixProtocol", Variant(true)},
                                      {"SendAcknowledgement", Variant(false)}}) {
        try {
            rig.driver->SetProperty(name, value);
        } catch (const automation::AutomationError&) {
            // not a property of this class
        }
    }
    // The restored line's bound is the short one of a fault: it is saved.
    LineBound(true);
    automation::PropertyBag saved;
    std::dynamic_pointer_cast<automation::Persistable>(rig.driver)->WriteProperties(saved);
    const auto want = Values(saved);

    rig.fault(Case::Silent, true);
    auto back = automation::CreateObjectAs<instrumentation::Instrument>(rig.driver->ClassName());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(std::dynamic_pointer_cast<automation::Persistable>(back)->ReadProperties(saved));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              kBoundMs);
    automation::PropertyBag again;
    std::dynamic_pointer_cast<automation::Persistable>(back)->WriteProperties(again);
    EXPECT_EQ(Values(again), want);
    back.reset();
}

TEST_P(Faults, ReleaseWithTheInstrumentOffReturnsWithinAFewSeconds) {
    rig = Build(GetParam());
    rig.fault(Case::Silent, true);
    // The connections' own waits as a client leaves them: without a bound.
    if (auto t = std::dynamic_pointer_cast<communications::TcpIp>(rig.driver->Connection()))
        t->SetResponseTimeOut(0);
    if (auto p = std::dynamic_pointer_cast<communications::SerialPort>(rig.driver->Connection()))
        p->SetReadTimeOut(0);
    if (auto g = std::dynamic_pointer_cast<communications::GpibDevice>(rig.driver->Connection()))
        g->SetTimeOut(gpib::TNONE);
    const auto start = std::chrono::steady_clock::now();
    rig.Release();
    // Each command sent on release has its own one-second bound and a driver
    // sends up to four; an unbounded wait would never come back at all.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              8000);
}

const std::string kEveryDriver[] = {
    devices::PROGID_KEITHLEY192,  devices::PROGID_KEITHLEY195,     devices::PROGID_KEITHLEY196,
    devices::PROGID_KEITHLEY197,  devices::PROGID_KEITHLEY199,     devices::PROGID_FLUKE8842,
    devices::PROGID_FLUKE8840,    devices::PROGID_KEITHLEY2000,    devices::PROGID_MENSORCPC6000,
    devices::PROGID_MENSORCPC6050, devices::PROGID_DHIPPC3,        devices::PROGID_RUSKA7615,
    devices::PROGID_SUNEC1X,      devices::PROGID_THERMOTRON2800,  devices::PROGID_THERMOTRON3200,
    "Thermotron3200OnTcp"};

std::string RowName(const ::testing::TestParamInfo<std::string>& i) {
    std::string n = i.param;
    const size_t dot = n.find('.');
    return dot == std::string::npos ? n : n.substr(dot + 1);
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, Faults, ::testing::ValuesIn(kEveryDriver), RowName);
INSTANTIATE_TEST_SUITE_P(EveryDriver, DefaultTimeOut, ::testing::ValuesIn(kEveryDriver), RowName);

}  // namespace
