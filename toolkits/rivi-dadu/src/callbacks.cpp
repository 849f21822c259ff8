/*
 * Receives the XAML host's callbacks and turns them into events for one shared sink. A callback
 * builds its event inside ffi_guard and passes it to post_piece_event, addressed to the node whose
 * number came back as ctx or, for reports about the whole application, to no node. The state
 * tables are borrowed only for lookups and released before an event is posted, because a handler
 * may come back in and change them. install_event_sink has to run first: events that arrive
 * without a sink are dropped, not queued.
 */
#include "rivi_dadu/callbacks.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_base/utf8.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_spec/ffi_guard.hpp"
#include "zezi_spec/present_texts.hpp"
#include "zezi_spec/support.hpp"

namespace rivi_dadu {

// A call through a mismatched function type is undefined: pin each prototype.
static_assert(std::is_same_v<decltype(&on_menu_action), ZeziXamlMenuFn>);
static_assert(std::is_same_v<decltype(&on_label_link), ZeziXamlLinkFn>);
static_assert(std::is_same_v<decltype(&on_toolbar_action), ZeziXamlToolbarFn>);
static_assert(std::is_same_v<decltype(&on_main_activate), ZeziXamlActivateFn>);
static_assert(std::is_same_v<decltype(&on_present_result), ZeziXamlResultFn>);
static_assert(std::is_same_v<decltype(&on_main_resize), ZeziXamlResizeFn>);
static_assert(std::is_same_v<decltype(&on_main_close), ZeziXamlCloseFn>);
static_assert(std::is_same_v<decltype(&on_theme_changed), ZeziXamlThemeFn>);
static_assert(std::is_same_v<decltype(&on_window2_resize), ZeziXamlWindow2ResizeFn>);
static_assert(std::is_same_v<decltype(&on_window2_close), ZeziXamlWindow2CloseFn>);
static_assert(std::is_same_v<decltype(&on_window2_activate), ZeziXamlWindow2ActivateFn>);
static_assert(std::is_same_v<decltype(&on_button_click), ZeziXamlClickFn>);
static_assert(std::is_same_v<decltype(&on_toggle), ZeziXamlToggleFn>);
static_assert(std::is_same_v<decltype(&on_slider_change), ZeziXamlSliderFn>);
static_assert(std::is_same_v<decltype(&on_text_field_change), ZeziXamlTextFn>);
static_assert(std::is_same_v<decltype(&on_text_area_change), ZeziXamlTextFn>);
static_assert(std::is_same_v<decltype(&on_element_focus), ZeziXamlFocusFn>);
static_assert(std::is_same_v<decltype(&on_selection), ZeziXamlSelectFn>);
static_assert(std::is_same_v<decltype(&on_nav_select), ZeziXamlSelectFn>);
static_assert(std::is_same_v<decltype(&on_nav_change), ZeziXamlChangeFn>);
static_assert(std::is_same_v<decltype(&on_nav_back), ZeziXamlBackFn>);
static_assert(std::is_same_v<decltype(&on_inspector_change), ZeziXamlChangeFn>);
static_assert(std::is_same_v<decltype(&on_gesture), ZeziXamlGestureFn>);
static_assert(std::is_same_v<decltype(&on_canvas_key_query), ZeziXamlCanvasKeyFn>);
static_assert(std::is_same_v<decltype(&on_canvas_key), ZeziXamlCanvasTextFn>);

namespace {

// Copies the host's text, so an event can outlive the callback's pointer. Null becomes an empty
// text.
std::string host_text(const char* text) { return text ? zezi::utf8_lossy(text) : std::string(); }

std::optional<NodeKey> node_of(std::uint64_t ctx) { return zezi::node_key_from_u64(ctx); }

// If ctx decodes to no node, the event is still posted, with an empty target, just as an
// application-wide event would be.
void post_to_node(std::uint64_t ctx, zezi::NativeEventKind event) { post_piece_event(node_of(ctx), std::move(event)); }

// Host kinds of a gesture report.
enum class HostGesture : std::int32_t {
    Tap = 0,
    ManipulationStarted = 1,
    // The value 2 has no name here; on_gesture handles it in its default branch, as a drag in
    // progress.
    ManipulationEnded = 3,
    Hold = 4,
    SecondaryTap = 5,  // a secondary click on a tap subscription: the context request
    PointerPressed = 10,
    PointerMoved = 11,
    PointerReleased = 12,
};

// Host modes of a toolbar report.
enum class ToolbarMode : std::int32_t { Toggle = 0, Search = 1, Segment = 2 };

// In a focus report 2 means submit, 0 means focus lost, and other values mean focus gained.
constexpr std::int32_t kFocusSubmit = 2;

// A host size in physical pixels as DIPs.
std::pair<double, double> to_dips(ZeziXamlWindow window, std::int32_t width, std::int32_t height)
{
    // At a scale of 1.5, 1920 by 1080 pixels become 1280 by 720. A scale that is zero, negative or
    // NaN counts as 1, which avoids a division by zero and passes the pixels through unchanged.
    const double scale = zezi_xaml_window_scale(window);
    const double divisor = scale > 0 ? scale : 1.0;
    return {width / divisor, height / divisor};
}

}  // namespace

void install_event_sink(std::function<void(std::optional<NodeKey>, zezi::NativeEventKind)> sink)
{
    // The function is held by a shared pointer, so that a post already under way can keep its own
    // copy while another sink is installed.
    EventSink shared = std::make_shared<const std::function<void(std::optional<NodeKey>, zezi::NativeEventKind)>>(
        std::move(sink));
    // Declared outside the block so that it outlives the borrow. Destroying a sink destroys what
    // it captured, and that code may need to borrow the slot itself.
    std::optional<EventSink> previous;
    {
        auto slot = xaml_state().event_sink.borrow_mut();
        previous = std::exchange(*slot, std::move(shared));
    }
    // The previous sink is released here, outside the borrow.
}

void post_piece_event(std::optional<NodeKey> target, zezi::NativeEventKind event)
{
    // Copies the pointer out; the borrow ends with this statement. The handler may thus install
    // another sink while it runs, and the copy keeps the running one alive.
    std::optional<EventSink> sink = *xaml_state().event_sink.borrow();
    if (!sink || !*sink) return;
    (**sink)(target, std::move(event));
}

void on_menu_action(std::uint64_t id) noexcept
{
    zezi_spec::ffi_guard([&] { post_piece_event(std::nullopt, zezi::ev::MenuAction{id}); });
}

void on_label_link(std::uint64_t ctx, const char* link) noexcept
{
    zezi_spec::ffi_guard([&] { post_to_node(ctx, zezi::ev::LinkActivated{host_text(link)}); });
}

void on_toolbar_action(std::uint64_t id, std::int32_t kind, std::int32_t value, const char* text) noexcept
{
    zezi_spec::ffi_guard([&] {
        // The type assigned decides which alternative is stored: a bool for a toggle, an unsigned
        // 64-bit index for a segment, a text otherwise. That is why the segment's value is cast
        // explicitly.
        zezi::ev::ToolbarValue reported;
        switch (static_cast<ToolbarMode>(kind)) {
        case ToolbarMode::Toggle: reported = value != 0; break;
        // A segmented group reports the selected index, not a text.
        case ToolbarMode::Segment: reported = static_cast<std::uint64_t>(value); break;
        // Covers search and also modes without a name here, which are reported with their text,
        // empty if the host sent null.
        default: reported = host_text(text); break;
        }
        post_piece_event(std::nullopt, zezi::ev::ToolbarAction{id, std::move(reported)});
    });
}

void on_main_activate(std::int32_t phase) noexcept
{
    zezi_spec::ffi_guard([&] {
        using zezi::LifecyclePhase;
        const auto p = static_cast<LifecyclePhase>(phase);
        // Only these three phases are passed on from here; other numbers from the host are
        // dropped.
        if (p == LifecyclePhase::DidBecomeActive || p == LifecyclePhase::WillResignActive ||
            p == LifecyclePhase::WillTerminate)
            post_piece_event(std::nullopt, zezi::ev::Lifecycle{p});
    });
}

std::int64_t on_present_result(ZeziResultSink sink, std::int32_t kind, std::int32_t value, const char* text) noexcept
{
    return zezi_spec::ffi_guard(std::int64_t{0}, [&] {
        // The sink is never dereferenced: its pointer value is the number that identifies the
        // request, and it is turned back into an integer here.
        const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(sink));
        post_piece_event(std::nullopt, zezi::ev::PresentResult{
                                           id, zezi_spec::decode_present_result(kind, value, host_text(text))});
        // The host gets 0 whatever the decoded result says; the result itself travels in the
        // event.
        return std::int64_t{0};
    });
}

