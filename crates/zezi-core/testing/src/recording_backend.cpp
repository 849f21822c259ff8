/*
 * Stands in for the native toolkit by logging calls as text and keeping a small model of views,
 * their parents and their children. A typical override runs on_call, adds its log line, then
 * updates the model or a public container and answers from script. The hierarchy calls look their
 * views up through live_view, which turns misuse into violations, while the query methods read the
 * same map without reporting anything. Events go back to the tree through emit.
 * install_recording_tree at the end wires a fresh fake, a root view and a tree together.
 */
#include "zezi_core_testing/recording_backend.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "duro_vereveza/hooks.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/tree.hpp"

namespace zezi::testing {

namespace {

std::string h(XamlHandle handle) { return std::to_string(handle.value); }
// Version comes first: version 1 with index 4 prints as 1:4.
std::string k(NodeKey key) { return fmt::format("{}:{}", key.version, key.index); }
std::string anim(const std::optional<Animation>& a)
{
    // A missing animation prints as none, so a log line keeps the same number of arguments either
    // way.
    return a ? fmt::format("anim({}, {})", a->easing, a->duration_ms) : "none";
}

}  // namespace

// Puts the already formatted arguments in parentheses after the name: "native_focus" with "3, 1:4,
// 0" becomes native_focus(3, 1:4, 0). It does not run on_call; the overrides do that themselves
// beforehand.
void RecordingBackend::record(std::string_view op, std::string line)
{
    m_calls.push_back(fmt::format("{}({})", op, line));
}

// Returns null only for a handle that was never handed out. A released view adds a violation but
// is still returned, so the caller carries on with it. The pointer stays good while other views
// are added, because map entries do not move.
RecordingBackend::View* RecordingBackend::live_view(XamlHandle handle, std::string_view op)
{
    auto it = m_views.find(handle.value);
    if (it == m_views.end()) {
        m_violations.push_back(fmt::format("{}: unknown view {}", op, handle.value));
        return nullptr;
    }
    if (it->second.released) m_violations.push_back(fmt::format("{}: released view {}", op, handle.value));
    return &it->second;
}

XamlHandle RecordingBackend::new_view(std::string kind, std::optional<NodeKey> key)
{
    // The counter only goes up, so a released view's handle is never given to another view.
    const XamlHandle handle{m_next++};
    m_views[handle.value] = View{std::move(kind), key, std::nullopt, {}, std::nullopt, false};
    // The newest view wins when a key is used again. Releasing a view does not clear this entry,
    // so view_of still finds it afterwards.
    if (key) m_by_key[*key] = handle;
    return handle;
}

XamlHandle RecordingBackend::make_root_view() { return new_view("window", std::nullopt); }

std::vector<XamlHandle> RecordingBackend::native_children(XamlHandle parent) const
{
    auto it = m_views.find(parent.value);
    // An unknown handle gives an empty list and no violation, so a test can ask freely without
    // disturbing what it checks.
    return it == m_views.end() ? std::vector<XamlHandle>{} : it->second.children;
}

std::optional<XamlHandle> RecordingBackend::native_parent(XamlHandle view) const
{
    auto it = m_views.find(view.value);
    return it == m_views.end() ? std::nullopt : it->second.parent;
}

bool RecordingBackend::is_released(XamlHandle view) const
{
    auto it = m_views.find(view.value);
    // A handle the fake never made counts as not released.
    return it != m_views.end() && it->second.released;
}

std::optional<XamlHandle> RecordingBackend::view_of(NodeKey key) const
{
    auto it = m_by_key.find(key);
    if (it == m_by_key.end()) return std::nullopt;
    return it->second;
}

std::optional<NodeKey> RecordingBackend::key_of(XamlHandle view) const
{
    auto it = m_views.find(view.value);
    return it == m_views.end() ? std::nullopt : it->second.key;
}

std::string_view RecordingBackend::kind_of(XamlHandle view) const
{
    auto it = m_views.find(view.value);
    // The returned text points into the stored view. Views are never erased and their kind never
    // changes, so it stays valid as long as the fake does.
    return it == m_views.end() ? std::string_view() : std::string_view(it->second.kind);
}

std::optional<std::string> RecordingBackend::automation_name(XamlHandle view) const
{
    auto it = m_views.find(view.value);
    return it == m_views.end() ? std::nullopt : it->second.automation_name;
}

std::vector<std::string> RecordingBackend::calls_named(std::string_view op) const
{
    std::vector<std::string> out;
    // The opening parenthesis makes the name match whole: asking for native_measure must not also
    // return the native_measure_text lines.
    const std::string prefix = std::string(op) + "(";
    for (const std::string& line : m_calls)
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

std::vector<std::uint64_t> RecordingBackend::registered_images() const
{
    std::vector<std::uint64_t> out;
    // The map is ordered, so the keys come out ascending, not in order of registration.
    for (const auto& [key, info] : m_images) out.push_back(key);
    return out;
}

// Static, so a task posted to the loop can raise an event later without holding a pointer to the
// fake.
void RecordingBackend::emit(std::optional<NodeKey> target, NativeEventKind kind)
{
    dispatch_to_tree(node_key_to_u64(target), std::move(kind));
}

void RecordingBackend::finish_present(ResultSink sink, PresentResult result)
{
    // Removed before the event goes out, so code reacting to the result no longer sees this
    // presentation as pending. A sink that is not listed is no error here; its event is sent all
    // the same.
    pending_presents.erase(sink);
    emit(std::nullopt, ev::PresentResult{sink, std::move(result)});
}

// ---------------------------------------------------------------- elements

XamlHandle RecordingBackend::create_native(std::string_view kind, const PropertyValue* props, NodeKey key)
{
    // The hook runs before the handle is taken and the line is logged. Calls made from inside it
    // therefore appear earlier in the log, and views they create get lower numbers.
    if (on_call) on_call("create_native");
    const XamlHandle handle = new_view(std::string(kind), key);
    // Written without record because the result follows the closing parenthesis, as in
    // create_native("label", 1:4) -> 2.
    m_calls.push_back(fmt::format("create_native(\"{}\", {}) -> {}", kind, k(key), h(handle)));
    // Runs after the view is registered, so the callback can already use kind_of or key_of on the
    // handle.
    if (props && on_property) on_property(handle, *props);
    return handle;
}

void RecordingBackend::insert_native_child(XamlHandle parent, XamlHandle child, std::uint64_t position)
{
    if (on_call) on_call("insert_native_child");
    record("insert_native_child", fmt::format("{}, {}, {}", h(parent), h(child), position));
    View* p = live_view(parent, "insert_native_child");
    // Both views are looked up before either result is tested, so a call with two unknown handles
    // reports two violations.
    View* c = live_view(child, "insert_native_child");
    if (!p || !c) return;
    // A child must be removed before it is inserted again, even under the same parent. The refused
    // insert leaves both views as they were.
    if (c->parent) {
        m_violations.push_back(fmt::format("insert_native_child: view {} already has parent {}", child.value,
                                           c->parent->value));
        return;
    }
    // A position equal to the child count is a plain append. With two children, position 5 is
    // reported and then treated as 2, so the child still ends up in the tree.
    if (position > p->children.size()) {
        m_violations.push_back(fmt::format("insert_native_child: position {} past the end ({}) of view {}", position,
                                           p->children.size(), parent.value));
        position = p->children.size();
    }
    p->children.insert(p->children.begin() + static_cast<std::ptrdiff_t>(position), child);
    // The child's parent and the parent's child list must change together; remove_native_child
    // relies on both when it undoes this.
    c->parent = parent;
}

void RecordingBackend::remove_native_child(XamlHandle parent, XamlHandle child)
{
    if (on_call) on_call("remove_native_child");
    record("remove_native_child", fmt::format("{}, {}", h(parent), h(child)));
    View* p = live_view(parent, "remove_native_child");
    View* c = live_view(child, "remove_native_child");
    if (!p || !c) return;
    auto it = std::find(p->children.begin(), p->children.end(), child);
    // When the child is not in this parent's list, nothing is changed, so a link it has to another
    // parent survives.
    if (it == p->children.end()) {
        m_violations.push_back(fmt::format("remove_native_child: view {} is not a child of {}", child.value,
                                           parent.value));
        return;
    }
    p->children.erase(it);
    c->parent.reset();
}

void RecordingBackend::release_custom_native(std::string_view kind, XamlHandle view)
{
    if (on_call) on_call("release_custom_native");
    // Only logged: the view does not count as released until release_native is called for it.
    record("release_custom_native", fmt::format("\"{}\", {}", kind, h(view)));
}

void RecordingBackend::release_native(XamlHandle view)
{
    if (on_call) on_call("release_native");
    record("release_native", h(view));
    View* v = live_view(view, "release_native");
    if (!v) return;
    // A view may go with its released parent; one still in a live parent may not.
    if (v->parent && !is_released(*v->parent))
        m_violations.push_back(fmt::format("release_native: view {} is still attached", view.value));
    // Only the flag changes; the parent and child links stay, so the hierarchy can still be
    // inspected after a release. A repeated release is reported by live_view and lists the handle
    // a second time in m_released.
    v->released = true;
    m_released.push_back(view);
}

void RecordingBackend::set_automation_name(XamlHandle view, const AccessibilityInfo& info)
{
    if (on_call) on_call("set_automation_name");
    // A missing identifier is logged as empty quotes, the same as an empty one.
    record("set_automation_name", fmt::format("{}, \"{}\"", h(view), info.identifier.value_or("")));
    View* v = live_view(view, "set_automation_name");
    // Without an identifier the earlier name is kept, not cleared.
    if (v && info.identifier) v->automation_name = info.identifier;
}

AccessibilityInfo RecordingBackend::native_accessibility_report(XamlHandle view)
{
    AccessibilityInfo report;
    // Leaves no line in the log and does not run on_call, but an unknown or released view still
    // adds a violation. For an unknown view the report comes back with its defaults.
    if (const View* v = live_view(view, "native_accessibility_report")) report.identifier = v->automation_name;
    return report;
}

// ---------------------------------------------------------------- geometry

Size RecordingBackend::native_measure(XamlHandle view, std::string_view kind, SizeProposal proposal)
{
    if (on_call) on_call("native_measure");
    // The proposal is passed to the script but not logged. The view is not checked either, so
    // measuring a released one adds no violation.
    record("native_measure", fmt::format("{}, \"{}\"", h(view), kind));
    return script.measure ? script.measure(view, kind, proposal) : Size{};
}

std::optional<double> RecordingBackend::native_baseline(XamlHandle view, std::string_view kind, double width,
                                                        double height)
{
    if (on_call) on_call("native_baseline");
    record("native_baseline", fmt::format("{}, \"{}\", {}, {}", h(view), kind, width, height));
    // The same answer for every view and size; unset means no baseline.
    return script.baseline;
}

void RecordingBackend::set_native_frame(XamlHandle view, LayoutFrame f, std::optional<Animation> animation)
{
    if (on_call) on_call("set_native_frame");
    // The frame goes into the log only. The model stores no geometry, so a test reads positions
    // from the recorded lines.
    record("set_native_frame", fmt::format("{}, {}, {}, {}, {}, {}", h(view), f.x, f.y, f.width, f.height,
                                           anim(animation)));
}

void RecordingBackend::set_native_content_size(XamlHandle view, double width, double height)
{
    if (on_call) on_call("set_native_content_size");
    record("set_native_content_size", fmt::format("{}, {}, {}", h(view), width, height));
}

void RecordingBackend::set_offset(XamlHandle view, LayoutFrame r, bool animated)
{
    if (on_call) on_call("set_offset");
    // Takes a plain flag where set_native_frame takes an animation, so the last argument prints as
    // true or false.
    record("set_offset", fmt::format("{}, {}, {}, {}, {}, {}", h(view), r.x, r.y, r.width, r.height, animated));
}

// ---------------------------------------------------------------- node state

void RecordingBackend::update_native(XamlHandle view, std::string_view kind, const PropertyValue& value,
                                     std::optional<Animation> animation)
{
    if (on_call) on_call("update_native");
    std::string line = fmt::format("{}, \"{}\", {}", h(view), kind, anim(animation));
    // Only a list command shows its content in the log. Other property values are known by their
    // type alone, so a test inspects them through on_property.
    if (const auto* command = dynamic_cast<const ListCommand*>(&value)) line += ", " + describe(*command);
    record("update_native", std::move(line));
    // Called just for its violations. The result is ignored, and on_property runs below even for
    // an unknown view.
    live_view(view, "update_native");
    if (on_property) on_property(view, value);
}

std::string RecordingBackend::describe(const ListCommand& command)
{
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            // The branch is picked at compile time because the members differ: row, rows and
            // changes each exist only on their own command. Rows 1 and 3 give SetSelection(1,3),
            // while UpdateRows shows just how many changes it carries.
            if constexpr (std::is_same_v<C, ListCommand::Reload>) return "Reload";
            else if constexpr (std::is_same_v<C, ListCommand::UpdateRows>) return fmt::format("UpdateRows({})", c.changes.size());
            else if constexpr (std::is_same_v<C, ListCommand::ScrollToEnd>) return "ScrollToEnd";
            else if constexpr (std::is_same_v<C, ListCommand::ScrollToRow>) return fmt::format("ScrollToRow({})", c.row);
            else if constexpr (std::is_same_v<C, ListCommand::SetSelection>) return fmt::format("SetSelection({})", fmt::join(c.rows, ","));
            else return "Unused";
        },
        command.command);
}

