/*
 * Holds a logical tree in which some nodes have a native view, and keeps the backend's view
 * hierarchy equal to that tree with the viewless nodes left out. Attaching, reordering and
 * removing all find the topmost views under a node, place them by counting the views before them,
 * and record in native_parent where each one sits. Structural changes also clear cached
 * measurements up to a layout boundary and set needs_layout. Property, accessibility and input
 * calls update the node where it stores such state and forward to the backend if there is a view.
 */
#include "zezi_core/tree.hpp"

#include <algorithm>
#include <cmath>

#include "duro_vereveza/owner.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/lib.hpp"

#include "tree_checks.hpp"

namespace zezi {

namespace {

constexpr const char* kTreeTarget = "revo_duvi::tree";

TreeNode root_defaults()
{
    TreeNode node;
    node.snapshot.on = false;
    node.snapshot.enabled = false;
    node.snapshot.focused = false;
    // Makes mark_dirty_upward stop at the root.
    node.layout_boundary = true;
    node.layout = std::make_shared<RootLayout>();
    return node;
}

}  // namespace

NativeTree::NativeTree(std::unique_ptr<Backend> b) : backend(std::move(b)) {}
NativeTree::~NativeTree() = default;

// The root takes the handle it is given instead of asking the backend for a view, so an upward
// search from an attached node ends at a native node. It also becomes the first layout root, the
// fallback in native_ancestor_key.
std::unique_ptr<NativeTree> tree_new(std::unique_ptr<Backend> backend, XamlHandle root, double width, double height)
{
    auto tree = std::make_unique<NativeTree>(std::move(backend));
    TreeNode node = root_defaults();
    node.kind = "zezi.container";
    node.native = root;
    node.owner = duro_vereveza::root_owner();
    const NodeKey key = tree->nodes.insert(std::move(node));
    tree->layout_roots.push_back(LayoutRoot{key, width, height});
    return tree;
}

// ---------------------------------------------------------------- structure

NodeKey NativeTree::native_ancestor_key(NodeKey start)
{
    // Finds the nearest node with a view, start itself included. A detached subtree without one
    // falls back to the first layout root, so its views sit there until it is attached.
    NodeKey current = start;
    while (TreeNode* n = node(current)) {
        if (n->native) return current;
        current = n->parent;
    }
    if (layout_roots.empty()) detail::no_layout_root();
    return layout_roots.front().key;
}

// Returns the topmost views at or below the node in logical order. A viewless group holding A and
// a viewless group with B gives A, B; views inside A are left out because they move with it.
std::vector<NodeKey> NativeTree::native_views_of(NodeKey key)
{
    std::vector<NodeKey> out;
    TreeNode* n = node(key);
    if (!n) return out;
    if (n->native) {
        out.push_back(key);
        return out;
    }
    // Iterative pre-order walk of the frontier: a native node is taken and not entered.
    std::vector<NodeKey> stack(n->children.rbegin(), n->children.rend());
    while (!stack.empty()) {
        const NodeKey k = stack.back();
        stack.pop_back();
        TreeNode* c = node(k);
        if (!c) continue;
        if (c->native) {
            out.push_back(k);
            continue;
        }
        // Children are pushed in reverse so that the first one is popped first, which keeps
        // sibling order.
        stack.insert(stack.end(), c->children.rbegin(), c->children.rend());
    }
    return out;
}

// Gives the index at which the target's view belongs under the ancestor's view. With children
// group{X, Y} and Z, Y gets 1 because X comes before it, and Z gets 2.
std::uint64_t NativeTree::count_native_before(NodeKey ancestor, NodeKey target)
{
    TreeNode* a = node(ancestor);
    if (!a) return 0;
    const std::vector<NodeKey> children = a->children;
    std::uint64_t count = 0;
    auto contains = [&](NodeKey top) {
        NodeKey k = target;
        for (TreeNode* n = node(k); n; n = node(k)) {
            if (k == top) return true;
            k = n->parent;
        }
        return false;
    };
    for (const NodeKey c : children) {
        if (c == target) return count;
        // The target lies somewhere in this branch, so the branch is walked in order and counting
        // stops at the target; branches before it count in full.
        if (contains(c)) {
            std::vector<NodeKey> stack{c};
            while (!stack.empty()) {
                const NodeKey k = stack.back();
                stack.pop_back();
                if (k == target) return count;
                TreeNode* n = node(k);
                if (!n) continue;
                // A native node counts as one and is not entered, as its inner views are not
                // direct children of the ancestor's view.
                if (n->native) {
                    ++count;
                    continue;
                }
                stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
            }
            return count;
        }
        count += native_views_of(c).size();
    }
    return count;
}

// Marks each node from the key up to the nearest layout boundary, the boundary included, and drops
// their cached measurements. Nodes above the boundary keep theirs.
void NativeTree::mark_dirty_upward(NodeKey key)
{
    NodeKey current = key;
    while (TreeNode* n = node(current)) {
        n->needs_measure = true;
        n->measure_cache.clear();
        if (n->layout_boundary || n->parent.index == kNullNode.index) return;
        current = n->parent;
    }
}

// The ancestor must have a native view. Views are inserted one at a time, each position counted
// anew: after an existing P, a group of Q and R puts Q at 1 and R at 2.
void NativeTree::insert_native_views(NodeKey ancestor, NodeKey key)
{
    const XamlHandle parent_view = *node(ancestor)->native;
    for (const NodeKey v : native_views_of(key)) {
        TreeNode* n = node(v);
        ZEZI_CHECK(n && n->native);
        // A view that sits elsewhere (a subtree built before it was attached has its
        // views in the main root) leaves that place first.
        if (const std::optional<XamlHandle> current = std::exchange(n->native_parent, std::nullopt))
            backend->remove_native_child(*current, *n->native);
        // Counted after the view has left its former place. The count follows logical order, so
        // the views before this one must already be in the native parent for the index to fit.
        const std::uint64_t position = count_native_before(ancestor, v);
        n = node(v);
        backend->insert_native_child(parent_view, *n->native, position);
        n->native_parent = parent_view;
    }
}

// Removes the topmost views only; those nested inside them stay with their parent view. A view
// with no recorded native parent is passed over, so a second call does nothing.
void NativeTree::detach_native_views(NodeKey key)
{
    for (const NodeKey v : native_views_of(key)) {
        TreeNode* n = node(v);
        ZEZI_CHECK(n && n->native);
        if (const std::optional<XamlHandle> current = std::exchange(n->native_parent, std::nullopt))
            backend->remove_native_child(*current, *n->native);
    }
}

namespace {

// Whether `top` is `key` or one of its ancestors.
bool is_self_or_ancestor(NativeTree& tree, NodeKey top, NodeKey key)
{
    NodeKey k = key;
    for (TreeNode* n = tree.node(k); n; n = tree.node(k)) {
        if (k == top) return true;
        // A node recorded as its own parent ends the walk instead of looping.
        if (n->parent == k) return false;
        k = n->parent;
    }
    return false;
}

}  // namespace

// Takes an attached node out of its parent's child list and its views out of the
// native hierarchy, so that attaching it elsewhere keeps every invariant.
void NativeTree::unlink_from_parent(NodeKey child)
{
    TreeNode* c = node(child);
    if (!c) return;
    const NodeKey parent = c->parent;
    TreeNode* p = node(parent);
    // A child without a live parent returns here with its views in place; insert_native_views
    // takes them out when it is attached.
    if (!p) return;
    std::erase(p->children, child);
    detach_native_views(child);
    mark_dirty_upward(parent);
    node(child)->parent = kNullNode;
}

// Attaches or moves a child. The ancestor check comes before unlinking, so a refused move leaves
// the tree unchanged.
void NativeTree::attach_at(NodeKey parent, NodeKey child, std::uint64_t position)
{
    if (!node(parent)) panic("attach to missing parent");
    if (node(child)) {
        if (is_self_or_ancestor(*this, child, parent)) panic("zezi: attach would make a node its own ancestor");
        // The position applies to the list without the child: moving A to 2 in [A, B, C] first
        // leaves [B, C] and then gives [B, C, A].
        unlink_from_parent(child);
    }
    TreeNode* p = node(parent);
    // A position past the end is clamped to an append.
    const auto at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(position, p->children.size()));
    p->children.insert(p->children.begin() + at, child);
    TreeNode* c = node(child);
    if (!c) panic("attach missing child");
    // Must be set before the views go in, because count_native_before climbs parent links from the
    // view to find its branch.
    c->parent = parent;
    const NodeKey ancestor = native_ancestor_key(parent);
    TreeNode* a = node(ancestor);
    if (!a || !a->native) panic("native ancestor");
    insert_native_views(ancestor, child);
    mark_dirty_upward(parent);
    needs_layout = true;
}

