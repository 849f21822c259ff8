/*
 * Checks what the node setters of UiTree leave behind, seen from three sides: the state stored on
 * the node, the calls that reach a recording fake of the native layer, and the captured warnings.
 * Each test body runs on a fresh thread and installs its own recording tree first, because
 * with_tree works on the tree of the current thread. Setters are called inside with_tree;
 * afterwards the fake's call records are compared, often as whole strings holding the native
 * handle. Frames, content sizes and measure flags are sometimes written straight into the nodes,
 * so the expected numbers do not depend on a layout pass.
 */
#include <gtest/gtest.h>

#include "tree_support.hpp"
#include "zezi_base_testing/log_capture.hpp"

namespace zezi {
namespace {

using testing::FakeTree;
using testing::install_recording_tree;
using testing::LogCapture;
using testing::on_fresh_thread;
using test::add_layout;
using test::add_native;

// Compared with the captured line as a whole, including the level and the target in front, so a
// change of wording in the tree has to be repeated here.
constexpr const char* kFocusWarning =
    "WARN  revo_duvi::tree: set_focusable found no native view under the target node — the piece will not join the "
    "focus order";

// Handlers are compared as shared pointers, so equality means the same handler object in the same
// position, not merely an equivalent callback.
TEST(NodeHandlers, HandlersOfCopiesInRegistrationOrderAndIsEmptyWithoutAny)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        with_tree([&](UiTree& t) {
            EXPECT_TRUE(t.handlers_of(ft.root).empty());
            auto h1 = make_handler([](const NativeEventKind&) {});
            auto h2 = make_handler([](const NativeEventKind&) {});
            t.add_handler(ft.root, h1);
            t.add_handler(ft.root, h2);
            t.add_handler(NodeKey{99, 99}, h1);  // a key need not be live
            EXPECT_EQ(t.handlers_of(ft.root), (std::vector<EventHandler>{h1, h2}));
            // The three owners are the local variable, the list of the root and the list kept
            // under the key 99, 99. The vector returned in the comparison above is already
            // destroyed, so its copies no longer count.
            EXPECT_EQ(h1.use_count(), 3);
        });
    });
}

// Follows one identifier through every place it can be read: the node, its accessibility record,
// the lookup, the element list and the native view. A setter that updated just some of them would
// leave these answers contradicting each other.
TEST(NodeIdentity, SetNodeIdTwiceReplacesTheIdentifierEverywhere)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        const NodeKey layout = add_layout(ft.root);
        with_tree([&](UiTree& t) {
            t.set_node_id(a, "first");
            t.set_node_id(a, "second");
            t.set_node_id(layout, "layout-only");
            EXPECT_EQ(t.node_id(a), "second");
            EXPECT_EQ(t.node_accessibility(a)->identifier, "second");
            EXPECT_EQ(t.find_by_id("second"), a);
            // The lookup must forget the old name; otherwise a search for "first" would still lead
            // to a node that now calls itself "second".
            EXPECT_EQ(t.find_by_id("first"), std::nullopt);
            // Nodes without native view are found, but are no accessible elements.
            EXPECT_EQ(t.find_by_id("layout-only"), layout);
            const auto elements = t.accessible_elements();
            // Stops the test on a wrong count, since the lines below index element 0.
            ASSERT_EQ(elements.size(), 1u);
            EXPECT_EQ(elements[0].identifier, "second");
            EXPECT_EQ(elements[0].kind, "zezi.label");
            // What the native view reports of itself: the name it was given last.
            EXPECT_EQ(elements[0].native_report.identifier, "second");
            EXPECT_EQ(t.native_accessibility(a)->identifier, "second");
            EXPECT_EQ(t.native_accessibility(layout), std::nullopt);
        });
        EXPECT_EQ(ft.fake.automation_name(va), "second");
        // One call for "first" and one for "second". Naming the layout-only node adds none, as it
        // has no view to pass the name to.
        EXPECT_EQ(ft.fake.calls_named("set_automation_name").size(), 2u);
    });
}

