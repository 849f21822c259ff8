#pragma once
// Arithmetic of a window's chrome: the menu bar on top, the toolbar below it,
// the content canvas below both. The window's client size arrives in physical
// pixels; the bars measure in device-independent pixels; the resize handlers
// receive physical pixels with the bars' height taken off.

#include <cstdint>
#include <optional>

namespace rivi_dadu_sys {

struct ChromeInput {
    std::int32_t client_width = 0;   // physical pixels
    std::int32_t client_height = 0;  // physical pixels
    double scale = 1.0;              // physical pixels per DIP; <= 0 means 1
    std::optional<double> menu_height;     // DIPs, measured; none without a menu bar
    std::optional<double> toolbar_height;  // DIPs, measured for the bar width; none without a toolbar
};

struct ChromeLayout {
    double scale = 1.0;
    double bar_width = 0;      // DIPs, for both bars
    double toolbar_top = 0;    // DIPs
    double content_top = 0;    // DIPs
    double content_height = 0; // DIPs left below the bars
    std::int32_t out_width = 0;   // physical pixels, for the resize handler
    std::int32_t out_height = 0;  // physical pixels below the bars, never negative
};

ChromeLayout chrome_layout(const ChromeInput& input);

}  // namespace rivi_dadu_sys
