#pragma once
// TrelwinTS: the program acting as a client of Calvane's test stand. It passes
// every TestStand member and event on to an inner Calvane TestStand, keeps
// that object's settings in "TestStand.PropertyBag" in the program folder
// between runs, and loads pressure controllers from Calvane's equipment
// registry by equipment ID.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "calvane/engine/Engine.h"

namespace trelwin {

using StatusEvent = automation::Event<automation::Variant&, automation::Variant&, automation::Variant&,
                                      automation::Variant&>;

class TrelwinTS : public calvane::TestStand {
public:
    // Restores the inner object from the file (or creates a default one) and
    // stamps it with the program's name, version and computer name.
    TrelwinTS();
    // Writes the inner object back to the file.
    ~TrelwinTS() override;

    StatusEvent StatusDisplay;      // 5
    StatusEvent StatusDisplayFull;  // 6
    StatusEvent StatusDisplayList;  // 7

    std::string ClassName() const override;

    std::shared_ptr<automation::Object> EquipmentCalibrations();
    bool LoadPressureController(const std::string& equipmentId);
    std::shared_ptr<automation::Object> TestSpecifications();

    // The TestStand members, passed on unchanged.
    std::shared_ptr<automation::Object> Calibrations() override;
    bool Cancel() const override;
    void SetCancel(bool value) override;
    std::string ClientSoftware() const override;
    void SetClientSoftware(const std::string& value) override;
    std::string ClientSoftwareRev() const override;
    void SetClientSoftwareRev(const std::string& value) override;
    void Configure() override;
    bool Configured() const override;
    std::shared_ptr<automation::Object> ConnectionDialog() override;
    void SetConnectionDialog(std::shared_ptr<automation::Object> value) override;
    int32_t GetElapsedTime() override;
    bool IsEditingTest() override;
    bool IsBusy() const override;
    int32_t ReadMultimeter(const std::shared_ptr<instrumentation::Multimeter>& meter, double& reading) override;
    int32_t ReadPressureController(const std::shared_ptr<instrumentation::PressureController>& controller,
                                   double& pressure, const automation::Variant& index = {}) override;
    int32_t ReadTemperatureController(std::shared_ptr<instrumentation::TemperatureController>& controller,
                                      double& temperature) override;
    bool ResumeTest() override;
    int32_t SendInstrumentCommand(std::shared_ptr<instrumentation::Instrument>& instrument,
                                  std::string& command) override;
    int32_t SetMultimeterFunction(std::shared_ptr<instrumentation::Multimeter>& meter,
                                  automation::Variant& measurementFunction, automation::Variant& autoRanging) override;
    int32_t SetPressureController(std::shared_ptr<instrumentation::PressureController>& controller, double& pressure,
                                  automation::Variant& index, int32_t& waitTimeSeconds) override;
    std::shared_ptr<automation::Object> Specifications() override;
    bool StartTest() override;
    std::shared_ptr<automation::Object> TestData() override;
    int32_t WaitForTimeInterval(int32_t waitTimeMilliseconds) override;
    std::string WorkStationName() const override;
    void SetWorkStationName(std::string& value) override;

    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

    // The file that holds the inner object: the program folder's "TestStand.PropertyBag".
    static std::string BagFileName();

private:
    calvane::TestStand& Inner() const;
    void Attach();
    void Stamp();
    void Status(const std::string& text, bool nullArgs);
    bool IsSystemPcu(const std::string& equipmentId, const std::shared_ptr<data::Connection>& connection);

    std::shared_ptr<calvane::TestStand> tstTestStand_;
    std::optional<std::map<std::string, std::shared_ptr<instrumentation::PressureController>>> loaded_;
    std::shared_ptr<data::Recordset> pcuList_;
    calvane::ErrorMessageEvent::Subscription errorSub_;
    calvane::ExceptionEvent::Subscription exceptionSub_;
    calvane::ProgressEvent::Subscription pressureSub_, intervalSub_;
};

}  // namespace trelwin
