/*
 * Checks which host calls buttons and named, registered or in-memory images turn into, by
 * comparing the text log a fake host keeps with expected lines. The fixture writes small picture
 * files to a temporary directory and points two environment variables at it, so that name lookups
 * during creation and update find known files. A test creates or changes an element, then takes
 * the log, which also empties it for the next step. Handles are numbered h1, h2 and so on for the
 * life of one fixture, so expected lines depend on how many elements were made before them.
 */
#include "rivi_dadu/buttons.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/create.hpp"
#include "rivi_dadu/toolbar.hpp"
#include "rivi_dadu/update.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using zezi::testing::on_fresh_thread;
using zezi_pieces::ButtonLook;
using zezi_pieces::ButtonProps;
using zezi_pieces::ButtonUpdate;
using zezi_pieces::IconSymbol;
using zezi_pieces::Tinted;

// As a callback context the key becomes 3 * 2^32 + 7 = 12884901895, the decimal text below.
constexpr NodeKey kButtonNode{3, 7};
const std::string kButtonContext = "12884901895";
// The line break is deliberate: it shows that file text reaches the host unchanged, while the log
// prints it as a backslash and an n.
const std::string kVector = "M 0 0 L 1 1\nZ";
// As the fake host records it.
const std::string kVectorEscaped = "M 0 0 L 1 1\\nZ";

// Pictures on disk: star.xamlgeom; logo.png with and without logo.xamlgeom.
class Pictures : public ::testing::Test {
protected:
    // Three lookup situations are laid out: star has just a vector file, logo just a picture, and
    // mark has both, which lets a test see which one is preferred.
    void SetUp() override
    {
        fs::create_directories(tmp / "images");
        fs::create_directories(tmp / "vectors");
        std::ofstream(tmp / "vectors/star.xamlgeom") << kVector;
        std::ofstream(tmp / "images/logo.png") << "png";
        std::ofstream(tmp / "images/mark.png") << "png";
        std::ofstream(tmp / "vectors/mark.xamlgeom") << kVector;
        // Environment variables belong to the whole process, so TearDown has to remove them, or
        // later tests would look in a directory made for this one.
        setenv("ZEZI_IMAGE_ROOT", (tmp / "images").c_str(), 1);
        setenv("ZEZI_VECTOR_XAML_ROOT", (tmp / "vectors").c_str(), 1);
        // Empties the log so that a test's first take_calls holds nothing from the setup.
        host.take_calls();
    }
    void TearDown() override
    {
        unsetenv("ZEZI_IMAGE_ROOT");
        unsetenv("ZEZI_VECTOR_XAML_ROOT");
    }

    // Adds the quotes but escapes nothing, so text with a line break must be passed in its logged
    // form, as kVectorEscaped.
    std::string quoted(const std::string& text) { return "\"" + text + "\""; }
    std::string path(const char* file) { return (tmp / "images" / file).string(); }
    std::string logo_path() { return path("logo.png"); }

    zezi_persistence::testing::TempDir tmp;
    FakeHost host;
};

using Buttons = Pictures;

// The order is part of the check: style, then content, then focus, and the enabled state last. The
// style arguments 0, 0, 4294967295 are the default look, no tint and opaque white text
// (0xFFFFFFFF). The final 1 of the content call is icon_only.
TEST_F(Buttons, CreationSetsStyleIconFocusAndEnabledInOrder)
{
    ButtonProps p;
    p.title = "Go";
    p.icon = std::string("star");
    p.icon_only = true;
    p.enabled = false;
    create_native(nullptr, "zezi.button", &p, kButtonNode);
    EXPECT_THAT(host.take_calls(),
                ElementsAre(R"(button_new("Go", )" + kButtonContext + ", fn) -> h1",
                            "button_set_style(h1, 0, 0, 4294967295)",
                            R"(button_set_content(h1, "Go", "", "star", "M 0 0 L 1 1\nZ", 1))",
                            "enable_focus(h1, " + kButtonContext + ", fn)", "set_enabled(h1, 0)"));
}

TEST_F(Buttons, StylesPassTheTintAndAReadableTextColour)
{
    struct Case {
        const char* name;
        zezi_pieces::ButtonStyle style;
        const char* call_args;
    };
    const Case cases[] = {
        {"look 1", ButtonLook::Second, "1, 0, 4294967295"},
        {"yellow tint", Tinted{{1, 1, 0, 1}}, "3, 4294967040, 4278190080"},
        {"dark tint", Tinted{{0.1, 0.1, 0.5, 1}}, "3, 4279835007, 4294967295"},
    };
    // Context 0 and no click callback are enough, since the test restyles the button and never
    // clicks it.
    const XamlHandle button = from_host(zezi_xaml_button_new("", 0, nullptr));
    host.take_calls();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apply_button_style(button, c.style);
        EXPECT_THAT(host.take_calls(), ElementsAre(std::string("button_set_style(h1, ") + c.call_args + ")"));
    }
}

