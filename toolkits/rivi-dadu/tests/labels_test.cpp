/*
 * Checks which calls a label sends to the XAML host when it is created, given styled runs, updated
 * or made selectable. FakeHost logs each call as text, and take_calls returns that log and empties
 * it, so a test drains the log, acts, and compares what is left. Most comparisons cover the whole
 * log in order, so an extra, missing or reordered call fails them. Elements appear as h1, h2 and
 * so on in the order they were made, which ties the expected strings to the number of elements a
 * test has created so far.
 */
#include "rivi_dadu/labels.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/create.hpp"
#include "rivi_dadu/update.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"
#include "zezi_spec_testing/synthetic_font.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zezi::testing::on_fresh_thread;
using zezi_pieces::Font;
using zezi_pieces::FontKind;
using zezi_pieces::LabelProps;
using zezi_pieces::LabelUpdate;
using zezi_pieces::TextRun;
using zezi_pieces::Weight;

constexpr NodeKey kLabelNode{3, 7};
// The node key packed into one 64-bit number, the first field in the upper half: 3 * 4294967296 +
// 7 = 12884901895. It must change together with kLabelNode.
const std::string kLabelContext = "12884901895";

class Labels : public ::testing::Test {
protected:
    FakeHost host;

    std::vector<std::string> create_calls(const LabelProps& props)
    {
        // Drops what earlier steps logged, so that the returned calls belong to this one creation.
        // Without it the second case of a loop would also see the calls of the first.
        host.take_calls();
        create_native(nullptr, "zezi.label", &props, kLabelNode);
        return host.take_calls();
    }
};

// Weight::Unset leaves the weight to the text style, which is why a heading made without a weight
// comes out as 600 and a body text as 400.
LabelProps label(Font font, Weight weight = Weight::Unset)
{
    LabelProps p;
    p.text = "Hi";
    p.font = std::move(font);
    p.weight = weight;
    return p;
}

TEST_F(Labels, TheFontComesFromTheTextStyleAndTheWeightCode)
{
    on_fresh_thread([&] {
        struct Case {
            const char* name;
            LabelProps props;
            const char* font;  // the font call's arguments after the label
        };
        // Built apart from the table because the helper takes just a font and a weight; the two
        // flags fill the last two arguments of the font call.
        LabelProps styled = label({FontKind::Body});
        styled.italic = true;
        styled.tabular_digits = true;
        // The font arguments are size, weight, italic and tabular digits. An explicit weight
        // replaces the one of the style: a heading is 600 by default but 100 with Weight::Thin.
        // The numeric codes do not rise with the weight, as code 0 gives 200 and code 1 gives 100.
        // A Sized font takes its size from the props, and 18.5 keeps its fraction.
        const Case cases[] = {
            {"heading default weight", label({FontKind::Heading}), "13, 600, 0, 0"},
            {"heading weight code 1", label({FontKind::Heading}, Weight::Thin), "13, 100, 0, 0"},
            {"weight code 0", label({FontKind::Body}, Weight::UltraLight), "13, 200, 0, 0"},
            {"title large black", label({FontKind::TitleLarge}, Weight::Black), "26, 900, 0, 0"},
            {"caption", label({FontKind::Caption}), "10, 400, 0, 0"},
            {"custom size", label({FontKind::Sized, 18.5}), "18.5, 400, 0, 0"},
            {"italic tabular", styled, "13, 400, 1, 1"},
        };
        // The host numbers labels across the whole test, so the label of the nth case is named h
        // followed by n. A case that made a second element would shift the names of those after
        // it.
        int handle = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string h = "h" + std::to_string(handle);
            EXPECT_THAT(create_calls(c.props),
                        ElementsAre(R"(label_new("Hi") -> )" + h, "label_set_font(" + h + ", " + c.font + ")",
                                    "label_set_alignment(" + h + ", 0)"));
            ++handle;
        }
    });
}