// The two records overlap on purpose. The label is in both, so the later one wins; hint and role
// are only in the first and must survive; the flags are combined bit by bit, 0b01 | 0b10 = 0b11.
TEST(NodeIdentity, AccessibilityMergeReplacesPresentTextsAndOrsFlags)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        AccessibilityInfo first;
        first.label = "Name";
        first.hint = "hint";
        first.role = 3;
        first.flags = 0b01;
        AccessibilityInfo second;
        second.label = "Other";
        second.value = "v";
        second.flags = 0b10;
        second.traits = 4;
        with_tree([&](UiTree& t) {
            t.merge_accessibility(a, first);
            t.merge_accessibility(a, second);
            const AccessibilityInfo merged = *t.node_accessibility(a);
            EXPECT_EQ(merged.label, "Other");
            EXPECT_EQ(merged.value, "v");
            EXPECT_EQ(merged.hint, "hint");
            EXPECT_EQ(merged.role, 3);
            EXPECT_EQ(merged.identifier, std::nullopt);
            EXPECT_EQ(merged.flags, 0b11);
            EXPECT_EQ(merged.traits, 4);
        });
        // Pushed to the native view each time; without identifier nothing is named.
        EXPECT_EQ(ft.fake.calls_named("set_automation_name").size(), 2u);
        // Both merges made a call, yet neither record carried an identifier, so the view must
        // still have no name rather than an empty one.
        EXPECT_EQ(ft.fake.automation_name(va), std::nullopt);
    });
}

