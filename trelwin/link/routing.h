#pragma once
// Command routing: the reading of the routing file "cmddest.txt" into the
// routing table (routing_table.h), and the three senders that complete and
// send a command by its route.
#include "trelwin/link/routing_table.h"

#include <cstdint>
#include <string>

namespace trelwin {

// Reads the routing file (SystemSetup.CmdDestFile) into CmdDestList and
// CmdDestRoute, applies GPIB-only mode and opens the GPIB descriptors when a
// route uses GPIB. Errors show a message and go to the error log.
void ReadCommandDestinations();

// Route, complete (" ;") and send text to the default unit (slot 1).
void SendCmd(std::string& text);
// SendCmd of a copy of text.
inline void Send(std::string text) { SendCmd(text); }
// The same to the unit of the given slot (0 to 6). A slot that is not
// connected (outside GPIB-only mode) shows " No Device for this command: "
// and ends the running function (FunctionAborted).
void SendSocketCmd(std::string& text, int16_t slot);
// SendSocketCmd with the connection slot of device row row (0 to 65).
void SendDeviceCmd(std::string& text, int16_t row);

// Sends cmd (a copy: SendCmd may rewrite its argument), reads the reply and
// decodes it.
void Exchange(std::string cmd);

}  // namespace trelwin