void on_main_resize(std::int32_t width, std::int32_t height) noexcept
{
    zezi_spec::ffi_guard([&] {
        XamlState& state = xaml_state();
        // Copies the window handle out, so that no borrow is open during the host calls and events
        // that follow.
        const ZeziHostWindow window = *state.main_window.borrow();
        // The size is stored before the event is posted, so a handler that reads main_window_size
        // finds the new value.
        const std::pair<double, double> stored = to_dips(window, width, height);
        *state.main_window_size.borrow_mut() = stored;
        post_piece_event(std::nullopt, zezi::ev::WindowResized{stored.first, stored.second});

        double w = 0;
        double h = 0;
        // Covers are laid out from the size the host reports now, not from the callback's
        // arguments.
        zezi_xaml_window_size(nullptr, &w, &h);
        // The converted size steps in unless both numbers are positive; NaN fails the test too.
        // With 3000 by 2000 pixels at scale 2, the fallback is 1500 by 1000.
        if (!(w > 0 && h > 0)) std::tie(w, h) = stored;
        // A copy: a handler run by these events may open or dismiss a cover.
        const std::vector<std::pair<XamlHandle, NodeKey>> covers = *state.open_covers.borrow();
        for (const auto& [element, node] : covers) {
            // The element gets its frame before its node hears of the new size, so a handler works
            // with a cover already resized. The frame takes whole numbers, while the event keeps
            // the unrounded ones.
            zezi_xaml_set_frame(to_host(element), 0, 0, length_i32(w), length_i32(h));
            post_piece_event(node, zezi::ev::Resized{w, h});
        }
    });
}

