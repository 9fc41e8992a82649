#pragma once
// What the chamber drivers' tests share on top of the pressure drivers' bus:
// a serial port set up the way a chamber's line needs it.
#include "communications/SerialPort.h"
#include "devices/chambers/Chambers.h"
#include "devices/pressure/pressure_test_support.h"
#include "sim/instruments/chamber_sims.h"

namespace devices::testing {

class ChamberBus : public PressureBus {
protected:
    // A serial port on path with the given terminators.
    ConnectionPtr Port(const std::string& path, const std::string& tx, const std::string& rx) {
        auto c = Serial(path);
        auto p = std::dynamic_pointer_cast<communications::SerialPort>(c);
        p->SetTxTerminator(tx);
        p->SetRxTerminator(rx);
        p->SetReadTimeOut(1000);
        return c;
    }
    template <class T>
    static std::shared_ptr<T> Chamber(const char* progId) {
        return std::dynamic_pointer_cast<T>(automation::CreateObject(progId));
    }
};

}  // namespace devices::testing