// Runs a table of creation properties and later updates through real nodes and compares the
// resulting snapshot fields. Nodes are created without being attached to a parent, which is enough
// for describe_node.
TEST(NodeSnapshotRules, CreationAndPropertiesFollowTheTables)
{
    on_fresh_thread([] {
        (void)install_recording_tree();
        // One row: the properties given at creation, updates applied in order afterwards, then the
        // five snapshot fields expected at the end. A null props pointer stands for a node created
        // without properties.
        struct Case {
            const char* name;
            std::shared_ptr<PropertyValue> props;
            std::vector<std::shared_ptr<PropertyValue>> updates;
            std::string text;
            std::int64_t selected;
            std::uint64_t value;
            bool on;
            bool enabled;
        };
        using P = std::shared_ptr<PropertyValue>;
        // The picker rows show how an index becomes text. Index 1 of x, y, z gives "y"; index 5
        // lies beyond the items and gives an empty text but stays stored as 5; index -1 shows item
        // 0, "x", while selected stays -1 and value holds the same bits as unsigned. Replacing the
        // items keeps index 1, so the text moves to "q". Indeterminate progress is told from a
        // plain 0.0 by the on flag.
        const Case cases[] = {
            {"label", P(new test::LabelProps("hello")), {}, "hello", 0, 0, false, true},
            {"label update", P(new test::LabelProps("a")), {P(new test::LabelProps("b"))}, "b", 0, 0, false, true},
            {"disabled", nullptr, {P(new test::EnabledProp(false))}, "", 0, 0, false, false},
            {"picker", P(new test::PickerProps({"x", "y", "z"}, 1)), {}, "y", 1, 1, false, true},
            {"picker beyond items", P(new test::PickerProps({"x", "y", "z"}, 1)), {P(new test::PickerSelect(5))}, "",
             5, 5, false, true},
            {"picker none shows item 0", P(new test::PickerProps({"x", "y", "z"}, 1)), {P(new test::PickerSelect(-1))},
             "x", -1, static_cast<std::uint64_t>(-1), false, true},
            {"picker new items", P(new test::PickerProps({"x", "y"}, 1)), {P(new test::PickerItems({"p", "q"}))}, "q",
             1, 1, false, true},
            {"progress value", P(new test::ProgressProps(0.25)), {}, "", 0, snapshot_word(0.25), false, true},
            {"progress indeterminate", P(new test::ProgressProps(std::nullopt)), {}, "", 0, snapshot_word(0.0), true,
             true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const NodeSnapshot s = with_tree([&](UiTree& t) {
                // Only a raw pointer is passed, so the table row remains the owner of the
                // properties.
                const NodeKey k = t.create_node("zezi.test", c.props.get(), std::make_shared<NativeLayout>(), {},
                                                true, false, {});
                for (const auto& u : c.updates) {
                    auto copy = std::shared_ptr<PropertyValue>(u);
                    // set_property takes a unique_ptr, while the const table shares its updates.
                    // This wrapper can be handed over and passes update_snapshot on to the shared
                    // object. Other virtual functions of PropertyValue are not forwarded, so the
                    // wrapper suits only checks of the snapshot.
                    struct Forward final : PropertyValue {
                        std::shared_ptr<PropertyValue> inner;
                        void update_snapshot(NodeSnapshot& s) const override { inner->update_snapshot(s); }
                    };
                    auto forward = std::make_unique<Forward>();
                    forward->inner = copy;
                    t.set_property(k, std::move(forward), false);
                }
                // Returned by value, so the snapshot can be checked after the tree access has
                // ended.
                return *t.describe_node(k);
            });
            EXPECT_EQ(s.text, c.text);
            EXPECT_EQ(s.selected, c.selected);
            EXPECT_EQ(s.value, c.value);
            EXPECT_EQ(s.on, c.on);
            EXPECT_EQ(s.enabled, c.enabled);
        }
    });
}

// The setters write the same snapshot fields that property updates do. A missing selection is
// stored as -1, and value repeats the selection as an unsigned word, so it becomes the largest
// 64-bit number.
TEST(NodeSnapshotRules, SelectionAndValueSetters)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        with_tree([&](UiTree& t) {
            t.set_node_selection(a, 4);
            EXPECT_EQ(t.describe_node(a)->selected, 4);
            EXPECT_EQ(t.describe_node(a)->value, 4u);
            t.set_node_selection(a, std::nullopt);
            EXPECT_EQ(t.describe_node(a)->selected, -1);
            EXPECT_EQ(t.describe_node(a)->value, static_cast<std::uint64_t>(-1));
            t.set_node_value(a, 0.5, "half");
            // The value field is a 64-bit word, so the double has to be read back with
            // snapshot_float. 0.5 has an exact binary form, which makes the plain equality check
            // sound.
            EXPECT_EQ(snapshot_float(t.describe_node(a)->value), 0.5);
            EXPECT_EQ(t.describe_node(a)->text, "half");
        });
        (void)va;
    });
}

// The last argument of set_property decides whether layout is requested. The native view is
// updated in both cases.
TEST(NodeProperties, SetPropertyUpdatesTheNativeViewAndLayoutOnlyWhenAsked)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        const NodeKey layout = add_layout(ft.root);
        with_tree([&](UiTree& t) {
            // Brings the tree to a settled state first, so that a raised needs_layout below can be
            // put down to set_property alone.
            t.run_layout();
            // Lowered by hand for the same reason: the check after the first set_property would
            // prove nothing if the flag were already up.
            ft.tree.node(a)->needs_measure = false;
            t.set_property(a, std::make_unique<test::LabelProps>("x"), false);
            EXPECT_FALSE(ft.tree.needs_layout);
            EXPECT_FALSE(ft.tree.node(a)->needs_measure);
            t.set_property(a, std::make_unique<test::LabelProps>("y"), true);
            EXPECT_TRUE(ft.tree.needs_layout);
            EXPECT_TRUE(ft.tree.node(a)->needs_measure);
            // This node has no native view, so the property must cause no third update_native
            // record.
            t.set_property(layout, std::make_unique<test::LabelProps>("z"), false);
        });
        // The two records are equal because they show the handle and the kind but not the label
        // text; they stand for "x" and "y".
        EXPECT_EQ(ft.fake.calls_named("update_native"),
                  (std::vector<std::string>{fmt::format("update_native({}, \"zezi.label\", none)", va.value),
                                            fmt::format("update_native({}, \"zezi.label\", none)", va.value)}));
    });
}

