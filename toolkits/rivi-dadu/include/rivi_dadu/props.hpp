#pragma once
// Props and changes of the kinds no standard piece builds, declared with the back
// end that realises them. Recognised by type like the pieces' own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zezi_core/types.hpp"
#include "zezi_spec/color.hpp"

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

// "zezi.text_area": a multi-line text box whose height stays within its line
// limits (a maximum of 0 means none; otherwise it is not below the minimum).
struct TextAreaProps final : zezi::PropertyValue {
    std::string text;
    std::string placeholder;
    bool editable = true;
    bool selectable = true;  // passed to the host as its second option
    bool spell_check = false;
    std::uint32_t min_lines = 1;
    std::uint32_t max_lines = 0;
};
struct TextAreaChange final : zezi::PropertyValue {
    struct Text {
        std::string text;
    };
    struct Editable {
        bool editable = true;
    };
    struct Selectable {
        bool selectable = true;
    };
    struct SpellCheck {
        bool spell_check = false;
    };
    std::variant<Text, Editable, Selectable, SpellCheck> change;
    using change_type = decltype(change);
    explicit TextAreaChange(change_type c) : change(std::move(c)) {}
};

// "zezi.image": a picture by name (found among the image roots), encoded bytes,
// or an image registered with the host under a key.
struct RegisteredImage {
    std::uint64_t key = 0;
};
using ImageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using ImageSource = std::variant<std::string, ImageBytes, RegisteredImage>;

struct ImageProps final : zezi::PropertyValue {
    ImageSource source;
    std::optional<zezi_spec::Color> tint;
    // 0 fits keeping proportions, 1 fills keeping proportions, 2 stretches.
    std::uint8_t stretch = 0;
};
// A new source replaces the picture in place.
struct ImageChange final : zezi::PropertyValue {
    ImageSource source;
    explicit ImageChange(ImageSource s) : source(std::move(s)) {}
};

// "zezi.inspector": content beside a side pane of the given width; the host puts
// the pane on the right for side 0 and on the left otherwise.
struct InspectorProps final : zezi::PropertyValue {
    double pane_width = 280.0;
    bool open = false;
    std::uint8_t side = 0;
};
struct InspectorChange final : zezi::PropertyValue {
    bool open;
    explicit InspectorChange(bool o) : open(o) {}
};
// "zezi.inspector_pane": a part of an inspector, in its pane when `pane` is set.
struct InspectorPaneProps final : zezi::PropertyValue {
    bool pane = false;
};

}  // namespace rivi_dadu