void RecordingBackend::native_focus(XamlHandle view, NodeKey key, std::uint8_t state)
{
    if (on_call) on_call("native_focus");
    record("native_focus", fmt::format("{}, {}, {}", h(view), k(key), state));
}

void RecordingBackend::native_enable_gesture(XamlHandle view, NodeKey key, GestureKind gesture)
{
    if (on_call) on_call("native_enable_gesture");
    record("native_enable_gesture", fmt::format("{}, {}, {}", h(view), k(key), gesture_name(gesture)));
}

void RecordingBackend::native_set_opacity(XamlHandle view, double opacity, std::optional<Animation> animation)
{
    if (on_call) on_call("native_set_opacity");
    record("native_set_opacity", fmt::format("{}, {}, {}", h(view), opacity, anim(animation)));
}

void RecordingBackend::native_set_transform(XamlHandle view, const Transform& t, std::optional<Animation> animation)
{
    if (on_call) on_call("native_set_transform");
    record("native_set_transform", fmt::format("{}, {}, {}, {}, {}", h(view), t.x, t.y, t.scale, anim(animation)));
}

void RecordingBackend::native_set_cursor(XamlHandle view, const Cursor& cursor)
{
    if (on_call) on_call("native_set_cursor");
    // A named cursor is quoted and a numeric one is not, so the name "3" and the number 3 look
    // different in the log. to_string prints the 8-bit value as a number, where a stream would
    // print a character.
    const std::string name = std::holds_alternative<std::string>(cursor)
                                 ? fmt::format("\"{}\"", std::get<std::string>(cursor))
                                 : std::to_string(std::get<std::uint8_t>(cursor));
    record("native_set_cursor", fmt::format("{}, {}", h(view), name));
}

