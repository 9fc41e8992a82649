// Calibrations: the equipment registry of the "Equipment Calibrations"
// catalog, instrument configuration and connection set-up, and the GagePack
// synchronisation of calibration due dates.
#include "calvane/Calibrations.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>

#include "calvane/database/DatabaseSettings.h"
#include "calvane/database/frmConfigureInstrument.h"
#include "calvane/database/frmEquipmentCalibrationsLogin.h"
#include "platform/automation/registry.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "platform/ui/ui.h"

namespace calvane {

namespace fs = std::filesystem;
using automation::Variant;

// Plain CREATE TABLE statements, so a database that already holds either table makes the call
// fail. EquipmentID is 30 characters wide, the size the queries below give their EquipmentID
// parameters, and Device holds the text of a property bag.
void CreateEquipmentCalibrationsCatalog(data::Connection& cn) {
    cn.Execute(
        "CREATE TABLE [Equipment] ([EquipmentID] VARCHAR(30) NOT NULL PRIMARY KEY, [ModelNumber] VARCHAR(50), "
        "[SerialNumber] VARCHAR(30), [ClassID] VARCHAR(50), [Device] MEMO, [ComputerName] VARCHAR(50), "
        "[DateCalibrationDue] DATETIME)");
    // ClassID is the primary key, so a driver class has one place in the tree.
    // GetInstrumentCategory takes the part of Path before the first backslash as the category.
    cn.Execute(
        "CREATE TABLE [Instrument Tree] ([ClassID] VARCHAR(50) NOT NULL PRIMARY KEY, [Path] VARCHAR(255), "
        "[Parameters] VARCHAR(255))");
}

// GetGagePackRecords selects exactly these three columns, and ApplyGagePackRecords stores
// GageNumber as EquipmentID, which is why both are 30 characters wide.
void CreateGagePackTables(data::Connection& cn) {
    cn.Execute(
        "CREATE TABLE [Gages] ([GageNumber] VARCHAR(30) NOT NULL PRIMARY KEY, [SerialNumber] VARCHAR(30), "
        "[CalibDueDate] DATETIME)");
}

namespace {

// Raised when a GagePack member is called with a null connection; LoadInstrument, SaveInstrument
// and GetInstrument answer nullptr or false instead.
constexpr uint32_t E_POINTER_HR = 0x80004003u;
constexpr uint32_t E_INVALIDARG_HR = 0x80070057u;

// Treats Empty, Null and a zero-length string alike as no value. A text of spaces or a number 0
// counts as a value.
bool IsBlank(const Variant& v) { return v.IsEmpty() || v.IsNull() || (v.IsString() && v.ToString().empty()); }

// Serial numbers match when the texts are equal, or when both are numbers of
// the same value ("0123" and "123"). Texts that are not numbers are compared
// as texts only, so "SN100" and "SN200" stay different instruments.
bool SerialsMatch(const std::string& stored, const std::string& own) {
    if (stored == own) return true;
    // Trimming helps only numbers: " 123" matches "0123", but "SN100 " and "SN100" are neither
    // equal nor numeric and stay different.
    std::string a = rt::Trim(stored), b = rt::Trim(own);
    if (!automation::IsNumericText(a) || !automation::IsNumericText(b)) return false;
    return rt::Val(a) == rt::Val(b);
}

// Local time, not UTC. tm_year counts from 1900 and tm_mon from 0, so 126 and 11 become the year
// 2026 and month 12.
automation::Date NowDate() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return automation::Date::FromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                       tm.tm_sec);
}

// The fallback stays when the component cannot be created or its Version cannot be read. The
// result becomes the default clientSoftwareRev_ and so part of BinaryID: another version looks for
// another workstation copy.
std::string LibraryVersion() {
    std::string v = "1.0.0";
    automation::ResumeNext([&] {
        v = automation::GetProperty(automation::CreateObject("Calvane.ComponentInfo"), "Version").ToString();
    });
    return v;
}

// One statement with typed positional parameters.
struct Statement {
    data::Command cmd;
    // Shares ownership of the connection for as long as the statement lives, so a temporary
    // Statement can be built, filled and run in one expression.
    Statement(DataConnectionPtr cn, const std::string& sql) {
        cmd.ActiveConnection = std::move(cn);
        cmd.CommandText = sql;
    }
    // Parameters are unnamed, so the order of the Add calls must be the order of the question
    // marks in the SQL. Returning the statement itself allows chaining.
    Statement& Add(data::DataType type, int32_t size, const Variant& value) {
        cmd.Append(data::Command::CreateParameter("", type, data::ParameterDirection::Input, size, value));
        return *this;
    }
    std::shared_ptr<data::Recordset> Query() { return cmd.Execute(); }
    // Returns the number of rows affected, which the save uses to tell an updated row from an
    // absent one.
    int64_t Run() {
        int64_t n = 0;
        cmd.Execute(&n);
        return n;
    }
};