// The animation is looked up at the moment of each change. Opacity 0.5 is set before any animation
// exists and goes out with none; 0.25 finds slow on the parent box; the transform finds fast on
// the node itself, which comes before the ancestor.
TEST(NodeProperties, TheEffectiveAnimationIsTheNearestAncestorsAndCountsAreKept)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [box, vbox] = add_native(ft, ft.root, "zezi.container");
        auto [a, va] = add_native(ft, box);
        const Animation slow{2, 300, {}};
        const Animation fast{1, 100, {}};
        with_tree([&](UiTree& t) {
            t.set_opacity(a, 0.5);
            t.set_animation(box, slow);
            t.set_animation(box, slow);  // present to present: no count change
            // The count is of nodes holding an animation, not of calls to set_animation, so
            // setting slow twice on the box gives 1.
            EXPECT_EQ(ft.tree.animation_count, 1u);
            t.set_opacity(a, 0.25);
            t.set_animation(a, fast);
            EXPECT_EQ(ft.tree.animation_count, 2u);
            t.set_transform(a, Transform{1, 2, 1.5, 0, 0});
            t.set_animation(a, std::nullopt);
            // Clearing what is already clear must not lower the count again. It would fall to 0
            // although the box still holds slow.
            t.set_animation(a, std::nullopt);
            EXPECT_EQ(ft.tree.animation_count, 1u);
        });
        EXPECT_EQ(ft.fake.calls_named("native_set_opacity"),
                  (std::vector<std::string>{fmt::format("native_set_opacity({}, 0.5, none)", va.value),
                                            fmt::format("native_set_opacity({}, 0.25, anim(2, 300))", va.value)}));
        // The record prints three transform fields, so the two trailing zeros of the transform are
        // not checked here.
        EXPECT_EQ(ft.fake.calls_named("native_set_transform"),
                  (std::vector<std::string>{fmt::format("native_set_transform({}, 1, 2, 1.5, anim(1, 100))", va.value)}));
        (void)vbox;
    });
}

// Builds one subtree for each outcome of the search for a native view: exactly one child, two
// children, no child, and a chain that is too long. Gestures are then sent through the same kind
// of subtree.
TEST(NodeFocus, FirstNativeViewSearchFollowsSingleChildChains)
{
    on_fresh_thread([] {
        LogCapture capture(LogLevel::Warn);
        auto ft = install_recording_tree();
        const NodeKey single = add_layout(ft.root);
        auto [button, vbutton] = add_native(ft, single, "zezi.button");
        const NodeKey pair = add_layout(ft.root);
        add_native(ft, pair);
        add_native(ft, pair);
        const NodeKey empty = add_layout(ft.root);
        // A chain of 16 layout-only nodes ends the search even with a view below.
        NodeKey chain = add_layout(ft.root);
        const NodeKey chain_top = chain;
        // chain_top plus 15 more makes 16 layout-only nodes, and the native view is added below
        // the last of them.
        for (int i = 0; i < 15; ++i) chain = add_layout(chain);
        add_native(ft, chain);
        struct Case {
            const char* name;
            NodeKey key;
            std::size_t warnings;
        };
        // Two children end the search even though both are native, as there is no single chain to
        // follow. A stale key does nothing and stays silent, unlike a live node without a
        // reachable view.
        const Case cases[] = {
            {"only child is native", single, 0}, {"two children", pair, 1},      {"no children", empty, 1},
            {"16 deep", chain_top, 1},           {"stale", NodeKey{77, 1234}, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Cleared for each row, so the count belongs to this call alone.
            capture.clear();
            with_tree([&](UiTree& t) { t.set_focusable(c.key); });
            EXPECT_EQ(capture.lines().size(), c.warnings);
            if (c.warnings) {
                EXPECT_EQ(capture.lines()[0], kFocusWarning);
            }
        }
        capture.clear();
        with_tree([&](UiTree& t) {
            t.enable_gestures(single, GestureKind::Hover);
            t.enable_gestures(empty, GestureKind::LongPress);
            t.focus_node(button, 2);
        });
        // The view is that of the button, but the key is that of the layout node the gesture was
        // enabled on, so the two must not be mixed up when the record is changed.
        EXPECT_EQ(ft.fake.calls_named("native_enable_gesture"),
                  (std::vector<std::string>{fmt::format("native_enable_gesture({}, {}:{}, Hover)", vbutton.value,
                                                        single.version, single.index)}));
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{
                      "WARN  revo_duvi::tree: enable_gesture(LongPress) found no native view under the target node — "
                      "the gesture will not fire natively (attach it to a piece with a native handle)"}));
        EXPECT_EQ(ft.fake.calls_named("native_focus").size(), 1u);
    });
}

