// Entry points whose widgets this host does not build yet (list reordering,
// navigation, drawing canvas, gestures, drag and drop). Each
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

// An empty canvas holding one more empty canvas, handed out through `inner`.
ZeziXamlHandle canvas_with_inner(ZeziXamlHandle* inner)
{
    ZeziXamlHandle outer = empty_canvas();
    if (inner) {
        *inner = empty_canvas();
        zezi_xaml_append_child(outer, *inner);
    }
    return outer;
}

}  // namespace

extern "C" {

void zezi_xaml_list_enable_reorder(ZeziXamlHandle, uint64_t, int32_t, ZeziXamlCanMoveFn, ZeziXamlMoveFn) noexcept {}

ZeziXamlHandle zezi_xaml_nav_new(uint64_t, ZeziXamlSelectFn, ZeziXamlChangeFn, ZeziXamlBackFn, ZeziXamlHandle* content,
                                 int32_t) noexcept
{
    return canvas_with_inner(content);
}
void zezi_xaml_nav_set_back_visible(ZeziXamlHandle, int32_t) noexcept {}
void zezi_xaml_nav_set_title(ZeziXamlHandle, const char*) noexcept {}
void zezi_xaml_nav_set_items(ZeziXamlHandle, const char*, const char*, const char*, const char*, const char*,
                             const char*, const char*, const char*) noexcept
{
}
void zezi_xaml_nav_set_pane_header(ZeziXamlHandle, ZeziXamlHandle) noexcept {}
void zezi_xaml_nav_set_pane_mode(ZeziXamlHandle, int32_t) noexcept {}
void zezi_xaml_nav_set_selected(ZeziXamlHandle, int32_t) noexcept {}
int32_t zezi_xaml_toggle_sidebar(void) noexcept { return 0; }
ZeziXamlHandle zezi_xaml_navlist_new(uint64_t, ZeziXamlSelectFn) noexcept { return empty_canvas(); }
void zezi_xaml_navlist_set_items(ZeziXamlHandle, const char*, const char*) noexcept {}
void zezi_xaml_navlist_set_selected(ZeziXamlHandle, int32_t) noexcept {}
ZeziXamlHandle zezi_xaml_inspector_new(uint64_t, double, int32_t, int32_t, ZeziXamlChangeFn, ZeziXamlHandle* content,
                                       ZeziXamlHandle* pane) noexcept
{
    ZeziXamlHandle outer = canvas_with_inner(content);
    if (pane) {
        *pane = empty_canvas();
        zezi_xaml_append_child(outer, *pane);
    }
    return outer;
}
void zezi_xaml_inspector_set_open(ZeziXamlHandle, int32_t) noexcept {}

ZeziXamlHandle zezi_xaml_canvas_new(uint64_t, ZeziXamlCanvasKeyFn, ZeziXamlCanvasTextFn) noexcept
{
    return empty_canvas();
}
void zezi_xaml_canvas_render(ZeziXamlHandle, const double*, int32_t, const char*) noexcept {}
void zezi_xaml_enable_gesture(ZeziXamlHandle, uint64_t, int32_t, ZeziXamlGestureFn) noexcept {}

}  // extern "C"
