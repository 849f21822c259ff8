#pragma once
// The piece kinds the native back end realises itself, and the process-wide record
// of kinds it had to draw as placeholders (the automation engine asserts that a
// screen shows none).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zezi_spec {

enum class PieceKind : std::uint8_t {
    Container = 0,
    Label = 1,
    Button = 2,
    Toggle = 3,
    Slider = 4,
    TextField = 5,
    TextArea = 6,
    Picker = 7,
    Divider = 8,
    Scroll = 9,
    Image = 10,
    Progress = 11,
    Canvas = 12,
    Nav = 13,
    NavPage = 14,
    NavMenu = 15,
    List = 16,
    ListCell = 17,
    Tree = 18,
    Cover = 19,
    Inspector = 20,
    InspectorPane = 21,
};

// The kind of a kind text ("zezi.label"), compared byte for byte; none otherwise.
std::optional<PieceKind> piece_kind_number(std::string_view kind);

// Whether the kind's height depends on its width: the text-bearing kinds and every
// kind without a number.
bool kind_measures_by_width(std::string_view kind);

// Records a kind drawn as a placeholder and warns once per kind and process.
// `kind` must be a static text: the set keeps it without copying. Any thread.
void report_placeholder(std::string_view kind, std::string_view toolkit);

// The recorded kinds in ascending byte order.
std::vector<std::string_view> placeholder_kinds();

}  // namespace zezi_spec
