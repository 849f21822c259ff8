// Asset, image and font lookups against temporary trees.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "zezi_persistence_testing/temp_dir.hpp"
#include "zezi_spec/assets.hpp"
#include "zezi_spec/font_catalogue.hpp"
#include "zezi_spec_testing/synthetic_font.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zezi_spec;
using zezi_persistence::testing::TempDir;
using zezi_spec::testing::synthetic_font;

// The lookups read these from the process environment, so a value left over from the shell or an
// earlier test would change which file is found.
constexpr const char* kVariables[] = {"ZEZI_ASSET_ROOT",         "ZEZI_PIECE_ASSET_ROOT", "ZEZI_IMAGE_ROOT",
                                      "ZEZI_VECTOR_RASTER_ROOT", "ZEZI_VECTOR_XAML_ROOT", "ZEZI_FONT_ROOT"};

// Each test gets its own temporary tree and starts with no root set, then creates files with
// write() and points variables at folders with root().
class Lookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : kVariables) unsetenv(v);
    }
    // The environment outlives the fixture, so a root left set would point later tests at this
    // test's tree.
    void TearDown() override { SetUp(); }

    fs::path write(const fs::path& relative, std::string_view content = "x")
    {
        const fs::path path = tmp / relative;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before a lookup reads it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    void root(const char* variable, const fs::path& relative)
    {
        fs::create_directories(tmp / relative);
        setenv(variable, (tmp / relative).c_str(), 1);
    }

    TempDir tmp;
};

TEST_F(Lookup, ImagesTryTheFullNameInEveryRootFirst)
{
    root("ZEZI_IMAGE_ROOT", "one");
    root("ZEZI_ASSET_ROOT", "three");
    const fs::path star = write("one/star.png");
    const fs::path bold = write("three/star__bold.png");
    write("one/photo.jpg.png");
    EXPECT_EQ(find_image("star"), star);
    EXPECT_EQ(find_image("star.png"), star);
    // one already holds star.png, yet the match comes from three: the suffix is dropped only after
    // the full name has failed in both roots.
    EXPECT_EQ(find_image("star__bold"), bold);
    EXPECT_EQ(find_image("star__light"), star);
    // Only photo.jpg.png exists; a name that already ends in .jpg does not get .png added.
    EXPECT_EQ(find_image("photo.jpg"), std::nullopt);
    EXPECT_EQ(find_image("__bold"), std::nullopt);
    fs::remove(bold);
    EXPECT_EQ(find_image("star__bold"), star);
}

TEST_F(Lookup, InvalidUtf8RootsAreSkipped)
{
    // These bytes can't occur in UTF-8. The lookup must pass over this root and still reach the
    // next one.
    setenv("ZEZI_IMAGE_ROOT", "/\xff\xfe", 1);
    root("ZEZI_VECTOR_RASTER_ROOT", "two");
    const fs::path icon = write("two/icon.svg");
    EXPECT_EQ(find_image("icon"), icon);
}

TEST_F(Lookup, VectorImagesFallBackToTheNameWithoutSuffix)
{
    root("ZEZI_VECTOR_XAML_ROOT", "vec");
    const fs::path plain = write("vec/icon.xamlgeom");
    // This has to run before icon__light.xamlgeom is written, since the exact name wins once it
    // exists.
    EXPECT_EQ(find_vector_xaml("icon__light"), plain);
    const fs::path light = write("vec/icon__light.xamlgeom");
    EXPECT_EQ(find_vector_xaml("icon__light"), light);
    EXPECT_EQ(find_vector_xaml("other"), std::nullopt);
}