// Here two children do not end the search, unlike in the focus test. The views lie at different
// depths: label is below inner, while the second view is a direct child of layout. Choosing label
// shows that the search goes down the first branch before it looks at the next sibling.
TEST(NodeMenus, ContextMenuGoesToTheFirstNativeViewOfTheSubtree)
{
    on_fresh_thread([] {
        LogCapture capture(LogLevel::Warn);
        auto ft = install_recording_tree();
        const NodeKey layout = add_layout(ft.root);
        const NodeKey inner = add_layout(layout);
        auto [label, vlabel] = add_native(ft, inner);
        add_native(ft, layout);
        const NodeKey empty = add_layout(ft.root);
        const std::vector<MenuEntry> entries{MenuEntry::item("Copy", 4)};
        with_tree([&](UiTree& t) {
            t.set_context_menu(layout, entries);
            t.set_context_menu(empty, entries);
            t.set_menu_bar(entries);
        });
        EXPECT_EQ(ft.fake.context_menus.at(vlabel.value), entries);
        // The key passed along is that of label, the node owning the view, and not that of layout,
        // where the menu was set. A single record also shows that the empty subtree reached no
        // view.
        EXPECT_EQ(ft.fake.calls_named("native_set_context_menu"),
                  (std::vector<std::string>{
                      fmt::format("native_set_context_menu({}, {}:{}, 1)", vlabel.value, label.version, label.index)}));
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"WARN  revo_duvi::tree: context_menu on a subtree with no "
                                                             "native view — menu dropped"}));
        EXPECT_EQ(ft.fake.menu_bar, entries);
    });
}

// Goes through set_selectable twice: first the view stays as it is and nothing is logged, then the
// fake is told to answer with another handle after the node was marked as tweaked.
TEST(NodeSelectable, AReplacedElementAfterATweakWarnsAndTakesTheNewHandle)
{
    on_fresh_thread([] {
        LogCapture capture(LogLevel::Warn);
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        with_tree([&](UiTree& t) { t.set_selectable(a, true); });
        EXPECT_EQ(ft.tree.node(a)->native, va);
        EXPECT_TRUE(capture.lines().empty());
        ft.fake.script.selectable_replacement = XamlHandle{500};
        with_tree([&](UiTree& t) {
            t.mark_tweaked(a);
            t.set_selectable(a, true);
        });
        // The node must switch to the handle it was given. Keeping the old one would send later
        // calls to an element that has been replaced.
        EXPECT_EQ(ft.tree.node(a)->native, XamlHandle{500});
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{
                      "WARN  revo_duvi::tree: `.selectable()` rebuilt this widget as a different native class, "
                      "discarding an earlier tweak's changes — apply `.selectable()` BEFORE the tweak so it runs "
                      "against the widget that ships (docs/tweaks.md)."}));
    });
}