// Runs f in a transaction of its own unless the caller already holds one.
template <class F>
void InTransaction(data::Connection& cn, F&& f) {
    // Inside a caller's transaction nothing is begun, committed or rolled back here. An exception
    // from f passes straight to the caller, who decides about the whole.
    if (cn.TransactionLevel() > 0) {
        f();
        return;
    }
    // Stands outside the try block, so that a failed begin does not lead to a rollback of a
    // transaction that was not started.
    cn.BeginTrans();
    try {
        f();
    } catch (...) {
        // An error of the rollback itself is dropped, so the caller gets the exception that caused
        // it.
        automation::ResumeNext([&] { cn.RollbackTrans(); });
        throw;
    }
    // Reached whenever f returns normally, also when a save was refused. That is harmless to the
    // data because SaveInTransaction refuses before its first write.
    cn.CommitTrans();
}

// Holds the persisted settings, the three parts of the workstation key and the GagePack file times
// last seen. The driver members work on the row's Device text, which carries one shared copy of
// the instrument and a "Stream" of copies per workstation. The GagePack members fill serial
// numbers and due dates of the same rows.
class CalibrationsClass : public Calibrations {
public:
    CalibrationsClass() { Defaults(); }

    std::string ClassName() const override { return PROGID_CALIBRATIONS; }

    std::string ConnectionString() const override { return connectionString_; }
    void SetConnectionString(const std::string& value) override {
        // An equal string returns early, so the object is not marked as changed for nothing.
        if (value == connectionString_) return;
        connectionString_ = value;
        PropertyChanged("ConnectionString");
    }

    // This and the next two setters change BinaryID. Set them before loading or saving an
    // instrument; after a change the copy saved under the former key is no longer found, and
    // loading falls back to the shared one.
    void SetClientSoftware(const std::string& v) override {
        clientSoftware_ = v;
        PropertyChanged("ClientSoftware");
    }
    void SetClientSoftwareRev(const std::string& v) override {
        clientSoftwareRev_ = v;
        PropertyChanged("ClientSoftwareRev");
    }
    void SetWorkStationName(const std::string& v) override {
        workStationName_ = v;
        PropertyChanged("WorkStationName");
    }

    void DatabaseSetupDialog() override {
        frmEquipmentCalibrationsLogin dlg;
        // The dialog works on copies of the settings, so Cancel leaves this object as it was.
        dlg.SetConnectionString(connectionString_);
        dlg.SetGagePackProvider(gagePackProvider_);
        dlg.SetHideSkipDialog(true);
        dlg.SetSourceGagePackDatabase(source_);
        dlg.SetBackupGagePackDatabase(backup_);
        dlg.SetSyncToGagePack(sync_);
        dlg.ShowModal();
        if (dlg.Cancel()) return;
        connectionString_ = dlg.ConnectionString();
        sync_ = dlg.SyncToGagePack();
        gagePackProvider_ = dlg.GagePackProvider();
        source_ = dlg.SourceGagePackDatabase();
        backup_ = dlg.BackupGagePackDatabase();
        // After OK all five are reported as changed, whether or not the user altered them.
        for (const char* k : {"ConnectionString", "SyncToGagePack", "GagePackProvider", "SourceGagePackDatabase",
                              "BackupGagePackDatabase"})
            PropertyChanged(k);
    }

    DataConnectionPtr OpenDatabaseConnection(bool* skipLoginDialog) override {
        // The qualified name is needed: inside the class, a plain OpenDatabaseConnection would
        // find this member and not the namespace's function.
        return calvane::OpenDatabaseConnection(ClassName(), "Equipment Calibrations", connectionString_,
                                               remembered_, skipLoginDialog);
    }