NodeKey NativeTree::create_node(std::string_view kind, const PropertyValue* props,
                                std::shared_ptr<LayoutBehaviour> layout, LayoutHints hints, bool realise,
                                bool layout_boundary, OwnerKey owner)
{
    TreeNode n;
    n.kind = kind;
    n.layout = std::move(layout);
    n.hints = hints;
    n.layout_boundary = layout_boundary;
    n.owner = owner;
    if (props) props->initial_snapshot(n.snapshot);
    // The node enters the table first because the backend is handed its key. It has no parent yet;
    // attach_child, insert_child or set_children links it in.
    const NodeKey key = nodes.insert(std::move(n));
    if (realise) {
        const XamlHandle view = backend->create_native(kind, props, key);
        // Looked up again rather than kept as a pointer across the backend call.
        if (TreeNode* created = node(key)) created->native = view;
    }
    return key;
}

void NativeTree::attach_child(NodeKey parent, NodeKey child)
{
    TreeNode* p = node(parent);
    // If the child is already in this list, the size is one too large once it is unlinked;
    // attach_at clamps it, so the child moves to the end.
    attach_at(parent, child, p ? p->children.size() : 0);
}

void NativeTree::insert_child(NodeKey parent, NodeKey child, std::uint64_t position)
{
    attach_at(parent, child, position);
}

