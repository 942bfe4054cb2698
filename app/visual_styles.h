#pragma once
// The looks (205..219, kept as "ApplicationLook") and the seven visual styles of the
// settings page, as Qt styles, palettes and style sheets of our own. Each one looks
// different from the others.

#include <QString>
#include <cstdint>

namespace corvanta::app {

// Installs the Qt style and palette of a look for the whole program.
void ApplyApplicationLook(uint32_t look);
// The main window's style sheet of visual style 0..6.
QString VisualStyleSheet(int index);

}  // namespace corvanta::app
