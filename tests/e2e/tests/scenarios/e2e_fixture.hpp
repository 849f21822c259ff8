#pragma once
// The fixture of every end-to-end scenario: a loopback feed server, a fresh home
// folder, and the program started on it with its control server. The program is
// ended when the test ends; `restart` ends it and starts it again on the same
// home, as a user closing and reopening it would.
//
// Steps go through `step`, which records a failure with the step's wire form and
// the program's answer, and returns whether it succeeded, so that a scenario can
// stop at the first step the later ones depend on:
//
//   ASSERT_TRUE(step(dv::Navigate{.route = "subscriptions"}));
//
// A step whose condition does not hold yet is sent again until `patience_secs`
// have passed: every wait of a scenario is that long, enough for a machine that
// runs twice as much work as it has cores, and ends as soon as what it waits for
// is there. No scenario decides anything by a fixed pause.
//
// Screenshots land in <build>/e2e-artefacts/<Suite.Test>/<name>.png, and the
// program's output in program.log beside them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/types.h>

#include "dodi_vedavi/step.hpp"
#include "vozidero_e2e/app_process.hpp"
#include "vozidero_e2e/feed_server.hpp"
#include "vozidero_e2e/x_display.hpp"
#include "zezi_persistence/values.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace vozidero_e2e {

namespace dv = dodi_vedavi;

// The longest a scenario waits for the program (its window, a step's condition,
// the focus, a picture that settles), in seconds.
inline constexpr double patience_secs = 60;

// A script for `expect_page`: the title the reader's page shows.
inline const std::string reader_title = "document.getElementById('reader-title').textContent";

class E2e : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs before the first launch: a scenario that starts on a library of its
    // own writes it here (`store_execute`), or adds to `launch_environment`.
    virtual void prepare_home() {}
    // Runs a statement on the program's store in `home`, made with the program's
    // schema when there is none; only while the program is not running.
    void store_execute(std::string_view sql, std::vector<zezi_persistence::SqlValue> values = {});
    // The number a counting query answers on the program's store; only while the
    // program is not running.
    std::int64_t store_count(std::string_view sql);
    // The program's standard output and error.
    std::filesystem::path log() const { return artefacts / "program.log"; }
    pid_t pid() const;

    // Starts the program on the fixture's home (again, after `stop`) and waits for
    // its window. Fails the test when it does not come up.
    void launch();
    // Ends the program the way its window's close command does, else by a signal.
    void stop();
    void restart();
    // Starts the program once more on the fixture's home, as a person starting it
    // again while it runs, without waiting for a control server; its output goes
    // to `<name>.log` beside program.log.
    std::unique_ptr<AppProcess> start_again(const std::string& name);

    bool step(const dv::Step& step);
    // Sends the step again while its condition does not hold yet, up to `limit`
    // seconds; the last reply (a lost connection is an error text).
    std::expected<Reply, std::string> await_step(const dv::Step& step, double limit = patience_secs);
    ControlClient& client() { return m_app->client(); }

    // Saves a picture of the main window (or of the named window).
    void screenshot(const std::string& name, std::optional<std::string> window = std::nullopt);

    // The program's windows as the display shows them, the topmost last. Windows
    // the automation server cannot name are found, captured and closed here.
    std::vector<XWindowId> windows();
    // Waits until the program shows `count` windows, looking as often as the
    // server retries a step.
    bool wait_for_windows(std::size_t count, double limit = patience_secs);
    // Saves a picture of one of the program's windows, taken from the display.
    void capture(const std::string& name, XWindowId window);
    // Asks a window to close as a window manager does for its close button.
    bool close_window(XWindowId window);
    bool running() { return m_app && m_app->running(); }
    // Waits up to `limit` seconds for the program to end by itself; its exit status
    // then (none when it still runs or a signal ended it).
    std::optional<int> wait_exit(double limit);
    // The driver's view of the display (also its pointer and keyboard).
    XDisplay& display();

    // Subscribes through the subscriptions page, as a user types and presses the button.
    bool subscribe(const std::string& url);
    // Subscribes to the three feeds (the failing one last) and waits for the first
    // fetches of the two that work.
    void subscribe_all();
    // Asserts the text of an element, waiting up to `limit` seconds for it.
    bool expect_text(const std::string& id, const std::string& text, double limit = patience_secs);
    // Runs a script in the reader's page and checks that the result contains `text`.
    bool expect_page(const std::string& script, const std::string& text);

    // Serves at `path` an RSS feed titled `feed_title` whose one article, titled
    // `title`, is `html` and has its own page at `page` on the same site.
    void serve_one_article_feed(const std::string& path, const std::string& feed_title, const std::string& title,
                                const std::string& page, const std::string& html);
    // Writes an OPML file of feeds (outline title, address) into the home folder.
    std::filesystem::path write_opml(const std::string& name,
                                     const std::vector<std::pair<std::string, std::string>>& outlines);
    // The program's anonymous (private) memory in kB, from the kernel's rollup.
    long private_kb();
    // What the program has written to its standard output and error so far.
    std::string program_output() const;

    // Store keys follow from addresses and guids, so routes and element ids are
    // known before the program shows them.
    std::string feed_route(const std::string& url) const;
    std::string tag_route(const std::string& name) const;
    std::string row_id(const FeedDocument& document, std::size_t index) const;
    std::string dot_id(const FeedDocument& document, std::size_t index) const;

    // Added to the program's environment at its next launch.
    std::vector<std::pair<std::string, std::string>> launch_environment;

    FeedServer feeds;
    zezi_persistence::testing::TempDir home;
    std::filesystem::path artefacts;

private:
    // The program's environment on this machine, with `launch_environment`.
    std::vector<std::pair<std::string, std::string>> program_environment();

    std::unique_ptr<AppProcess> m_app;
    std::optional<XDisplay> m_display;
};

}  // namespace vozidero_e2e
