/*
 * Turns the recorded points of a run into new coefficients. Both reductions gather points 1 to
 * NumPoints into FitX and FitY, have FitPolynomial fit the true pressure as a straight line of the
 * indicated one, and fold that line into the old zero and span or the old sensitivity. ScanMirror
 * tells which positions belong to the run's range, and the results go to the global Calibration
 * tables. The points and the old values must be in place before a reduction runs.
 */
#include "trelwin/calibration/cal_fit.h"

#include "platform/runtime/numtext.h"
#include "platform/ui/ui.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/scan_mirror.h"

#include <cmath>

namespace trelwin {

CalibrationTables Calibration;

const std::array<UnitOfMeasure, 13> UnitFactorTable = {{
    {"User", 1.0f},
    {"psi", 1.0f},
    {"inH2O", 27.673f},
    {"Pa", 6894.757f},
    {"kGm/m2", 703.0696f},
    {"G/cm2", 70.30696f},
    {"ATM", 0.068046f},
    {"mmHg", 51.71493f},
    {"mmH2O", 703.08f},
    {"bar", 0.0689475f},
    {"kPa", 6.894757f},
    {"mBar", 68.94757f},
    {"PSF", 144.0f},
}};

// The bounds are tested first, so the mirror is never asked for a row or position outside them.
bool InLogicalRange(const CalRecord& r, int p) {
    return p >= 1 && p <= kCalPositionsUsed && r.Row >= 0 && r.Row <= kChannelRows &&
           ScanMirror.ChannelInfo(r.Row, p, kInfoRange) == r.LogicalRange;
}

int32_t PortLabel(const CalRecord& r, int p) { return ScanMirror.ChannelCode(r.Row, p); }

// The fit runs in double precision on copies and is narrowed to single at the end. Element 0 of X
// and Y is not used.
fits::FitStatus FitPolynomial(const std::array<float, kCalPoints + 1>& X,
                                 const std::array<float, kCalPoints + 1>& Y, std::array<float, kCalPoints + 1>& C,
                                 int16_t n, int16_t m) {
    if (n < 1 || n > kCalPoints || m < 0 || m > kCalPoints) return fits::FitStatus::BadArguments;
    // All x equal (or a single point) make the normal equations singular; the
    // elimination could leave a tiny pivot instead of an exact zero.
    bool distinct = false;
    // One x that differs from the first is enough: 2, 2, 3 passes, while 2, 2, 2 is refused unless
    // only a constant (m = 0) is wanted.
    for (int k = 2; k <= n; ++k) distinct = distinct || X[static_cast<std::size_t>(k)] != X[1];
    if (m >= 1 && !distinct) return fits::FitStatus::ZeroPivot;
    std::vector<double> x(static_cast<std::size_t>(n) + 1), y(static_cast<std::size_t>(n) + 1), c;
    for (int k = 1; k <= n; ++k) {
        x[static_cast<std::size_t>(k)] = X[static_cast<std::size_t>(k)];
        y[static_cast<std::size_t>(k)] = Y[static_cast<std::size_t>(k)];
    }
    const auto status = fits::LeastSquaresFit(x, y, c, n, m);
    if (status != fits::FitStatus::Ok) return status;
    for (int k = 0; k <= m; ++k) {
        const float v = static_cast<float>(c[static_cast<std::size_t>(k)]);
        // A coefficient that is finite as a double can overflow as a single, so the test follows
        // the narrowing.
        if (!std::isfinite(v)) return fits::FitStatus::Overflow;
        C[static_cast<std::size_t>(k)] = v;
    }
    return fits::FitStatus::Ok;
}

void SetConversionFactor() {
    // Set first, so that 1.0 is both the number shown in the question and the factor kept after
    // Ignore.
    Calibration.czconversionfactor = 1.0f;
    const int code = Calibration.CalUnitCode;
    if (code >= 1 && code <= 12) {
        Calibration.czconversionfactor = UnitFactorTable[static_cast<std::size_t>(code)].factor;
        return;
    }
    const auto answer = ui::MsgBox("czconversionfactor = " + rt::NumText(Calibration.czconversionfactor),
                                   ui::Buttons::AbortRetryIgnore);
    if (answer != ui::Answer::Ignore) throw FunctionAborted("calibration ended at the unit of measure");
}

namespace {

bool SinglePrecisionFinite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

}  // namespace

// FullScale is divided in place, so a record is reduced only once; a second call would divide it
// again. When SetConversionFactor throws, neither the record nor any fitted result has been
// changed.
int ComputeNewCoefficients(CalRecord& r, std::vector<std::string>* notes) {
    SetConversionFactor();
    const float f = Calibration.czconversionfactor;
    const int16_t n = r.NumPoints;
    for (int pt = 1; pt <= n; ++pt) r.FitY[static_cast<std::size_t>(pt)] = static_cast<float>(r.TruePx[static_cast<std::size_t>(pt)] / f);
    r.FullScale = r.FullScale / f;
    int fitted = 0;
    for (int p = 1; p <= kCalPositionsUsed; ++p) {
        if (!InLogicalRange(r, p)) continue;
        const auto pi = static_cast<std::size_t>(p);
        for (int pt = 1; pt <= n; ++pt)
            r.FitX[static_cast<std::size_t>(pt)] = r.IndicatedPx[static_cast<std::size_t>(pt)][pi] / f;
        const auto status = FitPolynomial(r.FitX, r.FitY, r.FitC, n, 1);
        const float c0 = r.FitC[0], c1 = r.FitC[1];
        // The old coefficients gave indicated = zero + span x r, and the fit gives true = c0 + c1
        // x indicated. With old values 0.01 and 1.0 and a fit of c0 = -0.02, c1 = 0.99, the new
        // zero is 0.0099 - 0.02 = -0.0101 and the new span 0.99.
        const float zero = c1 * r.OldCoef[0][pi] + c0;
        const float span = c1 * r.OldCoef[1][pi];
        // After a failed fit c0 and c1 may be left over from the position before, so nothing is
        // stored ahead of this test. NewCoefValid is not cleared: a result of an earlier run stays
        // valid.
        if (status != fits::FitStatus::Ok || !SinglePrecisionFinite(zero, span)) {
            r.Fitted[pi] = false;
            if (notes)
                notes->push_back(" Port" + rt::NumText(PortLabel(r, p)) + " cannot be fitted (" +
                                 (status == fits::FitStatus::Ok ? std::string("Overflow")
                                                                   : fits::FitStatusText(status)) +
                                 "): its coefficients are kept.");
            continue;
        }
        r.FitCoef[0][pi] = c0;
        r.FitCoef[1][pi] = c1;
        Calibration.NewZero[pi] = zero;
        Calibration.NewSpan[pi] = span;
        Calibration.NewCoefValid[pi] = true;
        Calibration.FittedPorts[{r.Row, PortLabel(r, p)}] = {r.LogicalRange, zero, span};
        r.Fitted[pi] = true;
        ++fitted;
    }
    return fitted;
}

int ComputeNewSensitivities(CalRecord& r, std::vector<std::string>* notes) {
    const int16_t n = r.NumPoints;
    // The scanner table runs on from device to device: row 1 has base 0, so its scanner s is entry
    // s. A negative base makes every scanner count as absent.
    const int base = (r.Row - 1) * kScannersPerDevice;
    auto present = [&](int s) { return base >= 0 && ScanMirror.ScannerTable[static_cast<std::size_t>(base + s)] > 0; };
    std::array<bool, 11> haveData{};
    for (int pt = 1; pt <= n; ++pt)
        for (int s = 1; s <= kCalScanners; ++s) {
            auto& avg = r.ScannerAvgPx[static_cast<std::size_t>(pt)][static_cast<std::size_t>(s)];
            avg = 0;
            if (!present(s)) continue;
            double sum = 0;
            int count = 0;
            // A port label is scanner x 100 + port, so whole-number division gives the scanner:
            // 203 / 100 = 2.
            for (int p = 1; p <= kCalPositionsUsed; ++p)
                if (InLogicalRange(r, p) && PortLabel(r, p) / 100 == s) {
                    sum += r.IndicatedPx[static_cast<std::size_t>(pt)][static_cast<std::size_t>(p)];
                    ++count;
                }
            if (count > 0) {
                avg = static_cast<float>(sum / count);
                haveData[static_cast<std::size_t>(s)] = true;
            }
        }
    int fitted = 0;
    for (int s = 1; s <= kCalScanners; ++s) {
        if (!present(s)) continue;
        const auto si = static_cast<std::size_t>(s);
        // Cleared before each try, unlike NewCoefValid, so a scanner that fails now is not valid
        // even if an earlier run fitted it.
        Calibration.NewSensValid[si] = false;
        std::string why;
        if (!haveData[si]) why = "it has no data position in the logical range";
        else if (!Calibration.ScannerHeaders[si].Valid) why = "its header record could not be read";
        fits::FitStatus status = fits::FitStatus::Ok;
        if (why.empty()) {
            for (int pt = 1; pt <= n; ++pt) {
                r.FitX[static_cast<std::size_t>(pt)] = r.ScannerAvgPx[static_cast<std::size_t>(pt)][si];
                // No unit conversion here: both pressures are in the same unit and only the slope,
                // a plain ratio, is used.
                r.FitY[static_cast<std::size_t>(pt)] = static_cast<float>(r.TruePx[static_cast<std::size_t>(pt)]);
            }
            status = FitPolynomial(r.FitX, r.FitY, r.FitC, n, 1);
            const float sens = Calibration.OldSens[si] * r.FitC[1];
            if (status != fits::FitStatus::Ok) why = "the fit failed (" + fits::FitStatusText(status) + ")";
            else if (!std::isfinite(sens)) why = "the fit failed (Overflow)";
            else {
                Calibration.NewSens[si] = sens;
                Calibration.NewSensValid[si] = true;
                ++fitted;
                continue;
            }
        }
        if (notes) notes->push_back(" Scanner" + rt::NumText(s) + " cannot be calibrated: " + why + ".");
    }
    return fitted;
}

}  // namespace trelwin