void RecordingBackend::native_render_canvas(XamlHandle view, const DrawCommands&, double width, double height)
{
    if (on_call) on_call("native_render_canvas");
    // The draw commands are neither logged nor kept; only the canvas size can be checked.
    record("native_render_canvas", fmt::format("{}, {}, {}", h(view), width, height));
}

void RecordingBackend::native_drag_source(XamlHandle view, DragPayloadProvider provider)
{
    if (on_call) on_call("native_drag_source");
    record("native_drag_source", h(view));
    // Appended, not keyed by view: setting a source twice on one view leaves two entries, the
    // newer one last.
    drag_sources.emplace_back(view, std::move(provider));
}

void RecordingBackend::native_drop_target(XamlHandle view, DropTarget target)
{
    if (on_call) on_call("native_drop_target");
    // The log shows only how many types are accepted; the full target is kept in drop_targets.
    record("native_drop_target", fmt::format("{}, {}", h(view), target.accepted_types.size()));
    drop_targets.emplace_back(view, std::move(target));
}

SelectableAnswer RecordingBackend::native_set_selectable(XamlHandle view, bool selectable)
{
    if (on_call) on_call("native_set_selectable");
    record("native_set_selectable", fmt::format("{}, {}", h(view), selectable));
    // The scripted handle is returned as it stands and no view is created for it, so the hierarchy
    // calls know it only if the fake handed it out earlier.
    if (script.selectable_replacement) return SelectableAnswer{true, *script.selectable_replacement};
    return SelectableAnswer{false, view};
}

