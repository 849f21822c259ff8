/*
 * Checks the toolbar code in two halves. The spec tests feed hand-built records to
 * write_toolbar_spec and compare the resulting text byte for byte: a record becomes a line of
 * tab-separated fields, and menus and segmented groups add child lines closed by an X line. The
 * window tests run against a fake host inside with_host and read back its call log, which shows
 * both the window a toolbar or update went to and the form its arguments took. Because take_calls
 * hands over the log, each test lists its expected calls in order.
 */
#include "rivi_dadu/toolbar.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "rivi_dadu/menus.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu::testing::HostEnv;
using rivi_dadu::testing::with_host;
using ::testing::ElementsAre;
using zezi::ToolbarRecord;
using zezi_persistence::testing::TempDir;
namespace tb = zezi::tb;
namespace tu = zezi::tu;

// The fixed label appears twice in most expected lines, since a record without a tooltip has its
// label written in the tooltip field too.
ToolbarRecord record(std::string id, zezi::ToolbarContent content, std::uint8_t placement = 0)
{
    ToolbarRecord r;
    r.id = std::move(id);
    r.label = "Label";
    r.content = std::move(content);
    r.placement = placement;
    return r;
}

// Takes the record by value and returns the changed copy, so a case can adjust fields inside the
// initializer of a const array.
ToolbarRecord with(ToolbarRecord r, auto&& change)
{
    change(r);
    return r;
}

// Sets an environment variable for the test's duration.
class ScopedEnv {
public:
    // The final 1 makes setenv replace a value that is already present, so the test sees its own
    // folder whatever the surrounding environment holds.
    ScopedEnv(const char* name, const std::string& value) : m_name(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(m_name); }

private:
    // Only the pointer is kept for the destructor, so the name must outlive the object; the string
    // literals used here do.
    const char* m_name;
};

// Pins the 14 fields of an item line by position: kind, id, action, enabled, value, glyph, image,
// label, tooltip, text, placeholder, suggestions, vector, placement. Fields that do not apply stay
// empty or 0, so the column count is the same for each kind. The placements tried give primary for
// 0, 3 and 9, content for 1 and 2, and secondary for 4 and 5.
TEST(ToolbarSpec, LinesPerKind)
{
    struct Case {
        const char* name;
        ToolbarRecord item;
        std::string expected;
    };
    const Case cases[] = {
        {"label in the content area",
         with(record("title", tb::Label{}, 1), [](ToolbarRecord& r) { r.label = "Inbox"; }),
         "L\ttitle\t0\t1\t0\t\t\tInbox\tInbox\t\t\t\t\tcontent\n"},
        {"button with tooltip and symbol",
         with(record("refresh", tb::Button{}),
              [](ToolbarRecord& r) {
                  r.action = 12;
                  r.tooltip = "Refresh all";
                  // The explicit uint8_t selects a symbol number rather than an image name. Symbol
                  // 0 is a real symbol, written as E710, and differs from having no icon.
                  r.icon = std::uint8_t{0};
              }),
         "B\trefresh\t12\t1\t0\tE710\t\tLabel\tRefresh all\t\t\t\t\tprimary\n"},
        {"toggle that is on, disabled, in the overflow",
         with(record("bold", tb::Toggle{1}, 4), [](ToolbarRecord& r) { r.enabled = 0; }),
         "T\tbold\t0\t0\t1\t\t\tLabel\tLabel\t\t\t\t\tsecondary\n"},
        {"symbol without glyph",
         with(record("s", tb::Button{}, 3), [](ToolbarRecord& r) { r.icon = std::uint8_t{49}; }),
         "B\ts\t0\t1\t0\t\t\tLabel\tLabel\t\t\t\t\tprimary\n"},
        {"search field: tabs become spaces, suggestions joined",
         record("find", tb::Search{"a\tb", "Search\n", {"x\ty", "z"}}, 2),
         "F\tfind\t0\t1\t0\t\t\tLabel\tLabel\ta b\tSearch \tx y\x1Fz\t\tcontent\n"},
        {"menu with no entries still closes its children", record("more", tb::Menu{}, 5),
         "M\tmore\t0\t1\t0\t\t\tLabel\tLabel\t\t\t\t\tsecondary\nX\t\n"},
        {"menu entries follow as menu lines", record("more", tb::Menu{{zezi::MenuEntry::item("Open", 3)}}),
         "M\tmore\t0\t1\t0\t\t\tLabel\tLabel\t\t\t\t\tprimary\nA\t3\t-1\t0\t0\t1\tOpen\t\t-1\nX\t\n"},
        {"segmented group with nothing selected",
         record("view", tb::Segmented{{{"List", std::uint8_t{9}}, {"Grid", {}}}, ~std::uint64_t{0}}),
         "G\tview\t0\t1\t-1\t\t\tLabel\tLabel\t\t\t\t\tprimary\ng\tE721\t\tList\ng\t\t\tGrid\nX\t\n"},
        {"separator", record("sep", tb::Separator{}, 9),
         "-\tsep\t0\t1\t0\t\t\tLabel\tLabel\t\t\t\t\tprimary\n"},
        {"id and label through spec_text",
         with(record("a\tb", tb::Button{}), [](ToolbarRecord& r) { r.label = "x\ny"; }),
         "B\ta b\t0\t1\t0\t\t\tx y\tx y\t\t\t\t\tprimary\n"},
    };
    for (const Case& c : cases) {
        // Names the failing case, since the loop reports the same source line for all of them.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_toolbar_spec({c.item}), c.expected);
    }
}