TEST_F(Lookup, AssetFoldersFilesAndBytes)
{
    root("ZEZI_ASSET_ROOT", "a");
    root("ZEZI_PIECE_ASSET_ROOT", "b");
    write("b/site/index.html");
    const fs::path feed = write("b/feed.xml", "<rss/>");
    write("a/empty.txt", "");
    // Folders come back in canonical form, while find_asset_file below returns the root joined
    // with the name.
    EXPECT_EQ(find_asset_dir("site"), fs::canonical(tmp / "b/site"));
    EXPECT_EQ(find_asset_dir("feed.xml"), std::nullopt);
    EXPECT_EQ(find_asset_file("feed.xml"), feed);
    // A folder also satisfies find_asset_file; load_asset is the call that turns it down.
    EXPECT_EQ(find_asset_file("site"), tmp / "b/site");
    EXPECT_EQ(load_asset("site"), std::nullopt);

    const std::optional<AssetBytes> bytes = load_asset("feed.xml");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->bytes.begin(), bytes->bytes.end()), "<rss/>");
    // An empty file gives a present value with no bytes, which callers can tell apart from the
    // nullopt of a name that isn't found.
    const std::optional<AssetBytes> empty = load_asset("empty.txt");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes.empty());
    EXPECT_EQ(load_asset("missing"), std::nullopt);
}

// The span only borrows the string, which must stay alive while the span is used; a temporary
// argument lasts until the end of the full expression.
std::span<const std::uint8_t> as_bytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(FontNames, PreferWindowsEnglishThenTypographicFamily)
{
    // Each entry gives platform, language, name id and text. The Windows English entry wins
    // although the Mac one comes first, and its outer spaces are trimmed.
    const std::string windows = synthetic_font({{1, 0, 1, "Mac Name"}, {3, 0x0409, 1, " Win Name "}, {3, 0x0407, 1, "De"}});
    EXPECT_EQ(font_names(as_bytes(windows)), (FontNames{"Win Name", std::nullopt}));
    // Id 16 beats id 1 for the family, and id 6 fills the second field. Id 6 alone gives no names
    // at all, as the next check shows.
    const std::string typographic =
        synthetic_font({{3, 0x0409, 1, "Win Bold"}, {3, 0x0409, 16, "Win"}, {3, 0x0409, 6, "Win-Bold"}}, true);
    EXPECT_EQ(font_names(as_bytes(typographic)), (FontNames{"Win", "Win-Bold"}));
    EXPECT_EQ(font_names(as_bytes(synthetic_font({{3, 0x0409, 6, "OnlyPostScript"}}))), std::nullopt);
    std::string cut = windows.substr(0, 40);
    EXPECT_EQ(font_names(as_bytes(cut)), std::nullopt);
    EXPECT_EQ(font_names({}), std::nullopt);
}

TEST_F(Lookup, FontFilesAreListedSortedAndFoundByFamily)
{
    root("ZEZI_FONT_ROOT", "fonts");
    write("fonts/B.ttf", synthetic_font({{3, 0x0409, 1, "Bravo"}}));
    const fs::path a = write("fonts/a.otf", synthetic_font({{3, 0x0409, 1, "Alpha"}, {3, 0x0409, 6, "Alpha-PS"}}));
    write("fonts/C.TTC", "not a font");
    write("fonts/notes.txt");
    fs::create_directories(tmp / "fonts/dir.ttf");
    // Sorting is by byte, so capitals come before a.otf. The extension check ignores case and the
    // content isn't looked at, so C.TTC is listed; the folder dir.ttf and notes.txt are not.
    EXPECT_EQ(app_font_files(),
              (std::vector<fs::path>{tmp / "fonts/B.ttf", tmp / "fonts/C.TTC", tmp / "fonts/a.otf"}));
    EXPECT_EQ(find_font_file("ALPHA"), a);
    EXPECT_EQ(find_font_file("alpha-ps"), a);
    // Case is ignored, but the requested name isn't trimmed.
    EXPECT_EQ(find_font_file("Alpha "), std::nullopt);
    EXPECT_EQ(font_root(), tmp / "fonts");
}

TEST_F(Lookup, MissingFontRootFallsBackBesideTheExecutable)
{
    setenv("ZEZI_FONT_ROOT", (tmp / "missing").c_str(), 1);
    // This folder lies outside the temporary tree, so TempDir won't remove it and the test has to
    // do so itself.
    const fs::path beside = *executable_dir() / "Resources/fonts";
    fs::create_directories(beside);
    EXPECT_EQ(font_root(), beside);
    fs::remove_all(beside.parent_path());
}

}  // namespace
