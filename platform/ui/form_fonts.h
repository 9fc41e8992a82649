#pragma once
// The fonts the windows were drawn with. Their forms name "Arial",
// "MS Sans Serif" and "Courier New" at sizes their layout was measured for;
// what those names become depends on the fonts a desktop has (Nimbus Sans,
// Liberation Sans, DejaVu Sans ...), and a face taller or wider than the one
// the layout was fitted to cuts texts or lays them over each other. So the
// windows ask for the DejaVu faces, which the set-up installs and every
// window's layout fits, and fall back to the form's own name only where
// DejaVu is missing.
#include <QFont>

namespace ui {

// The face for a form's font name: "Courier New" (or any fixed-pitch name
// the forms use) becomes DejaVu Sans Mono, every other name DejaVu Sans.
// points <= 0 keeps the application's size.
QFont FormFont(const char* formFamily, double points = 0);

}  // namespace ui