// Each update field has a value meaning "leave as is": 0 for the word, 255 for the two bytes and
// false for the flag. A byte of 0 is therefore a real value and gets stored.
TEST(NodeHints, UpdatesKeepZeroAnd255AndNeverClearTheFlag)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        struct Case {
            HintUpdate update;
            LayoutHints expected;
        };
        LayoutHints h1;
        h1.word = 12;
        LayoutHints h2 = h1;
        h2.byte_a = 3;
        h2.flag = true;
        LayoutHints h3 = h2;
        h3.byte_b = 0;
        // The rows build on each other, as all go to the same node. Row 1 sets word 12; row 2
        // keeps 12 and sets byte_a to 3 and the flag; row 3 keeps 12, 3 and the raised flag and
        // sets byte_b to 0. Changing their order changes the results.
        const Case cases[] = {
            {HintUpdate{12, 255, 255, false}, h1},
            {HintUpdate{0, 3, 255, true}, h2},
            {HintUpdate{0, 255, 0, false}, h3},
        };
        for (const Case& c : cases) {
            with_tree([&](UiTree& t) { t.set_layout_hints(a, c.update); });
            EXPECT_EQ(ft.tree.node(a)->hints, c.expected);
        }
        (void)va;
    });
}

// The copied FakeTree is used after make_scroll has returned, so a copy has to reach the same
// installed tree and call records as the original.
struct ScrollFixture {
    FakeTree ft;
    NodeKey scroll;
    XamlHandle scroll_view;
};

// Makes a scroll node with a viewport of 300 by 200. Without a content size, targets have to fall
// back on that viewport. Must run on a thread where a tree may be installed, as it installs one
// itself.
ScrollFixture make_scroll(std::optional<Size> content)
{
    auto ft = install_recording_tree();
    auto [scroll, view] = add_native(ft, ft.root, "zezi.scroll");
    ft.tree.node(scroll)->frame = LayoutFrame{0, 0, 300, 200};
    ft.tree.node(scroll)->content_size = content;
    return ScrollFixture{ft, scroll, view};
}

