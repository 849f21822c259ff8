// The reader pane on the recording back end: the hint, the article page written
// through the private page writer and loaded in the web view, re-rendering only
// for another article or theme, and the reader's toolbar items.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "views_support.hpp"
#include "vozidero_app/reader.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_piece_webview/webview.hpp"

namespace vozidero_views::test {
namespace {

namespace fs = std::filesystem;
using vozidero_app::PaletteColour;

// The pane with every address the web view was given, at creation or by
// navigation, and how many times it was told to reload the page it shows.
struct Pane {
    ViewEnv& env;
    std::vector<std::string> urls;
    int reloads = 0;
    NodeKey pane;

    explicit Pane(ViewEnv& e) : env(e)
    {
        auto previous = env.ft.fake.on_property;
        env.ft.fake.on_property = [this, previous](zezi::XamlHandle view, const zezi::PropertyValue& value) {
            previous(view, value);
            if (const auto* props = dynamic_cast<const zezi_piece_webview::WebProps*>(&value)) urls.push_back(props->url);
            if (const auto* command = dynamic_cast<const zezi_piece_webview::WebCommand*>(&value))
            {
                if (const auto* go = std::get_if<zezi_piece_webview::WebCommand::Navigate>(&command->command))
                    urls.push_back(go->url);
                reloads += std::holds_alternative<zezi_piece_webview::WebCommand::Reload>(command->command);
            }
        };
        pane = env.build(reader_pane());
    }
    std::vector<std::string> toolbar_ids()
    {
        std::vector<std::string> ids;
        if (env.ft.fake.toolbars.contains(env.ft.window.value))
            for (const zezi::ToolbarRecord& record : env.ft.fake.toolbars.at(env.ft.window.value)) ids.push_back(record.id);
        return ids;
    }
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

vozidero::ReaderRecord record(std::int64_t key)
{
    vozidero::ReaderRecord r;
    r.key = key;
    r.feed_title = "Alpha & Co";
    r.title = "<b>Fish & Chips</b>";
    r.author = "Ann";
    r.summary = "Summary <i>as written</i> & kept";
    r.published_at = 1'700'000'000;
    return r;
}

TEST(ReaderPane, HintUntilAnArticleOpensThenItsPage)
{
    TempEnv temp;
    in_view(Store::Closed, [&](ViewEnv& env) {
        Pane pane(env);
        EXPECT_EQ(env.text("reader-empty"), "Select an article");
        EXPECT_EQ(env.colour("reader-empty"), app_colour_now(PaletteColour::SecondaryText));
        EXPECT_FALSE(env.find("reader-web"));
        EXPECT_TRUE(pane.toolbar_ids().empty());

        env.scene.reader.set(record(7));
        env.settle();
        EXPECT_FALSE(env.find("reader-empty"));
        ASSERT_TRUE(env.find("reader-web"));
        const fs::path file = temp.tmp() / "news-reader" / "article-7.html";
        ASSERT_FALSE(pane.urls.empty());
        EXPECT_EQ(pane.urls.back(), vozidero_app::file_url(file));
        EXPECT_EQ(pane.toolbar_ids(), (std::vector<std::string>{"next-unread", "star", "read"}));

        // The page escapes the record's texts, the plain-text summary among them; the folder is the user's alone.
        const std::string html = read_file(file);
        EXPECT_NE(html.find("<h1 class=\"t\" id=\"reader-title\" dir=\"auto\">&lt;b&gt;Fish &amp; Chips&lt;/b&gt;</h1>"),
                  std::string::npos);
        EXPECT_NE(html.find("<p class=\"mast\" dir=\"auto\">Alpha &amp; Co <span class=\"by\">Ann</span></p>"), std::string::npos);
        EXPECT_TRUE(html.ends_with("\n<reader-article dir=\"auto\"><p dir=\"auto\">Summary &lt;i&gt;as written&lt;/i&gt; &amp; kept</p>"));
        EXPECT_NE(html.find(":root { color-scheme: light; }"), std::string::npos);
        struct stat info {};
        ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        // Closing the article brings the hint back and takes the reader's items away.
        env.scene.reader.set(std::nullopt);
        env.settle();
        EXPECT_TRUE(env.find("reader-empty"));
        EXPECT_FALSE(env.find("reader-web"));
        EXPECT_TRUE(pane.toolbar_ids().empty());
    });
}

TEST(ReaderPane, RendersAgainOnlyForAnotherArticleOrTheme)
{
    TempEnv temp;
    in_view(Store::Closed, [&](ViewEnv& env) {
        Pane pane(env);
        env.scene.reader.set(record(7));
        env.settle();
        const fs::path first = temp.tmp() / "news-reader" / "article-7.html";
        ASSERT_TRUE(fs::exists(first));
        const std::size_t loads = pane.urls.size();

        // Flags of the same article change: no new page, no new load.
        fs::remove(first);
        vozidero::ReaderRecord read = record(7);
        read.is_read = true;
        read.is_starred = true;
        env.scene.reader.set(read);
        env.settle();
        EXPECT_FALSE(fs::exists(first));
        EXPECT_EQ(pane.urls.size(), loads);

        // The theme changes: the same file is written in the other palette and
        // reloaded where it is shown.
        EXPECT_EQ(pane.reloads, 0);
        env.ft.fake.script.dark = true;
        zezi::theme_changed();
        env.settle();
        ASSERT_TRUE(fs::exists(first));
        EXPECT_NE(read_file(first).find(":root { color-scheme: dark; }"), std::string::npos);
        EXPECT_EQ(pane.urls.size(), loads);
        EXPECT_EQ(pane.reloads, 1);
        EXPECT_EQ(pane.urls.back(), vozidero_app::file_url(first));

        // Another article: a second file; the first stays.
        env.scene.reader.set(record(8));
        env.settle();
        const fs::path second = temp.tmp() / "news-reader" / "article-8.html";
        EXPECT_TRUE(fs::exists(second));
        EXPECT_TRUE(fs::exists(first));
        EXPECT_EQ(pane.urls.back(), vozidero_app::file_url(second));
    });
}

TEST(ReaderPane, AnUnwritableFolderLeavesTheUrlEmpty)
{
    TempEnv temp;
    // A planted link where the page folder goes: the writer refuses it.
    fs::create_directories(temp.tmp() / "elsewhere");
    fs::create_directory_symlink(temp.tmp() / "elsewhere", temp.tmp() / "news-reader");
    in_view(Store::Closed, [&](ViewEnv& env) {
        Pane pane(env);
        env.scene.reader.set(record(7));
        env.settle();
        ASSERT_TRUE(env.find("reader-web"));
        ASSERT_FALSE(pane.urls.empty());
        EXPECT_EQ(pane.urls.back(), "");
        EXPECT_FALSE(fs::exists(temp.tmp() / "elsewhere" / "article-7.html"));
    });
}

}  // namespace
}  // namespace vozidero_views::test
