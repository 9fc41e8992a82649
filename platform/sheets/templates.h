#pragma once
// The chart templates of Trelwin's sheet displays, as builders that make the
// sheets and charts each template holds:
// - "hpq1t.xlt" to "hpq6t.xlt" (the real-time waveform, 1 to 6 averages):
//   worksheet "OSTREL" and chart "Chart1" plotting columns F and G, rows 1
//   to the points of a cycle (100, 50, 33, 25, 20, 17);
// - "FFT01" (.xls and .xlsx): worksheet "FFT01" and the charts "C512Log",
//   "C512Lin" ... "C4096Lin", each plotting the amplitudes of the first half
//   of the transform in column AL (magnitude divided by the half length in
//   AK1, bin 0 left out) against the bin number;
// - "TB2b" (.xls and .xlsx): worksheet "Sheet1" and chart "Chart1" plotting
//   column A in blue and column B in red.
#include <string>

namespace sheets {

// Registers every template above (again: harmless; puts back one taken out).
void RegisterTrelwinTemplates();

// The points per cycle of the waveform template for n averages (1 to 6), 0 otherwise.
int WaveTemplatePoints(int averages);

}  // namespace sheets