    // ---- persistence
    void InitProperties() override { Defaults(); }
    void ReadProperties(const automation::PropertyBag& bag) override {
        // Starting from the defaults gives a key that cannot be read its default value and not the
        // one from an earlier load.
        Defaults();
        auto text = [&](const char* key, std::string& into) {
            // The current value, a default at this point, doubles as the fallback of the read.
            // Each key has its own ResumeNext, so one unreadable entry does not keep the others
            // from loading.
            automation::ResumeNext([&] { into = bag.ReadProperty(key, into).ToString(); });
        };
        text("ConnectionString", connectionString_);
        automation::ResumeNext([&] { sync_ = bag.ReadProperty("SyncToGagePack", false).ToBoolean(); });
        text("GagePackProvider", gagePackProvider_);
        text("SourceGagePackDatabase", source_);
        text("BackupGagePackDatabase", backup_);
        text("ClientSoftware", clientSoftware_);
        text("ClientSoftwareRev", clientSoftwareRev_);
        text("WorkStationName", workStationName_);
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        // Supplies the default that goes with each value, taken from the same Defaults() that
        // ReadProperties starts from. The two must agree, or a setting could come back different
        // from what was saved.
        CalibrationsClass d;  // the defaults
        automation::ResumeNext([&] {
            bag.WriteProperty("ConnectionString", StringToPersist(connectionString_), d.connectionString_);
        });
        automation::ResumeNext([&] { bag.WriteProperty("SyncToGagePack", sync_, false); });
        automation::ResumeNext([&] { bag.WriteProperty("GagePackProvider", gagePackProvider_, d.gagePackProvider_); });
        automation::ResumeNext([&] { bag.WriteProperty("SourceGagePackDatabase", source_, d.source_); });
        automation::ResumeNext([&] { bag.WriteProperty("BackupGagePackDatabase", backup_, d.backup_); });
        automation::ResumeNext([&] { bag.WriteProperty("ClientSoftware", clientSoftware_, d.clientSoftware_); });
        automation::ResumeNext(
            [&] { bag.WriteProperty("ClientSoftwareRev", clientSoftwareRev_, d.clientSoftwareRev_); });
        automation::ResumeNext([&] { bag.WriteProperty("WorkStationName", workStationName_, d.workStationName_); });
    }

    // ---- the registry
    InstrumentPtr LoadInstrument(DataConnectionPtr cn, const std::string& equipmentId) override {
        if (!cn) return nullptr;
        auto rs = Statement(cn, "SELECT ModelNumber, SerialNumber, Device, ClassID FROM [Equipment] WHERE EquipmentID = ?")
                      .Add(data::DataType::VarWChar, 30, equipmentId)
                      .Query();
        if (!rs || rs->EOF_()) return nullptr;
        // The four values are copied out before the recordset is closed; the checks and the
        // restore below work on the copies.
        Variant classId = rs->Value("ClassID"), device = rs->Value("Device");
        Variant model = rs->Value("ModelNumber"), serial = rs->Value("SerialNumber");
        rs->Close();
        // A row that the GagePack synchronisation inserted has neither class nor driver, so it
        // ends here and GetInstrument goes on to configuration.
        if (IsBlank(classId) || IsBlank(device)) return nullptr;
        const std::string cls = classId.ToString();
        InstrumentPtr object;
        automation::ResumeNext([&] {
            auto outer = automation::PropertyBag::FromText(device.ToString());
            // The inner ResumeNext confines a failure in the workstation copies, such as an
            // unreadable stream, so that the shared copy is still tried. The outer one covers a
            // Device text that is no property bag.
            automation::ResumeNext([&] { object = LoadWorkstationCopy(outer, cls); });
            if (!object) object = RestoreInstrument(outer, cls);
        });
        if (!object) return nullptr;
        // RestoreInstrument compared the class name written in the bag; this compares the one the
        // created object reports.
        if (object->ClassName() != cls) return nullptr;
        // A driver restored while its instrument is off cannot say a model or
        // serial that it asks the instrument for. It is kept with its saved
        // settings: dropping it would have the client configure a new one
        // and lose them on the next save. Nothing is written back for it
        // until the instrument has answered (SaveInstrument).
        if (CheckModelAndSerial(*object, model, serial) == Identity::Other) return nullptr;
        return object;
    }

    bool SaveInstrument(DataConnectionPtr cn, const std::string& equipmentId, InstrumentPtr instrument) override {
        if (!cn || !instrument) return false;
        bool written = false;
        // InTransaction returns nothing, so the result comes out through the captured variable.
        // False means refused; a database error leaves as an exception after the rollback.
        InTransaction(*cn, [&] { written = SaveInTransaction(cn, equipmentId, instrument); });
        return written;
    }

    InstrumentPtr GetInstrument(DataConnectionPtr cn, const std::string& equipmentId, std::string& category,
                                std::shared_ptr<communications::ConnectionDialog> dialog) override {
        if (!cn || equipmentId.empty()) return nullptr;
        // nullptr stands for an absent row, one without a driver and one whose driver does not
        // match, so each of these leads to the configuration window.
        InstrumentPtr object = LoadInstrument(cn, equipmentId);
        bool ok = false;
        if (!object) {
            InstrumentPtr made;
            // The order matters: the connection is asked for only after OK and with an instrument
            // chosen. Nothing is stored here; a newly configured instrument reaches the table when
            // the client calls SaveInstrument.
            ok = ConfigureInstrument(cn, made, category, equipmentId) && made && SetInstrumentConnection(made, dialog);
            object = made;
        } else {
            // An instrument restored with its connection is used as it is, without showing the
            // dialog.
            ok = object->Connection() ? true : SetInstrumentConnection(object, dialog);
        }
        if (!ok || !object) return nullptr;
        // Replaces the category passed in by the one the tree holds for the class, which is an
        // empty string when the class has no row there.
        category = GetInstrumentCategory(cn, object);
        return object;
    }