// Replaces the whole child list, reusing children that stay and disposing of those left out. An
// identical list returns early without marking anything for layout.
void NativeTree::set_children(NodeKey key, std::vector<NodeKey> children)
{
    TreeNode* n = node(key);
    if (!n) {
        needs_layout = true;
        return;
    }
    if (n->children == children) return;
    // Stale keys find nothing; a key listed twice or a node listed under itself
    // cannot keep the tree a tree.
    std::erase_if(children, [&](NodeKey c) { return !node(c); });
    // All checks run before the first change, so a panic leaves the old list intact. In [A, B, A]
    // the third entry is found at index 0 and is refused.
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (std::find(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(i), children[i]) !=
            children.begin() + static_cast<std::ptrdiff_t>(i))
            panic("zezi: set_children lists a child twice");
        if (is_self_or_ancestor(*this, children[i], key)) panic("zezi: attach would make a node its own ancestor");
    }
    const NodeKey ancestor = native_ancestor_key(key);
    TreeNode* a = node(ancestor);
    if (!a || !a->native) panic("native ancestor");
    // Children that come from another parent leave it first.
    for (const NodeKey c : children)
        if (node(c)->parent != key) unlink_from_parent(c);
    // Every native view under the node leaves the native hierarchy, then comes
    // back in the new logical order.
    const std::vector<NodeKey> old = node(key)->children;
    // Done while the old links still hold. Without it, kept views would remain in their old native
    // order while positions are counted for the new one.
    for (const NodeKey c : old) detach_native_views(c);
    std::vector<NodeKey> dropped;
    for (const NodeKey c : old) {
        TreeNode* o = node(c);
        if (!o || o->parent != key) continue;
        // Kept children get their parent back below; for the others this is final before they are
        // disposed of.
        o->parent = kNullNode;
        if (std::find(children.begin(), children.end(), c) == children.end()) dropped.push_back(c);
    }
    node(key)->children = children;
    for (const NodeKey c : children) node(c)->parent = key;
    // List and parent links are complete by now, which the position count needs. Going in list
    // order puts earlier siblings' views in place first.
    for (const NodeKey c : children) insert_native_views(ancestor, c);
    // A child left out of the new list goes as a removed one does: nothing could
    // reach it again.
    for (const NodeKey c : dropped) dispose_subtree(c);
    mark_dirty_upward(key);
    needs_layout = true;
}

void NativeTree::remove_node(NodeKey key)
{
    TreeNode* n = node(key);
    // Read before disposal, since the node is gone when its parent is marked dirty.
    const NodeKey parent = n ? n->parent : kNullNode;
    if (TreeNode* p = node(parent)) std::erase(p->children, key);
    // Views leave the native parent they actually sit in; a node that was never
    // attached has none to leave.
    detach_native_views(key);
    dispose_subtree(key);
    if (parent != kNullNode) mark_dirty_upward(parent);
    needs_layout = true;
}

