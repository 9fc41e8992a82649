// Texts and tables of the GPIB layer, shared by the libraries and the program.
#include <cstdio>

#include "platform/gpib/gpib.h"

namespace gpib {

// Odd codes stand for 10 and even codes for 30, multiplied by ten for every two codes. Code 12
// gives k = 5, so p = 100000 and the result is 3000000 microseconds, or 3 s. Code 0 and codes
// outside 1 to 17 give 0.
int64_t TimeoutMicroseconds(int code) {
    if (code < 1 || code > 17) return 0;
    int64_t p = 1;
    for (int k = (code - 1) / 2; k > 0; --k) p *= 10;
    return (code % 2 == 1 ? 10 : 30) * p;
}

namespace {
struct ErrName {
    int code;
    const char* name;
    const char* text;
};
// The numbers have gaps, such as 9 and 13, so the table is searched by code and not indexed.
const ErrName kErrors[] = {
    {0, "EDVR", "System error"},
    {1, "ECIC", "Function requires GPIB board to be CIC"},
    {2, "ENOL", "Write function detected no listeners"},
    {3, "EADR", "Interface board not addressed correctly"},
    {4, "EARG", "Invalid argument to function call"},
    {5, "ESAC", "Function requires GPIB board to be SAC"},
    {6, "EABO", "I/O operation aborted"},
    {7, "ENEB", "Non-existent interface board"},
    {8, "EDMA", "DMA Error"},
    {10, "EOIP", "I/O operation started before previous operation completed"},
    {11, "ECAP", "No capability for intended operation"},
    {12, "EFSO", "File system operation error"},
    {14, "EBUS", "Command error during device call"},
    {15, "ESTB", "Serial poll status byte lost"},
    {16, "ESRQ", "SRQ remains asserted"},
    {20, "ETAB", "The return buffer is full"},
    {21, "ELCK", "Address or board is locked"},
    {22, "EARM", "ibnotify callback failed to rearm"},
    {23, "EHDL", "Input Handle is invalid"},
    {26, "EWIP", "Wait In progress on specified Input handle"},
    {27, "ERST", "Event Notification was cancelled due to a reset of the interface"},
    {28, "EPWR", "The Interface lost power"},
};
}  // namespace

// Code 0 asks for the calling thread's last error. As EDVR is itself 0, its text appears only when
// that last error is EDVR. A code not in the table keeps the EXXX defaults.
std::string GetGpibErrorText(int code) {
    if (code == 0) code = ThreadIberr();
    const char* name = "EXXX";
    const char* text = "Unknown error code";
    for (const auto& e : kErrors) {
        if (e.code == code) {
            name = e.name;
            text = e.text;
            break;
        }
    }
    return std::string(name) + " (" + std::to_string(code) + ") - " + text;
}

std::string GetGpibStatusText(int status, int code) {
    if (status == 0) status = ThreadIbsta();
    // The status word is 16 bits; a word passed sign-extended (EERR as
    // 0xFFFF8000) still shows as its four hexadecimal digits.
    char hex[16];
    // The sign-extended 0xFFFF8000 is -32768 as an int, so it is masked and prints as 8000. A
    // value outside this range, such as 0x12345, prints unmasked.
    if (status >= -32768 && status <= 0xFFFF)
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(status) & 0xFFFFu);
    else
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(status));
    // The code is passed on as it is, so 0 here also means the thread's own error.
    return std::string("GPIB Status = ") + hex + "\r\n" + GetGpibErrorText(code);
}

}  // namespace gpib
