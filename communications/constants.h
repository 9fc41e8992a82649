#pragma once
// The enumerations and error numbers clients of the Communications library use.
#include <cstdint>

#include "platform/net/net.h"

namespace communications {

enum CONST_ConnectionErrors : uint32_t {
    CONNERR_NOCONNECTION = 0x887700AAu,  // an instrument has no connection to work with
    CONNERR_GENERIC = 0x80004005u,       // generic failure
    CONNERR_TIMEDOUT = 0x887701A4u,      // a read timed out or was cut short
};

enum CONST_ConnectionDialogFlags : int32_t {
    CONNDLG_HIDESERIAL = 1,
    CONNDLG_HIDEGPIB = 2,
    CONNDLG_HIDETCPIP = 4,
};

// The Windows socket error numbers (WSAEINTR 10004 ... WSANO_ADDRESS 11004).
using net::CONST_WSAErrors;
using net::WSAEINTR;
using net::WSAEBADF;
using net::WSAEACCES;
using net::WSAEFAULT;
using net::WSAEINVAL;
using net::WSAEMFILE;
using net::WSAEWOULDBLOCK;
using net::WSAEINPROGRESS;
using net::WSAEALREADY;
using net::WSAENOTSOCK;
using net::WSAEDESTADDRREQ;
using net::WSAEMSGSIZE;
using net::WSAEPROTOTYPE;
using net::WSAENOPROTOOPT;
using net::WSAEPROTONOSUPPORT;
using net::WSAESOCKTNOSUPPORT;
using net::WSAEOPNOTSUPP;
using net::WSAEPFNOSUPPORT;
using net::WSAEAFNOSUPPORT;
using net::WSAEADDRINUSE;
using net::WSAEADDRNOTAVAIL;
using net::WSAENETDOWN;
using net::WSAENETUNREACH;
using net::WSAENETRESET;
using net::WSAECONNABORTED;
using net::WSAECONNRESET;
using net::WSAENOBUFS;
using net::WSAEISCONN;
using net::WSAENOTCONN;
using net::WSAESHUTDOWN;
using net::WSAETOOMANYREFS;
using net::WSAETIMEDOUT;
using net::WSAECONNREFUSED;
using net::WSAELOOP;
using net::WSAENAMETOOLONG;
using net::WSAEHOSTDOWN;
using net::WSAEHOSTUNREACH;
using net::WSAENOTEMPTY;
using net::WSAEPROCLIM;
using net::WSAEUSERS;
using net::WSAEDQUOT;
using net::WSAESTALE;
using net::WSAEREMOTE;
using net::WSASYSNOTREADY;
using net::WSAVERNOTSUPPORTED;
using net::WSANOTINITIALISED;
using net::WSAHOST_NOT_FOUND;
using net::WSATRY_AGAIN;
using net::WSANO_RECOVERY;
using net::WSANO_DATA;
using net::WSANO_ADDRESS;

// Numbers the library raises besides the enumerations.
inline constexpr uint32_t CONN_E_NOTIMPL = 0x80004001u;          // member of the abstract Connection
inline constexpr uint32_t CONN_E_SOCKET_BASE = 0x80070000u;      // OR a socket error number
inline constexpr uint32_t CONN_E_ALREADY_OPEN = 0x8007271Du;     // "Connection already opened."
inline constexpr uint32_t CONN_E_WINSOCK_NOT_STARTED = 0x80072AFBu;  // "Nonrecoverable error."

}  // namespace communications
