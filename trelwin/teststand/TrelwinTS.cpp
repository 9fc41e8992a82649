/*
 * Wraps a test stand object and presents it as the program's own. The constructor restores the
 * object from a property bag file or creates a default one, stamps it with the program's name,
 * version and workstation, and passes its events on; the destructor writes it back to the same
 * file. Most members simply forward through Inner(), which raises an error when there is no
 * object. In addition the wrapper keeps a table of loaded pressure controllers, and it refuses to
 * load those the equipment database lists as 5206 units.
 */
#include "trelwin/teststand/TrelwinTS.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/system/host.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/console/settings.h"
#include "trelwin/link/error_log.h"

namespace trelwin {

namespace {

using automation::Variant;

constexpr const char* kStageA = "Unable to load the current test stand instance properly.";
constexpr const char* kStageB = "Unable to create base test stand.  Attempting to create default instance.";
constexpr const char* kStageC = "Failed to create default instance.  Application probably not installed correctly.";
constexpr const char* kPcuClass = "System5206.PressureCalibrateUnit";

// Meant for catch handlers, where CurrentError describes the failure just caught.
void Log(const std::string& line) {
    const auto e = automation::CurrentError();
    ErrorLog::LogError(line, e.Number(), e.description);
}

}  // namespace

std::string TrelwinTS::BagFileName() {
    return (std::filesystem::path(sys::ProgramFolder()) / "TestStand.PropertyBag").string();
}

// Failures in the three stages are logged and not passed on, so a wrapper can come into being
// without a test stand. Code that uses it must expect forwarded calls to raise in that case.
TrelwinTS::TrelwinTS() {
    // Stage A: the saved bag, when there is one.
    std::optional<automation::PropertyBag> bag;
    // Stays false both when there was no bag and when the restored object could not be stamped;
    // either way stage C takes over.
    bool stamped = false;
    try {
        const std::string path = BagFileName();
        if (std::filesystem::exists(path)) {
            std::ifstream f(path, std::ios::binary);
            std::stringstream text;
            text << f.rdbuf();
            bag = automation::PropertyBag::FromText(text.str());
        }
    } catch (...) {
        Log(kStageA);
        // Returning here skips stage C, Attach and the table of controllers. The wrapper then has
        // no inner object, and LoadPressureController ends in its failure branch because loaded_
        // is not set.
        return;
    }
    // Stage B: the inner object restored from it. Only classes that a loaded
    // library registered can come out of the bag (the registry sees to it),
    // and only a test stand is taken.
    if (bag) {
        try {
            auto o = bag->ReadProperty("TestStand").ToObject();
            tstTestStand_ = std::dynamic_pointer_cast<calvane::TestStand>(o);
            // The cast gives null for an empty property as well as for an object of another class.
            // Only the second case raises and is logged; an empty property goes on to stage C
            // without a log entry.
            if (o && !tstTestStand_) automation::Raise(automation::E_NOINTERFACE_HR, ClassName(), "No such interface supported");
            if (tstTestStand_) {
                Stamp();
                stamped = true;
            }
        } catch (...) {
            Log(kStageB);
        }
    }
    // Stage C: a default one. The settings are tried once more here when they
    // failed on the restored object, never more.
    if (!stamped) {
        // Must be read before the default object is created, since afterwards the pointer is set
        // in both cases. True means that an object was restored but stamping it failed, so a
        // second failure is logged with the stage B text and the restored object is kept.
        const bool restored = tstTestStand_ != nullptr;
        try {
            if (!tstTestStand_)
                tstTestStand_ = automation::CreateObjectAs<calvane::TestStand>(calvane::PROGID_TESTSTAND);
            Stamp();
        } catch (...) {
            Log(restored ? kStageB : kStageC);
        }
    }
    // Reached even when stage C failed, which is why Attach checks for an object itself.
    Attach();
    // Creates an empty table. LoadPressureController tells this apart from no table at all, which
    // it treats as an error.
    loaded_.emplace();
}

// An exception leaving a destructor would end the program, so whatever goes wrong while saving is
// caught and logged.
TrelwinTS::~TrelwinTS() {
    try {
        automation::PropertyBag bag;
        bag.WriteProperty("TestStand", Variant(std::shared_ptr<automation::Object>(tstTestStand_)));
        const std::string contents = bag.ToText();
        const std::string path = BagFileName();
        if (std::filesystem::exists(path)) {
            // Windows refuses to delete a read-only file, so write permission is added before the
            // removal.
            std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
            std::filesystem::remove(path);
        }
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << contents;
        f.close();
        // Closing flushes the buffered text, so testing the stream afterwards also catches a write
        // error that shows only then. The error raised here is logged by the handler below.
        if (!f) automation::RaiseFail(ClassName(), "Cannot write " + path);
    } catch (...) {
        Log("Unable to save the current test stand instance.");
    }
}

// The inner object's class name, as the test stand's own member answers.
std::string TrelwinTS::ClassName() const {
    // The fixed name serves when there is no inner object, so errors raised for that very reason
    // still carry a source.
    return tstTestStand_ ? tstTestStand_->ClassName() : std::string("Trelwin.TrelwinTS");
}

// Needs tstTestStand_ to be set. The revision is joined with dots: 3, 2 and 7 would give 3.2.7.
// Running it again after a partial failure is harmless to the sequence, as it starts over with the
// first setting.
void TrelwinTS::Stamp() {
    tstTestStand_->SetClientSoftware(sys::ExecutableName());
    tstTestStand_->SetClientSoftwareRev(std::to_string(kAppMajor) + "." + std::to_string(kAppMinor) + "." +
                                        std::to_string(kAppRevision));
    std::string name = Settings::GetComputerName();
    tstTestStand_->SetWorkStationName(name);
}

// The handlers capture this, so the connections held in the four members must not outlive the
// wrapper.
void TrelwinTS::Attach() {
    if (!tstTestStand_) return;
    // The inner object's events come back as ours at once, with the same
    // variables, so our client's answers reach the inner object.
    errorSub_ = tstTestStand_->ErrorMessage.Connect(
        [this](int32_t n, const std::string& s, const std::string& d, int32_t& r) { ErrorMessage.Raise(n, s, d, r); });
    exceptionSub_ = tstTestStand_->Exception.Connect(
        [this](int32_t n, const std::string& s, const std::string& d, bool& r) { Exception.Raise(n, s, d, r); });
    pressureSub_ = tstTestStand_->WaitingForTargetPressure.Connect(
        [this](int32_t& e, int32_t& r) { WaitingForTargetPressure.Raise(e, r); });
    intervalSub_ = tstTestStand_->WaitingOnTimeInterval.Connect(
        [this](int32_t& e, int32_t& r) { WaitingOnTimeInterval.Raise(e, r); });
}

// The one place where a missing object is detected, so the forwarding members need no check of
// their own. The text is the one Visual Basic gives for a call through an unset object variable.
calvane::TestStand& TrelwinTS::Inner() const {
    if (!tstTestStand_) automation::Raise(automation::OBJECT_NOT_SET_HR, ClassName(), "Object variable or With block variable not set");
    return *tstTestStand_;
}

std::shared_ptr<automation::Object> TrelwinTS::EquipmentCalibrations() { return Inner().Calibrations(); }
std::shared_ptr<automation::Object> TrelwinTS::TestSpecifications() { return Inner().Specifications(); }

// Goes through EquipmentCalibrations, so both names lead to the same inner call; Specifications
// and TestSpecifications are paired in the same way.
std::shared_ptr<automation::Object> TrelwinTS::Calibrations() { return EquipmentCalibrations(); }
bool TrelwinTS::Cancel() const { return Inner().Cancel(); }
void TrelwinTS::SetCancel(bool value) { Inner().SetCancel(value); }
std::string TrelwinTS::ClientSoftware() const { return Inner().ClientSoftware(); }
// Replaces the executable name that Stamp entered during construction.
void TrelwinTS::SetClientSoftware(const std::string& value) { Inner().SetClientSoftware(value); }
std::string TrelwinTS::ClientSoftwareRev() const { return Inner().ClientSoftwareRev(); }
void TrelwinTS::SetClientSoftwareRev(const std::string& value) { Inner().SetClientSoftwareRev(value); }
void TrelwinTS::Configure() { Inner().Configure(); }
bool TrelwinTS::Configured() const { return Inner().Configured(); }
std::shared_ptr<automation::Object> TrelwinTS::ConnectionDialog() { return Inner().ConnectionDialog(); }
void TrelwinTS::SetConnectionDialog(std::shared_ptr<automation::Object> value) {
    Inner().SetConnectionDialog(std::move(value));
}
int32_t TrelwinTS::GetElapsedTime() { return Inner().GetElapsedTime(); }
bool TrelwinTS::IsEditingTest() { return Inner().IsEditingTest(); }
bool TrelwinTS::IsBusy() const { return Inner().IsBusy(); }
int32_t TrelwinTS::ReadMultimeter(const std::shared_ptr<instrumentation::Multimeter>& meter, double& reading) {
    return Inner().ReadMultimeter(meter, reading);
}
int32_t TrelwinTS::ReadPressureController(const std::shared_ptr<instrumentation::PressureController>& controller,
                                          double& pressure, const Variant& index) {
    return Inner().ReadPressureController(controller, pressure, index);
}
int32_t TrelwinTS::ReadTemperatureController(std::shared_ptr<instrumentation::TemperatureController>& controller,
                                             double& temperature) {
    return Inner().ReadTemperatureController(controller, temperature);
}
bool TrelwinTS::ResumeTest() { return Inner().ResumeTest(); }
int32_t TrelwinTS::SendInstrumentCommand(std::shared_ptr<instrumentation::Instrument>& instrument,
                                         std::string& command) {
    return Inner().SendInstrumentCommand(instrument, command);
}
int32_t TrelwinTS::SetMultimeterFunction(std::shared_ptr<instrumentation::Multimeter>& meter, Variant& function,
                                         Variant& autoRanging) {
    return Inner().SetMultimeterFunction(meter, function, autoRanging);
}
int32_t TrelwinTS::SetPressureController(std::shared_ptr<instrumentation::PressureController>& controller,
                                         double& pressure, Variant& index, int32_t& waitTimeSeconds) {
    return Inner().SetPressureController(controller, pressure, index, waitTimeSeconds);
}
std::shared_ptr<automation::Object> TrelwinTS::Specifications() { return TestSpecifications(); }
bool TrelwinTS::StartTest() { return Inner().StartTest(); }
std::shared_ptr<automation::Object> TrelwinTS::TestData() { return Inner().TestData(); }
int32_t TrelwinTS::WaitForTimeInterval(int32_t ms) { return Inner().WaitForTimeInterval(ms); }
std::string TrelwinTS::WorkStationName() const { return Inner().WorkStationName(); }
void TrelwinTS::SetWorkStationName(std::string& value) { Inner().SetWorkStationName(value); }

// These two hand a caller's bag to the inner object. The constructor and destructor work
// differently: they store the object as a whole, under the name TestStand, in their own file.
void TrelwinTS::ReadProperties(const automation::PropertyBag& bag) { Inner().ReadProperties(bag); }
void TrelwinTS::WriteProperties(automation::PropertyBag& bag) { Inner().WriteProperties(bag); }

// Sends one text through all three status events. With nullArgs the three leading arguments are
// Null, otherwise default Variants.
void TrelwinTS::Status(const std::string& text, bool nullArgs) {
    const Variant lead = nullArgs ? Variant::Null() : Variant();
    for (StatusEvent* e : {&StatusDisplay, &StatusDisplayFull, &StatusDisplayList}) {
        // Set up afresh for each event, so a handler that changes its arguments cannot alter what
        // the next event carries.
        Variant a = lead, b = lead, c = lead, t = text;
        e->Raise(a, b, c, t);
    }
}

// Tells whether the database lists the identifier under the 5206 class. The list is read on the
// first call and kept in pcuList_; later calls search that copy and do not use their connection
// argument, so equipment added in the meantime is not seen.
bool TrelwinTS::IsSystemPcu(const std::string& equipmentId, const std::shared_ptr<data::Connection>& connection) {
    if (!pcuList_) {
        auto rs = std::make_shared<data::Recordset>();
        // A static cursor on the client side holds the rows locally, which allows the recordset to
        // be searched after its connection is taken away below.
        rs->Location = data::CursorLocation::Client;
        rs->Open("SELECT EquipmentID FROM [Equipment] WHERE ClassID = ?", connection, data::CursorType::Static,
                 data::LockType::ReadOnly, data::CommandType::Text, {Variant(kPcuClass)});
        rs->SetActiveConnection(nullptr);
        // Stored only once the query has succeeded, so after a failure the next call tries again.
        pcuList_ = rs;
    }
    // Both ends at the same time mean an empty list, on which MoveFirst would fail.
    if (pcuList_->EOF_() && pcuList_->BOF()) return false;
    // Find searches forward from the current row, which is where the previous call stopped. With
    // rows A, B and C, a search for C followed by one for A would miss A without this step.
    pcuList_->MoveFirst();
    // The identifier goes in as a quoted literal, so it is compared whole and
    // can never change the criterion.
    pcuList_->Find("EquipmentID = " + data::CriterionLiteral(Variant(equipmentId)));
    // A search without a match runs to the end of the list, so not being there means the
    // identifier was found.
    return !pcuList_->EOF_();
}

// Returns true when the controller is in the table afterwards, whether it was there before or has
// just been loaded. Refusals are reported by status text alone; errors in the steps also go to the
// log and the Exception event.
bool TrelwinTS::LoadPressureController(const std::string& equipmentId) {
    try {
        if (!loaded_) automation::Raise(automation::OBJECT_NOT_SET_HR, ClassName(), "Object variable or With block variable not set");
        // Comes before any database work, so asking again for a loaded controller opens no
        // connection.
        if (loaded_->count(equipmentId)) {
            Status("PCU " + equipmentId + " is already loaded.", true);
            return true;
        }
        auto cal = EquipmentCalibrations();
        auto connection = automation::Invoke(cal, "OpenDatabaseConnection", {Variant(true)})
                              .ToObjectAs<data::Connection>();
        if (!connection) automation::Raise(automation::OBJECT_NOT_SET_HR, ClassName(), "Object variable or With block variable not set");
        // Has to precede LoadInstrument, so that a 5206 unit is turned away without being loaded.
        if (IsSystemPcu(equipmentId, connection)) {
            Status("Cannot load PCU " + equipmentId + " as it is an 5206 PCU.", true);
            return false;
        }
        std::vector<Variant> args{Variant(std::shared_ptr<automation::Object>(connection)), Variant(equipmentId)};
        auto controller = automation::Invoke(cal, "LoadInstrument", args).ToObjectAs<instrumentation::PressureController>();
        if (!controller) automation::Raise(automation::E_NOINTERFACE_HR, ClassName(), "No such interface supported");
        // A controller without a connection is not entered in the table, so the same identifier
        // can be tried again once the connection has been set up.
        if (!controller->Connection()) {
            Status("The pressure controller loaded does not have a connection.\r\nRemedy this in the options dialog.",
                   true);
            return false;
        }
        (*loaded_)[equipmentId] = controller;
        Status("The pressure controller " + equipmentId + " was loaded successfully.", true);
        return true;
    } catch (...) {
        // Taken once, so that the log entry and the event report the same error.
        const auto e = automation::CurrentError();
        ErrorLog::LogError("Failed to load pressure controller " + equipmentId + ".", e.Number(), e.description);
        bool raise = false;
        Exception.Raise(e.Number(), e.source, e.description, raise);
        Status("General failure loading " + equipmentId + ", see VokError.txt for details.", false);
        return false;
    }
}

}  // namespace trelwin
