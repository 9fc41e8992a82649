/*
 * Throws failures as error records and turns caught exceptions back into such records. The
 * shorthand raisers pick a number and go through Raise, which does the throwing. In the other
 * direction, RecordOf rethrows a captured exception to sort it by type, and CurrentError passes it
 * the one being handled.
 */
#include "platform/automation/error.h"

#include "platform/runtime/error.h"

namespace automation {

namespace {

// Empty parts are left out with their punctuation: 0x80004005 with source "Lib.Class" and no
// description gives "-2147467259 (Lib.Class)".
std::string WhatText(uint32_t hr, const std::string& source, const std::string& description) {
    std::string w = NumberText(hr);
    if (!source.empty()) w += " (" + source + ")";
    if (!description.empty()) w += ": " + description;
    return w;
}

}  // namespace

// The text is built from the members because the parameters are already moved from; what_ must
// stay declared last.
AutomationError::AutomationError(uint32_t hresult, std::string source, std::string description)
    : hr_(hresult), source_(std::move(source)), description_(std::move(description)),
      what_(WhatText(hr_, source_, description_)) {}

void Raise(uint32_t hresult, const std::string& source, const std::string& description) {
    throw AutomationError(hresult, source, description);
}

void RaiseNotImplemented(const std::string& source, const std::string& description) {
    Raise(0x80004001u, source, description);
}

void RaiseFail(const std::string& source, const std::string& description) {
    Raise(0x80004005u, source, description);
}

void RaiseInvalidArgument(const std::string& source, const std::string& description) {
    Raise(0x80070057u, source, description);
}

ErrorRecord RecordOf(std::exception_ptr e) {
    // Rethrowing a null pointer is undefined, so no exception yields number 0.
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const AutomationError& a) {
        return {a.HResult(), a.Source(), a.Description()};
    } catch (const rt::RuntimeError& r) {
        return {static_cast<uint32_t>(r.number()), "", r.what()};
    } catch (const std::exception& x) {
        return {0x80004005u, "", x.what()};
    } catch (...) {
        return {0x80004005u, "", "Unspecified error"};
    }
}

ErrorRecord CurrentError() { return RecordOf(std::current_exception()); }

std::string NumberText(uint32_t hresult) { return std::to_string(static_cast<int32_t>(hresult)); }

}  // namespace automation