// An icon given as a string is looked up by name under the two roots. The raster contributes its
// file name, star.png, and the vector its text. Tabs and newlines would split the line, so in the
// vector a tab becomes 0x1E and a newline 0x1F: "M0 0\tL1 1\nZ" is written as M0 0, 0x1E, L1 1,
// 0x1F, Z.
TEST(ToolbarSpec, ImageIconsNameTheFoundRasterAndCarryTheVector)
{
    TempDir images;
    TempDir vectors;
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the lookup.
    std::ofstream(images / "star.png") << "png";
    std::ofstream(vectors / "star.xamlgeom") << "M0 0\tL1 1\nZ";
    // Both variables must be set before write_toolbar_spec runs, because the lookup happens there
    // and not when the records are built.
    const ScopedEnv image_root("ZEZI_IMAGE_ROOT", images.path().string());
    const ScopedEnv vector_root("ZEZI_VECTOR_XAML_ROOT", vectors.path().string());
    const ToolbarRecord found =
        with(record("star", tb::Button{}), [](ToolbarRecord& r) { r.icon = std::string("star"); });
    // No file matches this name, so both image fields stay empty and the button is still written.
    const ToolbarRecord missing =
        with(record("none", tb::Button{}), [](ToolbarRecord& r) { r.icon = std::string("none"); });
    // A segment's line has only glyph, image and label, so the same icon gives star.png here but
    // no vector text.
    const ToolbarRecord group = record("g", tb::Segmented{{{"S", std::string("star")}}, 0});
    EXPECT_EQ(write_toolbar_spec({found, missing, group}),
              "B\tstar\t0\t1\t0\t\tstar.png\tLabel\tLabel\t\t\t\tM0 0\x1EL1 1\x1FZ\tprimary\n"
              "B\tnone\t0\t1\t0\t\t\tLabel\tLabel\t\t\t\t\tprimary\n"
              "G\tg\t0\t1\t0\t\t\tLabel\tLabel\t\t\t\t\tprimary\ng\t\tstar.png\tS\nX\t\n");
}

// The numbers sit on the edges of the table: 33 has a glyph and 34 has none, 49 has none and 50
// has one, 51 has one and 52 has none. 255, the largest uint8_t, must also give an empty string
// rather than read past the table.
TEST(ToolbarSpec, SymbolGlyphs)
{
    EXPECT_EQ(symbol_glyph(0), "E710");
    EXPECT_EQ(symbol_glyph(9), "E721");
    EXPECT_EQ(symbol_glyph(33), "E71F");
    EXPECT_EQ(symbol_glyph(34), "");
    EXPECT_EQ(symbol_glyph(48), "");
    EXPECT_EQ(symbol_glyph(49), "");
    EXPECT_EQ(symbol_glyph(50), "E93B");
    EXPECT_EQ(symbol_glyph(51), "E8FD");
    EXPECT_EQ(symbol_glyph(52), "");
    EXPECT_EQ(symbol_glyph(255), "");
}

