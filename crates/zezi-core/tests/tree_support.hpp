/*
 * Provides the property values and node builders shared by the tree tests. The property types
 * write their contents into a NodeSnapshot, either when a node is first described or when a
 * property is updated, and override just the path they take part in. The make_ builders create a
 * detached node inside an open with_tree callback, while the add_ builders open with_tree
 * themselves and also attach the node, so a recording tree must be installed first.
 */
#pragma once
// Helpers for the tree tests: property types standing in for the pieces' and
// small builders over the accessors.

#include <memory>
#include <ostream>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "zezi_core/lib.hpp"
#include "zezi_core/tree.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/recording_backend.hpp"

namespace zezi {
// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must stay in the
// namespace of the printed types and not in zezi::test.
inline void PrintTo(XamlHandle h, std::ostream* os) { *os << "view " << h.value; }
inline void PrintTo(NodeKey k, std::ostream* os) { *os << k.version << ":" << k.index; }
}  // namespace zezi

namespace zezi::test {

struct LabelProps final : PropertyValue {
    std::string text;
    explicit LabelProps(std::string t) : text(std::move(t)) {}
    void initial_snapshot(NodeSnapshot& s) const override { s.text = text; }
    void update_snapshot(NodeSnapshot& s) const override { s.text = text; }
};

// Overrides only the update path; the initial snapshot is whatever PropertyValue does by default.
struct EnabledProp final : PropertyValue {
    bool enabled;
    explicit EnabledProp(bool e) : enabled(e) {}
    void update_snapshot(NodeSnapshot& s) const override { s.enabled = enabled; }
};

// Describes a whole picker at creation. Later changes go through PickerSelect and PickerItems,
// which each update one part.
struct PickerProps final : PropertyValue {
    std::vector<std::string> items;
    std::int64_t selected;
    PickerProps(std::vector<std::string> i, std::int64_t s) : items(std::move(i)), selected(s) {}
    void initial_snapshot(NodeSnapshot& s) const override { snapshot_picker_initial(s, items, selected); }
};

struct PickerSelect final : PropertyValue {
    std::int64_t selected;
    explicit PickerSelect(std::int64_t s) : selected(s) {}
    void update_snapshot(NodeSnapshot& s) const override { snapshot_picker_select(s, selected); }
};

struct PickerItems final : PropertyValue {
    std::vector<std::string> items;
    explicit PickerItems(std::vector<std::string> i) : items(std::move(i)) {}
    void update_snapshot(NodeSnapshot& s) const override { snapshot_picker_items(s, items); }
};

// Both paths use the same helper, and an empty optional is passed on as it is, so a missing value
// stays distinct from 0.
struct ProgressProps final : PropertyValue {
    std::optional<double> value;
    explicit ProgressProps(std::optional<double> v) : value(v) {}
    void initial_snapshot(NodeSnapshot& s) const override { snapshot_progress(s, value); }
    void update_snapshot(NodeSnapshot& s) const override { snapshot_progress(s, value); }
};

// The first flag asks for a native view and the second, false here, would make the node a layout
// boundary.
inline NodeKey make_native(UiTree& t, std::string_view kind = "zezi.label")
{
    return t.create_node(kind, nullptr, std::make_shared<NativeLayout>(), {}, true, false, {});
}

// With both flags false the node takes part in layout but owns no view, so its descendants' views
// go to an ancestor.
inline NodeKey make_layout(UiTree& t)
{
    return t.create_node("zezi.layout", nullptr, std::make_shared<RootLayout>(), {}, false, false, {});
}

// A realised node attached to `parent` and its native view.
inline std::pair<NodeKey, XamlHandle> add_native(testing::FakeTree& ft, NodeKey parent,
                                                 std::string_view kind = "zezi.label")
{
    return with_tree([&](UiTree& t) {
        const NodeKey key = make_native(t, kind);
        t.attach_child(parent, key);
        // The view is looked up after the attach and dereferenced without a check, so the node
        // must have a view by then.
        return std::pair{key, *ft.fake.view_of(key)};
    });
}

inline NodeKey add_layout(NodeKey parent)
{
    return with_tree([&](UiTree& t) {
        const NodeKey key = make_layout(t);
        t.attach_child(parent, key);
        return key;
    });
}

}  // namespace zezi::test
