#pragma once
// The sheet displays' way in: the launcher table gets their windows (the
// real-time waveform for RTWAVE, the FFT display for RTFFT, the data
// comparison for TB-DEMO).
namespace trelwin {

void WireSheetDisplays();

}  // namespace trelwin
