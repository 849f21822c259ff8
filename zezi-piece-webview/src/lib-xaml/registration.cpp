// The web view's entry in the back end's renderer list. Nothing refers to this
// unit, so CMake links its object into every program that links the piece.
#include "rivi_dadu/renderers.hpp"
#include "zezi_piece_webview/renderer.hpp"
#include "zezi_piece_webview/webview.hpp"

namespace zezi_piece_webview {
namespace {

const rivi_dadu::RendererRegistration kWebView{[] {
    return rivi_dadu::RendererEntry{kWebViewKind, webview_render, webview_command_entry, webview_preferred_size, {}};
}};

}  // namespace
}  // namespace zezi_piece_webview