void on_main_close() noexcept
{
    // This only posts the request; nothing is closed here, so closing is left to whoever handles
    // the event.
    zezi_spec::ffi_guard([&] { post_piece_event(std::nullopt, zezi::ev::CloseRequested{}); });
}

void on_theme_changed() noexcept
{
    // Goes to the theme module directly and not through the event sink, so it works even before a
    // sink is installed.
    zezi_spec::ffi_guard([&] { zezi::theme_changed(); });
}

void on_window2_resize(std::uint64_t ctx, std::int32_t width, std::int32_t height) noexcept
{
    zezi_spec::ffi_guard([&] {
        // Stays null if the node has no entry in the table; the scale is then asked for a null
        // window, and the event is posted all the same.
        ZeziSecondaryWindow window = nullptr;
        if (const std::optional<NodeKey> node = node_of(ctx)) {
            // The borrow lasts only to the end of this block, so the table is free again when the
            // event is posted.
            const auto windows = xaml_state().secondary_windows.borrow();
            const auto it = std::ranges::find(*windows, *node, &SecondaryWindow::node);
            if (it != windows->end()) window = it->window;
        }
        const auto [w, h] = to_dips(window, width, height);
        post_to_node(ctx, zezi::ev::WindowResized{w, h});
    });
}

void on_window2_close(std::uint64_t ctx) noexcept
{
    zezi_spec::ffi_guard([&] { post_to_node(ctx, zezi::ev::CloseRequested{}); });
}

void on_window2_activate(std::uint64_t ctx, std::int32_t active) noexcept
{
    zezi_spec::ffi_guard([&] { post_to_node(ctx, zezi::ev::WindowActivated{active != 0}); });
}

