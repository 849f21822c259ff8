#pragma once
// The flat texts of modal presentations for the native host, and the decoding of
// its answers. Lists are joined with U+001F; dialog roles and a filter's
// extensions with ","; a filter's name and extensions with "|". Since the host
// splits at those characters, each piece has them removed before it is written.

#include <cstdint>
#include <string>
#include <string_view>

#include "zezi_core/shell_types.hpp"
#include "zezi_core/types.hpp"

namespace zezi_spec {

// Message dialog: the button labels; prompt: confirm and cancel; pickers: "".
std::string dialog_button_labels(const zezi::PresentSpec& spec);
// Message dialog: each button's role in decimal, joined with ","; prompt: "0,1";
// pickers: "".
std::string dialog_button_roles(const zezi::PresentSpec& spec);
// Pickers: "name|ext,ext" per filter, joined with U+001F; dialogs and prompts: "".
std::string picker_filters_text(const zezi::PresentSpec& spec);

// Result kinds of the host: 1 a button index, 2 one text, 3 texts split at U+001F
// (empty pieces left out), anything else none.
zezi::PresentResult decode_present_result(std::int32_t kind, std::int64_t value, std::string_view text);

}  // namespace zezi_spec
