#pragma once
// The error record that crosses the boundary of a component library: a 32-bit
// HRESULT-valued number, the source ("Library.Class" of the raising object)
// and a description. Library members report failures by throwing it; the
// caller's catch sees the same three values.
#include <cstdint>
#include <exception>
#include <string>

namespace automation {

// Numbers the automation layer itself raises (a client would see these from
// the platform's own object creation and late-bound calls).
inline constexpr uint32_t E_NOINTERFACE_HR = 0x80004002u;        // object lacks the asked interface
inline constexpr uint32_t CANNOT_CREATE_OBJECT_HR = 0x800A01ADu; // run-time error 429
inline constexpr uint32_t MEMBER_NOT_FOUND_HR = 0x800A01B6u;     // run-time error 438
inline constexpr uint32_t OBJECT_NOT_SET_HR = 0x800A005Bu;       // run-time error 91
inline constexpr uint32_t INVALID_BAG_HR = 0x800A0141u;          // run-time error 321, invalid file format
inline constexpr uint32_t NOT_PERSISTABLE_HR = 0x800A014Au;      // run-time error 330

class AutomationError : public std::exception {
public:
    AutomationError(uint32_t hresult, std::string source, std::string description);

    // The number as the client's error handling reads it (signed 32-bit).
    int32_t Number() const { return static_cast<int32_t>(hr_); }
    uint32_t HResult() const { return hr_; }
    const std::string& Source() const { return source_; }
    const std::string& Description() const { return description_; }

    const char* what() const noexcept override { return what_.c_str(); }

private:
    uint32_t hr_;
    std::string source_;
    std::string description_;
    std::string what_;
};

[[noreturn]] void Raise(uint32_t hresult, const std::string& source,
                        const std::string& description = {});

// Shorthands for the shared numbers.
[[noreturn]] void RaiseNotImplemented(const std::string& source, const std::string& description = {});
[[noreturn]] void RaiseFail(const std::string& source, const std::string& description = {});
[[noreturn]] void RaiseInvalidArgument(const std::string& source, const std::string& description = {});

// What a catch(...) block has in hand, as the three values of an error record.
// An AutomationError gives its own; a run-time error of platform/runtime gives
// its run-time number (6, 13, ...) and text with an empty source; anything
// else is a generic failure (0x80004005) with its what() text.
struct ErrorRecord {
    uint32_t hresult = 0;
    std::string source;
    std::string description;
    int32_t Number() const { return static_cast<int32_t>(hresult); }
};
ErrorRecord RecordOf(std::exception_ptr e);
ErrorRecord CurrentError();  // RecordOf(std::current_exception())

// The number written as a signed 32-bit decimal ("-2147467259"), as error
// texts show it.
std::string NumberText(uint32_t hresult);

// Runs f and swallows any failure: the resume-on-error of property-bag
// reading and writing, one key at a time. Returns false when f failed.
template <class F>
bool ResumeNext(F&& f) noexcept {
    try {
        f();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace automation
