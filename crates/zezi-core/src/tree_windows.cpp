// Layout roots, windows, presentation, system services and snapshots: what the
// tree does around the back end's window-level calls.
#include <algorithm>
#include <cmath>

#include "duro_vereveza/owner.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/tree.hpp"

#include "tree_checks.hpp"

namespace zezi {

bool NativeTree::system_prefers_dark() { return backend->native_is_dark(); }

// Any choice above 1 becomes host code 0, so an unknown value follows the system setting.
void NativeTree::set_theme(std::uint8_t choice)
{
    // Tree choice 0 light, 1 dark, 2 system; host code 1 light, 2 dark, 0 system.
    const std::uint8_t host = choice == 0 ? 1 : choice == 1 ? 2 : 0;
    backend->set_theme(host);
}

// Only marks; nothing is measured until `run_layout`. The marks say which nodes are stale, and the
// flag keeps `run_layout` from returning at once.
void NativeTree::invalidate_layout(NodeKey key)
{
    mark_dirty_upward(key);
    needs_layout = true;
}

void NativeTree::request_layout() { needs_layout = true; }

// Lays out the roots first, then the list and outline rows still marked for measuring, and last
// hands back the views dropped since the previous run.
void NativeTree::run_layout()
{
    if (!needs_layout) return;
    // Cleared before the work, so a request raised during the pass stays set for the next run.
    needs_layout = false;
    const std::size_t root_count = layout_roots.size();
    for (std::size_t i = 0; i < root_count; ++i) {
        // The count was fixed before the loop: roots added during the pass wait for another run,
        // and a root removed during it ends in a panic instead of a read past the end.
        if (i >= layout_roots.size()) detail::no_layout_root();
        // A copy, because a root added during measuring could move the vector's storage under a
        // reference.
        const LayoutRoot root = layout_roots[i];
        measure_node(root.key, SizeProposal{root.width, root.height});
        arrange_node(root.key, LayoutFrame{0, 0, root.width, root.height}, 0, 0, true);
    }
    // Only rows whose content changed since their last layout are laid out again.
    const auto dirty_rows = [this](const auto& registry) {
        // Rows are collected first and laid out afterwards, so no registry is being iterated while
        // a row layout runs.
        std::vector<std::pair<NodeKey, std::uint64_t>> out;
        for (const auto& [list, state] : registry)
            for (const auto& [row, entry] : state.rows) {
                const TreeNode* n = node(entry.root);
                if (n && n->needs_measure) out.emplace_back(list, row);
            }
        return out;
    };
    for (const auto& [outline, row] : dirty_rows(outlines)) layout_outline_row(outline, row);
    for (const auto& [list, row] : dirty_rows(lists)) layout_list_row(list, row);

    // Moved out before the loop, so views added by a release call go to the member list and not to
    // the one being iterated. The `clear` makes the moved-from vector certainly empty.
    std::vector<std::pair<std::string_view, XamlHandle>> released = std::move(released_views);
    released_views.clear();
    for (const auto& [kind, view] : released) {
        // The release by kind comes first, while the view handle has not yet been given up by
        // `release_native`.
        backend->release_custom_native(kind, view);
        backend->release_native(view);
    }
}

// The first layout root stands for the main window here, as in `root_node` and `snapshot_window`;
// having none is a panic.
void NativeTree::set_viewport_size(double width, double height)
{
    if (layout_roots.empty()) detail::no_layout_root();
    set_root_size(layout_roots.front().key, width, height);
}

void NativeTree::set_root_size(NodeKey key, double width, double height)
{
    auto it = std::find_if(layout_roots.begin(), layout_roots.end(), [&](const LayoutRoot& r) { return r.key == key; });
    if (it == layout_roots.end()) return;
    // A repeated report of the same size causes no new layout.
    if (it->width == width && it->height == height) return;
    it->width = width;
    it->height = height;
    mark_dirty_upward(key);
    needs_layout = true;
}

// A key is entered once. Adding it again keeps the size already stored; use `set_root_size` to
// change it.
void NativeTree::add_layout_root(NodeKey key, double width, double height)
{
    if (std::any_of(layout_roots.begin(), layout_roots.end(), [&](const LayoutRoot& r) { return r.key == key; }))
        return;
    layout_roots.push_back(LayoutRoot{key, width, height});
    needs_layout = true;
}

void NativeTree::remove_layout_root(NodeKey key)
{
    std::erase_if(layout_roots, [&](const LayoutRoot& r) { return r.key == key; });
}

NodeKey NativeTree::root_node()
{
    if (layout_roots.empty()) detail::no_layout_root();
    return layout_roots.front().key;
}

OpenWindowResult NativeTree::open_window(WindowConfig config, std::uint8_t flags)
{
    TreeNode root;
    root.snapshot.on = false;
    root.snapshot.enabled = false;
    root.snapshot.focused = false;
    root.layout_boundary = true;
    root.layout = std::make_shared<RootLayout>();
    root.kind = "zezi.container";
    root.owner = duro_vereveza::root_owner();
    // The node goes in before the native window is opened because the back end is given its key;
    // if opening fails it is taken out again and no layout root is left behind.
    const NodeKey key = nodes.insert(std::move(root));
    const std::optional<XamlHandle> view = backend->native_open_window(key, config, flags);
    if (!view) {
        nodes.remove(key);
        return OpenWindowResult{OpenWindowResult::Outcome::Failed, {}};
    }
    node(key)->native = *view;
    layout_roots.push_back(LayoutRoot{key, config.width, config.height});
    needs_layout = true;
    return OpenWindowResult{OpenWindowResult::Outcome::Opened, key};
}

// Gives an existing node its native view and makes it a layout root. Answers false, with nothing
// changed, when the key has no node.
bool NativeTree::set_window_root(NodeKey key, XamlHandle view, double width, double height)
{
    TreeNode* n = node(key);
    if (!n) return false;
    n->native = view;
    n->needs_measure = true;
    layout_roots.push_back(LayoutRoot{key, width, height});
    needs_layout = true;
    return true;
}

void NativeTree::remove_window_root(NodeKey key)
{
    // The last layout root keeps its entry, since `root_node` and `set_viewport_size` panic on an
    // empty list.
    if (layout_roots.size() >= 2) remove_layout_root(key);
    dispose_subtree(key);
    needs_layout = true;
}

// Only passes the request to the back end; the node and its layout root stay until
// `remove_window_root`. A missing node or one without a native view is ignored.
void NativeTree::close_window(NodeKey key)
{
    TreeNode* n = node(key);
    if (n && n->native) backend->native_close_window(*n->native);
}

void NativeTree::quit_app() { backend->quit(0); }

void NativeTree::activate_window(NodeKey key)
{
    TreeNode* n = node(key);
    if (n && n->native) backend->native_activate_window(*n->native);
}

void NativeTree::set_window_title(NodeKey key, std::string title)
{
    TreeNode* n = node(key);
    if (n && n->native) backend->native_set_window_title(*n->native, title);
}

SnapshotResult NativeTree::save_snapshot() { return backend->snapshot_window(); }

// The first layout root goes through the back end's main snapshot call, other windows through
// their native view. A node that is gone or has no view gives an error.
SnapshotResult NativeTree::snapshot_window(NodeKey key)
{
    if (layout_roots.empty()) detail::no_layout_root();
    if (key == layout_roots.front().key) return backend->snapshot_window();
    TreeNode* n = node(key);
    if (n && n->native) return backend->native_snapshot_secondary(*n->native);
    return std::unexpected(std::string("window is gone"));
}

std::uint8_t NativeTree::event_support(std::uint8_t kind) { return backend->native_event_support(kind); }

std::uint8_t Backend::native_event_support(std::uint8_t kind)
{
    static constexpr std::uint8_t kTable[46] = {
        0, 0, 0, 0, 0, 0, 2, 2, 1, 2, 2, 0, 2, 2, 1, 2, 1, 0, 0, 2, 2, 0, 0,
        0, 2, 2, 2, 0, 0, 0, 0, 0, 2, 1, 0, 1, 0, 0, 2, 2, 2, 0, 0, 1, 0, 0,
    };
    // Kinds from 0 to 45 are looked up, later ones answer 2. The bound must change together with
    // the table's length.
    return kind < 46 ? kTable[kind] : 2;
}

// False for phases 4, 5 and 6 only.
bool NativeTree::lifecycle_phase_supported(std::uint8_t phase) { return phase < 4 || phase > 6; }

void NativeTree::present(ResultSink sink, PresentRequest request) { backend->present_native(sink, request); }

void NativeTree::dismiss_present(std::uint64_t handle, std::uint64_t code) { backend->cancel_pending(handle, code); }

// Only web and mail addresses go to the system: any other scheme (file, a custom
// handler, a script) could start a local program from a link in a feed.
bool opens_externally(std::string_view url)
{
    // The scheme is the text before the first colon, compared in lower case: "HTTPS:" passes,
    // while an address without a colon has an empty scheme and is refused, as is one with a
    // leading space.
    const std::size_t colon = url.find(':');
    std::string scheme = colon == std::string_view::npos ? std::string() : std::string(url.substr(0, colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void NativeTree::open_external(std::string url)
{
    if (opens_externally(url)) {
        backend->native_open_uri(url);
        return;
    }
    ZEZI_WARN("revo_duvi", "refused to open \"{}\": only http, https and mailto addresses are opened", url);
}

// The node serves only as a check that a native view exists; the back end call takes no node.
bool NativeTree::toggle_sidebar(NodeKey key)
{
    TreeNode* n = node(key);
    if (!n || !n->native) return false;
    return backend->native_toggle_pane();
}

void NativeTree::request_image(std::uint64_t request, std::uint64_t image_key, std::vector<std::uint8_t> bytes)
{
    backend->native_register_image(request, image_key, bytes);
}

std::optional<ImageInfo> NativeTree::image_info(std::uint64_t image_key) { return backend->native_image_info(image_key); }

void NativeTree::release_image(std::uint64_t image_key) { backend->native_unregister_image(image_key); }

std::vector<std::string> NativeTree::font_families() { return backend->native_font_families(); }

std::optional<TextMetrics> NativeTree::measure_text(std::string_view text, double size, FontSpec font)
{
    return backend->native_measure_text(text, size, font);
}

}  // namespace zezi
