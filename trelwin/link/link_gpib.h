#pragma once
// The few GPIB calls of the link's GPIB route. Without a GPIB layer in the
// build the route has no bus behind it: descriptors are -1 and writes fail.
#include <cstdint>
#include <string>

namespace trelwin::linkgpib {

int16_t Find(const char* name);
bool Write(int16_t ud, const std::string& text);
// True when the board's service-request line is asserted.
bool ServiceRequest(int16_t board);
// The device's serial-poll status byte.
uint8_t SerialPoll(int16_t ud);
// Reads at most count bytes into buf; the count read. ended (when given)
// tells whether the device ended its message within them.
long Read(int16_t ud, uint8_t* buf, long count, bool* ended = nullptr);
std::string LastErrorText();

}  // namespace trelwin::linkgpib