    bool ConfigureInstrument(DataConnectionPtr cn, InstrumentPtr& instrument, std::string& category,
                             const std::string& equipmentId) override {
        frmConfigureInstrument w;
        w.Instrument = instrument;
        w.Connection = cn;
        w.EquipmentID = equipmentId;
        w.InstrumentCategory = category;
        w.ShowModal();
        if (w.Cancel()) return false;
        instrument = w.Instrument;
        category = w.InstrumentCategory;
        return true;
    }

    // ---- GagePack
    void UpdateEquipmentTable(DataConnectionPtr cn) override {
        if (!cn) automation::Raise(E_POINTER_HR, ClassName(), "");
        // Comes after the connection check, so a null connection raises an error even with the
        // synchronisation switched off.
        if (!sync_) return;
        std::optional<fs::file_time_type> seen;
        // An empty Variant asks for every gage, and passing &seen marks this as the full
        // synchronisation. When nothing was read, seen comes back empty and the records are null.
        auto records = GetGagePackRecords(Variant(), &seen);
        ApplyGagePackRecords(cn, records);
        // The change is consumed only once every gage is written.
        if (seen) gagePackLastModified_ = seen;
    }

    Variant GetDateCalibrationDue(DataConnectionPtr cn, const Variant& equipmentId) override {
        if (!cn) automation::Raise(E_POINTER_HR, ClassName(), "");
        if (equipmentId.IsEmpty() || equipmentId.IsNull()) automation::Raise(E_INVALIDARG_HR, ClassName(), "");
        // A refresh that fails is ignored and the date already stored is returned. The nullptr
        // marks a one-gage read, which leaves the change pending for UpdateEquipmentTable.
        automation::ResumeNext([&] { ApplyGagePackRecords(cn, GetGagePackRecords(equipmentId, nullptr)); });
        auto rs = Statement(cn, "SELECT DateCalibrationDue FROM [Equipment] WHERE EquipmentID = ?")
                      .Add(data::DataType::VarChar, 30, equipmentId.ToString())
                      .Query();
        if (!rs || rs->EOF_()) return Variant::Null();
        return rs->Value("DateCalibrationDue");
    }

private:
    // Used by the constructor, InitProperties and ReadProperties. It leaves remembered_ and the
    // two GagePack file times alone, as they belong to the running object and not to its saved
    // settings.
    void Defaults() {
        connectionString_ = DefaultConnectionString("Equipment Calibrations");
        sync_ = false;
        gagePackProvider_ = "Microsoft.Jet.OLEDB.4.0";
        source_ = Settings().gagePackSource;
        backup_ = Settings().gagePackBackup;
        clientSoftware_ = "Calvane";
        clientSoftwareRev_ = LibraryVersion();
        workStationName_ = "EquipmentCalibrations";
    }

    // The key of this workstation's row in the stream. With the defaults and a version of 1.0.0 it
    // is "Calvane-1.0.0-EquipmentCalibrations".
    std::string BinaryID() const { return clientSoftware_ + "-" + clientSoftwareRev_ + "-" + workStationName_; }

    // The "Instrument" object of a bag, created only when it is of the class
    // the row names (a stored blob never picks the class to create).
    static InstrumentPtr RestoreInstrument(const automation::PropertyBag& bag, const std::string& classId) {
        const automation::PersistedObject* nested = bag.Nested("Instrument");
        // This comparison must come before RestoreObject, which creates the object.
        if (!nested || nested->className != classId) return nullptr;
        // The cast gives nullptr when the restored object is not an instrument driver, and the
        // callers treat that as no copy.
        return std::dynamic_pointer_cast<instrumentation::Instrument>(automation::RestoreObject(*nested));
    }

    // Unpacks three layers: the outer bag's "Stream" is a recordset saved as text, its row for
    // this BinaryID has a "Device" text, and that is a bag with the "Instrument" object. Errors go
    // to LoadInstrument, which then tries the shared copy.
    InstrumentPtr LoadWorkstationCopy(const automation::PropertyBag& outer, const std::string& classId) const {
        std::string stream = outer.ReadProperty("Stream", "").ToString();
        data::Recordset rs;
        rs.OpenFromText(stream);
        if (rs.RecordCount() <= 0) return nullptr;
        rs.MoveFirst();
        rs.Find("BinaryID=" + data::CriterionLiteral(BinaryID()));
        // Find leaves the recordset at its end when no row has the key, which means this
        // workstation has not saved a copy.
        if (rs.EOF_()) return nullptr;
        auto inner = automation::PropertyBag::FromText(rs.Value("Device").ToString());
        return RestoreInstrument(inner, classId);
    }