// Removes a node and everything below it from the tree's tables. It does not take views out of the
// native hierarchy, so callers detach them first.
void NativeTree::dispose_subtree(NodeKey key)
{
    std::vector<NodeKey> stack{key};
    while (!stack.empty()) {
        const NodeKey k = stack.back();
        stack.pop_back();
        if (auto it = lists.find(k); it != lists.end()) {
            // Rows are held in the list's state and not necessarily among its children, so their
            // roots are pushed here. The state leaves the map before owners are disposed of, so
            // that code run by a disposal finds no half-removed list.
            ListState state = std::move(it->second);
            lists.erase(it);
            for (auto& [id, row] : state.rows) {
                duro_vereveza::owner_dispose(row.owner);
                stack.push_back(row.root);
                row.update.reset();
            }
        }
        if (auto it = outlines.find(k); it != outlines.end()) {
            OutlineState state = std::move(it->second);
            outlines.erase(it);
            for (auto& [id, row] : state.rows) {
                duro_vereveza::owner_dispose(row.owner);
                stack.push_back(row.root);
                row.update.reset();
            }
        }
        std::optional<TreeNode> removed = nodes.remove(k);
        // A key reached twice, or already gone, ends here, so nothing is released or counted
        // twice.
        if (!removed) continue;
        handlers.erase(k);
        // Keeps the count that effective_animation uses to skip its walk.
        if (removed->animation && animation_count > 0) --animation_count;
        if (removed->kind == "zezi.list_cell") {
            // The cell's view stays the native list's; the owner made with the
            // cell is the tree's and goes with it.
            duro_vereveza::owner_dispose(removed->owner);
        } else if (removed->native) {
            // Views are queued with their kind and not destroyed here.
            released_views.emplace_back(removed->kind, *removed->native);
        }
        stack.insert(stack.end(), removed->children.begin(), removed->children.end());
    }
}

bool NativeTree::contains_node(NodeKey key) { return nodes.contains(key); }

std::uint64_t NativeTree::child_count(NodeKey key)
{
    TreeNode* n = node(key);
    return n ? n->children.size() : 0;
}

std::optional<NodeKey> NativeTree::first_child(NodeKey key)
{
    TreeNode* n = node(key);
    if (!n || n->children.empty()) return std::nullopt;
    return n->children.front();
}

std::optional<std::string_view> NativeTree::piece_kind(NodeKey key)
{
    TreeNode* n = node(key);
    if (!n) return std::nullopt;
    return n->kind;
}

// ---------------------------------------------------------------- handlers, ids, accessibility

void NativeTree::add_handler(NodeKey key, EventHandler handler) { handlers[key].push_back(std::move(handler)); }

// Returns a copy, so a handler may add handlers or remove the node while the caller is still going
// through the list.
std::vector<EventHandler> NativeTree::handlers_of(NodeKey key)
{
    auto it = handlers.find(key);
    if (it == handlers.end()) return {};
    return it->second;
}

// The identifier is kept twice: on the node, where find_by_id looks, and merged into the
// accessibility record that the backend receives whole.
void NativeTree::set_node_id(NodeKey key, std::string identifier)
{
    TreeNode* n = node(key);
    if (!n) return;
    n->identifier = identifier;
    AccessibilityInfo only_id;
    only_id.identifier = std::move(identifier);
    accessibility_merge(n->accessibility, std::move(only_id));
    if (n->native) {
        const AccessibilityInfo record = n->accessibility;
        backend->set_automation_name(*n->native, record);
    }
}

void NativeTree::merge_accessibility(NodeKey key, AccessibilityInfo info)
{
    TreeNode* n = node(key);
    if (!n) return;
    accessibility_merge(n->accessibility, std::move(info));
    if (n->native) {
        const AccessibilityInfo record = n->accessibility;
        backend->set_automation_name(*n->native, record);
    }
}

std::optional<std::string> NativeTree::node_id(NodeKey key)
{
    TreeNode* n = node(key);
    if (!n) return std::nullopt;
    return n->identifier;
}

// Scans the whole table. If several nodes share the identifier, the first in table order wins.
std::optional<NodeKey> NativeTree::find_by_id(std::string_view identifier)
{
    std::optional<NodeKey> found;
    nodes.for_each_keyed([&](NodeKey k, TreeNode& n) {
        if (!found && n.identifier && *n.identifier == identifier) found = k;
    });
    return found;
}

