/*
 * Reduces one unit's data points to new transducer coefficients. ReduceUnit checks the type, the
 * point count and the full scale, then passes a single UnitReduction by reference through Fit,
 * Evaluate and Adjust, in that order. Fit fills c, whose first two values become the offset b and
 * slope m that the linear types use in the two later steps. Evaluate turns the points into errors
 * and statistics, and Adjust combines the fit with the run's old coefficients. Results pass a
 * finite-number check before the unit counts as reduced.
 */
#include "trelwin/calunit/reduction.h"

#include "platform/ui/ui.h"
#include "trelwin/fits/fits.h"

#include <cmath>
#include <cstdlib>

namespace trelwin::calunit {

namespace {

using fits::FitStatus;

bool Finite(double v) { return std::isfinite(v); }

// The new coefficients C(0) to C(6), fitted by the type; empty when the fit
// is sound, else why not.
std::string Fit(const ReductionRun& run, int16_t type, UnitReduction& r) {
    const int n = run.pointCount;
    std::vector<double> x(kMaxDataPoints + 1, 0.0), y(kMaxDataPoints + 1, 0.0);
    std::vector<double> coef;
    const auto& pt = run.points;
    for (int i = 1; i <= n; ++i) {
        const auto& p = pt[static_cast<std::size_t>(i)];
        // The Mensor types fit pressure as a function of the reading. The other line fits take the
        // reading as a function of pressure, so Evaluate has to invert their line.
        const bool trueAgainstReading = type == kTypeMensor || type == kTypeDigitalMensor;
        x[static_cast<std::size_t>(i)] = trueAgainstReading ? p.mean : p.truePressure;
        y[static_cast<std::size_t>(i)] = trueAgainstReading ? p.truePressure : p.mean;
    }
    FitStatus status = FitStatus::Ok;
    if (type == kTypeQuartz) {
        std::vector<double> pressures(kMaxDataPoints + 1, 0.0), periods(kMaxDataPoints + 1, 0.0);
        for (int i = 1; i <= n; ++i) {
            pressures[static_cast<std::size_t>(i)] = pt[static_cast<std::size_t>(i)].truePressure;
            periods[static_cast<std::size_t>(i)] = pt[static_cast<std::size_t>(i)].mean;
            // Evaluate divides by the period, so a 0 ends the work here, before the fit and
            // without a message box.
            if (periods[static_cast<std::size_t>(i)] == 0) return "a period of 0";
        }
        double A = 0, B = 0, T0 = 0;
        status = fits::FitQuartzABT0(pressures, periods, static_cast<int16_t>(n), A, B, T0);
        if (status != FitStatus::Ok) ui::MsgBox("Error: " + fits::FitStatusText(status));
        // T0 goes first because Evaluate reads c[0] as the T0 of 1 - T0/X, with A in c[1] and B in
        // c[2].
        r.c = {T0, A, B, 0, 0, 0, 0};
    } else {
        // A Mensor unit gets a second-order fit, the others a straight line. Slots of c that the
        // fit does not fill stay 0.
        status = fits::LeastSquaresFit(x, y, coef, static_cast<int16_t>(n), type == kTypeMensor ? 2 : 1);
        for (std::size_t k = 0; k < coef.size() && k < r.c.size(); ++k) r.c[k] = coef[k];
    }
    if (status != FitStatus::Ok) return "the fit failed (" + fits::FitStatusText(status) + ")";
    for (double v : r.c)
        if (!Finite(v)) return "the fit gave a value that is not a number";
    return std::string();
}

// Every point with the old coefficients and with the new ones, its errors,
// their statistics and the maxima.
void Evaluate(const ReductionRun& run, int16_t type, double fs, UnitReduction& r) {
    const int n = run.pointCount;
    const auto& pt = run.points;
    const double k1 = run.oldCoefficients[1], k2 = run.oldCoefficients[2], k3 = run.oldCoefficients[3];
    double se1 = 0, sqe1 = 0, se2 = 0, sqe2 = 0;
    for (int i = 1; i <= n; ++i) {
        const auto& p = pt[static_cast<std::size_t>(i)];
        const double X = p.mean;
        PointEvaluation e;
        switch (type) {
        case kTypeHass:
        case kTypeTempQuartz:
        case kTypeTarvix:
            e.reported = X;
            // The fitted line is reading = m * P + b, solved here for P. With m = 1.2 and b = -1 a
            // reading of 23 gives (23 + 1) / 1.2 = 20.
            e.predicted = (X - r.b) / r.m;
            break;
        case kTypeDigitalMensor:
            e.reported = X;
            e.predicted = X * r.m + r.b;
            break;
        case kTypeQuartz: {
            const double u = 1 - k3 / X;
            e.reported = k1 * u - k2 * u * u;
            const double v = 1 - r.c[0] / X;
            e.predicted = r.c[1] * v - r.c[2] * v * v;
            break;
        }
        default:  // Mensor
            // The old Mensor coefficients run from the highest power down, while c runs from the
            // lowest up, hence the opposite index order in the two lines.
            e.reported = (k1 * X + k2) * X + k3;
            e.predicted = (r.c[2] * X + r.c[1]) * X + r.c[0];
            break;
        }
        e.error = e.reported - p.truePressure;
        e.errorFs = e.error / fs * 100;
        e.residual = e.predicted - p.truePressure;
        e.residualFs = e.residual / fs * 100;
        se1 += e.error;
        sqe1 += e.error * e.error;
        se2 += e.residual;
        sqe2 += e.residual * e.residual;
        // Magnitudes are compared but the signed value is stored, and the strict test keeps the
        // earlier of two equal ones. The deviation stays in its own unit, while the other two
        // maxima are in %FS.
        if (std::abs(p.deviation) > std::abs(r.maxDeviation)) r.maxDeviation = p.deviation;
        if (std::abs(e.errorFs) > std::abs(r.maxError)) r.maxError = e.errorFs;
        if (std::abs(e.residualFs) > std::abs(r.maxResidual)) r.maxResidual = e.residualFs;
        r.points.push_back(e);
    }
    const double N = n;
    // Takes the sum of squares and the plain sum, so no second pass over the points is needed.
    // Errors of 1 and 3 give (10 - 4 * 4 / 2) / 1 = 2, whose root is returned. N - 1 is never 0,
    // because ReduceUnit turns away fewer than 2 points.
    auto sd = [N](double sq, double s) {
        const double v = (sq - s * s / N) / (N - 1);
        return v > 0 ? std::sqrt(v) : 0.0;  // rounding can leave equal errors slightly below 0
    };
    r.rms1 = std::sqrt(sqe1 / N);
    r.rms2 = std::sqrt(sqe2 / N);
    r.sd1 = sd(sqe1, se1);
    r.sd2 = sd(sqe2, se2);
    r.rms1Fs = r.rms1 / fs * 100;
    r.rms2Fs = r.rms2 / fs * 100;
    r.sd1Fs = r.sd1 / fs * 100;
    r.sd2Fs = r.sd2 / fs * 100;
}

// The new coefficients by type, with the zero and span adjustments.
void Adjust(const ReductionRun& run, const ReductionUnit& unit, double fs, UnitReduction& r) {
    const int16_t type = unit.type;
    const double k1 = run.oldCoefficients[1], k2 = run.oldCoefficients[2], k3 = run.oldCoefficients[3];
    const double b = r.b, m = r.m;
    switch (type) {
    case kTypeHass:
        if (unit.transducerCode == kHassFourthOrder) {
            r.zero = (-b / m) / fs * 100;
            r.span = (1 / m - 1) * 100;
            // Slot 26 of the Hass table is shifted and slot 27 scaled by 1/m. With m = 1 and b = 0
            // both come back unchanged.
            r.fresh = {(-b / m) * (1 / m) + run.hass[26], (1 / m) * run.hass[27], 0};
        } else {
            r.a0 = -b;
            r.zero = r.a0 / fs * 100;
            // With m = 1.2 the span error is (1 - 1 / 1.2) * 100, about 16.7, and the span is the
            // same figure negated.
            r.spanError = (1 - 1 / m) * 100;
            r.span = -r.spanError;
        }
        break;
    case kTypeTempQuartz:
    case kTypeTarvix: {
        const double c1 = k1, d1 = k2, t1 = k3;
        // These are the two divisors of the formula below. A TEMP unit goes through it even when
        // one is 0, and the infinity or NaN that results makes ReduceUnit fail the unit.
        const bool computable = c1 != 0 && (1 - 0.2 * d1) != 0;
        // A Tarvix unit's file carries no old coefficients: its new ones are
        // shown as 0 and never stored.
        if (computable || type == kTypeTempQuartz)
            r.fresh = {(c1 + (1 + 1.6 * d1) * (-b) / (1 - 0.2 * d1)) / m, t1 - (-b) * t1 / (2 * c1), 0};
        r.zero = -b / fs * 100;
        r.span = -(1 - 1 / m) * 100;
        break;
    }
    case kTypeDigitalMensor:
        // Putting the new line on top of an old one with slope k2 and offset k3 gives slope k2 * m
        // and offset k3 * m + b.
        r.fresh = {k2 * m, k3 * m + b, 0};
        r.zero = -b / fs * 100;
        r.span = -(1 - 1 / m) * 100;
        break;
    case kTypeQuartz: r.fresh = {r.c[1], r.c[2], r.c[0]}; break;
    default:  // Mensor
        // Stored highest power first, the order in which Evaluate reads the old coefficients. An
        // old k2 of 0 makes the span non-finite, which fails the unit.
        r.fresh = {r.c[2], r.c[1], r.c[0]};
        r.zero = (r.c[0] - k3) / fs * 100;
        r.span = -(1 - r.c[1] / k2) * 100;
        break;
    }
}

}  // namespace

std::string FitLine(int16_t type) {
    switch (type) {
    case kTypeHass: return "HASS PCU data reduction";
    case kTypeTempQuartz:
    case kTypeTarvix: return "Temperature Compensated Quartz PCU data reduction";
    case kTypeQuartz: return "A, B, T0 Quartz PCU data reduction";
    case kTypeMensor: return "Mensor PCU data reduction";
    case kTypeDigitalMensor: return " Digital Mensor PCU data reduction";
    default: return "";
    }
}

UnitReduction ReduceUnit(const ReductionRun& run, const ReductionUnit& unit) {
    UnitReduction r;
    const int16_t type = unit.type;
    // Leaving before the other checks keeps failure empty, which lets a caller tell a unit without
    // a type from one that failed.
    if (type < kTypeQuartz || type > kTypeDigitalMensor) return r;
    const int n = run.pointCount;
    const double fs = unit.fullScale;
    // Returns a copy of r as it stands, so coefficients or points worked out before the failure
    // may still be in it. Test reduced before using them.
    auto fail = [&r](const std::string& why) {
        r.reduced = false;
        r.failure = why;
        return r;
    };
    if (n < 2) return fail("fewer than 2 data points");
    if (fs == 0 || !Finite(fs)) return fail("a full scale of 0");
    if (const std::string why = Fit(run, type, r); !why.empty()) return fail(why);
    r.b = r.c[0];
    r.m = r.c[1];
    // Quartz and Mensor units never divide by c[1], so a 0 there is no failure for them.
    const bool linear = type != kTypeQuartz && type != kTypeMensor;
    if (linear && r.m == 0) return fail("a slope of 0");
    Evaluate(run, type, fs, r);
    Adjust(run, unit, fs, r);
    // Divisions by an old coefficient of 0 are not guarded one by one. They give an infinity or
    // NaN, which this list catches.
    const double all[] = {r.rms1, r.rms2, r.sd1, r.sd2, r.zero, r.span, r.fresh[0], r.fresh[1], r.fresh[2], r.a0,
                          r.spanError, r.maxError, r.maxResidual};
    for (double v : all)
        if (!Finite(v)) return fail("a result that is not a finite number");
    // A NaN compares false and so never becomes a maximum, which is why the points are also
    // checked singly.
    for (const auto& e : r.points)
        if (!Finite(e.reported) || !Finite(e.predicted) || !Finite(e.errorFs) || !Finite(e.residualFs))
            return fail("a point that gives no finite number");
    r.reduced = true;
    return r;
}

}  // namespace trelwin::calunit