// The line setting reaches the host before the style, so that restyling lays out
// only the start of a long text.
TEST_F(Labels, ALineLimitIsSetRightAfterTheLabelIsMade)
{
    on_fresh_thread([&] {
        LabelProps limited = label({FontKind::Body});
        limited.line_limit = 2;
        EXPECT_THAT(create_calls(limited), ElementsAre(R"(label_new("Hi") -> h1)", "label_set_lines(h1, 2)",
                                                       "label_set_font(h1, 13, 400, 0, 0)",
                                                       "label_set_alignment(h1, 0)"));
        // Without a limit there is no label_set_lines call at all, rather than one with a zero.
        // This is the second label of the test, hence h2.
        EXPECT_THAT(create_calls(label({FontKind::Body})),
                    ElementsAre(R"(label_new("Hi") -> h2)", "label_set_font(h2, 13, 400, 0, 0)",
                                "label_set_alignment(h2, 0)"));
    });
}

TEST_F(Labels, AColourAndRunsFollowTheFontAndTheLabelIsRecorded)
{
    on_fresh_thread([&] {
        LabelProps p = label({FontKind::Body});
        p.text = "Hello world";
        p.color = zezi_pieces::Color{1, 0, 0, 1};
        TextRun bold;
        bold.weight = Weight::Bold;
        // Run bounds are byte offsets with the end left out: 6 to 11 of "Hello world" is "world".
        bold.start = 6;
        bold.end = 11;
        p.runs = {bold};
        host.take_calls();
        const XamlHandle element = create_native(nullptr, "zezi.label", &p, kLabelNode);

        // The text is cut at the bounds of the run: the unstyled "Hello " before it, the bold
        // "world", then what follows it. That last piece is added even though it is empty here.
        // Red with full alpha packs as alpha, red, green, blue: 0xFFFF0000 = 4294901760.
        EXPECT_THAT(host.take_calls(),
                    ElementsAre(R"(label_new("Hello world") -> h1)", "label_set_font(h1, 13, 400, 0, 0)",
                                "label_set_alignment(h1, 0)", "label_set_color(h1, 4294901760)",
                                "label_runs_begin(h1, " + kLabelContext + ")",
                                R"(label_runs_add(h1, "Hello ", 0, 0, 0, 1000, ""))",
                                R"(label_runs_add(h1, "world", 1, 0, 0, 1000, ""))",
                                R"(label_runs_add(h1, "", 0, 0, 0, 1000, ""))"));
        // Later updates find the node of a label through this record, which supplies the context
        // number given to label_runs_begin.
        EXPECT_EQ(xaml_state().labels.borrow()->at(element), kLabelNode);
    });
}

