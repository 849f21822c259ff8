/*
 * Checks how font families, text measurements and canvas scenes are prepared for the host. A
 * synthetic font in a temp folder, found through ZEZI_FONT_ROOT, lets a family resolve to an
 * application font address, and the same resolved name then shows up in measure and canvas calls.
 * Tests that resolve families run on a fresh thread, so that families cached by another test do
 * not interfere.
 */
#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/canvas.hpp"
#include "rivi_dadu/text.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"
#include "zezi_spec_testing/synthetic_font.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using zezi::testing::on_fresh_thread;
using zezi_persistence::testing::TempDir;

class HostText : public ::testing::Test {
protected:
    // The font file and the variable must be in place before the first lookup, because results are
    // cached. The family name "Brand Sans" comes from inside the font, not from the file name.
    void SetUp() override
    {
        fs::create_directories(tmp / "fonts");
        std::ofstream(tmp / "fonts/brand.otf", std::ios::binary)
            << zezi_spec::testing::synthetic_font({{3, 0x0409, 1, "Brand Sans"}});
        setenv("ZEZI_FONT_ROOT", (tmp / "fonts").c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow.
    void TearDown() override { unsetenv("ZEZI_FONT_ROOT"); }

    TempDir tmp;
    FakeHost host;
};

TEST_F(HostText, FamiliesResolveToApplicationFontsAndAreCached)
{
    on_fresh_thread([&] {
        // The match ignores case, but the part after # keeps the caller's spelling. A family
        // without an application font, such as Serif, passes through unchanged.
        EXPECT_EQ(resolve_font_family("brand sans"), "ms-appx:///fonts/brand.otf#brand sans");
        EXPECT_EQ(resolve_font_family("Serif"), "Serif");
        fs::remove(tmp / "fonts/brand.otf");
        // The file is gone, so this answer can come from nowhere but the cache.
        EXPECT_EQ(resolve_font_family("brand sans"), "ms-appx:///fonts/brand.otf#brand sans");
        // The cache goes by exact spelling. This one was not asked for before, so it is looked up
        // afresh, finds no file and comes back as given.
        EXPECT_EQ(resolve_font_family("Brand Sans"), "Brand Sans");
    });
}

TEST_F(HostText, MeasuresThroughTheHost)
{
    on_fresh_thread([&] {
        EXPECT_EQ(measure_text_run("x", 12, zezi::FontSpec{}), std::nullopt);  // host failure: no metrics
        // The eight numbers fill TextMetrics in order; for size 10 the fourth is 0.7 * 10 = 7.
        host.script.measure_text = [](std::string_view, double size, int, bool, std::string_view) {
            return std::optional<std::vector<double>>({20, size, 9, 0.7 * size, 0, 0, 20, size});
        };
        const auto metrics = measure_text_run(std::string_view("a\0b", 3), 10, zezi::FontSpec{"Brand Sans", 1, 6});
        ASSERT_TRUE(metrics);
        EXPECT_EQ(*metrics, (zezi::TextMetrics{20, 10, 9, 7, 0, 0, 20, 10}));
        // The failed first attempt is recorded too. In the second call the text stops at its zero
        // byte and the family arrives resolved.
        EXPECT_THAT(host.calls_starting("measure_text"),
                    ::testing::ElementsAre(R"(measure_text("x", 12, 400, 0, ""))",
                                           R"(measure_text("ab", 10, 700, 1, "ms-appx:///fonts/brand.otf#Brand Sans"))"));
    });
}

TEST_F(HostText, FontFamiliesAreDecodedAndTheHostsTextFreed)
{
    // Here \x1f separates fields and \x1e separates families. The literal is split because a hex
    // escape takes in all the hex digits after it: \x1f400 or \x1eBad would be read as one
    // character.
    host.script.font_families = "Sans\x1fRegular\x1f" "400\x1f" "0\x1e" "Bad\xff";
    const auto families = list_font_families();
    ASSERT_EQ(families.size(), 2u);
    EXPECT_EQ(families[0].faces.size(), 1u);
    // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(families[1].name, "Bad\xEF\xBF\xBD");
    EXPECT_THAT(host.calls(), ::testing::ElementsAre("font_families()", "free(&)"));
}

TEST_F(HostText, CanvasScenesReachTheHostWithResolvedFamilies)
{
    on_fresh_thread([&] {
        ZeziXamlHandle canvas = zezi_xaml_canvas_new(1, nullptr, nullptr);
        host.take_calls();
        // An empty scene still makes a host call, with no numbers and a count of 0.
        draw_canvas(from_host(canvas), {});
        const zezi_spec::command::Text text{"hi", "Brand Sans", false, std::nullopt, 1, 2, 12, {}, {}, {}};
        const std::vector<zezi_spec::CanvasCommand> commands{text};
        draw_canvas(from_host(canvas), commands);
        draw_canvas(from_host(canvas), commands);
        // The resolved family goes into what is sent; the caller's command keeps its own name, so
        // drawing it again gives the same call.
        EXPECT_EQ(std::get<zezi_spec::command::Text>(commands[0]).family, "Brand Sans");
        // The 18 is the count of numbers in the quoted list. The position 1, 2 and the size 12 can
        // be seen among them, while the family and the text travel in the last string.
        const std::string resolved =
            R"(canvas_render(h1, "19 0 0 0 0 0 0 0 0 7 1 2 0 0 12 0 0 4278190080", 18, "ms-appx:///fonts/brand.otf#Brand Sans\x1fhi"))";
        EXPECT_THAT(host.take_calls(),
                    ::testing::ElementsAre(R"(canvas_render(h1, "", 0, ""))", resolved, resolved));
    });
}

}  // namespace