std::optional<AccessibilityInfo> NativeTree::node_accessibility(NodeKey key)
{
    TreeNode* n = node(key);
    if (!n) return std::nullopt;
    return n->accessibility;
}

// Asks the backend what the view reports, whereas node_accessibility returns what the tree has
// stored.
std::optional<AccessibilityInfo> NativeTree::native_accessibility(NodeKey key)
{
    TreeNode* n = node(key);
    if (!n || !n->native) return std::nullopt;
    return backend->native_accessibility_report(*n->native);
}

std::vector<AccessibleElement> NativeTree::accessible_elements()
{
    std::vector<AccessibleElement> out;
    nodes.for_each_keyed([&](NodeKey, TreeNode& n) {
        // Nodes need both an identifier and a native view to be listed.
        if (n.identifier && n.native)
            out.push_back(AccessibleElement{*n.identifier, n.accessibility, n.kind,
                                            backend->native_accessibility_report(*n.native)});
    });
    return out;
}

// ---------------------------------------------------------------- snapshot and properties

std::optional<NodeSnapshot> NativeTree::describe_node(NodeKey key)
{
    TreeNode* n = node(key);
    if (!n) return std::nullopt;
    return n->snapshot;
}

void NativeTree::set_node_selection(NodeKey key, std::optional<std::int64_t> index)
{
    TreeNode* n = node(key);
    if (!n) return;
    // No selection is stored as -1, and the snapshot's value word follows it.
    n->snapshot.selected = index.value_or(-1);
    n->snapshot.value = snapshot_word(n->snapshot.selected);
}

void NativeTree::set_node_value(NodeKey key, double value, std::string text)
{
    TreeNode* n = node(key);
    if (!n) return;
    n->snapshot.value = snapshot_word(value);
    n->snapshot.text = std::move(text);
}

// The snapshot is updated even for a node without a view, so describe_node stays current. A null
// value is ignored, and layout is requested only if the caller says the property affects it.
void NativeTree::set_property(NodeKey key, std::unique_ptr<PropertyValue> value, bool relayout)
{
    TreeNode* n = node(key);
    if (!n || !value) return;
    value->update_snapshot(n->snapshot);
    if (n->native) {
        const XamlHandle view = *n->native;
        const std::string_view kind = n->kind;
        backend->update_native(view, kind, *value, effective_animation(key));
    }
    if (relayout) {
        mark_dirty_upward(key);
        needs_layout = true;
    }
}

// Word 0 and byte 255 mean no change, and the flag can be raised but not lowered. An update of
// word 0, byte_a 3, byte_b 255 and no flag changes byte_a alone.
void NativeTree::set_layout_hints(NodeKey key, HintUpdate update)
{
    TreeNode* n = node(key);
    if (!n) return;
    if (update.word != 0) n->hints.word = update.word;
    if (update.byte_a != 255) n->hints.byte_a = update.byte_a;
    if (update.byte_b != 255) n->hints.byte_b = update.byte_b;
    if (update.flag) n->hints.flag = true;
}

// The count tracks how many nodes carry an animation, so replacing one animation with another
// leaves it unchanged.
void NativeTree::set_animation(NodeKey key, std::optional<Animation> animation)
{
    TreeNode* n = node(key);
    if (!n) return;
    const bool had = n->animation.has_value();
    n->animation = animation;
    if (!had && animation) ++animation_count;
    if (had && !animation && animation_count > 0) --animation_count;
}

// An animation currently in force wins over those on nodes; after that the nearest one counts,
// from the node itself upwards. A zero count saves the walk.
std::optional<Animation> NativeTree::effective_animation(NodeKey key)
{
    if (auto current = current_animation()) return current;
    if (animation_count == 0) return std::nullopt;
    NodeKey k = key;
    while (TreeNode* n = node(k)) {
        if (n->animation) return n->animation;
        if (n->parent == k) break;
        k = n->parent;
    }
    return std::nullopt;
}

void NativeTree::set_opacity(NodeKey key, double opacity)
{
    TreeNode* n = node(key);
    if (!n || !n->native) return;
    const XamlHandle view = *n->native;
    backend->native_set_opacity(view, opacity, effective_animation(key));
}

void NativeTree::set_transform(NodeKey key, Transform transform)
{
    TreeNode* n = node(key);
    if (!n || !n->native) return;
    const XamlHandle view = *n->native;
    backend->native_set_transform(view, transform, effective_animation(key));
}

