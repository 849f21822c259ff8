// The dialogs opened from the menu bar, answered through the recording back end.

#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "launch_support.hpp"
#include "vozidero_core/library.hpp"
#include "zezi_core/nav.hpp"

namespace vozidero_views::test {
namespace {

namespace fs = std::filesystem;

// The one presentation waiting for an answer.
std::pair<zezi::ResultSink, zezi::PresentRequest> only_present(const RecordingBackend& fake)
{
    // The size check also guards the dereference of begin() below. ADD_FAILURE records the failure
    // without leaving the function, so an empty pair is returned.
    if (fake.pending_presents.size() != 1) {
        ADD_FAILURE() << fake.pending_presents.size() << " presentations pending";
        return {};
    }
    // Returned by value, so pointers a test takes into its request stay valid after the
    // presentation is answered.
    return *fake.pending_presents.begin();
}

// Finds the action by its titles in the installed bar and reports it as the native menu would. The
// loop then runs until idle, so the dialog is already pending when this returns.
void choose(Launched& app, const char* menu, const char* item)
{
    RecordingBackend::emit(std::nullopt, zezi::ev::MenuAction{menu_action(app.fake.menu_bar, menu, item)});
    app.loop.run_until_idle();
}

std::string status() { return vozidero::library_state_get().status.get_untracked(); }

// TMPDIR must be set: a path cannot be built from a null pointer.
fs::path scratch() { return fs::path(std::getenv("TMPDIR")); }

TEST(Dialogs, ExportWritesTheChosenFileAndCancellingClearsTheStatus)
{
    with_launched_app([](Launched& app) {
        // A known text first, so that the empty status after cancelling shows it was cleared and
        // not merely never set.
        vozidero::library_state_get().status.set("earlier");
        choose(app, "File", "Export Subscriptions\u2026");
        auto [sink, request] = only_present(app.fake);
        const auto* save = std::get_if<zezi::present::SaveFile>(&request);
        ASSERT_TRUE(save);
        EXPECT_EQ(save->default_name, "Vozidero-Subscriptions.opml");
        EXPECT_EQ(save->filters, (std::vector<zezi::FileFilter>{{"Subscription lists", {"opml"}}}));
        // An answer of monostate stands for a cancelled dialog; a chosen file comes as a vector of
        // paths.
        app.fake.finish_present(sink, std::monostate{});
        app.loop.run_until_idle();
        EXPECT_EQ(status(), "");

        choose(app, "File", "Export Subscriptions\u2026");
        const fs::path target = scratch() / "subscriptions.opml";
        // Asking for the only presentation again also checks that the cancelled one is no longer
        // pending.
        app.fake.finish_present(only_present(app.fake).first, std::vector<std::string>{target.string()});
        app.loop.run_until_idle();
        EXPECT_EQ(status(), "Exported subscriptions");
        std::ifstream in(target);
        const std::string written{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(written.find("<opml"), std::string::npos);
    });
}

TEST(Dialogs, ImportOffersOpmlAndXmlAndReportsAFileItCannotRead)
{
    with_launched_app([](Launched& app) {
        // Unlike export, a cancelled import must leave this text in place.
        vozidero::library_state_get().status.set("earlier");
        choose(app, "File", "Import Subscriptions\u2026");
        auto [sink, request] = only_present(app.fake);
        const auto* open = std::get_if<zezi::present::OpenFile>(&request);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->filters, (std::vector<zezi::FileFilter>{{"Subscription lists", {"opml", "xml"}}}));
        app.fake.finish_present(sink, std::monostate{});
        app.loop.run_until_idle();
        EXPECT_EQ(status(), "earlier");

        // The file is read on a worker; its answer comes back to the UI thread,
        // in a task of its own among others: the loop runs until the status tells.
        const auto import = [&](const fs::path& file) {
            // The wait ends when the status differs from this one, so each import must lead to a
            // new message: "earlier", then the missing file, then the irregular one.
            const std::string before = status();
            choose(app, "File", "Import Subscriptions\u2026");
            app.fake.finish_present(only_present(app.fake).first, std::vector<std::string>{file.string()});
            app.loop.run_until_idle();
            // At most 300 waits of 100 ms, about 30 seconds; if the status never changes, the
            // check after the import fails instead of the test hanging.
            for (int i = 0; i < 300 && status() == before; ++i) {
                app.loop.wait_for_pending(1, std::chrono::milliseconds(100));
                app.loop.run_until_idle();
            }
        };
        import(scratch() / "missing.opml");
        EXPECT_EQ(status(), "Could not read the file: No such file or directory");
        // A FIFO would never deliver an end of file.
        const fs::path fifo = scratch() / "subscriptions-pipe.opml";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        import(fifo);
        EXPECT_EQ(status(), "Could not read the file: it is not a regular file");
        fs::remove(fifo);
    });
}

TEST(Dialogs, NewFolderShowsSubscriptionsThenCreatesTheTrimmedName)
{
    with_launched_app([](Launched& app) {
        choose(app, "File", "New Folder\u2026");
        // The page has already changed while the prompt is still unanswered.
        EXPECT_EQ(zezi::nav_snapshot_routes(), "subscriptions");
        auto [sink, request] = only_present(app.fake);
        const auto* prompt = std::get_if<zezi::present::Prompt>(&request);
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->title, "New Folder");
        EXPECT_EQ(prompt->placeholder, "Folder name");
        EXPECT_EQ(prompt->initial, "");
        // Two spaces before and a space and a tab after: both the status and the stored folder
        // must show plain "News".
        app.fake.finish_present(sink, std::string("  News \t"));
        app.loop.run_until_idle();
        EXPECT_EQ(status(), "Created folder \u201CNews\u201D");
        const std::vector<vozidero::FolderRow> folders = vozidero::library_state_get().folder_list.get_untracked();
        // An assertion, since folders[0] is read next.
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(folders[0].name, "News");
    });
}

}  // namespace
}  // namespace vozidero_views::test
