#pragma once
// Error numbers that every component library raises with the same meaning.
// They travel inside automation::AutomationError; the values are the standard
// automation HRESULTs, so a client can compare them with what it knows.
#include <cstdint>

namespace common {

// Not implemented: a member the class (or the instrument) cannot perform.
inline constexpr uint32_t E_NOTIMPL_HR = 0x80004001u;
// No object or connection where one is required.
inline constexpr uint32_t E_POINTER_HR = 0x80004003u;
// Cancelled: the client answered Abort or set Cancel.
inline constexpr uint32_t E_ABORT_HR = 0x80004004u;
// Generic failure, also a wait that timed out.
inline constexpr uint32_t E_FAIL_HR = 0x80004005u;
// The object is busy with another operation.
inline constexpr uint32_t RPC_E_CALL_REJECTED_HR = 0x80010001u;
// Not initialised.
inline constexpr uint32_t CO_E_NOTINITIALIZED_HR = 0x800401F0u;
// Invalid parameter.
inline constexpr uint32_t E_INVALIDARG_HR = 0x80070057u;

}  // namespace common
