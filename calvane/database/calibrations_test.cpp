/*
 * Tests the Calibrations object: saving and restoring instrument drivers in the Equipment table,
 * setting their connections, the configuration window, the GagePack synchronisation and the
 * settings in the property bag. The parameterised tests get a connection cn_ from OnBothBackends,
 * and the fixture creates the catalog in it. Message boxes are answered by a scripted backend,
 * connection dialogs by ScriptedConnectionDialog, and Qt windows by a callback that WhenModal
 * queues. That callback must be queued before the call that opens the window, because the call
 * blocks until the window closes. TestMeter stands in for a real driver and is registered under
 * two ProgIDs, so class mismatches can be staged.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>

#include "calvane/Calibrations.h"
#include "calvane/database/frmConfigureInstrument.h"
#include "communications/TcpIp.h"
#include "communications/WaitSettings.h"
#include "devices/Devices.h"
#include "devices/chambers/Chambers.h"
#include "sim/instruments/chamber_sims.h"
#include "sim/instruments/instrument_sim.h"
#include "sim/instruments/pressure_sims.h"
#include "sim/instruments/scpi_engine.h"
#include "platform/automation/registry.h"
#include "platform/data/test_backends.h"
#include "platform/ui/ui.h"
#include "testing/raised_error.h"

namespace fs = std::filesystem;
using automation::Variant;
using calvane::InstrumentPtr;
using testing_support::RaisedError;

namespace {

// A driver of the test tree: keeps a few settings in its bag, takes every
// listed property by name, and refuses the property "Broken".
class TestMeter : public virtual instrumentation::Instrument, public automation::Persistable {
public:
    // Counts drivers made by a test itself as well as those made by the registered factories, so
    // tests compare the counter before and after one call and do not rely on its absolute value.
    explicit TestMeter(std::string progId = "CalvaneTest.Meter") : progId_(std::move(progId)) { ++created; }
    static inline int created = 0;
    std::string ClassName() const override { return progId_; }
    void CheckForSystemError() override {}
    void ClearErrorQueue() override {}
    std::string Command() override { return ""; }
    void SetCommand(const std::string&) override {}
    instrumentation::ConnectionPtr Connection() override { return connection; }
    void SetConnection(instrumentation::ConnectionPtr v) override {
        if (refuseConnection) automation::Raise(0x80004005u, progId_, "no device answers");
        connection = std::move(v);
    }
    // GetInstrumentSetsAConnectionThroughTheDialog expects this same number to arrive as the
    // dialog's flags, so change both together.
    int32_t ConnectionsNotSupported() override { return 6; }
    int32_t Initialize() override { return 0; }
    std::string Key() override { return progId_; }
    std::string LastResponse() override { return ""; }
    std::string Manufacturer() override { return "Test"; }
    std::string ModelNumber() override { return model; }
    int32_t OperationalStatus() override { return 0; }
    // A name outside the four fixed ones can be read only after SetProperty has stored it; until
    // then it raises, as "Broken" does in every case.
    Variant Property(const std::string& name) override {
        if (name == "Range") return range;
        if (name == "Address") return address;
        if (name == "ModelNumber") return model;
        if (name == "SerialNumber") return serial;
        if (name != "Broken" && extra.count(name)) return extra[name];
        automation::Raise(0x800A01B6u, progId_, "no property " + name);
    }
    // Any name except "Broken" is accepted, so a test can list made-up properties such as A5 in
    // the tree without declaring them here.
    void SetProperty(const std::string& name, const Variant& v) override {
        if (name == "Range") range = v.ToString();
        else if (name == "Address") address = v.ToString();
        else if (name == "ModelNumber") model = v.ToString();
        else if (name == "SerialNumber") serial = v.ToString();
        else if (name != "Broken") extra[name] = v.ToString();
        else automation::Raise(0x800A01B6u, progId_, "no property " + name);
    }
    int32_t QuestionableStatus() override { return 0; }
    void Reset() override {}
    std::string Response() override { return ""; }
    std::string Revision() override { return ""; }
    std::string SerialNumber() override { return serial; }
    void ShutDown() override {}
    bool VerifyDevice(instrumentation::ConnectionPtr) override { return true; }
    // Only these four values travel through the bag. A restored TestMeter therefore has nothing in
    // extra and brings no connection back by itself, which the dialog tests rely on.
    void ReadProperties(const automation::PropertyBag& bag) override {
        range = bag.ReadProperty("Range", "").ToString();
        address = bag.ReadProperty("Address", "").ToString();
        model = bag.ReadProperty("ModelNumber", "").ToString();
        serial = bag.ReadProperty("SerialNumber", "").ToString();
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        bag.WriteProperty("Range", range, "");
        bag.WriteProperty("Address", address, "");
        bag.WriteProperty("ModelNumber", model, "");
        bag.WriteProperty("SerialNumber", serial, "");
    }

    std::string range, address, model, serial;
    std::map<std::string, std::string> extra;
    instrumentation::ConnectionPtr connection;
    bool refuseConnection = false;

private:
    std::string progId_;
};

// The variable exists only so that the lambda runs during static initialisation, before the first
// test creates an object by ProgID. CalvaneTest.Gauge, CalvaneTest.Loose and Nowhere.Thing are
// left unregistered on purpose of the tests that only list them or expect creation to fail.
const bool registered = [] {
    automation::RegisterClass("CalvaneTest.Meter", [] { return std::make_shared<TestMeter>(); });
    automation::RegisterClass("CalvaneTest.Other",
                              [] { return std::make_shared<TestMeter>("CalvaneTest.Other"); });
    return true;
}();

// Makes the driver directly, not through the registry, so the test keeps the concrete type and can
// look at its fields after a save.
std::shared_ptr<TestMeter> Meter(const std::string& model, const std::string& serial, const std::string& range) {
    auto m = std::make_shared<TestMeter>();
    m->model = model;
    m->serial = serial;
    m->range = range;
    return m;
}

// Goes through the registry and then loads a bag, the way settings reach the object. An empty bag
// gives the defaults.
std::shared_ptr<calvane::Calibrations> NewCalibrations(const automation::PropertyBag& bag = {}) {
    auto c = automation::CreateObjectAs<calvane::Calibrations>(calvane::PROGID_CALIBRATIONS);
    c->ReadProperties(bag);
    return c;
}

// A connection dialog the test scripts: each ShowConnection answers the next
// entry (true: a connection chosen; false: cancelled).
class ScriptedConnectionDialog : public communications::ConnectionDialog {
public:
    std::string ClassName() const override { return "CalvaneTest.ConnectionDialog"; }
    std::shared_ptr<communications::Connection> Connection() override { return connection_; }
    void SetConnection(std::shared_ptr<communications::Connection> v) override { connection_ = std::move(v); }
    int32_t Flags() override { return flags; }
    void SetFlags(int32_t v) override { flags = v; }
    std::shared_ptr<communications::GpibBoards> GpibBoards() override { return nullptr; }
    std::shared_ptr<communications::SerialPorts> SerialPorts() override { return nullptr; }
    // The call is counted even when the script has run out, and an empty script means cancelled. A
    // true entry puts a new TcpIp object in place with no host set, since these tests only ask
    // whether a connection is there.
    bool ShowConnection(QWidget*) override {
        ++shown;
        if (script.empty()) return false;
        bool ok = script.front();
        script.erase(script.begin());
        if (ok) connection_ = automation::CreateObjectAs<communications::Connection>("Communications.TcpIp");
        return ok;
    }
    std::vector<bool> script;
    int flags = 0;
    int shown = 0;

private:
    std::shared_ptr<communications::Connection> connection_;
};

// Runs act on the modal window as soon as it is up (bounded).
void WhenModal(std::function<void(QWidget*)> act, int tries = 0) {
    // The first look happens as soon as the event loop runs, later ones 10 ms apart. After more
    // than 300 tries, about 3 seconds, the test is marked as failed instead of polling on. The
    // timer is served by the modal window's own event loop, so act runs while the opening call is
    // still blocked.
    QTimer::singleShot(tries ? 10 : 0, [act, tries] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            act(w);
        } else if (tries > 300) {
            ADD_FAILURE() << "no modal window came up";
        } else {
            WhenModal(act, tries + 1);
        }
    });
}

// Follows the texts level by level and takes the first exact match on each. A part that is not
// found gives null, and so does an empty path.
QTreeWidgetItem* Node(QTreeWidget* tree, const QStringList& path) {
    QTreeWidgetItem* node = nullptr;
    for (const QString& part : path) {
        QTreeWidgetItem* next = nullptr;
        int n = node ? node->childCount() : tree->topLevelItemCount();
        for (int i = 0; i < n && !next; ++i) {
            QTreeWidgetItem* c = node ? node->child(i) : tree->topLevelItem(i);
            if (c->text(0) == part) next = c;
        }
        if (!next) return nullptr;
        node = next;
    }
    return node;
}

// setCurrentItem does not emit itemClicked, so the signal is sent by hand to reach the handlers of
// a real click.
void Click(QTreeWidget* tree, QTreeWidgetItem* node) {
    tree->setCurrentItem(node);
    emit tree->itemClicked(node, 0);
}

// The boxes carry an index in their object name, for example "txtPropertyValue_0" for the value in
// the first row.
QLineEdit* Box(QWidget* w, const char* kind, int i) {
    return w->findChild<QLineEdit*>(QString("%1_%2").arg(kind).arg(i));
}

class CalibrationsTest : public datatest::OnBothBackends {
protected:
    // The base class has to run first because it provides cn_. The scripted message boxes are
    // installed last.
    void SetUp() override {
        OnBothBackends::SetUp();
        calvane::CreateEquipmentCalibrationsCatalog(*cn_);
        cal_ = NewCalibrations();
        ui::SetBackend(&ui_);
    }
    void TearDown() override {
        // ui_ is a member of this fixture and dies with it, so the global pointer to it has to be
        // cleared here.
        ui::SetBackend(nullptr);
        OnBothBackends::TearDown();
    }
    // The backslashes in path separate the tree levels. parameters is a list of property names
    // with semicolons between them, or Null for a class without any.
    void AddTree(const std::string& path, const std::string& classId, const Variant& parameters) {
        cn_->Execute("INSERT INTO [Instrument Tree] (Path, ClassID, Parameters) VALUES (?, ?, ?)",
                     {path, classId, parameters});
    }
    // A column name cannot be a bound parameter, so it is joined into the text; the id is bound. A
    // missing row gives an empty Variant, which NothingStoredOpensTheConfigurationWindow uses to
    // show that no row was written.
    Variant Column(const std::string& column, const std::string& id) {
        auto rs = cn_->Query("SELECT " + column + " FROM [Equipment] WHERE EquipmentID = ?", {id});
        return rs->EOF_() ? Variant() : rs->Value(column);
    }
    std::shared_ptr<calvane::Calibrations> cal_;
    ui::ScriptedBackend ui_;
};

// ---- storage and retrieval

TEST_P(CalibrationsTest, EachWorkstationRestoresItsOwnCopyOthersTheShared) {
    // A saves 10V, then B saves 100V. A and B each get their own value back. C never saved, so it
    // gets the shared copy, which the last save, B's, left at 100V.
    auto a = NewCalibrations(), b = NewCalibrations(), third = NewCalibrations();
    a->SetWorkStationName("A");
    b->SetWorkStationName("B");
    third->SetWorkStationName("C");
    ASSERT_TRUE(a->SaveInstrument(cn_, "DMM-1", Meter("M1", "100", "10V")));
    ASSERT_TRUE(b->SaveInstrument(cn_, "DMM-1", Meter("M1", "100", "100V")));
    auto range = [&](calvane::Calibrations& c) {
        auto m = std::dynamic_pointer_cast<TestMeter>(c.LoadInstrument(cn_, "DMM-1"));
        return m ? m->range : std::string("<none>");
    };
    EXPECT_EQ(range(*a), "10V");
    EXPECT_EQ(range(*b), "100V");
    EXPECT_EQ(range(*third), "100V");
    // A's own copy was saved under another software revision, so it no longer applies and A falls
    // back to the shared 100V.
    a->SetClientSoftwareRev("9.9.9");
    EXPECT_EQ(range(*a), "100V");
    EXPECT_EQ(Column("ClassID", "DMM-1").ToString(), "CalvaneTest.Meter");
    EXPECT_EQ(Column("ModelNumber", "DMM-1").ToString(), "M1");
}

TEST_P(CalibrationsTest, AnUnreadableWorkstationTableFallsBackToTheSharedCopy) {
    // The bag is built by hand in the layout of a stored device: "Stream" holds the table of
    // workstation copies, here unreadable text, and "Instrument" holds the shared copy. The load
    // must survive the first and still return the second.
    automation::PropertyBag outer;
    outer.WriteProperty("Stream", "<not a saved recordset");
    outer.WriteProperty("Instrument", Variant(std::static_pointer_cast<automation::Object>(Meter("M1", "7", "1V"))));
    cn_->Execute("INSERT INTO [Equipment] (EquipmentID, ClassID, Device) VALUES (?, ?, ?)",
                 {"DMM-2", "CalvaneTest.Meter", outer.ToText()});
    auto m = std::dynamic_pointer_cast<TestMeter>(cal_->LoadInstrument(cn_, "DMM-2"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->range, "1V");
    // the next save starts a fresh table, and this workstation then gets its own copy
    ASSERT_TRUE(cal_->SaveInstrument(cn_, "DMM-2", Meter("M1", "7", "2V")));
    auto again = std::dynamic_pointer_cast<TestMeter>(cal_->LoadInstrument(cn_, "DMM-2"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->range, "2V");
}

TEST_P(CalibrationsTest, SerialNumbersMatchByTextOrByNumber) {
    // "0123" and "123" differ as text but are both the number 123, so they match. "SN100" and
    // "SN200" are not numbers and differ as text, so they do not. A driver without a serial of its
    // own is accepted for a row that has one.
    struct Case {
        const char* stored;
        const char* own;
        bool match;
    } cases[] = {{"0123", "123", true}, {"100", "200", false}, {"SN100", "SN200", false}, {"SN100", "SN100", true},
                 {"42", "", true}};
    int i = 0;
    for (const auto& c : cases) {
        // A fresh id for each case keeps the rows apart, so a refused save cannot be hidden by an
        // earlier one.
        std::string id = "G-" + std::to_string(i++);
        ASSERT_TRUE(cal_->SaveInstrument(cn_, id, Meter("M1", c.stored, "1V")));
        auto m = Meter("M1", c.own, "2V");
        EXPECT_EQ(cal_->SaveInstrument(cn_, id, m), c.match) << c.stored << " / " << c.own;
        auto loaded = std::dynamic_pointer_cast<TestMeter>(cal_->LoadInstrument(cn_, id));
        ASSERT_TRUE(loaded);
        // A refused save must leave the stored driver alone: the first save's 1V is still there,
        // while a match replaces it with 2V.
        EXPECT_EQ(loaded->range, c.match ? "2V" : "1V") << c.stored << " / " << c.own;
    }
}

TEST_P(CalibrationsTest, ARowOfAnotherClassIsNeitherRestoredNorOverwritten) {
    ASSERT_TRUE(cal_->SaveInstrument(cn_, "X-1", Meter("M1", "1", "1V")));
    // Only the row's class changes; the stored device still names CalvaneTest.Meter. Both classes
    // are registered, so it is the disagreement that has to stop the load and the save.
    cn_->Execute("UPDATE [Equipment] SET ClassID = ? WHERE EquipmentID = ?", {"CalvaneTest.Other", "X-1"});
    int before = TestMeter::created;
    EXPECT_FALSE(cal_->LoadInstrument(cn_, "X-1"));
    EXPECT_EQ(TestMeter::created, before) << "a blob of another class than the row's is not created";
    EXPECT_FALSE(cal_->SaveInstrument(cn_, "X-1", Meter("M1", "1", "5V")));

    // a class no library registered is never created
    automation::PropertyBag outer;
    outer.WriteProperty("Instrument", Variant(std::static_pointer_cast<automation::Object>(Meter("M1", "1", "1V"))));
    std::string text = outer.ToText();
    // Renames the class inside the stored text; 17 is the length of "CalvaneTest.Meter". The new
    // name does not contain the old one, so the loop ends. Row and device now agree on a class,
    // but one that cannot be created.
    for (size_t p; (p = text.find("CalvaneTest.Meter")) != std::string::npos;) text.replace(p, 17, "Nowhere.Thing");
    cn_->Execute("INSERT INTO [Equipment] (EquipmentID, ClassID, Device) VALUES (?, ?, ?)",
                 {"X-2", "Nowhere.Thing", text});
    EXPECT_FALSE(cal_->LoadInstrument(cn_, "X-2"));
    EXPECT_FALSE(cal_->LoadInstrument(cn_, "no such id"));
    // A null connection gives no instrument here, without an error, unlike the GagePack calls,
    // which raise.
    EXPECT_FALSE(cal_->LoadInstrument(nullptr, "X-1"));
}

TEST_P(CalibrationsTest, KeysWithQuotesAreValues) {
    auto a = NewCalibrations(), b = NewCalibrations();
    // Joined into a query or filter text, this name would close its quotes and match other
    // workstations' copies. As a plain value it matches only its own. B saves first, so if A's
    // save hit B's copy, B would read "a" at the end.
    a->SetWorkStationName("x' OR BinaryID<>'");
    b->SetWorkStationName("B");
    ASSERT_TRUE(b->SaveInstrument(cn_, "Q-1", Meter("M", "1", "b")));
    ASSERT_TRUE(a->SaveInstrument(cn_, "Q-1", Meter("M", "1", "a")));
    EXPECT_EQ(std::dynamic_pointer_cast<TestMeter>(a->LoadInstrument(cn_, "Q-1"))->range, "a");
    EXPECT_EQ(std::dynamic_pointer_cast<TestMeter>(b->LoadInstrument(cn_, "Q-1"))->range, "b");
}

TEST_P(CalibrationsTest, ARowMadeByGagePackTakesTheInstrumentsClassOnSave) {
    // The row has an id and a serial but no class and no device, so there is nothing to load until
    // the first save fills it in.
    cn_->Execute("INSERT INTO [Equipment] (EquipmentID, SerialNumber) VALUES (?, ?)", {"GP-1", "77"});
    EXPECT_FALSE(cal_->LoadInstrument(cn_, "GP-1"));
    auto m = Meter("M9", "", "3V");
    ASSERT_TRUE(cal_->SaveInstrument(cn_, "GP-1", m));
    // The driver had no serial of its own and receives the row's "77" during the save, while its
    // model goes the other way, into the row.
    EXPECT_EQ(m->serial, "77");
    auto back = std::dynamic_pointer_cast<TestMeter>(cal_->LoadInstrument(cn_, "GP-1"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->range, "3V");
    EXPECT_EQ(Column("ModelNumber", "GP-1").ToString(), "M9");
}

// A real driver class of the system, over TCP to the SCPI simulator: stored
// with its connection, restored by its ProgID, checked against the row.
TEST_P(CalibrationsTest, ARealMeterIsStoredAndRestoredWithItsConnection) {
    // The identity text has four fields: maker, model, serial and revision. The driver gets its
    // serial SN42 from it, and the save copies that into the row.
    auto engine = std::make_shared<sim::ScpiEngine>("ACME,MODEL 7000,SN42,1.2");
    sim::ScpiTcpServer server{engine};
    ASSERT_TRUE(server.start());
    communications::SetDefaultTcpResponseTimeOut(500);
    auto tcp = automation::CreateObjectAs<communications::TcpIp>("Communications.TcpIp");
    tcp->SetRemoteHost("127.0.0.1");
    // RemotePort is a signed 16-bit number, so ports above 32767 turn negative here: 50000 becomes
    // -15536. Casting back to uint16_t, as the next test does when it compares ports, gives 50000
    // again.
    tcp->SetRemotePort(static_cast<int16_t>(server.port()));
    tcp->SetResponseTimeOut(500);
    auto meter = automation::CreateObjectAs<instrumentation::Instrument>("Instrumentation.Multimeter");
    meter->SetConnection(std::dynamic_pointer_cast<communications::Connection>(tcp));
    ASSERT_TRUE(cal_->SaveInstrument(cn_, "DMM-R", meter));
    EXPECT_EQ(Column("ModelNumber", "DMM-R").ToString(), meter->ModelNumber());
    EXPECT_EQ(Column("SerialNumber", "DMM-R").ToString(), "SN42");
    auto back = cal_->LoadInstrument(cn_, "DMM-R");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ClassName(), "Instrumentation.Multimeter");
    EXPECT_TRUE(back->Connection());
    EXPECT_EQ(back->SerialNumber(), "SN42");
    // another serial in the row: not this instrument
    cn_->Execute("UPDATE [Equipment] SET SerialNumber = ? WHERE EquipmentID = ?", {"SN43", "DMM-R"});
    // The meter still answers as SN42 while the row says SN43, so the load is refused although
    // class and stored device are fine.
    EXPECT_FALSE(cal_->LoadInstrument(cn_, "DMM-R"));
}

// Drivers that ask their instrument for model and serial, stored while the
// instrument answers, restored while it is off: the restore keeps the driver
// and its saved settings, since nothing says it is another instrument; a
// store waits until the instrument has said which it is.
TEST_P(CalibrationsTest, ADriverRestoredWithItsInstrumentOffIsKeptAndNotWrittenBack) {
    communications::SetDefaultTcpResponseTimeOut(500);
    struct Row {
        const char* progId;
        std::function<std::shared_ptr<sim::LineResponder>()> make;
        const char* terminator;
        const char* setting;  // a saved setting of the driver's own, and its value
        Variant value;
    };
    const Row rows[] = {
        {devices::PROGID_MENSORCPC6000, [] { return std::make_shared<sim::MensorSim>(6000); },
         sim::MensorSim::kTerminator, nullptr, Variant()},
        {devices::PROGID_THERMOTRON3200, [] { return std::make_shared<sim::Thermotron3200Sim>(); }, "\r",
         "SendAcknowledgement", Variant(false)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.progId);
        const std::string id = std::string("OFF-") + row.progId;
        auto instrument = row.make();
        // line refers to *instrument and server refers to line, so they are declared in this order
        // and destroyed in reverse.
        sim::FaultyLine line(*instrument);
        sim::TcpInstrumentServer server(line);
        server.setReplyTerminator(row.terminator);
        auto tcp = automation::CreateObjectAs<communications::TcpIp>("Communications.TcpIp");
        tcp->SetRemoteHost("127.0.0.1");
        tcp->SetRemotePort(static_cast<int16_t>(server.port()));
        tcp->SetResponseTimeOut(500);
        auto driver = automation::CreateObjectAs<instrumentation::Instrument>(row.progId);
        driver->SetConnection(std::dynamic_pointer_cast<communications::Connection>(tcp));
        if (row.setting) driver->SetProperty(row.setting, row.value);
        ASSERT_TRUE(cal_->SaveInstrument(cn_, id, driver));
        const std::string model = Column("ModelNumber", id).ToString();
        // The checks after the fault only mean something if the row already holds a model and a
        // serial that a restored driver could contradict, so both must be there first.
        ASSERT_FALSE(model.empty());
        ASSERT_FALSE(Column("SerialNumber", id).ToString().empty());
        const Variant stored = Column("Device", id);
        driver.reset();

        // From here on the instrument does not answer, so the restored driver cannot learn its
        // model or serial. That must not count as a mismatch.
        line.setFault(sim::FaultyLine::Fault::Silent);
        auto back = cal_->LoadInstrument(cn_, id);
        ASSERT_TRUE(back) << "the saved instrument is lost";
        EXPECT_EQ(back->ClassName(), row.progId);
        if (row.setting) {
            EXPECT_EQ(back->Property(row.setting).ToBoolean(), row.value.ToBoolean());
        }
        // A connection restored with the driver is the saved one.
        if (auto c = std::dynamic_pointer_cast<communications::TcpIp>(back->Connection())) {
            EXPECT_EQ(static_cast<uint16_t>(c->RemotePort()), server.port());
        }
        // Its model is not known: nothing is stored over the row.
        EXPECT_FALSE(cal_->SaveInstrument(cn_, id, back));
        // Comparing the whole stored text shows that the refused save changed nothing in the
        // device, not just that it returned false.
        EXPECT_EQ(Column("Device", id).ToString(), stored.ToString());
        back.reset();

        // Answering, another model than the row's is still refused.
        line.setFault(sim::FaultyLine::Fault::None);
        // The X in front makes the row's model differ from what the instrument now reports. The
        // same load must fail here and succeed once the row's model is put back.
        cn_->Execute("UPDATE [Equipment] SET ModelNumber = ? WHERE EquipmentID = ?", {"X" + model, id});
        EXPECT_FALSE(cal_->LoadInstrument(cn_, id));
        cn_->Execute("UPDATE [Equipment] SET ModelNumber = ? WHERE EquipmentID = ?", {model, id});
        auto on = cal_->LoadInstrument(cn_, id);
        ASSERT_TRUE(on);
        // A driver may come back without its connection. It then gets the test's own one, since
        // the save needs a driver that can ask its instrument who it is.
        if (!on->Connection()) on->SetConnection(std::dynamic_pointer_cast<communications::Connection>(tcp));
        EXPECT_TRUE(cal_->SaveInstrument(cn_, id, on));
    }
    communications::SetDefaultTcpResponseTimeOut(0);
}

// ---- connection set-up

TEST_P(CalibrationsTest, GetInstrumentSetsAConnectionThroughTheDialog) {
    ASSERT_TRUE(cal_->SaveInstrument(cn_, "C-1", Meter("M1", "1", "1V")));  // saved without a connection
    AddTree("Meters\\Test\\Meter", "CalvaneTest.Meter", Variant::Null());
    auto dialog = std::make_shared<ScriptedConnectionDialog>();

    // cancelled in the dialog: no message, no instrument
    std::string category;
    // The script is still empty, so the dialog answers as cancelled. The user knows about that,
    // hence no message box.
    EXPECT_FALSE(cal_->GetInstrument(cn_, "C-1", category, dialog));
    EXPECT_EQ(ui_.shown().size(), 0u);

    dialog->script = {true};
    auto inst = cal_->GetInstrument(cn_, "C-1", category, dialog);
    ASSERT_TRUE(inst);
    EXPECT_TRUE(inst->Connection());
    // The number comes from TestMeter::ConnectionsNotSupported, which is how the dialog learns
    // what to leave out.
    EXPECT_EQ(dialog->flags, 6);
    // The category is the first part of the tree path of the driver's class: "Meters" from
    // "Meters\\Test\\Meter".
    EXPECT_EQ(category, "Meters");
    EXPECT_FALSE(dialog->Connection()) << "the dialog lets go of the connection it handed over";

    EXPECT_FALSE(cal_->GetInstrument(cn_, "", category, dialog));
    EXPECT_FALSE(cal_->GetInstrument(nullptr, "C-1", category, dialog));
    // The cancelled and the successful call make two. An empty id and a null connection are turned
    // away before the dialog opens.
    EXPECT_EQ(dialog->shown, 2);
}

TEST_P(CalibrationsTest, AFailedConnectionOffersRetryAndCancel) {
    ASSERT_TRUE(cal_->SaveInstrument(cn_, "C-2", Meter("M1", "1", "1V")));
    // the first answer hands over no connection
    struct EmptyFirst : ScriptedConnectionDialog {
        bool ShowConnection(QWidget* w) override {
            bool ok = ScriptedConnectionDialog::ShowConnection(w);
            // The base call has already raised shown, so 1 means the first call. It still returns
            // true, which stages a dialog closed with OK but without a connection.
            if (shown == 1) SetConnection(nullptr);
            return ok;
        }
    };
    auto dialog = std::make_shared<EmptyFirst>();
    dialog->script = {true, true};
    // A single Retry is enough: the second dialog delivers a connection, so only one message
    // appears and the dialog is shown twice.
    ui_.answer(ui::Answer::Retry);
    std::string category;
    ASSERT_TRUE(cal_->GetInstrument(cn_, "C-2", category, dialog));
    EXPECT_EQ(dialog->shown, 2);
    ASSERT_EQ(ui_.shown().size(), 1u);
    EXPECT_EQ(ui_.shown()[0].prompt, "The instrument connection was not set.");
    EXPECT_EQ(ui_.shown()[0].title, "Connection Failure");
    EXPECT_EQ(ui_.shown()[0].buttons, ui::Buttons::RetryCancel);
    EXPECT_EQ(category, "") << "a class not in the tree has no category";

    // an error while setting is named; Cancel gives up
    struct Raising : ScriptedConnectionDialog {
        // The dialog itself succeeds and the error comes only when the chosen connection is
        // fetched, so the message must carry the number and text of that error.
        std::shared_ptr<communications::Connection> Connection() override {
            automation::Raise(0x80004005u, "CalvaneTest.ConnectionDialog", "boom");
        }
    };
    auto raising = std::make_shared<Raising>();
    raising->script = {true};
    ui_.clear();
    ui_.answer(ui::Answer::Cancel);
    EXPECT_FALSE(cal_->GetInstrument(cn_, "C-2", category, raising));
    ASSERT_EQ(ui_.shown().size(), 1u);
    // The number is 0x80004005 read as a signed 32-bit value: 2147500037 - 4294967296 =
    // -2147467259.
    EXPECT_EQ(ui_.shown()[0].prompt,
              "An error occurred while attempting to set the connection.\nError: -2147467259\nboom");
}

TEST_P(CalibrationsTest, NothingStoredOpensTheConfigurationWindow) {
    AddTree("Meters\\Test\\Meter", "CalvaneTest.Meter", "Range");
    // Queued before GetInstrument, which finds no row for NEW-1 and blocks in the configuration
    // window. The callback picks the class, fills in its one property and presses OK; the
    // connection dialog scripted below follows.
    WhenModal([&](QWidget* w) {
        auto* t = w->findChild<QTreeWidget*>("tvwInstrumentTree");
        Click(t, Node(t, {"Meters", "Test", "Meter"}));
        Box(w, "txtPropertyValue", 0)->setText("20V");
        w->findChild<QPushButton*>("cmdOK")->click();
    });
    auto dialog = std::make_shared<ScriptedConnectionDialog>();
    dialog->script = {true};
    std::string category;
    auto inst = std::dynamic_pointer_cast<TestMeter>(cal_->GetInstrument(cn_, "NEW-1", category, dialog));
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->range, "20V");
    EXPECT_EQ(category, "Meters");
    // An empty Variant from Column means there is no row at all, so saving the new instrument is
    // left to the caller.
    EXPECT_TRUE(Column("ClassID", "NEW-1").IsEmpty()) << "GetInstrument never saves";
}

// ---- the configuration window

class ConfigureTest : public CalibrationsTest {};

TEST_P(ConfigureTest, TheTreeFollowsTheCatalogAndTheCategory) {
    // The four paths share their first levels where they can and so give three top-level nodes:
    // Meters, Pressure and Loose. "Loose" has no backslash, so it is a class directly on the top
    // level.
    AddTree("Meters\\Test\\Meter", "CalvaneTest.Meter", "Range;Address");
    AddTree("Meters\\Test\\Other", "CalvaneTest.Other", Variant::Null());
    AddTree("Pressure\\Gauge", "CalvaneTest.Gauge", Variant::Null());
    AddTree("Loose", "CalvaneTest.Loose", Variant::Null());
    {
        calvane::frmConfigureInstrument w;
        w.Connection = cn_;
        w.EquipmentID = "E-1";
        w.Load();
        QTreeWidget* t = w.tree();
        EXPECT_TRUE(w.windowTitle().endsWith(" - E-1"));
        ASSERT_EQ(t->topLevelItemCount(), 3);
        QTreeWidgetItem* meters = Node(t, {"Meters"});
        QTreeWidgetItem* test = Node(t, {"Meters", "Test"});
        ASSERT_TRUE(meters && test);
        // With no category given, the first level is opened and the levels below stay closed.
        EXPECT_TRUE(meters->isExpanded());
        EXPECT_FALSE(test->isExpanded());
        EXPECT_EQ(test->childCount(), 2);
        // A class node carries its ProgID in the user role, while the visible text is only the
        // last part of the path.
        EXPECT_EQ(Node(t, {"Meters", "Test", "Meter"})->data(0, Qt::UserRole).toString(), "CalvaneTest.Meter");
        EXPECT_EQ(Node(t, {"Loose"})->childCount(), 0);
    }
    {
        calvane::frmConfigureInstrument w;
        w.Connection = cn_;
        w.InstrumentCategory = "Pressure";
        w.Load();
        // With a category only its own branch is listed; Meters and Loose are left out.
        ASSERT_EQ(w.tree()->topLevelItemCount(), 1);
        EXPECT_EQ(w.tree()->topLevelItem(0)->text(0), "Pressure");
    }
}

TEST_P(ConfigureTest, OkCreatesTheDriverAndAssignsItsPropertiesByName) {
    // Nine entries, one of them empty. The window has eight rows, so A9 is cut off and seven of
    // the rows carry a name. The empty entry keeps its row, which puts Address at index 2 and not
    // 1.
    AddTree("Meters\\Test\\Meter", "CalvaneTest.Meter", "Range;;Address;Broken;A5;A6;A7;A8;A9");
    AddTree("Loose", "CalvaneTest.Loose", Variant::Null());
    InstrumentPtr inst;
    std::string category;
    // a top-level class and OK: nothing happens; then the class, values, OK
    ui_.answer(ui::Answer::No).answer(ui::Answer::Yes);
    int rows = 0;
    WhenModal([&](QWidget* w) {
        auto* t = w->findChild<QTreeWidget*>("tvwInstrumentTree");
        // A class on the top level is not a valid choice: OK leaves the window open and raises no
        // message, so neither scripted answer is used up.
        Click(t, Node(t, {"Loose"}));
        w->findChild<QPushButton*>("cmdOK")->click();
        EXPECT_TRUE(w->isVisible());
        Click(t, Node(t, {"Meters", "Test", "Meter"}));
        for (int i = 0; i < 8; ++i) rows += Box(w, "txtPropertyName", i)->text().isEmpty() ? 0 : 1;
        EXPECT_FALSE(Box(w, "txtPropertyValue", 1)->isReadOnly()) << "an empty name still gives an editable row";
        Box(w, "txtPropertyValue", 0)->setText("10V");
        Box(w, "txtPropertyValue", 2)->setText("GPIB0::5");
        w->findChild<QPushButton*>("cmdOK")->click();  // "Broken" fails: No keeps the window open
        EXPECT_TRUE(w->isVisible());
        w->findChild<QPushButton*>("cmdOK")->click();  // Yes goes on
    });
    // Read before ConfigureInstrument runs the window. OK is pressed twice with the class chosen,
    // yet the counter may rise only by one.
    int before = TestMeter::created;
    ASSERT_TRUE(cal_->ConfigureInstrument(cn_, inst, category, "E-2"));
    EXPECT_EQ(rows, 7) << "eight rows at most; the empty name shows an empty row";
    EXPECT_EQ(TestMeter::created, before + 1) << "OK again reuses the driver it created";
    auto m = std::dynamic_pointer_cast<TestMeter>(inst);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->range, "10V");
    EXPECT_EQ(m->address, "GPIB0::5");
    EXPECT_EQ(category, "Meters");
    ASSERT_EQ(ui_.shown().size(), 2u);
    EXPECT_EQ(ui_.shown()[0].title, "Property Assignment Error");
    // rfind with position 0 tests only the start of the text, so the error number after it is left
    // open.
    EXPECT_EQ(ui_.shown()[0].prompt.rfind("Cannot assign Broken property.\nError: ", 0), 0u);
}

TEST_P(ConfigureTest, AClassThatCannotBeCreatedIsReportedAndCloseIsCancel) {
    // Nowhere.Thing is not registered, so choosing it works but OK cannot create the driver. The
    // window must report that and stay open for another choice.
    AddTree("Meters\\Nowhere", "Nowhere.Thing", Variant::Null());
    ui_.answer(ui::Answer::OK);
    WhenModal([&](QWidget* w) {
        auto* t = w->findChild<QTreeWidget*>("tvwInstrumentTree");
        Click(t, Node(t, {"Meters", "Nowhere"}));
        w->findChild<QPushButton*>("cmdOK")->click();
        EXPECT_TRUE(w->isVisible());
        // Closing the window has to act like Cancel: the call returns false and inst stays null.
        w->close();
    });
    InstrumentPtr inst;
    std::string category = "Meters";
    EXPECT_FALSE(cal_->ConfigureInstrument(cn_, inst, category));
    EXPECT_FALSE(inst);
    ASSERT_EQ(ui_.shown().size(), 1u);
    EXPECT_EQ(ui_.shown()[0].title, "Automation Error");
    EXPECT_EQ(ui_.shown()[0].prompt.rfind("Unable to create object with the Programmatic Class ID of Nowhere.Thing.\n", 0),
              0u);
}

TEST_P(ConfigureTest, AnInstrumentOfTheChosenClassShowsItsValues) {
    AddTree("Meters\\Test\\Meter", "CalvaneTest.Meter", "Range;Broken");
    auto m = Meter("M", "1", "5V");
    // Choosing the class of the instrument passed in makes the window read its current values.
    // Range gives 5V, and reading "Broken" raises, which accounts for the one message.
    ui_.answer(ui::Answer::OK);  // "Broken" cannot be read: reported, not fatal
    QString shown;
    WhenModal([&](QWidget* w) {
        auto* t = w->findChild<QTreeWidget*>("tvwInstrumentTree");
        Click(t, Node(t, {"Meters", "Test", "Meter"}));
        shown = Box(w, "txtPropertyValue", 0)->text();
        w->findChild<QPushButton*>("cmdCancel")->click();
    });
    InstrumentPtr inst = m;
    std::string category;
    EXPECT_FALSE(cal_->ConfigureInstrument(cn_, inst, category));
    EXPECT_EQ(shown, "5V");
    // Cancel leaves the caller with the very same object, not a copy or a new driver.
    EXPECT_EQ(inst, m);
    ASSERT_EQ(ui_.shown().size(), 1u);
}

// ---- GagePack

class GagePackTest : public CalibrationsTest {
protected:
    // Creates a GagePack source file with two gages due on 10 and 20 January 2027. cal_ is then
    // replaced by an object with synchronisation on and both paths in the scratch folder. No
    // backup exists yet; the tests check when it appears.
    void SetUp() override {
        CalibrationsTest::SetUp();
        source_ = scratch_ / "CurrentDatabase.gpg";
        backup_ = scratch_ / "Copy_of_GagePack_data.accdb";
        auto gp = std::make_shared<data::Connection>();
        gp->Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + source_, "", "", true);
        calvane::CreateGagePackTables(*gp);
        for (auto [g, s, d] : {std::tuple{"G1", "S1", 10}, std::tuple{"G2", "S2", 20}})
            gp->Execute("INSERT INTO [Gages] (GageNumber, SerialNumber, CalibDueDate) VALUES (?, ?, ?)",
                        {g, s, automation::Date::FromParts(2027, 1, d)});
        gp->Close();
        // Writing the tables has just set the file's time to now, so it is moved to the fixed
        // starting point that the later stamps are measured from.
        Stamp(source_, 0);
        automation::PropertyBag bag;
        bag.WriteProperty("SyncToGagePack", true);
        bag.WriteProperty("SourceGagePackDatabase", source_);
        bag.WriteProperty("BackupGagePackDatabase", backup_);
        cal_ = NewCalibrations(bag);
    }
    // Sets the file's time to a fixed point plus minutes.
    static void Stamp(const std::string& path, int minutes) {
        // The base is fixed once per process, one hour back, so every stamp used here, up to 20
        // minutes, lies in the past. Steps of whole minutes make a change visible even where file
        // times are coarse.
        static const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
        fs::last_write_time(path, base + std::chrono::minutes(minutes));
    }
    // Writing the file also moves its time to now, so tests call Stamp afterwards to set the time
    // they mean. The dates lie in 2028, so they cannot be mistaken for the ones from SetUp.
    void SetDue(const std::string& gage, int day) {
        auto gp = std::make_shared<data::Connection>();
        gp->Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + source_);
        gp->Execute("UPDATE [Gages] SET CalibDueDate = ? WHERE GageNumber = ?",
                    {automation::Date::FromParts(2028, 2, day), gage});
        gp->Close();
    }
    // size_t{0} asks for the first column by position and not by name.
    int Rows() { return cn_->Query("SELECT COUNT(*) AS n FROM [Equipment]")->Value(size_t{0}).ToLong(); }
    testsupport::ScratchDir scratch_{"calvane-gagepack"};
    std::string source_, backup_;
};

TEST_P(GagePackTest, TheFirstCallOnlyNotesTheFileAndATouchedFileUpdatesAllGages) {
    // The first call has no earlier file time to compare with, so it only records the current one.
    // Only the stamp five minutes later counts as a change.
    cal_->UpdateEquipmentTable(cn_);
    EXPECT_EQ(Rows(), 0);
    Stamp(source_, 5);
    cal_->UpdateEquipmentTable(cn_);
    EXPECT_EQ(Rows(), 2);
    EXPECT_TRUE(fs::exists(backup_));
    EXPECT_EQ(Column("SerialNumber", "G2").ToString(), "S2");
    EXPECT_EQ(cal_->GetDateCalibrationDue(cn_, "G1").ToDate(), automation::Date::FromParts(2027, 1, 10));
    // unchanged file: nothing is read again
    cn_->Execute("DELETE FROM [Equipment]");
    cal_->UpdateEquipmentTable(cn_);
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(cal_->GetDateCalibrationDue(cn_, "G1").IsNull());
    EXPECT_TRUE(cal_->GetDateCalibrationDue(cn_, "").IsNull());

    // A Null gage is an invalid argument (0x80070057) and a null connection an invalid pointer
    // (0x80004003). Both raise, while the empty gage above just gives Null.
    EXPECT_EQ(RaisedError([&] { cal_->GetDateCalibrationDue(cn_, Variant::Null()); }).HResult(), 0x80070057u);
    EXPECT_EQ(RaisedError([&] { cal_->GetDateCalibrationDue(nullptr, "G1"); }).HResult(), 0x80004003u);
    auto e = RaisedError([&] { cal_->UpdateEquipmentTable(nullptr); });
    EXPECT_EQ(e.HResult(), 0x80004003u);
    EXPECT_EQ(e.Source(), "Calvane.Calibrations");
}

TEST_P(GagePackTest, ASingleGageCallDoesNotConsumeTheChangeForTheOthers) {
    cal_->UpdateEquipmentTable(cn_);
    SetDue("G2", 3);
    Stamp(source_, 5);
    EXPECT_EQ(cal_->GetDateCalibrationDue(cn_, "G2").ToDate(), automation::Date::FromParts(2028, 2, 3));
    // The call for G2 wrote only G2's row. The full update that follows must still see the file as
    // changed and bring in G1, which gives two rows.
    EXPECT_EQ(Rows(), 1);
    cal_->UpdateEquipmentTable(cn_);
    EXPECT_EQ(Rows(), 2);
}

TEST_P(GagePackTest, OneGageCallsCopyTheFileOnlyWhenItChanged) {
    // Requests for one gage have to behave the same with synchronisation on and off. Each pass
    // starts with a new object, which has recorded no file time yet, and an empty table.
    for (bool sync : {false, true}) {
        automation::PropertyBag bag;
        bag.WriteProperty("SyncToGagePack", sync);
        bag.WriteProperty("SourceGagePackDatabase", source_);
        bag.WriteProperty("BackupGagePackDatabase", backup_);
        auto cal = NewCalibrations(bag);
        cn_->Execute("DELETE FROM [Equipment]");
        Stamp(source_, 0);
        EXPECT_TRUE(cal->GetDateCalibrationDue(cn_, "G1").IsNull()) << sync;  // notes the file
        SetDue("G1", 7);
        Stamp(source_, 5);
        EXPECT_EQ(cal->GetDateCalibrationDue(cn_, "G1").ToDate(), automation::Date::FromParts(2028, 2, 7)) << sync;
        // The backup now holds the change; an unchanged file is not copied again.
        Stamp(backup_, -30);
        const auto marked = fs::last_write_time(backup_);
        // G2 is asked for too, but the file is unchanged since the last read, so no row is added
        // for it and the count stays at 1.
        for (const char* gage : {"G1", "G2", "G1"}) cal->GetDateCalibrationDue(cn_, gage);
        EXPECT_EQ(fs::last_write_time(backup_), marked) << sync;
        EXPECT_EQ(Rows(), 1) << sync;
        // The next change is read again.
        SetDue("G2", 9);
        Stamp(source_, 10);
        EXPECT_EQ(cal->GetDateCalibrationDue(cn_, "G2").ToDate(), automation::Date::FromParts(2028, 2, 9)) << sync;
        EXPECT_NE(fs::last_write_time(backup_), marked) << sync;
    }
}

TEST_P(GagePackTest, AMissingSourceFallsBackToTheBackupAndSyncOffDoesNothing) {
    // cal_ records the source at minute 0. The source then disappears, and the backup at minute 10
    // and later 20 takes its place as the file whose time is compared.
    cal_->UpdateEquipmentTable(cn_);
    fs::copy_file(source_, backup_);
    fs::remove(source_);
    Stamp(backup_, 10);
    automation::PropertyBag off;
    off.WriteProperty("SourceGagePackDatabase", source_);
    off.WriteProperty("BackupGagePackDatabase", backup_);
    auto quiet = NewCalibrations(off);
    quiet->UpdateEquipmentTable(cn_);  // notes the time
    Stamp(backup_, 20);
    // quiet sees the change from minute 10 to 20 but has synchronisation off, so it writes
    // nothing. It runs before cal_, whose update fills the table and would hide a row written
    // here.
    quiet->UpdateEquipmentTable(cn_);
    EXPECT_EQ(Rows(), 0) << "SyncToGagePack is off";
    cal_->UpdateEquipmentTable(cn_);
    EXPECT_EQ(Rows(), 2);
}

TEST(Calibrations, SettingsTravelInThePropertyBag) {
    auto c = NewCalibrations();
    EXPECT_EQ(c->ClassName(), "Calvane.Calibrations");
    automation::PropertyBag empty;
    c->WriteProperties(empty);
    // Empty bag in, empty bag out: a setting equal to its default leaves no entry, so a later
    // change of a default reaches objects saved earlier.
    EXPECT_TRUE(empty.Empty()) << "defaults are not written";
    automation::PropertyBag bag;
    bag.WriteProperty("SyncToGagePack", true);
    bag.WriteProperty("WorkStationName", "Bench 3");
    bag.WriteProperty("ConnectionString", "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/x/e.db");
    auto d = NewCalibrations(bag);
    // The settings go through a full round: bag into the object, object into a second bag. Reading
    // the second one shows that they were both loaded and written.
    automation::PropertyBag out;
    d->WriteProperties(out);
    EXPECT_TRUE(out.ReadProperty("SyncToGagePack", false).ToBoolean());
    EXPECT_EQ(out.ReadProperty("WorkStationName", "").ToString(), "Bench 3");
    EXPECT_EQ(d->ConnectionString(), "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/x/e.db");
}

TEST(Calibrations, TheSetupDialogEditsTheConnectionAndGagePackSettings) {
    auto c = NewCalibrations();
    std::vector<std::string> changed;
    c->PropertyChangedEvent.Subscribe([&](const std::string& name) { changed.push_back(name); });
    // Cancel must leave the object untouched, so no change event may arrive before the second run.
    WhenModal([](QWidget* w) { w->findChild<QPushButton*>("cmdCancel")->click(); });
    c->DatabaseSetupDialog();
    EXPECT_TRUE(changed.empty());
    WhenModal([](QWidget* w) {
        w->findChild<QCheckBox*>("chkSyncToGagePack")->setChecked(true);
        w->findChild<QLineEdit*>("txtSourceGagePackDatabase")->setText("/gp/CurrentDatabase.gpg");
        w->findChild<QPushButton*>("cmdOK")->click();
    });
    c->DatabaseSetupDialog();
    // The script edits only two settings, yet OK announces all five, in this order. Subscribers
    // therefore cannot take an event as proof that the user edited that field.
    EXPECT_EQ(changed, (std::vector<std::string>{"ConnectionString", "SyncToGagePack", "GagePackProvider",
                                                 "SourceGagePackDatabase", "BackupGagePackDatabase"}));
    automation::PropertyBag out;
    c->WriteProperties(out);
    EXPECT_TRUE(out.ReadProperty("SyncToGagePack", false).ToBoolean());
    EXPECT_EQ(out.ReadProperty("SourceGagePackDatabase", "").ToString(), "/gp/CurrentDatabase.gpg");
}

// A parameterised suite runs only where it is instantiated, and a derived fixture does not inherit
// that, so each of the three needs its own line.
DATA_ON_BOTH_BACKENDS(CalibrationsTest);
DATA_ON_BOTH_BACKENDS(ConfigureTest);
DATA_ON_BOTH_BACKENDS(GagePackTest);

}  // namespace