void NativeTree::set_selectable(NodeKey key, bool selectable)
{
    TreeNode* n = node(key);
    if (!n || !n->native) return;
    // The backend may answer with a different view. The node must then take the new handle, or
    // later calls would go to the replaced one.
    const SelectableAnswer answer = backend->native_set_selectable(*n->native, selectable);
    if (!answer.replaced) return;
    n = node(key);
    if (!n) return;
    if (n->tweaked)
        ZEZI_WARN(kTreeTarget,
                  "`.selectable()` rebuilt this widget as a different native class, discarding an earlier tweak's "
                  "changes — apply `.selectable()` BEFORE the tweak so it runs against the widget that ships "
                  "(docs/tweaks.md).");
    n->native = answer.handle;
}

void NativeTree::mark_tweaked(NodeKey key)
{
    if (TreeNode* n = node(key)) n->tweaked = true;
}

void NativeTree::set_cursor(NodeKey key, Cursor cursor)
{
    TreeNode* n = node(key);
    if (n && n->native) backend->native_set_cursor(*n->native, cursor);
}

void NativeTree::render_canvas(NodeKey key, DrawCommands commands)
{
    TreeNode* n = node(key);
    if (!n || !n->native) return;
    // Before the node has a frame, the commands are drawn with a size of zero by zero.
    const double width = n->frame ? n->frame->width : 0;
    const double height = n->frame ? n->frame->height : 0;
    backend->native_render_canvas(*n->native, commands, width, height);
}

std::optional<std::any> NativeTree::native_view_any(NodeKey key)
{
    TreeNode* n = node(key);
    if (!n || !n->native) return std::nullopt;
    // The value holds the tree's handle type, so a caller's any_cast must name exactly that type.
    return std::any(*n->native);
}

std::optional<LayoutFrame> NativeTree::node_frame(NodeKey key)
{
    TreeNode* n = node(key);
    if (!n) return std::nullopt;
    return n->frame;
}

// ---------------------------------------------------------------- focus and gestures

NativeTree::NativeSearch NativeTree::first_native_under(NodeKey key)
{
    // Follows a single-child chain of at most 16 nodes.
    NodeKey current = key;
    for (int i = 0; i < 16; ++i) {
        TreeNode* n = node(current);
        if (!n) return NativeSearch{NativeSearch::Outcome::Stale, {}};
        if (n->native) return NativeSearch{NativeSearch::Outcome::Found, current};
        // No child or several end the search, since several give no single view to stand for the
        // node. A viewless group with one button finds the button; with two buttons the result is
        // Missing.
        if (n->children.size() != 1) break;
        current = n->children.front();
    }
    return NativeSearch{NativeSearch::Outcome::Missing, {}};
}

void NativeTree::focus_node(NodeKey key, std::uint8_t state)
{
    TreeNode* n = node(key);
    if (n && n->native) backend->native_focus(*n->native, key, state);
}

void NativeTree::set_focusable(NodeKey key)
{
    if (first_native_under(key).outcome == NativeSearch::Outcome::Missing)
        ZEZI_WARN(kTreeTarget,
                  "set_focusable found no native view under the target node — the piece will not join the focus "
                  "order");
}

void NativeTree::note_focus_change(NodeKey key, bool focused)
{
    if (TreeNode* n = node(key)) n->snapshot.focused = focused;
    ThreadContext& context = context_or_init();
    if (focused) {
        context.focused_node = key;
    } else if (context.focused_node == key) {
        context.focused_node = NodeKey{0, 0};
    }
}

void NativeTree::enable_gestures(NodeKey key, GestureKind gesture)
{
    const NativeSearch found = first_native_under(key);
    if (found.outcome == NativeSearch::Outcome::Stale) return;
    if (found.outcome == NativeSearch::Outcome::Missing) {
        ZEZI_WARN(kTreeTarget,
                  "enable_gesture({}) found no native view under the target node — the gesture will not fire "
                  "natively (attach it to a piece with a native handle)",
                  gesture_name(gesture));
        return;
    }
    // The view may belong to a descendant, but the backend gets the key that was asked for, so the
    // gesture is tied to that node.
    backend->native_enable_gesture(*node(found.key)->native, key, gesture);
}

// ---------------------------------------------------------------- menus and toolbar

void NativeTree::set_menu_bar(std::vector<MenuEntry> entries) { backend->native_set_menu_bar(entries); }

