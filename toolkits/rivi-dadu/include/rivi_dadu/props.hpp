#pragma once
// Props and changes of the kinds no standard piece builds, declared with the back
// end that realises them. Recognised by type like the pieces' own.

#include <optional>
#include <variant>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// "zezi.toggle".
struct ToggleProps final : zezi::PropertyValue {
    bool on = false;
    bool enabled = true;
};
struct ToggleChange final : zezi::PropertyValue {
    struct Enabled {
        bool enabled = true;
    };
    struct On {
        bool on = false;
    };
    std::variant<Enabled, On> change;
    explicit ToggleChange(decltype(change) c) : change(c) {}
};

// "zezi.slider". Without a step the range is cut into 1000 steps.
struct SliderProps final : zezi::PropertyValue {
    std::optional<double> step;
    double value = 0;
    double minimum = 0;
    double maximum = 1;
    bool enabled = true;
};
struct SliderChange final : zezi::PropertyValue {
    struct Enabled {
        bool enabled = true;
    };
    struct Value {
        double value = 0;
    };
    std::variant<Enabled, Value> change;
    explicit SliderChange(decltype(change) c) : change(c) {}
};

}  // namespace rivi_dadu