    // What the model and serial checks found out about a driver.
    enum class Identity {
        Same,    // every number the row holds is the driver's
        Other,   // the driver is another instrument
        Unread,  // nothing differs, but the driver could not say its model
                 // or serial (one it asks its instrument for, which is off)
    };

    // The model and serial checks of a restore or a save. An empty model or
    // serial of the driver is first taken from the row; a driver that answers
    // without one does not pass.
    static Identity CheckModelAndSerial(instrumentation::Instrument& object, const Variant& model,
                                        const Variant& serial) {
        // Remembered and not returned at once: a model that cannot be read must not hide a serial
        // number that differs, because Other outranks Unread.
        bool unread = false;
        // A number the row does not hold is not checked. A row with neither model nor serial
        // therefore gives Same for every driver.
        if (!IsBlank(model)) {
            automation::ResumeNext([&] {
                // May change the driver: an empty model is filled from the row before the
                // comparison. If asking for the model fails, the fill is skipped and the read
                // below reports the number as unread.
                if (object.ModelNumber().empty()) object.SetProperty("ModelNumber", model.ToString());
            });
            std::string own;
            // ResumeNext returns false when the read failed, which separates a silent driver from
            // one that answers. The model must be equal character by character; an empty answer
            // differs from the row's value and gives Other.
            if (!automation::ResumeNext([&] { own = object.ModelNumber(); }))
                unread = true;
            else if (model.ToString() != own)
                return Identity::Other;
        }
        if (!IsBlank(serial)) {
            automation::ResumeNext([&] {
                if (object.SerialNumber().empty()) object.SetProperty("SerialNumber", serial.ToString());
            });
            std::string own;
            // Serials are compared more loosely than models: a row with "0123" accepts a driver
            // that says "123".
            if (!automation::ResumeNext([&] { own = object.SerialNumber(); }))
                unread = true;
            else if (!SerialsMatch(serial.ToString(), own))
                return Identity::Other;
        }
        return unread ? Identity::Unread : Identity::Same;
    }

    // Puts the driver into this workstation's row of the stream and keeps the rows of other
    // workstations. The bag returned holds "Stream" alone, so the caller has to add the shared
    // "Instrument" afterwards.
    automation::PropertyBag UpdateWorkstationCopy(const automation::PropertyBag& outer, InstrumentPtr instrument) {
        automation::PropertyBag mine;
        mine.WriteProperty("Instrument", Variant(std::static_pointer_cast<automation::Object>(instrument)),
                           Variant::Nothing());
        data::Recordset rs;
        bool opened = automation::ResumeNext([&] { rs.OpenFromText(outer.ReadProperty("Stream", "").ToString()); });
        // Without a readable stream an empty recordset with the three columns is built. Saving it
        // to text and opening rs from that text lets both cases go on with the same rs.
        if (!opened) {
            data::Recordset fresh;
            fresh.AppendField("BinaryID", data::DataType::VarWChar, 255,
                              data::FieldKeyColumn | data::FieldUpdatable | data::FieldMayBeNull);
            fresh.AppendField("Device", data::DataType::LongVarBinary, 2147483647);
            fresh.AppendField("DateLastSaved", data::DataType::Date);
            fresh.Open();
            rs.OpenFromText(fresh.SaveToText());
        }
        const std::string key = BinaryID();
        if (rs.RecordCount() > 0) {
            rs.MoveFirst();
            rs.Find("BinaryID=" + data::CriterionLiteral(key));
        }
        // The row count is tested first, since the search above runs only when there are rows. A
        // key not yet present gets a new row; otherwise its driver and save time are replaced.
        if (rs.RecordCount() <= 0 || rs.EOF_()) {
            rs.AddNew({"BinaryID", "Device", "DateLastSaved"}, {key, mine.ToText(), NowDate()});
        } else {
            rs.SetValue("Device", mine.ToText());
            rs.SetValue("DateLastSaved", NowDate());
            rs.Update();
        }
        // Comes before SaveToText, so the text returned includes the row just added or changed.
        rs.UpdateBatch();
        automation::PropertyBag result;
        result.WriteProperty("Stream", rs.SaveToText(), "");
        return result;
    }

