#pragma once
// The typed properties of the nodes the pieces create, and their changes: plain
// values shared with the native back end, which recognises them by type. Each
// node kind has one props type (handed to `create_node`) and one change type
// (handed to `set_property`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zezi_core/types.hpp"
#include "zezi_spec/color.hpp"

namespace zezi_pieces {

// The pieces' colour is the back end's: `zezi_spec::color_to_argb` packs it.
using Color = zezi_spec::Color;

enum class Axis : std::uint8_t { Vertical = 0, Horizontal = 1 };

// Where children sit across a stack's axis, or inside a wrapped line. Baseline
// aligns first text baselines in a horizontal stack and centres elsewhere.
enum class Alignment : std::uint8_t { Start = 0, Center = 1, End = 2, Baseline = 3 };

// "zezi.container": a solid background, a corner radius (0: square; above 0 the
// content is clipped to it unless `card` is set) and the platform's card look.
struct ContainerProps final : zezi::PropertyValue {
    std::optional<Color> background;
    double corner_radius = 0;
    bool card = false;
};

struct ContainerChange final : zezi::PropertyValue {
    std::optional<Color> background;
};

// "zezi.scroll": the direction that scrolls. The native viewer keeps a content
// surface of its own.
struct ScrollProps final : zezi::PropertyValue {
    Axis axis = Axis::Vertical;
};

// A text style. `size` is read by `Sized` and `Family`, `family` by `Family`; the
// back end knows each kind's size and default weight.
enum class FontKind : std::uint64_t {
    TitleLarge = 0,
    Title = 1,
    TitleSmall = 2,
    Subtitle = 3,
    Heading = 4,
    Small = 5,
    Body = 6,
    BodySmall = 7,
    Footnote = 8,
    Caption = 9,
    CaptionSmall = 10,
    Sized = 11,
    Family = 12,
};
struct Font {
    FontKind kind = FontKind::Body;
    double size = 0;
    std::string family;
    friend bool operator==(const Font&, const Font&) = default;
};

// Unset leaves the style's default weight.
enum class Weight : std::uint8_t {
    UltraLight = 0,  // 200
    Thin = 1,        // 100
    Light = 2,
    Regular = 3,
    Medium = 4,
    Semibold = 5,
    Bold = 6,
    Heavy = 7,
    Black = 8,
    Unset = 255,
};

// One styled stretch of a label's text: bytes `start` up to `end` of its UTF-8
// text. `tabular_digits` is kept with the run; the back end uses it only for the
// whole label. A run with a link is clickable and reports the link text.
struct TextRun {
    std::optional<Color> foreground;  // none: the label's colour
    std::optional<Color> background;
    Font font;
    double scale = 1.0;
    bool italic = false;
    bool tabular_digits = false;
    bool monospaced = false;
    Weight weight = Weight::Unset;
    std::optional<std::string> link;
    std::size_t start = 0;
    std::size_t end = 0;
    bool strikethrough = false;
    bool underline = false;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// "zezi.label". `style_flag`, `label_flag` and `props_flag` are carried through
// for the back end; `scale` is always 1.
struct LabelProps final : zezi::PropertyValue {
    std::optional<Color> color;
    Font font;
    double scale = 1.0;
    bool italic = false;
    bool tabular_digits = false;  // digits of equal width
    bool style_flag = false;
    Weight weight = Weight::Unset;
    std::string text;
    std::vector<TextRun> runs;  // checked against `text`
    bool label_flag = false;
    bool props_flag = true;
    std::uint8_t line_limit = 0;
    void initial_snapshot(zezi::NodeSnapshot& s) const override;
};

struct LabelUpdate final : zezi::PropertyValue {
    struct Text {
        std::string text;
    };
    struct Color {
        std::optional<zezi_pieces::Color> color;
    };
    // A new text with its runs (a markup label).
    struct Rich {
        std::string text;
        std::vector<TextRun> runs;
    };
    std::variant<Text, Color, Font, Rich> change;
    explicit LabelUpdate(decltype(change) c) : change(std::move(c)) {}
    void update_snapshot(zezi::NodeSnapshot& s) const override;
};

// "zezi.button". A button shows a look of the back end's, or a tint from which
// the back end derives its background and a readable foreground.
enum class ButtonLook : std::uint8_t { Plain = 0, Second = 1, Third = 2 };
struct Tinted {
    Color color;
    friend bool operator==(const Tinted&, const Tinted&) = default;
};
using ButtonStyle = std::variant<ButtonLook, Tinted>;

// A built-in symbol that the back end maps to a glyph.
struct IconSymbol {
    std::uint8_t symbol = 0;
    friend bool operator==(const IconSymbol&, const IconSymbol&) = default;
};
// No icon, a built-in symbol, or a named image (an asset name or a path).
using IconValue = std::variant<std::monostate, IconSymbol, std::string>;

struct ButtonProps final : zezi::PropertyValue {
    ButtonStyle style = ButtonLook::Plain;
    std::string title;
    IconValue icon;
    bool icon_only = false;  // with an icon: show it without the title
    bool enabled = true;
    void initial_snapshot(zezi::NodeSnapshot& s) const override;
};

struct ButtonContent {
    std::string title;
    IconValue icon;
    bool icon_only = false;
    friend bool operator==(const ButtonContent&, const ButtonContent&) = default;
};

struct ButtonUpdate final : zezi::PropertyValue {
    struct Title {
        std::string title;
    };
    struct Enabled {
        bool enabled = true;
    };
    std::variant<Title, ButtonContent, Enabled, ButtonStyle> change;
    explicit ButtonUpdate(decltype(change) c) : change(std::move(c)) {}
    void update_snapshot(zezi::NodeSnapshot& s) const override;
};

// "zezi.progress": a fraction in 0..1, or none for an indeterminate activity.
struct ProgressProps final : zezi::PropertyValue {
    std::optional<double> value;
    void initial_snapshot(zezi::NodeSnapshot& s) const override;
};

struct ProgressChange final : zezi::PropertyValue {
    double value = 0;
    void update_snapshot(zezi::NodeSnapshot& s) const override;
};

// "zezi.text_field": a single-line text box; the tree records `text` as the
// node's value text.
struct TextFieldProps final : zezi::PropertyValue {
    std::string text;
    std::string placeholder;
    bool enabled = true;
    void initial_snapshot(zezi::NodeSnapshot& s) const override;
};

struct TextFieldChange final : zezi::PropertyValue {
    // `from_control`: the text is the one the control itself reported last.
    struct Text {
        std::string text;
        bool from_control = false;
    };
    struct Placeholder {
        std::string text;
    };
    struct Enabled {
        bool enabled = true;
    };
    std::variant<Text, Placeholder, Enabled> change;
    explicit TextFieldChange(decltype(change) c) : change(std::move(c)) {}
    void update_snapshot(zezi::NodeSnapshot& s) const override;
};

// A combo box, a row of toggle buttons, or a column of radio buttons.
enum class PickerStyle : std::uint8_t { DropDown = 0, Segmented = 1, Inline = 2 };

// "zezi.picker": the back end joins the options with line feeds.
struct PickerProps final : zezi::PropertyValue {
    std::vector<std::string> options;
    std::uint64_t selected = 0;
    PickerStyle style = PickerStyle::DropDown;
    void initial_snapshot(zezi::NodeSnapshot& s) const override;
};

struct PickerChange final : zezi::PropertyValue {
    struct Options {
        std::vector<std::string> options;
    };
    struct Selected {
        std::uint64_t index = 0;
    };
    std::variant<Options, Selected> change;
    explicit PickerChange(decltype(change) c) : change(std::move(c)) {}
    void update_snapshot(zezi::NodeSnapshot& s) const override;
};

// "zezi.divider": a thin separating line.
struct DividerProps final : zezi::PropertyValue {};

}  // namespace zezi_pieces
