#pragma once
// What the pressure and temperature profiles share inside the library: the
// one-second tick loop their holds and waits run on, and the small readers of
// a row's columns and point texts.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calvane/engine/Execution.h"

namespace calvane::profiles {

// An executor whose waits count their own seconds and raise their own events.
class ProfileExecutor : public Executor {
protected:
    using Executor::Executor;

    // What a wait gives back when its count ran out (never a result code a
    // member returns).
    static constexpr int32_t kTimedOut = INT32_MIN;

    // Runs the one-second timer until onTick ends the wait: onTick returns
    // nullopt to go on, or the wait's result. Cancel, looked at before each
    // tick is handled, ends it with RESULT_ABORT. The timer is stopped on
    // every way out.
    int32_t TickLoop(const std::function<std::optional<int32_t>()>& onTick);
};

// The connection a loader works on: the given one, else one from the catalog
// without its login dialog; nullptr without the catalog object.
std::shared_ptr<data::Connection> LoaderConnection(const std::shared_ptr<RecordSource>& source,
                                                   std::shared_ptr<data::Connection> connection);

std::string TextOrEmpty(const automation::Variant& v);

// A "number" column: numeric, not Empty or Null, and fitting its field.
bool ReadLong(const automation::Variant& v, int32_t& out);
bool ReadDouble(const automation::Variant& v, double& out);

// A Points column split at ";" with every piece kept; an empty text gives no
// pieces.
std::vector<std::string> SplitText(const std::string& text, char separator);

// The number of a point text: numbers are read in the C form ("." as the
// decimal point) whatever the locale, blanks around allowed; an empty text,
// any other text and a value that is not finite give nullopt.
std::optional<double> PointNumber(const std::string& text);

// "<kind> point <n> has a non-numeric value of "<text>"."
std::string NonNumericPointText(const std::string& kind, int32_t oneBasedNumber, const std::string& text);

// A number as the system writes it into a message ("25", "0.5", "-3.25").
std::string NumberText(double v);

inline constexpr int32_t RESULT_NON_NUMERIC_POINT = static_cast<int32_t>(0x8000FFFFu);

}  // namespace calvane::profiles