TEST_F(Labels, RunsCarryTheirStylesAndSkipWhatDoesNotFit)
{
    on_fresh_thread([&] {
        // Made straight through the host call rather than create_native, so the loop below can
        // apply runs to one element again and again and the name stays h1.
        const XamlHandle element = from_host(zezi_xaml_label_new(""));
        const auto run = [](std::size_t start, std::size_t end) {
            TextRun r;
            r.start = start;
            r.end = end;
            return r;
        };
        struct Case {
            const char* name;
            std::string text;
            std::vector<TextRun> runs;
            std::vector<std::string> adds;
        };
        TextRun styled = run(0, 2);
        styled.italic = true;
        styled.monospaced = true;
        styled.strikethrough = true;
        styled.underline = true;
        // Colours reach the host as one number with the alpha on top: opaque blue is 0xFF0000FF =
        // 4278190335, and opaque white is 4294967295. A run without a colour passes 0.
        styled.foreground = zezi_pieces::Color{0, 0, 1, 1};
        styled.background = zezi_pieces::Color{1, 1, 1, 1};
        styled.scale = 1.25;
        styled.link = "https://example.org/";
        TextRun semibold = run(0, 1);
        semibold.weight = Weight::Semibold;
        TextRun medium = run(0, 1);
        medium.weight = Weight::Medium;
        // "é" is two bytes: 1 and 2 of "xéy".
        const Case cases[] = {
            {"every style",
             "abc",
             {styled},
             {R"(label_runs_add(h1, "ab", 126, 4278190335, 4294967295, 1250, "https://example.org/"))",
              R"(label_runs_add(h1, "c", 0, 0, 0, 1000, ""))"}},
            {"plain run is still separate",
             "abc",
             {run(1, 2)},
             {R"(label_runs_add(h1, "a", 0, 0, 0, 1000, ""))",
              R"(label_runs_add(h1, "b", 0, 0, 0, 1000, ""))",
              R"(label_runs_add(h1, "c", 0, 0, 0, 1000, ""))"}},
            {"inside a character",
             "x\xC3\xA9y",
             {run(0, 2)},
             {"label_runs_add(h1, \"x\xC3\xA9y\", 0, 0, 0, 1000, \"\")"}},
            {"past the end", "ab", {run(1, 5)}, {R"(label_runs_add(h1, "ab", 0, 0, 0, 1000, ""))"}},
            {"inverted", "ab", {run(2, 1)}, {R"(label_runs_add(h1, "ab", 0, 0, 0, 1000, ""))"}},
            {"overlapping is added whole",
             "abcd",
             {run(0, 3), run(1, 2)},
             {R"(label_runs_add(h1, "abc", 0, 0, 0, 1000, ""))",
              R"(label_runs_add(h1, "b", 0, 0, 0, 1000, ""))",
              R"(label_runs_add(h1, "cd", 0, 0, 0, 1000, ""))"}},
            {"bold from weight code 5",
             "ab",
             {semibold, medium},
             {R"(label_runs_add(h1, "a", 1, 0, 0, 1000, ""))",
              R"(label_runs_add(h1, "a", 0, 0, 0, 1000, ""))",
              R"(label_runs_add(h1, "b", 0, 0, 0, 1000, ""))"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            host.take_calls();
            apply_label_runs(element, std::nullopt, c.text, c.runs);
            // With std::nullopt as context the host gets the largest 64-bit value,
            // 18446744073709551615, in place of a packed node key.
            std::vector<std::string> expected{"label_runs_begin(h1, 18446744073709551615)"};
            expected.insert(expected.end(), c.adds.begin(), c.adds.end());
            EXPECT_EQ(host.take_calls(), expected);
        }
        // An empty run list takes the plain text route: one label_set_text and no runs_begin.
        apply_label_runs(element, std::nullopt, "plain", {});
        EXPECT_THAT(host.take_calls(), ElementsAre(R"(label_set_text(h1, "plain"))"));
    });
}

TEST_F(Labels, ChangesSetTextColourFontOrRuns)
{
    on_fresh_thread([&] {
        const LabelProps p = label({FontKind::Body});
        const XamlHandle element = create_native(nullptr, "zezi.label", &p, kLabelNode);
        // This element was not made by create_native, so it has no entry among the recorded
        // labels. Its rich text is still applied, but with the largest 64-bit value as context, as
        // the h2 lines below show.
        const XamlHandle unknown = from_host(zezi_xaml_label_new(""));
        TextRun bold;
        bold.weight = Weight::Bold;
        bold.end = 1;
        host.take_calls();

        const auto apply = [&](XamlHandle h, LabelUpdate change) {
            update_native(nullptr, h, "zezi.label", change, std::nullopt);
        };
        // Each change leads to its own host call and leaves the other properties alone. Clearing
        // the colour sends 0, which differs from opaque black, 0xFF000000 = 4278190080. A new font
        // without a weight uses the default of its style, 22 and 400 for a title.
        apply(element, LabelUpdate(LabelUpdate::Text{"New"}));
        apply(element, LabelUpdate(LabelUpdate::Color{std::nullopt}));
        apply(element, LabelUpdate(LabelUpdate::Color{zezi_pieces::Color{0, 0, 0, 1}}));
        apply(element, LabelUpdate(Font{FontKind::Title}));
        apply(element, LabelUpdate(LabelUpdate::Rich{"ab", {bold}}));
        apply(unknown, LabelUpdate(LabelUpdate::Rich{"ab", {bold}}));

        EXPECT_THAT(host.take_calls(),
                    ElementsAre(R"(label_set_text(h1, "New"))", "label_set_color(h1, 0)",
                                "label_set_color(h1, 4278190080)", "label_set_font(h1, 22, 400, 0, 0)",
                                "label_runs_begin(h1, " + kLabelContext + ")",
                                R"(label_runs_add(h1, "a", 1, 0, 0, 1000, ""))",
                                R"(label_runs_add(h1, "b", 0, 0, 0, 1000, ""))",
                                "label_runs_begin(h2, 18446744073709551615)",
                                R"(label_runs_add(h2, "a", 1, 0, 0, 1000, ""))",
                                R"(label_runs_add(h2, "b", 0, 0, 0, 1000, ""))"));
    });
}

TEST_F(Labels, SelectableTextNeverRebuildsTheElement)
{
    const XamlHandle element = from_host(zezi_xaml_label_new(""));
    host.take_calls();
    // Both directions return false and are applied in place, as one option switched to 1 and back
    // to 0 on the same handle.
    EXPECT_FALSE(set_label_selectable(element, true));
    EXPECT_FALSE(set_label_selectable(element, false));
    EXPECT_THAT(host.take_calls(), ElementsAre("label_set_option(h1, 1)", "label_set_option(h1, 0)"));
}

class LabelFonts : public Labels {
protected:
    // The font file must exist and the variable must be set before the test body creates its first
    // label. The stream is a temporary, so the file is closed and complete by the end of that
    // statement.
    void SetUp() override
    {
        fs::create_directories(tmp / "fonts");
        std::ofstream(tmp / "fonts/inter.ttf", std::ios::binary)
            << zezi_spec::testing::synthetic_font({{3, 0x0409, 1, "Inter"}});
        setenv("ZEZI_FONT_ROOT", (tmp / "fonts").c_str(), 1);
    }
    // The environment belongs to the whole process, so a root left behind would point later tests
    // at a directory of this fixture.
    void TearDown() override { unsetenv("ZEZI_FONT_ROOT"); }

    zezi_persistence::testing::TempDir tmp;
};

TEST_F(LabelFonts, AnApplicationFamilyIsNamedByItsFileAndAnUnknownOneWarnsOnce)
{
    on_fresh_thread([&] {
        zezi::testing::LogCapture log(zezi::LogLevel::Warn);
        const LabelProps inter = label({FontKind::Family, 15, "Inter"});
        const LabelProps missing = label({FontKind::Family, 15, "Nowhere Sans"});
        // Each family is used twice: the known one must resolve both times, while the unknown one
        // may warn just the first time.
        for (const LabelProps* p : {&inter, &inter, &missing, &missing})
            create_native(nullptr, "zezi.label", p, kLabelNode);

        // The address joins the path of the file with the family name stored inside the font,
        // after the "#". The two unknown labels, h3 and h4, get no family call.
        EXPECT_THAT(host.calls_starting("label_set_font_family"),
                    ElementsAre(R"(label_set_font_family(h1, "ms-appx:///fonts/inter.ttf#Inter"))",
                                R"(label_set_font_family(h2, "ms-appx:///fonts/inter.ttf#Inter"))"));
        EXPECT_THAT(
            log.lines(),
            ElementsAre("WARN  zezi_xaml: unknown font family Nowhere Sans — falling back to the system font "
                        "(is the file in the project's fonts/ directory?)"));
    });
}

}  // namespace
