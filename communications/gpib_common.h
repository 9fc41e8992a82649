#pragma once
// What the GPIB classes of the library share inside it: the failure rule of a
// driver call, what a board and a device do alike (Connect, WaitForEvents)
// and the re-report of an error with its class and member.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "communications/GpibBoard.h"
#include "communications/GpibDevice.h"

namespace communications {

// A driver call that returns a status word failed when its ERR bit is set.
// Bytes one read of a board or device takes at most.
inline constexpr int kReadSize = 8192;

inline bool GpibFailed(int status) { return (status & 0x8000) != 0; }

// Raises 0xFFFF0000 OR the thread's iberr, source, "<call> error" CR LF and the
// status text of status (0: the thread's status word).
[[noreturn]] void RaiseGpibError(const std::string& source, const std::string& call, int status);

// Connect of a board or device: the addresses given set (failing with the
// object's class as source), then online.
void ConnectAt(GpibEndpoint& e, std::optional<automation::Variant> PrimaryAddress,
               std::optional<automation::Variant> SecondaryAddress);

// Connect called by name: up to two addresses, an empty one left as it is.
automation::Variant ConnectWithArguments(GpibEndpoint& e, std::vector<automation::Variant>& a);

// WaitForEvents on an online descriptor: the status word, failures raised.
int32_t WaitOnGpib(GpibEndpoint& e, int descriptor, int32_t EventMask);

// Raises the error being handled again with its number, source ClassName and
// "An error in <ClassName>.<member>." CR LF "Error: <n>" CR LF "Description:
// <old>" CR LF. Call it inside a catch block.
[[noreturn]] void ReRaiseError(const std::string& ClassName, const std::string& member);

// A new offline device with a board of its own (index 0).
std::shared_ptr<GpibDevice> NewGpibDeviceObject();

}  // namespace communications
