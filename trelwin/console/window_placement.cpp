#include "trelwin/console/window_placement.h"

#include "platform/runtime/numtext.h"
#include "platform/ui/window_fit.h"
#include "trelwin/console/settings.h"
#include "platform/runtime/cnumbers.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace trelwin {

namespace {

constexpr int kTwipsPerPixel = 15;
const char* const kSection = "MainWindow";

int StateOf(const QWidget& w) {
    const Qt::WindowStates s = w.windowState();
    if (s & Qt::WindowMinimized) return 1;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen)) return 2;
    return 0;
}

std::string TwipsText(int pixels) {
    return rt::PlainText(static_cast<float>(pixels * kTwipsPerPixel));
}

// A stored text as a single-precision number: the whole text (blanks around
// it allowed) must be a number, as a strict conversion demands.
std::optional<float> SingleOf(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::size_t last = text.find_last_not_of(" \t");
    const std::string body = text.substr(first, last - first + 1);
    errno = 0;
    char* end = nullptr;
    const double v = rt::CStrtod(body.c_str(), &end);
    if (end != body.c_str() + body.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    if (std::fabs(v) > 3.402823466e38) return std::nullopt;
    // strtod also takes hexadecimal floats, infinities and NaN; a number here is decimal.
    for (char c : body)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
              c == 'E'))
            return std::nullopt;
    return static_cast<float>(v);
}

float ReadValue(const std::string& key, float current) {
    const Settings::IniValue v =
        Settings::ReadIniValue(kSection, key, rt::PlainText(current));
    const std::string* text = std::get_if<std::string>(&v);
    if (!text) return current;
    return SingleOf(*text).value_or(current);
}

int NearestPixel(float twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }

// Moves the window's outer edge to left, top and sizes it so that its outer
// size (frame included) is width x height, with the frame it has now.
void PlaceOuter(QWidget& window, const QRect& outer) {
    const QRect now = window.frameGeometry();
    const QRect inner = window.geometry();
    const int extraW = now.width() - inner.width();
    const int extraH = now.height() - inner.height();
    window.move(outer.topLeft());
    window.resize(std::max(0, outer.width() - extraW), std::max(0, outer.height() - extraH));
}

// A window not yet framed has no frame: the stored outer size taken as its
// inner size would grow the window by its frame every session. A window
// manager frames the window some time after the show (a busy one long after
// the show's own events and timers have run); the placement is applied again,
// once, when the window system has framed and placed the shown window.
void PlaceOnceFramed(QWidget& window, const QRect& outer) {
    auto watch = std::make_shared<QPointer<QObject>>();
    *watch = ui::WhenPlaced(window, [&window, outer, watch] {
        if (window.windowState() == Qt::WindowNoState) PlaceOuter(window, outer);
        // Only the first showing: a later return of the window keeps the
        // place the operator has given it since.
        if (*watch) (*watch)->deleteLater();
    });
}

}  // namespace

void LoadWindowPlacement(QWidget& window) {
    Settings::State.IniFileName = Settings::DefaultIniFileName();
    const QRect frame = window.frameGeometry();
    const float stateValue = ReadValue("WindowState", static_cast<float>(StateOf(window)));
    const float left = ReadValue("Left", static_cast<float>(frame.x() * kTwipsPerPixel));
    const float top = ReadValue("Top", static_cast<float>(frame.y() * kTwipsPerPixel));
    const float width = ReadValue("Width", static_cast<float>(frame.width() * kTwipsPerPixel));
    const float height = ReadValue("Height", static_cast<float>(frame.height() * kTwipsPerPixel));

    // Nearest whole number, halves to even.
    const double state = std::nearbyint(static_cast<double>(stateValue));
    if (state == 1) {
        window.setWindowState(Qt::WindowMinimized);
    } else if (state == 2) {
        window.setWindowState(Qt::WindowMaximized);
    } else if (state == 0) {
        window.setWindowState(Qt::WindowNoState);
        // The stored size is the outer one; the window's size excludes its frame.
        const QRect outer(NearestPixel(left), NearestPixel(top), NearestPixel(width), NearestPixel(height));
        PlaceOuter(window, outer);
        PlaceOnceFramed(window, outer);
    }
    // Any other state is not one a window can take; the window keeps its own.
}

void SaveWindowPlacement(const QWidget& window) {
    Settings::State.IniFileName = Settings::DefaultIniFileName();
    const int state = StateOf(window);
    Settings::WriteIniValue(kSection, "WindowState", rt::PlainText(state));
    if (state != 0) return;
    const QRect frame = window.frameGeometry();
    Settings::WriteIniValue(kSection, "Left", TwipsText(frame.x()));
    Settings::WriteIniValue(kSection, "Top", TwipsText(frame.y()));
    Settings::WriteIniValue(kSection, "Width", TwipsText(frame.width()));
    Settings::WriteIniValue(kSection, "Height", TwipsText(frame.height()));
}

}  // namespace trelwin
