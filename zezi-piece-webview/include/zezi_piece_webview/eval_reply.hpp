#pragma once
// The error form of an evaluation reply, shared by the piece and the native view.

#include <string>
#include <string_view>

namespace zezi_piece_webview {

// "0" 0x1F "Error" 0x1F message.
inline std::string make_eval_error(std::string_view message)
{
    std::string out = "0\x1f" "Error\x1f";
    out += message;
    return out;
}

}  // namespace zezi_piece_webview