    bool SaveInTransaction(DataConnectionPtr cn, const std::string& equipmentId, InstrumentPtr instrument) {
        auto rs = Statement(cn, "SELECT ModelNumber, SerialNumber, ClassID, Device FROM [Equipment] WHERE EquipmentID = ?")
                      .Add(data::DataType::VarWChar, 30, equipmentId)
                      .Query();
        automation::PropertyBag outer;
        bool exists = false, classMissing = false;
        Variant rowModel;
        if (rs && !rs->EOF_()) {
            exists = true;
            // Kept after the recordset is closed, because the update of a row without a class
            // needs it again below.
            rowModel = rs->Value("ModelNumber");
            // A store must know that the row is this instrument: one that
            // cannot say its model or serial is refused as another would be.
            if (CheckModelAndSerial(*instrument, rowModel, rs->Value("SerialNumber")) != Identity::Same) return false;
            Variant classId = rs->Value("ClassID");
            classMissing = IsBlank(classId);
            // A row without a class accepts any driver class here and takes over this one in the
            // first UPDATE below.
            if (!classMissing && classId.ToString() != instrument->ClassName()) return false;
            Variant device = rs->Value("Device");
            if (!IsBlank(device)) {
                // An unreadable value is started afresh, as a missing one is.
                automation::ResumeNext([&] { outer = automation::PropertyBag::FromText(device.ToString()); });
            }
        }
        if (rs) rs->Close();
        // Must come before the next line: the bag is replaced by one that holds just the stream,
        // and an "Instrument" written earlier would be lost.
        outer = UpdateWorkstationCopy(outer, instrument);
        // The shared copy, which LoadInstrument uses for a workstation without a row in the
        // stream. Each save overwrites it, so it is the driver of the last workstation that saved.
        outer.WriteProperty("Instrument", Variant(std::static_pointer_cast<automation::Object>(instrument)));
        const std::string bytes = outer.ToText();
        const int32_t size = static_cast<int32_t>(bytes.size());
        const std::string computer = sys::ComputerName();
        int64_t n = 0;
        if (exists && classMissing) {
            // A row that GagePack made holds no class yet: it takes the
            // instrument's class and model now, so that it can be restored.
            n = Statement(cn, "UPDATE [Equipment] SET Device = ?, ComputerName = ?, ClassID = ?, ModelNumber = ? "
                              "WHERE EquipmentID = ?")
                    .Add(data::DataType::LongVarWChar, size, bytes)
                    .Add(data::DataType::VarWChar, 50, computer)
                    .Add(data::DataType::VarWChar, 50, instrument->ClassName())
                    .Add(data::DataType::VarWChar, 50, IsBlank(rowModel) ? Variant(instrument->ModelNumber()) : rowModel)
                    .Add(data::DataType::VarWChar, 30, equipmentId)
                    .Run();
        } else {
            // Leaves model, serial and class as they are, since the checks above found them to
            // agree. With no row for the ID it affects 0 rows, which leads to the INSERT below.
            n = Statement(cn, "UPDATE [Equipment] SET Device = ?, ComputerName = ? WHERE EquipmentID = ?")
                    .Add(data::DataType::LongVarWChar, size, bytes)
                    .Add(data::DataType::VarWChar, 50, computer)
                    .Add(data::DataType::VarWChar, 30, equipmentId)
                    .Run();
        }
        if (n < 1) {
            // A new row takes its model and serial from the driver. If the driver cannot give one,
            // the exception ends the save and InTransaction undoes a transaction of its own.
            Statement(cn, "INSERT INTO [Equipment] (EquipmentID, ModelNumber, SerialNumber, ClassID, Device, ComputerName) "
                          "VALUES (?, ?, ?, ?, ?, ?)")
                .Add(data::DataType::VarWChar, 30, equipmentId)
                .Add(data::DataType::VarWChar, 50, instrument->ModelNumber())
                .Add(data::DataType::VarWChar, 20, instrument->SerialNumber())
                .Add(data::DataType::VarWChar, 50, instrument->ClassName())
                .Add(data::DataType::LongVarWChar, size, bytes)
                .Add(data::DataType::VarWChar, 50, computer)
                .Run();
        }
        return true;
    }