// ---------------------------------------------------------------- menus and toolbar

void RecordingBackend::native_set_menu_bar(std::span<const MenuEntry> entries)
{
    if (on_call) on_call("native_set_menu_bar");
    record("native_set_menu_bar", std::to_string(entries.size()));
    // Copies the entries, because a span does not own them, and replaces the previous menu bar.
    menu_bar.assign(entries.begin(), entries.end());
}

void RecordingBackend::native_set_context_menu(XamlHandle view, NodeKey key, std::span<const MenuEntry> entries)
{
    if (on_call) on_call("native_set_context_menu");
    record("native_set_context_menu", fmt::format("{}, {}, {}", h(view), k(key), entries.size()));
    // The latest menu for a view replaces the one before. An empty span leaves an empty list under
    // that view, not a missing entry.
    context_menus[view.value].assign(entries.begin(), entries.end());
}

void RecordingBackend::native_set_toolbar(XamlHandle window_root, const ToolbarEntries& entries)
{
    if (on_call) on_call("native_set_toolbar");
    record("native_set_toolbar", fmt::format("{}, {}", h(window_root), entries.size()));
    toolbars[window_root.value] = entries;
}

void RecordingBackend::native_update_toolbar(XamlHandle window_root, const ToolbarUpdate& update)
{
    if (on_call) on_call("native_update_toolbar");
    record("native_update_toolbar", fmt::format("{}, \"{}\"", h(window_root), update.id));
    // Kept in arrival order and not applied to toolbars, which goes on holding the entries as they
    // were last set.
    toolbar_updates.push_back(update);
}