// A symbol fills the glyph and leaves the image name empty; a name does the reverse. The vector
// text is filled when a file of that name exists, so moon sends its name alone, and a button
// without an icon sends three empty strings.
TEST_F(Buttons, IconsBecomeAGlyphOrANameWithItsVectorText)
{
    const XamlHandle button = from_host(zezi_xaml_button_new("", 0, nullptr));
    host.take_calls();
    struct Case {
        const char* name;
        zezi_pieces::IconValue icon;
        std::string glyph, image, vector;
    };
    const Case cases[] = {
        {"symbol", IconSymbol{9}, symbol_glyph(9), "", ""},
        {"named with a vector file", std::string("star"), "", "star", kVectorEscaped},
        {"named without one", std::string("moon"), "", "moon", ""},
        {"none", std::monostate{}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apply_button_content(button, "T", c.icon, false);
        EXPECT_THAT(host.take_calls(), ElementsAre("button_set_content(h1, \"T\", " + quoted(c.glyph) + ", " +
                                                   quoted(c.image) + ", " + quoted(c.vector) + ", 0)"));
    }
}

// Each kind of change costs one host call and leaves the other properties alone. A new title uses
// its own setter, so the icon need not be sent again, while ButtonContent replaces title, icon and
// icon_only together.
TEST_F(Buttons, ChangesReachTheirSetters)
{
    const XamlHandle button = from_host(zezi_xaml_button_new("", 0, nullptr));
    host.take_calls();
    // Taking the type of the update's change member lets one lambda accept each alternative listed
    // below.
    const auto apply = [&](decltype(ButtonUpdate::change) change) {
        update_native(nullptr, button, "zezi.button", ButtonUpdate(std::move(change)), std::nullopt);
    };
    apply(ButtonUpdate::Title{"New"});
    apply(zezi_pieces::ButtonContent{"Plain", std::monostate{}, false});
    apply(ButtonUpdate::Enabled{false});
    apply(zezi_pieces::ButtonStyle{ButtonLook::Third});
    EXPECT_THAT(
        host.take_calls(),
        ElementsAre(R"(button_set_title(h1, "New"))", R"(button_set_content(h1, "Plain", "", "", "", 0))",
                    "set_enabled(h1, 0)", "button_set_style(h1, 2, 0, 4294967295)"));
}

using Images = Pictures;

ImageProps named(std::string name, std::optional<zezi_spec::Color> tint)
{
    ImageProps p;
    p.source = std::move(name);
    p.tint = tint;
    // A value other than the default makes the stretch visible in the log; images built without it
    // log 0.
    p.stretch = 1;
    return p;
}

// A vector file wins, with or without a tint; its last two arguments are the colour and whether
// there is one. Otherwise a tint asks for an icon, and a null answer falls back to the plain
// picture, as with the transparent red 0x00FF0000 = 16711680. That null uses up no handle number,
// so the picture after h3 is h4. A name found nowhere still yields an element, with an empty
// address.
TEST_F(Images, ANamedImageIsAVectorThenATintedIconThenAPicture)
{
    const zezi_spec::Color red{1, 0, 0, 1};
    const zezi_spec::Color clear{1, 0, 0, 0};
    struct Case {
        const char* name;
        ImageProps props;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"vector wins over a tint",
         named("mark", red),
         {R"(vector_new("M 0 0 L 1 1\nZ", 1, 4294901760, 1) -> h1)"}},
        {"vector without tint",
         named("mark", std::nullopt),
         {R"(vector_new("M 0 0 L 1 1\nZ", 1, 0, 0) -> h2)"}},
        {"tinted icon", named("logo", red), {R"(icon_new("logo.png", 1, 4294901760) -> h3)"}},
        {"transparent tint",
         named("logo", clear),
         {R"(icon_new("logo.png", 1, 16711680) -> null)",
          "image_new_uri(" + quoted(logo_path()) + ", 1) -> h4"}},
        {"no tint", named("logo", std::nullopt), {"image_new_uri(" + quoted(logo_path()) + ", 1) -> h5"}},
        {"nothing on disk", named("missing", red), {R"(image_new_uri("", 1) -> h6)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create_native(nullptr, "zezi.image", &c.props, kButtonNode);
        // Comparing the whole list also proves that no extra call was made, such as an icon
        // attempt before a vector.
        EXPECT_EQ(host.take_calls(), c.calls);
    }
}

// Changes keep the element h2 and swap its source, whatever kind the source had before. The log
// shows a byte pointer as & followed by the length, so 3 and 2 are the sizes of the two buffers.
TEST_F(Images, BytesAndKeysAreShownAndReplacedInPlace)
{
    ImageProps keyed;
    keyed.source = RegisteredImage{42};
    ImageProps bytes;
    bytes.source = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    create_native(nullptr, "zezi.image", &keyed, kButtonNode);
    const XamlHandle image = create_native(nullptr, "zezi.image", &bytes, kButtonNode);
    const auto change = [&](ImageSource source) {
        update_native(nullptr, image, "zezi.image", ImageChange(std::move(source)), std::nullopt);
    };
    change(RegisteredImage{7});
    change(std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{9, 9}));
    change(std::string("mark"));  // a name never becomes a vector picture
    change(std::string("logo"));

    EXPECT_THAT(host.take_calls(),
                ElementsAre("image_new_cached(42, 0) -> h1", "image_new_bytes(&, 3, 0) -> h2",
                            "image_set_cached(h2, 7)", "image_set_bytes(h2, &, 2)",
                            "image_set_uri(h2, " + quoted(path("mark.png")) + ")",
                            "image_set_uri(h2, " + quoted(logo_path()) + ")"));
}

}  // namespace