    static bool SetInstrumentConnection(InstrumentPtr instrument,
                                        std::shared_ptr<communications::ConnectionDialog> dialog) {
        try {
            // A dialog passed in by the client is used as it is; one is created only when none was
            // given, and failing that the user is told and the instrument stays without a
            // connection.
            if (!dialog) {
                try {
                    dialog = automation::CreateObjectAs<communications::ConnectionDialog>(
                        communications::CONNECTIONDIALOG_CLASS);
                } catch (const automation::AutomationError& e) {
                    ui::MsgBox("Error: " + std::to_string(e.Number()) + "\n" + e.Description() +
                                   "\nFailed to create the ConnectionDialog box object.",
                               ui::Buttons::OK, ui::Icon::Critical, "No Connection Dialog");
                    return false;
                }
            }
            ui::Answer answer = ui::Answer::Retry;
            while (answer == ui::Answer::Retry) {
                // Set again on each round, so the dialog knows which connections this driver does
                // not support before it is shown.
                dialog->SetFlags(instrument->ConnectionsNotSupported());
                if (!dialog->ShowConnection(nullptr)) {
                    answer = ui::Answer::Cancel;
                    break;
                }
                try {
                    instrument->SetConnection(dialog->Connection());
                    // Once handed to the instrument, the connection is taken out of the dialog, so
                    // a dialog used again for another instrument does not start with this one.
                    dialog->SetConnection(nullptr);
                    // Setting can go through without an error and still leave no connection, so
                    // the instrument is asked. Retry shows the dialog again; Cancel ends the loop
                    // with false.
                    if (!instrument->Connection())
                        answer = ui::MsgBox("The instrument connection was not set.", ui::Buttons::RetryCancel,
                                            ui::Icon::None, "Connection Failure");
                    else
                        answer = ui::Answer::OK;
                } catch (const automation::AutomationError& e) {
                    // Clears the dialog after a failed attempt too. An error in doing so is
                    // ignored, so that the user still sees the first one.
                    automation::ResumeNext([&] { dialog->SetConnection(nullptr); });
                    answer = ui::MsgBox("An error occurred while attempting to set the connection.\nError: " +
                                            std::to_string(e.Number()) + "\n" + e.Description(),
                                        ui::Buttons::RetryCancel, ui::Icon::None, "Connection Failure");
                }
            }
            return answer == ui::Answer::OK;
        } catch (const automation::AutomationError&) {
            // Covers errors of the dialog outside the inner try, such as in SetFlags or
            // ShowConnection. They count as no connection; exceptions of other types pass on.
            return false;
        }
    }

    static std::string GetInstrumentCategory(DataConnectionPtr cn, InstrumentPtr instrument) {
        if (!cn || !instrument) return "";
        auto rs = Statement(cn, "SELECT [Path] FROM [Instrument Tree] WHERE ClassID = ?")
                      .Add(data::DataType::VarWChar, 50, instrument->ClassName())
                      .Query();
        if (!rs || rs->EOF_()) return "";
        Variant p = rs->Value("Path");
        std::string path = IsBlank(p) ? "" : p.ToString();
        // "Meters\Digital" gives "Meters". Without a backslash find returns npos and the whole
        // path is the category.
        return path.substr(0, path.find('\\'));
    }

