#pragma once
// Process-wide bounds on the library's waits for a peer, for clients that
// create the classes by ProgID and so cannot bound each object. Each is in
// milliseconds; 0 leaves the wait as long as the peer takes (or, for serial
// ports, as the object's own ReadTimeOut says).
//
// They are read once from the environment, the first time one is asked for:
//   TRELWIN_TCP_RESPONSE_TIMEOUT_MS  the ResponseTimeOut a new TcpIp starts with
//   TRELWIN_TCP_CONNECT_TIMEOUT_MS   how long a TcpIp's connect may take
//   TRELWIN_SERIAL_READ_TIMEOUT_MS   a SerialPort's read limit when its own
//                                    ReadTimeOut is 0
//   TRELWIN_GPIB_READ_TIMEOUT_MS     a GpibDevice's read limit when its own
//                                    TimeOut is TNONE
// A program or test may set them instead (the setters win over the
// environment).
#include <cstdint>

namespace communications {

int32_t DefaultTcpResponseTimeOut();
void SetDefaultTcpResponseTimeOut(int32_t milliseconds);
int32_t TcpConnectTimeOut();
void SetTcpConnectTimeOut(int32_t milliseconds);
int32_t SerialReadTimeOut();
void SetSerialReadTimeOut(int32_t milliseconds);
int32_t GpibReadTimeOut();
void SetGpibReadTimeOut(int32_t milliseconds);

}  // namespace communications