// Handle 77 is the root of no secondary window, so its toolbar goes to the main window, while the
// root of the second window selects that window and the window2 call.
TEST(Toolbar, InstalledOnTheWindowItsRootBelongsTo)
{
    with_host([](HostEnv& env) {
        const zezi::ToolbarEntries entries{record("t", tb::Label{})};
        set_toolbar(XamlHandle{77}, entries);
        EXPECT_TRUE(env.host.calls().empty());  // no main window yet

        env.open_main();
        const SecondaryWindow second = env.open_secondary(0, NodeKey{3, 1});
        // A raw string, because the fake host logs text arguments quoted and with control
        // characters escaped: the \t here is a backslash and a t, not a tab.
        const std::string line = R"("L\tt\t0\t1\t0\t\t\tLabel\tLabel\t\t\t\t\tprimary\n")";
        set_toolbar(XamlHandle{77}, entries);
        set_toolbar(second.root, entries);
        EXPECT_THAT(
            env.host.take_calls(),
            ElementsAre("set_toolbar(" + env.host.name_of(env.main) + ", " + line + ")",
                        "window2_set_toolbar(" + env.host.name_of(second.window) + ", " + line + ")"));
    });
}

// Each kind of update maps to one host setter and finds its window by root as set_toolbar does.
// With no main window open the update is dropped without a host call.
TEST(Toolbar, UpdatesGoToTheItemSetters)
{
    with_host([](HostEnv& env) {
        update_toolbar(XamlHandle{77}, {"find", tu::SetText{"x"}});
        EXPECT_TRUE(env.host.calls().empty());

        env.open_main();
        const SecondaryWindow second = env.open_secondary(0, NodeKey{3, 1});
        const std::string w = env.host.name_of(env.main);
        update_toolbar(XamlHandle{77}, {"find", tu::SetText{"a\tb"}});
        update_toolbar(XamlHandle{77}, {"bold", tu::SetOn{1}});
        // All bits set stands for no selection and reaches the host as -1, matching the value
        // field of a segmented group in the spec.
        update_toolbar(XamlHandle{77}, {"view", tu::SetSelected{~std::uint64_t{0}}});
        update_toolbar(XamlHandle{77}, {"bold", tu::SetEnabled{0}});
        update_toolbar(second.root, {"find", tu::SetSuggestions{{"a\tb", "c"}}});
        // Text sent through a setter keeps its tab, unlike the spec, where it would split a field
        // and becomes a space. Suggestions travel as one string joined by 0x1F.
        EXPECT_THAT(env.host.take_calls(),
                    ElementsAre("toolbar_set_text(" + w + R"(, "find", "a\tb"))",
                                "toolbar_set_checked(" + w + R"(, "bold", 1))",
                                "toolbar_set_selected(" + w + R"(, "view", -1))",
                                "toolbar_set_enabled(" + w + R"(, "bold", 0))",
                                "toolbar_set_suggestions(" + env.host.name_of(second.window) +
                                    R"(, "find", "a\tb\x1fc"))"));
    });
}

// The return value comes from the host's answer, not from whether the call was made: both calls
// are logged, but only the one answered with 1 gives true.
TEST(Toolbar, SidebarToggleAnswersWhetherTheHostToggled)
{
    with_host([](HostEnv& env) {
        EXPECT_FALSE(toggle_pane());
        env.host.script.toggle_sidebar = 1;
        EXPECT_TRUE(toggle_pane());
        EXPECT_THAT(env.host.take_calls(), ElementsAre("toggle_sidebar()", "toggle_sidebar()"));
    });
}

}  // namespace
