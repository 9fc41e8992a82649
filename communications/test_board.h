#pragma once
// The GPIB board object the communications tests start from.
#include <memory>

#include "communications/GpibBoard.h"
#include "platform/automation/registry.h"

// A GpibBoard made as a client makes one, on board index (GPIBn).
inline std::shared_ptr<communications::GpibBoard> NewTestBoard(int index = 0) {
    auto b = automation::CreateObjectAs<communications::GpibBoard>("Communications.GpibBoard");
    b->SetBoardIndex(index);
    return b;
}