void on_button_click(std::uint64_t ctx) noexcept
{
    zezi_spec::ffi_guard([&] { post_to_node(ctx, zezi::ev::Click{}); });
}

void on_toggle(std::uint64_t ctx, std::int32_t on) noexcept
{
    zezi_spec::ffi_guard([&] { post_to_node(ctx, zezi::ev::Toggled{on != 0}); });
}

void on_slider_change(std::uint64_t ctx, double value, std::int32_t final_value) noexcept
{
    zezi_spec::ffi_guard([&] {
        post_to_node(ctx, zezi::ev::ValueChanged{value});
        // The commit follows the change and repeats its value. A drag over 0.2 that ends at 0.5
        // gives changed 0.2, changed 0.5, committed 0.5.
        if (final_value != 0) post_to_node(ctx, zezi::ev::ValueCommitted{value});
    });
}

void on_text_field_change(std::uint64_t ctx, const char* text) noexcept
{
    zezi_spec::ffi_guard([&] { post_to_node(ctx, zezi::ev::TextChanged{host_text(text)}); });
}

void on_text_area_change(std::uint64_t ctx, const char* text) noexcept { on_text_field_change(ctx, text); }

void on_element_focus(std::uint64_t ctx, std::int32_t state) noexcept
{
    zezi_spec::ffi_guard([&] {
        if (state == kFocusSubmit) post_to_node(ctx, zezi::ev::Submit{});
        else post_to_node(ctx, zezi::ev::FocusChanged{state != 0});
    });
}

// Row 3 is sent as 3, and no selection as 18446744073709551615, so the receiver has to test for
// that value before using the index.
void on_selection(std::uint64_t ctx, std::int32_t index) noexcept
{
    zezi_spec::ffi_guard([&] {
        // Sign-extended: -1 (no selection) travels as all bits set.
        post_to_node(ctx, zezi::ev::Selected{static_cast<std::uint64_t>(static_cast<std::int64_t>(index))});
    });
}

namespace {

// The navigation host of the "zezi.nav" node `ctx`, as `read` sees it; none when
// the node or its host is unknown.
template <class Read>
auto read_nav_host(std::uint64_t ctx, Read read) -> std::optional<decltype(read(std::declval<const NavHost&>()))>
{
    const std::optional<NodeKey> node = node_of(ctx);
    if (!node) return std::nullopt;
    XamlState& state = xaml_state();
    // The lookup takes two steps, node to view and view to host. The view is copied out so that
    // the first table is released before the second is borrowed.
    std::optional<XamlHandle> view;
    {
        const auto views = state.nav_views.borrow();
        if (const auto it = views->find(*node); it != views->end()) view = it->second;
    }
    if (!view) return std::nullopt;
    const auto hosts = state.nav_hosts.borrow();
    const auto it = hosts->find(*view);
    if (it == hosts->end()) return std::nullopt;
    // The reader runs while nav_hosts is still borrowed. It must return copies and must not post
    // events, since a handler could need the same table.
    return read(it->second);
}

}  // namespace

void on_nav_select(std::uint64_t ctx, std::int32_t index) noexcept
{
    zezi_spec::ffi_guard([&] {
        // ctx names the navigation view, but the selection belongs to the menu shown in it, so the
        // event goes to the menu's node.
        const std::optional<NodeKey> menu = read_nav_host(ctx, [](const NavHost& host) { return host.node; });
        // Until a menu is realised into the view, its selections go nowhere.
        if (!menu || *menu == NodeKey{0, 0}) return;
        post_piece_event(*menu, zezi::ev::Selected{static_cast<std::uint64_t>(static_cast<std::int64_t>(index))});
    });
}

