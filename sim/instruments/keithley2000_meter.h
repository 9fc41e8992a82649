#pragma once
// The Keithley 2000 bench meter on the simulated GPIB bus. It answers in one
// of three command languages, chosen on its front panel: SCPI (the SCPI
// engine, identity "KEITHLEY INSTRUMENTS INC.,MODEL 2000,..."), the Keithley
// 199 language (Keithley199Sim, ten function codes) or the Fluke 8842
// language (FlukeMeterSim, eight function numbers). Whatever the language,
// every write is logged, so a test sees what a probe sent in which order. On a
// serial line the meter speaks SCPI only: put scpi() behind a
// ScpiLineResponder on a pseudo-terminal.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/fluke_meter.h"
#include "sim/instruments/keithley199_meter.h"
#include "sim/instruments/scpi_engine.h"

namespace sim {

class Keithley2000Sim : public GpibBusDevice {
public:
    enum class Language { Scpi, Keithley199, Fluke8842 };
    explicit Keithley2000Sim(Language language = Language::Scpi);

    Language language() const;
    void setLanguage(Language language);
    std::shared_ptr<ScpiEngine> scpi() const { return scpi_; }
    Keithley199Sim& k199() { return *k199_; }
    FlukeMeterSim& fluke() { return *fluke_; }

    void onWrite(const std::string& bytes, bool eoi) override;
    void clear() override;
    uint8_t serialPoll() override;

    // Every write, line ends removed, and "<clear>" for each device clear.
    std::vector<std::string> log() const;
    void clearLog();

private:
    GpibBusDevice& active();

    mutable std::mutex m_;
    Language language_;
    std::shared_ptr<ScpiEngine> scpi_;
    std::shared_ptr<ScpiGpibDevice> scpiDevice_;
    std::shared_ptr<Keithley199Sim> k199_;
    std::shared_ptr<FlukeMeterSim> fluke_;
    std::vector<std::string> log_;
};

}  // namespace sim
