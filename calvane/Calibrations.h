#pragma once
// The equipment registry ("Calvane.Calibrations"): the settings of the
// "Equipment Calibrations" catalog and of the GagePack synchronisation, and
// the configured instrument drivers stored in its [Equipment] table.
//
//   auto cal = automation::CreateObjectAs<calvane::Calibrations>(calvane::PROGID_CALIBRATIONS);
//   auto cn = cal->OpenDatabaseConnection();
//   std::string category;                        // "" = any category
//   if (auto dmm = cal->GetInstrument(cn, "DMM-7", category)) { ...; cal->SaveInstrument(cn, "DMM-7", dmm); }
//
// Every member that touches the catalog works on the connection it is given.
// Errors are automation::AutomationError with "Calvane.Calibrations" as source.
#include <memory>
#include <string>

#include "calvane/Calvane.h"
#include "communications/ConnectionDialog.h"
#include "instrumentation/Instrument.h"

namespace calvane {

using InstrumentPtr = std::shared_ptr<instrumentation::Instrument>;
using DataConnectionPtr = std::shared_ptr<data::Connection>;

class Calibrations : public automation::Persistable {
public:
    // Lets the user pick and set up a driver class of [Instrument Tree]. True
    // after OK: instrument and category then hold the result; false after
    // Cancel, both unchanged.
    virtual bool ConfigureInstrument(DataConnectionPtr connection, InstrumentPtr& instrument,
                                     std::string& instrumentCategory, const std::string& equipmentId = "") = 0;
    virtual std::string ConnectionString() const = 0;
    virtual void SetConnectionString(const std::string& value) = 0;
    // Edits the connection string and the GagePack settings.
    virtual void DatabaseSetupDialog() = 0;
    // The equipment's calibration due date (a Date, or Null), after
    // refreshing that gage from GagePack when GagePack's file changed.
    virtual automation::Variant GetDateCalibrationDue(DataConnectionPtr connection,
                                                      const automation::Variant& equipmentId) = 0;
    // The stored instrument, or one the user configures, with a connection;
    // nullptr when there is none. instrumentCategory: in, the category the
    // configuration window offers ("" = all); out, the instrument's category.
    virtual InstrumentPtr GetInstrument(DataConnectionPtr connection, const std::string& equipmentId,
                                        std::string& instrumentCategory,
                                        std::shared_ptr<communications::ConnectionDialog> connectionDialog = nullptr) = 0;
    // The instrument stored under equipmentId (this workstation's copy, else
    // the shared one), or nullptr. A driver that cannot say its model or
    // serial (it asks its instrument, which is off) is handed out unchecked.
    virtual InstrumentPtr LoadInstrument(DataConnectionPtr connection, const std::string& equipmentId) = 0;
    virtual DataConnectionPtr OpenDatabaseConnection(bool* skipLoginDialog = nullptr) = 0;
    // Stores the instrument; false, writing nothing, when the stored row is
    // another instrument (model, serial or class) or when the instrument
    // cannot say its model or serial to be checked against the row.
    virtual bool SaveInstrument(DataConnectionPtr connection, const std::string& equipmentId,
                                InstrumentPtr instrument) = 0;
    // Copies GagePack's gages into [Equipment] (only with SyncToGagePack).
    virtual void UpdateEquipmentTable(DataConnectionPtr connection) = 0;

    // Library-internal: the parts of the workstation key, set by the test stand.
    virtual void SetClientSoftware(const std::string& value) = 0;
    virtual void SetClientSoftwareRev(const std::string& value) = 0;
    virtual void SetWorkStationName(const std::string& value) = 0;
};

// Creates the tables of the "Equipment Calibrations" catalog ([Equipment],
// [Instrument Tree]) on an empty database, SQLite or PostgreSQL.
void CreateEquipmentCalibrationsCatalog(data::Connection& connection);

// The tables of a GagePack data file ([Gages]), for a stand-in file.
void CreateGagePackTables(data::Connection& connection);

}  // namespace calvane