TEST(NodeScroll, ScrollToTargetsGiveTheseRectangles)
{
    on_fresh_thread([] {
        struct Case {
            const char* name;
            std::optional<Size> content;
            ScrollTarget target;
            LayoutFrame rect;
        };
        // Edge targets become a rectangle of 1 by 1 just inside the edge: bottom is 900 - 1 = 899
        // and trailing is 400 - 1 = 399. Without content the frame height counts, 200 - 1 = 199.
        // For empty content 0 - 1 is held at 0. A point takes the viewport size, 300 by 200.
        const Case cases[] = {
            {"top", Size{400, 900}, ScrollTop{}, {0, 0, 1, 1}},
            {"leading", Size{400, 900}, ScrollLeading{}, {0, 0, 1, 1}},
            {"bottom", Size{400, 900}, ScrollBottom{}, {0, 899, 1, 1}},
            {"bottom without content", std::nullopt, ScrollBottom{}, {0, 199, 1, 1}},
            {"trailing", Size{400, 900}, ScrollTrailing{}, {399, 0, 1, 1}},
            {"trailing of nothing", Size{0, 0}, ScrollTrailing{}, {0, 0, 1, 1}},
            {"point", Size{400, 900}, ScrollPoint{10, 20}, {10, 20, 300, 200}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Another fresh thread for each row gives it its own tree and records, so exactly one
            // set_offset call can be expected.
            on_fresh_thread([&] {
                auto f = make_scroll(c.content);
                EXPECT_TRUE(with_tree([&](UiTree& t) { return t.scroll_to(f.scroll, c.target, true); }));
                EXPECT_EQ(f.ft.fake.calls_named("set_offset"),
                          (std::vector<std::string>{fmt::format("set_offset({}, {}, {}, {}, {}, true)",
                                                                f.scroll_view.value, c.rect.x, c.rect.y, c.rect.width,
                                                                c.rect.height)}));
            });
        }
    });
}

// The item's rectangle is moved into scroll coordinates by adding origins on the way up: x = 3 + 5
// = 8 and y = 40 + 100 = 140, with the item's own size of 50 by 20. The layout node's 1000 would
// show at once if it were added.
TEST(NodeScroll, RevealAddsOnlyNativeAncestorOriginsUpToTheScrollView)
{
    on_fresh_thread([] {
        auto f = make_scroll(Size{300, 1000});
        auto [box, vbox] = add_native(f.ft, f.scroll, "zezi.container");
        const NodeKey layout = add_layout(box);
        auto [item, vitem] = add_native(f.ft, layout);
        f.ft.tree.node(box)->frame = LayoutFrame{5, 100, 200, 500};
        f.ft.tree.node(layout)->frame = LayoutFrame{1000, 1000, 10, 10};  // no native view: not added
        f.ft.tree.node(item)->frame = LayoutFrame{3, 40, 50, 20};
        with_tree([&](UiTree& t) {
            EXPECT_TRUE(t.scroll_reveal(item, false));
            EXPECT_FALSE(t.scroll_to(NodeKey{}, ScrollElement{"target"}, false));  // no such identifier yet
            t.set_node_id(item, "target");
            // An empty key is enough here: the element is found by its identifier, and the scroll
            // view from the element's ancestors.
            EXPECT_TRUE(t.scroll_to(NodeKey{}, ScrollElement{"target"}, false));
            EXPECT_FALSE(t.scroll_to(box, ScrollTop{}, false));  // not a scroll node
            EXPECT_FALSE(t.scroll_reveal(f.scroll, false));       // no scroll ancestor
        });
        const std::string expected = fmt::format("set_offset({}, 8, 140, 50, 20, false)", f.scroll_view.value);
        const auto calls = f.ft.fake.calls_named("set_offset");
        // The three refused requests above must not have moved anything, so only the two
        // successful ones are recorded.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], expected);
        EXPECT_EQ(calls[1], expected);
        (void)vbox, (void)vitem;
    });
}

// Sends the same six operations to a node with a view and to one without. Since the records are
// counted, a count of 1 means the canvas was served and the layout node was passed over.
TEST(NodeForwarding, NativeOnlyOperationsSkipNodesWithoutView)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [canvas, vcanvas] = add_native(ft, ft.root, "zezi.canvas");
        const NodeKey layout = add_layout(ft.root);
        ft.tree.node(canvas)->frame = LayoutFrame{0, 0, 64, 48};
        with_tree([&](UiTree& t) {
            for (const NodeKey k : {canvas, layout}) {
                t.render_canvas(k, std::any(1));
                t.set_cursor(k, Cursor(std::string("pointer")));
                t.set_drag_source(k, std::make_shared<DragPayloadProvider::element_type>());
                t.set_drop_target(k, DropTarget{{"text/uri-list"}, nullptr, nullptr});
                t.set_toolbar_items(k, ToolbarEntries{ToolbarRecord{}});
                t.update_toolbar(k, ToolbarUpdate{"x", tu::SetOn{1}});
            }
            // The handle comes wrapped in std::any, so the cast must name XamlHandle exactly;
            // another type would throw.
            EXPECT_EQ(std::any_cast<XamlHandle>(*t.native_view_any(canvas)), vcanvas);
            EXPECT_EQ(t.native_view_any(layout), std::nullopt);
            EXPECT_EQ(t.node_frame(canvas), (LayoutFrame{0, 0, 64, 48}));
        });
        const std::string v = std::to_string(vcanvas.value);
        for (const char* op : {"native_render_canvas", "native_set_cursor", "native_drag_source", "native_drop_target",
                               "native_set_toolbar", "native_update_toolbar"}) {
            SCOPED_TRACE(op);
            EXPECT_EQ(ft.fake.calls_named(op).size(), 1u);
        }
        // Drawing gets the width and height of the node's frame, here the 64 and 48 written by
        // hand above.
        EXPECT_EQ(ft.fake.calls_named("native_render_canvas")[0], "native_render_canvas(" + v + ", 64, 48)");
    });
}

}  // namespace
}  // namespace zezi