    // Uses the error_code forms, so an absent file, a folder or an unreachable share gives nullopt
    // and not an exception.
    static std::optional<fs::file_time_type> ModifiedTime(const std::string& path) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        auto t = fs::last_write_time(path, ec);
        if (ec) return std::nullopt;
        return t;
    }

    // The rows of [Gages] (all, or one gage's), disconnected; nullptr when
    // GagePack's file has not changed since it was last seen, and on any
    // failure. *seen receives the file's time, which the caller records once
    // a full synchronisation is written.
    std::shared_ptr<data::Recordset> GetGagePackRecords(const Variant& gageNumber,
                                                        std::optional<fs::file_time_type>* seen) {
        // Declared outside the guarded block, so the working copy can be removed after an error or
        // an early return as well.
        std::string workCopy;
        std::shared_ptr<data::Recordset> result;
        automation::ResumeNext([&] {
            std::error_code ec;
            auto sourceTime = ModifiedTime(source_);
            // The source decides when it can be reached; otherwise the backup's time is used and
            // the backup is read.
            std::optional<fs::file_time_type> t = sourceTime ? sourceTime : ModifiedTime(backup_);
            if (!t) return;
            // The first sighting only sets the baseline, and the next line then returns. A file
            // first seen with the time 10:00 gives no records until it carries a later one, such
            // as 10:05.
            if (!gagePackLastModified_) gagePackLastModified_ = t;
            if (*t <= *gagePackLastModified_) return;
            // One gage's refresh reads a change once; the change stays
            // pending for the full synchronisation, which writes every gage.
            if (!seen && singleGageSeen_ && *t <= *singleGageSeen_) return;
            // Refreshes the backup first, so what is read below comes from the backup in both
            // cases. If this copy fails, nothing is read.
            if (sourceTime) {
                fs::copy_file(source_, backup_, fs::copy_options::overwrite_existing, ec);
                if (ec) return;
            }
            // A working copy of this call's own, so no two objects or
            // programs read each other's half-written copy.
            std::string pattern = sys::TempFolder() + "/GagePack_data-XXXXXX.mdb";
            // The 4 is the length of ".mdb", which mkstemps keeps while it replaces the X's in
            // place. The file is created at once, so the name is reserved; the descriptor is not
            // needed.
            int fd = ::mkstemps(pattern.data(), 4);
            if (fd < 0) return;
            ::close(fd);
            workCopy = pattern;
            // Overwriting must be allowed, because mkstemps has already created the target as an
            // empty file.
            fs::copy_file(backup_, workCopy, fs::copy_options::overwrite_existing, ec);
            if (ec) return;
            if (seen) *seen = t;
            else singleGageSeen_ = t;
            auto gp = std::make_shared<data::Connection>();
            gp->Open("Provider=" + data::QuoteConnectionValue(gagePackProvider_) +
                         ";Data Source=" + data::QuoteConnectionValue(workCopy),
                     "", "");
            auto rs = std::make_shared<data::Recordset>();
            // A client-side cursor holds the rows in this process, which lets the recordset be
            // detached below and outlive both the connection and the working copy.
            rs->Location = data::CursorLocation::Client;
            data::Command cmd;
            cmd.ActiveConnection = gp;
            if (gageNumber.IsEmpty() || gageNumber.IsNull()) {
                cmd.CommandText = "SELECT GageNumber, SerialNumber, CalibDueDate FROM [Gages] ORDER BY GageNumber";
            } else {
                cmd.CommandText = "SELECT GageNumber, SerialNumber, CalibDueDate FROM [Gages] WHERE GageNumber = ?";
                cmd.Append(data::Command::CreateParameter("", data::DataType::VarChar, data::ParameterDirection::Input,
                                                          30, gageNumber.ToString()));
            }
            rs->Open(cmd, data::CursorType::Static, data::LockType::ReadOnly);
            rs->SetActiveConnection(nullptr);
            gp->Close();
            result = rs;
        });
        if (!workCopy.empty()) {
            std::error_code ec;
            fs::remove(workCopy, ec);
        }
        // Takes back the time noted before the read, so UpdateEquipmentTable does not record a
        // change whose rows it did not get.
        if (!result && seen) seen->reset();
        return result;
    }

    static void ApplyGagePackRecords(DataConnectionPtr cn, std::shared_ptr<data::Recordset> records) {
        // Null is the usual answer for an unchanged file, so callers pass the result on unchecked
        // and nothing is written.
        if (!records || records->RecordCount() == 0 || (records->BOF() && records->EOF_())) return;
        // All gages are written or none: a failure at one row undoes the earlier ones, unless the
        // caller holds the transaction and decides itself.
        InTransaction(*cn, [&] {
            data::Command update, insert;
            update.ActiveConnection = insert.ActiveConnection = cn;
            update.CommandText = "UPDATE [Equipment] SET SerialNumber = ?, DateCalibrationDue = ? WHERE EquipmentID = ?";
            insert.CommandText =
                "INSERT INTO [Equipment] (EquipmentID, SerialNumber, DateCalibrationDue) VALUES (?, ?, ?)";
            auto param = [](const char* name, data::DataType type, int32_t size) {
                return data::Command::CreateParameter(name, type, data::ParameterDirection::Input, size);
            };
            // The order of appending follows the question marks, so EquipmentID comes last for the
            // update and first for the insert. The names serve the loop below, which fills both
            // commands alike.
            update.Append(param("SerialNumber", data::DataType::VarChar, 30));
            update.Append(param("DateCalibrationDue", data::DataType::Date, 0));
            update.Append(param("EquipmentID", data::DataType::VarChar, 30));
            insert.Append(param("EquipmentID", data::DataType::VarChar, 30));
            insert.Append(param("SerialNumber", data::DataType::VarChar, 30));
            insert.Append(param("DateCalibrationDue", data::DataType::Date, 0));
            for (records->MoveFirst(); !records->EOF_(); records->MoveNext()) {
                for (auto* c : {&update, &insert}) {
                    c->Param("EquipmentID").Value = records->Value("GageNumber");
                    c->Param("SerialNumber").Value = records->Value("SerialNumber");
                    c->Param("DateCalibrationDue").Value = records->Value("CalibDueDate");
                }
                int64_t n = 0;
                update.Execute(&n);
                // No row updated means the gage is new. The inserted row has no class or driver
                // until SaveInTransaction adds them; an update leaves a stored driver untouched.
                if (n < 1) insert.Execute();
            }
        });
    }

    std::string connectionString_;
    // Switches UpdateEquipmentTable on; the one-gage refresh in GetDateCalibrationDue does not
    // look at it.
    bool sync_ = false;
    std::string gagePackProvider_;
    std::string source_;
    std::string backup_;
    std::string clientSoftware_;
    std::string clientSoftwareRev_;
    std::string workStationName_;
    std::string remembered_;  // what OpenDatabaseConnection opens; never persisted
    // The baseline that a file's time must exceed to count as changed. It is set at the first
    // sighting and moved on after a full synchronisation, not by one-gage reads.
    std::optional<fs::file_time_type> gagePackLastModified_;
    std::optional<fs::file_time_type> singleGageSeen_;  // the file's time at the last one-gage read
};

}  // namespace

}  // namespace calvane

// Makes the class available to CreateObjectAs under its ProgID. It has to stand in this source
// file, as CalibrationsClass is in an unnamed namespace and cannot be named elsewhere.
AUTOMATION_REGISTER_CLASS(calvane::PROGID_CALIBRATIONS, calvane::CalibrationsClass);