void on_nav_change(std::uint64_t ctx, std::int32_t part, std::int32_t width, std::int32_t height) noexcept
{
    zezi_spec::ffi_guard([&] {
        // A part without area, say 0 by 600, is not reported, so the nodes keep the last size they
        // were told.
        if (width < 1 || height < 1) return;
        // Collected first: the tables are released before posting.
        const auto targets = read_nav_host(ctx, [&](const NavHost& host) {
            std::vector<NodeKey> nodes;
            // Part 1 is the pane, with at most one child. Any other part is the content, where all
            // pages of the stack are told, not just the top one, so a page further down has the
            // right size when it shows again.
            if (part == 1) {
                if (host.pane_child) nodes.push_back(host.pane_child->second);
            } else {
                for (const NavPage& page : host.pages) nodes.push_back(page.node);
            }
            return nodes;
        });
        // No result means an unknown node or host. A known host without pages gives an empty list,
        // and the loop then posts nothing.
        if (!targets) return;
        for (const NodeKey node : *targets) {
            if (node == NodeKey{0, 0}) continue;  // an element that is no page node's
            post_piece_event(node, zezi::ev::Resized{double(width), double(height)});
        }
    });
}

void on_nav_back(std::uint64_t ctx) noexcept
{
    zezi_spec::ffi_guard([&] { post_to_node(ctx, zezi::ev::BackRequested{0}); });
}

void on_inspector_change(std::uint64_t ctx, std::int32_t part, std::int32_t width, std::int32_t height) noexcept
{
    zezi_spec::ffi_guard([&] {
        if (width < 1 || height < 1) return;
        const std::optional<NodeKey> inspector = node_of(ctx);
        if (!inspector) return;
        std::optional<NodeKey> child;
        {
            const auto children = xaml_state().inspector_children.borrow();
            const auto it = children->find(*inspector);
            if (it == children->end()) return;
            // Part 1 takes the second of the pair, any other part the first. The key is copied, so
            // the table can be released before the post.
            child = part == 1 ? it->second.second : it->second.first;
        }
        if (child) post_piece_event(*child, zezi::ev::Resized{double(width), double(height)});
    });
}

void on_gesture(std::uint64_t ctx, std::int32_t kind, double x, double y, double a, double b) noexcept
{
    zezi_spec::ffi_guard([&] {
        zezi::NativeEventKind event;
        switch (static_cast<HostGesture>(kind)) {
        case HostGesture::Tap: event = zezi::ev::Tapped{x, y}; break;
        // The first field of a drag is its stage: 0 started, 1 moving, 2 ended. A start has no
        // movement yet, so a and b are replaced by zeros.
        case HostGesture::ManipulationStarted: event = zezi::ev::Dragged{0, x, y, 0, 0}; break;
        case HostGesture::ManipulationEnded: event = zezi::ev::Dragged{2, x, y, a, b}; break;
        case HostGesture::Hold: event = zezi::ev::Held{x, y}; break;
        case HostGesture::SecondaryTap: event = zezi::ev::ContextRequested{x, y, 0, 0}; break;
        // The pointer events use the same 0, 1, 2 pattern for pressed, moved and released, and
        // leave a and b out.
        case HostGesture::PointerPressed: event = zezi::ev::Hovered{0, x, y}; break;
        case HostGesture::PointerMoved: event = zezi::ev::Hovered{1, x, y}; break;
        case HostGesture::PointerReleased: event = zezi::ev::Hovered{2, x, y}; break;
        // Reached by 2 and by kinds without a name here; they count as a drag in progress.
        default: event = zezi::ev::Dragged{1, x, y, a, b}; break;
        }
        post_to_node(ctx, std::move(event));
    });
}

std::int32_t on_canvas_key_query(std::uint64_t ctx) noexcept
{
    return zezi_spec::ffi_guard(std::int32_t{0}, [&] { return zezi_spec::canvas_accepts_keys(ctx) ? 1 : 0; });
}

void on_canvas_key(std::uint64_t ctx, const char* key_name, std::int32_t modifiers) noexcept
{
    zezi_spec::ffi_guard([&] {
        // A null key name is dropped, unlike null text elsewhere, which becomes an empty string.
        if (!key_name) return;
        // Only the low eight bits of the modifiers fit the event: 0x105 arrives as 0x05.
        post_to_node(ctx, zezi::ev::TextInput{static_cast<std::uint8_t>(modifiers & 0xFF), host_text(key_name)});
    });
}

}  // namespace rivi_dadu
