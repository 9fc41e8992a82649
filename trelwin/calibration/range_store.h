#pragma once
// The store button of the calibration windows: the new coefficients of the
// logical range named in the window are sent to the unit (multi-point: the
// new zero and span of every port fitted for that range on the selected
// device, by the channel it was fitted on, with the port's other coefficients
// as the unit reports them; sensitive range: a new header per scanner
// carrying its new sensitivity), then the unit is told to store them. Results
// of an earlier window's run are stored the same way.
// Every reply is judged: a refused or missing reply stops before the store
// command and says so.
// The windows call it with what it needs of them, so it knows only what
// every calibration window has (CalibrationWindow).
#include <functional>
#include <string>

namespace trelwin {

class CalibrationWindow;

// A number in coefficient form: " ####0.000000000  " with the minus sign
// moved next to the first digit (1.25 gives " 1.250000000  ").
std::string CoefficientForm(float v);

// The sending step of each window; sets the window's CoeffsSent when every
// coefficient went out and was taken. `selectedRow` gives the multi-point
// window's selected device row (Device_select) each time a step reads it.
void SendNewMultiPointCoefficients(CalibrationWindow& window, const std::function<int()>& selectedRow);
void SendNewSensitiveCoefficients(CalibrationWindow& window);

// The store buttons' clicks.
void AcceptAndStoreMultiPoint(CalibrationWindow& window, const std::function<int()>& selectedRow);
void AcceptAndStoreSensitive(CalibrationWindow& window);

}  // namespace trelwin
