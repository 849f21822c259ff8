// Entry points whose widgets this host does not build yet (drawing canvas,
// gestures, drag and drop). Each
// keeps the interface whole with a neutral answer so the back end links and
// runs: creators hand out an empty canvas (with empty canvases for their
// content outputs), setters change nothing, queries answer 0.
#include "shim/host.hpp"

using namespace rivi_dadu_sys;

namespace {

ZeziXamlHandle empty_canvas()
{
    return guarded<ZeziXamlHandle>(nullptr, [] {
        GtkWidget* canvas = canvas_new();
        set_kind(canvas, Kind::Canvas);
        return make_handle(canvas);
    });
}

}  // namespace

extern "C" {

ZeziXamlHandle zezi_xaml_canvas_new(uint64_t, ZeziXamlCanvasKeyFn, ZeziXamlCanvasTextFn) noexcept
{
    return empty_canvas();
}
void zezi_xaml_canvas_render(ZeziXamlHandle, const double*, int32_t, const char*) noexcept {}
void zezi_xaml_enable_gesture(ZeziXamlHandle, uint64_t, int32_t, ZeziXamlGestureFn) noexcept {}

void zezi_xaml_drag_source(ZeziXamlHandle, ZeziXamlPayloadFn, ZeziXamlFreeFn) noexcept {}
void zezi_xaml_drop_target(ZeziXamlHandle, ZeziXamlAcceptsFn, ZeziXamlDropFn) noexcept {}
void zezi_xaml_cell_drag(ZeziXamlHandle, uint64_t, int32_t) noexcept {}

}  // extern "C"