std::uint8_t RecordingBackend::native_event_support(std::uint8_t support_kind)
{
    const auto it = script.event_support.find(support_kind);
    // The explicit Backend:: is needed: a plain call would come straight back to this override and
    // recurse.
    return it != script.event_support.end() ? it->second : Backend::native_event_support(support_kind);
}

bool RecordingBackend::native_toggle_pane()
{
    if (on_call) on_call("native_toggle_pane");
    record("native_toggle_pane", "");
    return script.pane_toggles;
}

// ---------------------------------------------------------------- windows and modals

std::optional<XamlHandle> RecordingBackend::native_open_window(NodeKey root, const WindowConfig& config,
                                                               std::uint8_t flags)
{
    if (on_call) on_call("native_open_window");
    record("native_open_window", fmt::format("{}, \"{}\", {}, {}, {}", k(root), config.title, config.width,
                                             config.height, flags));
    // A refused window is still logged, but it uses up no handle.
    if (!script.window_opens) return std::nullopt;
    const XamlHandle view = new_view("window", std::nullopt);
    // Remembers which root node belongs to the window, so that closing it can address the event.
    m_windows.emplace_back(view, root);
    return view;
}

void RecordingBackend::native_close_window(XamlHandle window_root)
{
    if (on_call) on_call("native_close_window");
    record("native_close_window", h(window_root));
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& w) { return w.first == window_root; });
    // Only windows from native_open_window are listed. Closing a view from make_root_view, such as
    // the main window, is logged and raises no event.
    if (it == m_windows.end()) return;
    // Copied out because the task runs later, when m_windows may have grown and made the iterator
    // invalid.
    const NodeKey root = it->second;
    // The window's close handler runs later, from the loop, as WM_CLOSE would.
    duro_vereveza::post_to_main([root] { emit(root, ev::CloseRequested{}); });
}

void RecordingBackend::native_activate_window(XamlHandle window_root)
{
    if (on_call) on_call("native_activate_window");
    record("native_activate_window", h(window_root));
}

void RecordingBackend::native_set_window_title(XamlHandle window_root, std::string_view title)
{
    if (on_call) on_call("native_set_window_title");
    record("native_set_window_title", fmt::format("{}, \"{}\"", h(window_root), title));
}

SnapshotResult RecordingBackend::snapshot_window()
{
    if (on_call) on_call("snapshot_window");
    record("snapshot_window", "");
    // The script is read at call time, so a test can change the answer between two snapshots.
    return script.snapshot;
}

SnapshotResult RecordingBackend::native_snapshot_secondary(XamlHandle window_root)
{
    if (on_call) on_call("native_snapshot_secondary");
    record("native_snapshot_secondary", h(window_root));
    return script.secondary_snapshot;
}

void RecordingBackend::present_native(ResultSink sink, const PresentRequest& request)
{
    if (on_call) on_call("present_native");
    record("present_native", std::to_string(sink));
    // The request waits here until finish_present is called for its sink; presenting again with
    // the same sink replaces it.
    pending_presents[sink] = request;
}

void RecordingBackend::cancel_pending(std::uint64_t handle, std::uint64_t code)
{
    if (on_call) on_call("cancel_pending");
    // Leaves pending_presents alone, so a cancelled request can still be found there.
    record("cancel_pending", fmt::format("{}, {}", handle, code));
}

void RecordingBackend::quit(int exit_code)
{
    if (on_call) on_call("quit");
    record("quit", std::to_string(exit_code));
    // Nothing is stopped: the test goes on and reads the code here. A second call overwrites the
    // first.
    quit_code = exit_code;
}

// ---------------------------------------------------------------- system and images

