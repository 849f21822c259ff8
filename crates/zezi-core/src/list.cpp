// Registries of list and outline sources, their realised rows, and the commands
// sent to native lists.
#include "duro_vereveza/owner.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/tree_driver.hpp"
#include "zezi_core/tree.hpp"

namespace zezi {

namespace {

// Visits the root before its descendants, using an explicit stack instead of recursion. Children
// [a, b] are visited b first, then a. The step must not add or remove nodes, because the node
// reference is read again afterwards for its children. Keys that no longer resolve are skipped.
template <class F>
void walk_subtree(NativeTree& tree, NodeKey root, F&& step)
{
    std::vector<NodeKey> stack{root};
    while (!stack.empty()) {
        const NodeKey k = stack.back();
        stack.pop_back();
        TreeNode* n = tree.node(k);
        if (!n) continue;
        step(*n);
        stack.insert(stack.end(), n->children.begin(), n->children.end());
    }
}

// Moves each identifier aside while the row is out of use. A node without one is left alone, so
// parking twice keeps the value saved the first time.
void park_identifiers(NativeTree& tree, NodeKey root)
{
    walk_subtree(tree, root, [](TreeNode& n) {
        if (n.identifier) n.parked_identifier = std::exchange(n.identifier, std::nullopt);
    });
}

void restore_identifiers(NativeTree& tree, NodeKey root)
{
    walk_subtree(tree, root, [](TreeNode& n) {
        if (!n.parked_identifier) return;
        std::optional<std::string> parked = std::exchange(n.parked_identifier, std::nullopt);
        // An identifier given to the node while the old one was parked wins, and the parked one is
        // discarded.
        if (!n.identifier) n.identifier = std::move(parked);
    });
}

// A row already in the registry returns its update function and root for reuse. Otherwise a new
// root node is made around the native cell and the update is empty, which tells the two cases
// apart. The new root is not recorded here; that happens in set_row.
template <class Registry>
std::optional<std::pair<std::optional<RowUpdate>, NodeKey>> acquire_cell(NativeTree& tree, Registry& registry,
                                                                         NodeKey list, std::uint64_t row,
                                                                         XamlHandle cell,
                                                                         std::shared_ptr<LayoutBehaviour> layout)
{
    if (auto it = registry.find(list); it != registry.end()) {
        if (auto r = it->second.rows.find(row); r != it->second.rows.end()) {
            // The row may have been parked since its last use, so its identifiers come back before
            // it is handed out.
            restore_identifiers(tree, r->second.root);
            return std::pair{std::optional<RowUpdate>(r->second.update), r->second.root};
        }
    }
    TreeNode n;
    n.kind = "zezi.list_cell";
    n.native = cell;
    n.layout = std::move(layout);
    n.owner = duro_vereveza::owner_new();
    n.layout_boundary = true;
    n.snapshot.on = false;
    n.snapshot.enabled = false;
    n.snapshot.focused = false;
    return std::pair{std::optional<RowUpdate>(), tree.nodes.insert(std::move(n))};
}

template <class Registry>
void set_row(Registry& registry, NodeKey list, std::uint64_t row, NodeKey root, OwnerKey owner, RowUpdate update)
{
    auto it = registry.find(list);
    if (it == registry.end()) return;
    // Replaces any earlier entry for the row. Both widths start empty, so the first layout always
    // invalidates the subtree.
    it->second.rows[row] = RowEntry{row, std::nullopt, std::nullopt, root, owner, std::move(update)};
}

// The row keeps its registry entry and nodes, so a later acquire finds it and restores the
// identifiers.
template <class Registry>
void park_row(NativeTree& tree, Registry& registry, NodeKey list, std::uint64_t row)
{
    auto it = registry.find(list);
    if (it == registry.end()) return;
    if (auto r = it->second.rows.find(row); r != it->second.rows.end()) park_identifiers(tree, r->second.root);
}

void invalidate_row_subtree(NativeTree& tree, NodeKey root)
{
    // Every node is marked, not just the root, since a cached size anywhere below could belong to
    // the old width.
    walk_subtree(tree, root, [](TreeNode& n) {
        n.needs_measure = true;
        n.measure_cache.clear();
    });
}

// Lays a row out at a width; its subtree is invalidated only when the width
// differs from the one it was last laid out at.
template <class Registry>
void layout_row_at_width(NativeTree& tree, Registry& registry, NodeKey list, std::uint64_t row, double width)
{
    auto it = registry.find(list);
    if (it == registry.end()) return;
    auto r = it->second.rows.find(row);
    if (r == it->second.rows.end()) return;
    const NodeKey root = r->second.root;
    // Laying out at 320 twice invalidates once; going from 320 to 300 invalidates again. The width
    // is compared exactly.
    if (!(r->second.laid_out_width && *r->second.laid_out_width == width)) {
        invalidate_row_subtree(tree, root);
        r->second.laid_out_width = width;
    }
    const auto& source = *it->second.source;
    // Mode 0 takes the source's fixed height without measuring. Any other mode measures the row
    // with its width given and its height left open.
    const double height = source.row_height_mode != 0
                              ? tree.measure_node(root, SizeProposal{width, std::nullopt}).height
                              : source.fixed_row_height;
    // The row is placed at 0, 0 because its frame is relative to its own cell, not to the list.
    tree.arrange_node(root, LayoutFrame{0, 0, width, height}, 0, 0, true);
    // Looked up only now, since measuring and arranging run layout code in between.
    TreeNode* n = tree.node(root);
    if (!n) panic("zezi: a list row's root node was removed while the row was laid out");
    n->needs_measure = false;
}

template <class Registry>
void layout_row(NativeTree& tree, Registry& registry, NodeKey list, std::uint64_t row)
{
    auto it = registry.find(list);
    if (it == registry.end()) return;
    auto r = it->second.rows.find(row);
    if (r == it->second.rows.end()) return;
    // The width comes from the first source available: the one set for this row, the list's own
    // frame, then the first layout root. A row set to 280 in a list 320 wide is laid out at 280.
    double width = 0;
    if (r->second.width) {
        width = *r->second.width;
    } else if (const TreeNode* n = tree.node(list); n && n->frame) {
        width = n->frame->width;
    } else {
        if (tree.layout_roots.empty()) panic("zezi: the tree has no layout root (index out of range)");
        width = tree.layout_roots.front().width;
    }
    layout_row_at_width(tree, registry, list, row, width);
}

template <class Registry>
void set_row_width(NativeTree& tree, Registry& registry, NodeKey list, std::uint64_t row, double width)
{
    auto it = registry.find(list);
    if (it == registry.end()) return;
    // Remembered so that a later layout_row uses this width before the list's. For an unknown row
    // nothing is stored and the layout call returns early.
    if (auto r = it->second.rows.find(row); r != it->second.rows.end()) r->second.width = width;
    layout_row_at_width(tree, registry, list, row, width);
}

}  // namespace

void NativeTree::register_list(NodeKey list, ListSource source)
{
    auto shared = std::make_shared<ListSource>(std::move(source));
    // The registry and the native binding share one source object. Registering again replaces the
    // state and starts with no rows.
    lists[list] = ListState{shared, {}};
    std::shared_ptr<ListBinding> binding = list_binding_new(list, std::move(shared));
    // The binding is attached only if the node already has a native view.
    if (TreeNode* n = node(list); n && n->native) backend->native_attach_list(*n->native, std::move(binding));
}

void NativeTree::register_tree(NodeKey outline, OutlineSource source)
{
    auto shared = std::make_shared<OutlineSource>(std::move(source));
    outlines[outline] = OutlineState{shared, {}};
    std::shared_ptr<OutlineBinding> binding = outline_binding_new(outline, std::move(shared));
    if (TreeNode* n = node(outline); n && n->native) backend->native_attach_outline(*n->native, std::move(binding));
}

std::optional<std::pair<std::optional<RowUpdate>, NodeKey>> NativeTree::acquire_list_cell(NodeKey list,
                                                                                          std::uint64_t row,
                                                                                          XamlHandle cell)
{
    return acquire_cell(*this, lists, list, row, cell, std::make_shared<RootLayout>());
}

std::optional<std::pair<std::optional<RowUpdate>, NodeKey>> NativeTree::acquire_outline_cell(NodeKey outline,
                                                                                             std::uint64_t row,
                                                                                             XamlHandle cell)
{
    // Outline cells differ from list cells in their layout object; the rest of the path is shared.
    return acquire_cell(*this, outlines, outline, row, cell, std::make_shared<CentreLayout>());
}

void NativeTree::set_list_row(NodeKey list, std::uint64_t row, NodeKey root, OwnerKey owner, RowUpdate update)
{
    set_row(lists, list, row, root, owner, std::move(update));
}

void NativeTree::set_outline_row(NodeKey outline, std::uint64_t row, NodeKey root, OwnerKey owner, RowUpdate update)
{
    set_row(outlines, outline, row, root, owner, std::move(update));
}

void NativeTree::layout_list_row(NodeKey list, std::uint64_t row) { layout_row(*this, lists, list, row); }
void NativeTree::layout_outline_row(NodeKey outline, std::uint64_t row) { layout_row(*this, outlines, outline, row); }

void NativeTree::set_list_row_width(NodeKey list, std::uint64_t row, double width)
{
    set_row_width(*this, lists, list, row, width);
}

void NativeTree::set_outline_row_width(NodeKey outline, std::uint64_t row, double width)
{
    set_row_width(*this, outlines, outline, row, width);
}

std::vector<std::uint64_t> NativeTree::list_rows(NodeKey list)
{
    // Returns a copy of the ids, so the caller may drop rows while going through it. An unknown
    // list gives an empty result.
    std::vector<std::uint64_t> out;
    if (auto it = lists.find(list); it != lists.end())
        for (const auto& [id, entry] : it->second.rows) out.push_back(id);
    return out;
}

void NativeTree::park_list_row(NodeKey list, std::uint64_t row) { park_row(*this, lists, list, row); }
void NativeTree::park_outline_row(NodeKey outline, std::uint64_t row) { park_row(*this, outlines, outline, row); }

void NativeTree::drop_list_row(NodeKey list, std::uint64_t row)
{
    auto it = lists.find(list);
    if (it == lists.end()) return;
    auto r = it->second.rows.find(row);
    if (r == it->second.rows.end()) return;
    // The entry leaves the registry before its owner is disposed, so cleanup code that looks the
    // row up no longer finds it. The owner goes while the row's nodes still exist.
    RowEntry entry = std::move(r->second);
    it->second.rows.erase(r);
    duro_vereveza::owner_dispose(entry.owner);
    // Only the children are detached, as the root's native view is the list cell itself. The loop
    // runs over a copy of the child list, which stays valid if detaching changes the original.
    if (const TreeNode* root = node(entry.root))
        for (const NodeKey child : std::vector<NodeKey>(root->children)) detach_native_views(child);
    // The row's views go now rather than with the next layout: a list scrolled
    // through drops rows on every frame, and none of them is laid out again.
    const std::size_t pending = released_views.size();
    // Views this call adds to released_views lie past the earlier mark. With 3 already waiting and
    // 2 added, entries 3 and 4 are released now and the list is cut back to 3, leaving the others
    // for their usual release.
    dispose_subtree(entry.root);
    std::vector<std::pair<std::string_view, XamlHandle>> released(released_views.begin() + static_cast<std::ptrdiff_t>(pending),
                                                                  released_views.end());
    released_views.resize(pending);
    for (const auto& [kind, view] : released) {
        // The custom release by kind comes first, while the view has not yet been released in
        // general.
        backend->release_custom_native(kind, view);
        backend->release_native(view);
    }
}

void NativeTree::send_list_command(NodeKey list, ListCommand command)
{
    TreeNode* n = node(list);
    // Commands are not stored: one sent before the node has a native view is dropped.
    if (n && n->native) backend->update_native(*n->native, "zezi.list", command, std::nullopt);
}

void NativeTree::send_outline_command(NodeKey outline, OutlineCommand command)
{
    TreeNode* n = node(outline);
    if (n && n->native) backend->update_native(*n->native, "zezi.tree", command, std::nullopt);
}

void NativeTree::list_reload(NodeKey list) { send_list_command(list, ListCommand(ListCommand::Reload{})); }

void NativeTree::list_update_rows(NodeKey list, std::vector<std::array<std::uint64_t, 3>> changes)
{
    send_list_command(list, ListCommand(ListCommand::UpdateRows{std::move(changes)}));
}

void NativeTree::list_scroll_to_end(NodeKey list)
{
    auto it = lists.find(list);
    if (it == lists.end() || !it->second.source->row_count) return;
    // The callback is copied before the call, so it stays alive even if it causes the source to be
    // replaced.
    const auto row_count = it->second.source->row_count;
    // An empty list has no end to scroll to, so no command is sent.
    if ((*row_count)() != 0) send_list_command(list, ListCommand(ListCommand::ScrollToEnd{}));
}

void NativeTree::list_scroll_to_row(NodeKey list, std::uint64_t row)
{
    auto it = lists.find(list);
    if (it == lists.end() || !it->second.source->row_count) return;
    const auto row_count = it->second.source->row_count;
    const std::uint64_t count = (*row_count)();
    // A row past the end is clamped to the last one: with 10 rows, 25 becomes 9. The zero test
    // also keeps count - 1 from wrapping round in unsigned arithmetic.
    if (count != 0) send_list_command(list, ListCommand(ListCommand::ScrollToRow{std::min(count - 1, row)}));
}

void NativeTree::list_set_selection(NodeKey list, std::vector<std::uint64_t> rows)
{
    send_list_command(list, ListCommand(ListCommand::SetSelection{std::move(rows)}));
}

// Returns the source shared with the native binding, without the realised rows, or null if the
// list was never registered.
std::shared_ptr<ListSource> NativeTree::list_state(NodeKey list)
{
    auto it = lists.find(list);
    return it == lists.end() ? nullptr : it->second.source;
}

std::shared_ptr<OutlineSource> NativeTree::tree_state(NodeKey outline)
{
    auto it = outlines.find(outline);
    return it == outlines.end() ? nullptr : it->second.source;
}

void NativeTree::tree_reload(NodeKey outline) { send_outline_command(outline, OutlineCommand(OutlineCommand::Reload{})); }

void NativeTree::tree_send_pair(NodeKey outline, std::uint64_t word, std::uint32_t value)
{
    send_outline_command(outline, OutlineCommand(OutlineCommand::Pair{word, value}));
}

void NativeTree::tree_send_ids(NodeKey outline, std::vector<std::uint64_t> ids)
{
    send_outline_command(outline, OutlineCommand(OutlineCommand::Ids{std::move(ids)}));
}

void NativeTree::tree_send_id(NodeKey outline, std::uint64_t word)
{
    send_outline_command(outline, OutlineCommand(OutlineCommand::Id{word}));
}

}  // namespace zezi
