#pragma once
// The raw span test with its master counts and tolerance (RAWSPANTEST,
// RAWSPANCLEAR, RAWSPANTOLERANCE) and the ADC code test (ADC-CODES). Each
// takes the console line as received, keyword included.
#include <cstdint>
#include <string>

namespace trelwin {

// What the main window keeps of the raw span test between runs.
struct RawSpanState {
    int32_t RawSpanPassCount = 0;
    int32_t RawSpanFailCount = 0;
    int32_t RawSpanTolerance = 0;
    void reset() { *this = RawSpanState(); }
};
extern RawSpanState RawSpan;

void do_raw_span_test(std::string& CommandLine);
void do_raw_span_clear(std::string& CommandLine);
void do_raw_span_tolerance(std::string& CommandLine);
void do_ADC_Codes_Test(std::string& CommandLine);

// Wires their keywords in the command dispatcher.
void RegisterSpanTests();

}  // namespace trelwin