// A viewless node puts the menu on the first view below it in logical order, and the backend is
// given that view's key.
void NativeTree::set_context_menu(NodeKey key, std::vector<MenuEntry> entries)
{
    TreeNode* n = node(key);
    if (!n) return;
    std::optional<NodeKey> target;
    if (n->native) {
        target = key;
    } else {
        const std::vector<NodeKey> frontier = native_views_of(key);
        if (!frontier.empty()) target = frontier.front();
    }
    if (!target) {
        ZEZI_WARN(kTreeTarget, "context_menu on a subtree with no native view — menu dropped");
        return;
    }
    backend->native_set_context_menu(*node(*target)->native, *target, entries);
}

void NativeTree::set_toolbar_items(NodeKey window_root, ToolbarEntries entries)
{
    TreeNode* n = node(window_root);
    if (n && n->native) backend->native_set_toolbar(*n->native, entries);
}

void NativeTree::update_toolbar(NodeKey window_root, ToolbarUpdate update)
{
    TreeNode* n = node(window_root);
    if (n && n->native) backend->native_update_toolbar(*n->native, update);
}

// ---------------------------------------------------------------- scrolling

bool NativeTree::scroll_reveal(NodeKey key, bool animated)
{
    // Adds up offsets on the way to the nearest scroll ancestor. A target at (5, 10) in a native
    // box at (0, 200) gives (5, 210). Returns false if the node has no frame, no scroll node is
    // above it, or that one has no view.
    TreeNode* n = node(key);
    if (!n || !n->frame) return false;
    LayoutFrame rect = *n->frame;
    NodeKey current = n->parent;
    while (TreeNode* a = node(current)) {
        if (a->kind == "zezi.scroll") {
            if (!a->native) return false;
            backend->set_offset(*a->native, rect, animated);
            return true;
        }
        // Ancestors without a view or frame add no offset.
        if (a->native && a->frame) {
            rect.x += a->frame->x;
            rect.y += a->frame->y;
        }
        if (a->parent == current) break;
        current = a->parent;
    }
    return false;
}

// An element target is looked up by identifier across the whole tree and ignores the key. Other
// targets need the key to name a scroll or list node that has a view.
bool NativeTree::scroll_to(NodeKey key, ScrollTarget target, bool animated)
{
    if (auto* element = std::get_if<ScrollElement>(&target)) {
        const std::optional<NodeKey> found = find_by_id(element->identifier);
        return found && scroll_reveal(*found, animated);
    }
    TreeNode* n = node(key);
    if (!n || (n->kind != "zezi.scroll" && n->kind != "zezi.list") || !n->native) return false;
    // A list's content is its rows, which only the list measures.
    if (n->kind == "zezi.list" && std::holds_alternative<ScrollBottom>(target)) {
        list_scroll_to_end(key);
        return true;
    }
    const double w = n->frame ? n->frame->width : 0;
    const double h = n->frame ? n->frame->height : 0;
    // Without a known content size the frame size is used.
    const double cw = n->content_size ? n->content_size->width : w;
    const double ch = n->content_size ? n->content_size->height : h;
    // A one-unit rectangle marks the edge to bring into view, the top left corner unless changed
    // below. Content 900 high gives y 899 for the bottom, and the max keeps empty content at 0.
    LayoutFrame rect{0, 0, 1, 1};
    if (std::holds_alternative<ScrollBottom>(target)) rect.y = std::max(ch - 1, 0.0);
    if (std::holds_alternative<ScrollTrailing>(target)) rect.x = std::max(cw - 1, 0.0);
    // A point target uses a rectangle as large as the node's frame, starting at the point, not a
    // one-unit mark.
    if (auto* point = std::get_if<ScrollPoint>(&target)) rect = LayoutFrame{point->x, point->y, w, h};
    backend->set_offset(*n->native, rect, animated);
    return true;
}

// ---------------------------------------------------------------- drag and drop

void NativeTree::set_drag_source(NodeKey key, DragPayloadProvider provider)
{
    // The provider is dropped if the node is stale or has no view.
    TreeNode* n = node(key);
    if (n && n->native) backend->native_drag_source(*n->native, std::move(provider));
}

void NativeTree::set_drop_target(NodeKey key, DropTarget target)
{
    TreeNode* n = node(key);
    if (n && n->native) backend->native_drop_target(*n->native, std::move(target));
}

}  // namespace zezi