bool RecordingBackend::native_is_dark()
{
    if (on_call) on_call("native_is_dark");
    record("native_is_dark", "");
    return script.dark;
}

void RecordingBackend::set_theme(std::uint8_t host_code)
{
    if (on_call) on_call("set_theme");
    // Does not touch script.dark, so native_is_dark keeps its answer until the test changes the
    // script.
    record("set_theme", std::to_string(host_code));
}

void RecordingBackend::native_open_uri(std::string_view uri)
{
    if (on_call) on_call("native_open_uri");
    record("native_open_uri", fmt::format("\"{}\"", uri));
}

std::optional<TextMetrics> RecordingBackend::native_measure_text(std::string_view text, double size,
                                                                 const FontSpec& font)
{
    if (on_call) on_call("native_measure_text");
    // The weight is logged as (weight + 1) modulo 256, times 100: a stored 3 prints as 400, and
    // 255 wraps round to 0.
    record("native_measure_text", fmt::format("\"{}\", {}, {}, {}", text, size, font.style,
                                              (static_cast<unsigned>(font.weight) + 1) % 256 * 100));
    return script.text_metrics;
}

std::vector<std::string> RecordingBackend::native_font_families()
{
    if (on_call) on_call("native_font_families");
    record("native_font_families", "");
    return script.fonts;
}

void RecordingBackend::native_register_image(std::uint64_t request, std::uint64_t image_key,
                                             std::span<const std::uint8_t> bytes)
{
    if (on_call) on_call("native_register_image");
    record("native_register_image", fmt::format("{}, {}, {}", request, image_key, bytes.size()));
    // With no decoder set, registration takes the failure path, so a test that wants a usable
    // image must supply one.
    std::optional<ImageInfo> info = script.image_decoder ? script.image_decoder(bytes) : std::nullopt;
    ImageOutcome outcome = ImageFailure{1};
    if (info) {
        m_images[image_key] = *info;
        outcome = *info;
    } else {
        // A failed registration also drops an image stored earlier under the same key.
        m_images.erase(image_key);
    }
    // Sent after m_images is updated, so a handler that asks native_image_info gets the new state.
    emit(std::nullopt, ev::ImageReady{request, std::move(outcome)});
}

std::optional<ImageInfo> RecordingBackend::native_image_info(std::uint64_t image_key)
{
    if (on_call) on_call("native_image_info");
    record("native_image_info", std::to_string(image_key));
    auto it = m_images.find(image_key);
    // A key that was never registered, failed to decode or was unregistered gives no info; none of
    // these is a violation.
    if (it == m_images.end()) return std::nullopt;
    return it->second;
}

void RecordingBackend::native_unregister_image(std::uint64_t image_key)
{
    if (on_call) on_call("native_unregister_image");
    record("native_unregister_image", std::to_string(image_key));
    // Erasing an unknown key does nothing, so unregistering twice is harmless and shows only as
    // two log lines.
    m_images.erase(image_key);
}

// ---------------------------------------------------------------- lists

void RecordingBackend::native_attach_list(XamlHandle view, std::any binding)
{
    if (on_call) on_call("native_attach_list");
    record("native_attach_list", h(view));
    // Kept in the order of attachment without the view; the handle is only in the matching log
    // line. The value stays a std::any, so a test must cast it to the exact type that was stored.
    list_bindings.push_back(std::move(binding));
}

void RecordingBackend::native_attach_outline(XamlHandle view, std::any)
{
    if (on_call) on_call("native_attach_outline");
    // Unlike a list's binding, an outline's is not kept; only the call can be checked.
    record("native_attach_outline", h(view));
}

}  // namespace zezi::testing

namespace zezi::testing {

FakeTree install_recording_tree(double width, double height)
{
    auto backend = std::make_unique<RecordingBackend>();
    // Taken before ownership moves to the tree. Moving the unique_ptr leaves the object at the
    // same address, so the reference stays good; the same holds for the tree reference below.
    RecordingBackend& fake = *backend;
    // The first view of a fresh fake, so the main window has handle 1 and later views count on
    // from 2.
    const XamlHandle window = fake.make_root_view();
    std::unique_ptr<NativeTree> tree = tree_new(std::move(backend), window, width, height);
    NativeTree& raw = *tree;
    const NodeKey root = raw.root_node();
    install_tree(std::move(tree));
    // The two references are valid only while the installed tree lives, since it owns the fake.
    return FakeTree{fake, raw, window, root};
}

}  // namespace zezi::testing
