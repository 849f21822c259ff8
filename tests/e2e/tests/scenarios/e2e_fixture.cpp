/*
 * Runs the program as a separate process for a scenario, drives it through its control server and
 * checks it from outside through X11, its log, its database and /proc. SetUp prepares a home and
 * launches the program; most scenario helpers then go through step and await_step to the control
 * client, and TearDown stops the process. The methods share m_app, which launch sets and stop
 * clears, and the artefacts directory, where logs and pictures go. Feeds and launch_environment
 * are read by the started program, so derived fixtures set them before calling E2e::SetUp.
 */
#include "e2e_fixture.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "vozidero_core/keys.hpp"
#include "vozidero_core/store.hpp"
#include "zezi_persistence/container.hpp"

namespace vozidero_e2e {

namespace {

// How long the program may take to show its window; a sanitizer build on a busy
// machine starts slowly, and a start-up step the UI thread never takes is given
// up only after `patience_secs`.
constexpr double window_limit_secs = 2 * patience_secs;
// The server's pause between two attempts of a step; the driver looks no less often.
constexpr std::chrono::milliseconds retry_pause{100};

}  // namespace

void E2e::SetUp()
{
    // For a parameterised test both names contain a slash, so the artefacts lie deeper:
    // "Desktop/ThemeE2e" and "TextStandsOutAndEveryPaneHasTheSameTheme/GtkDark" give three nested
    // directories, which create_directories makes in one go.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    artefacts = std::filesystem::path(VOZIDERO_E2E_ARTEFACTS) /
                (std::string(info->test_suite_name()) + "." + info->name());
    std::error_code ignored;
    // Emptied first, so that logs and pictures of an earlier run can't be taken for this one's.
    std::filesystem::remove_all(artefacts, ignored);
    std::filesystem::create_directories(artefacts);
    prepare_home();
    // A fatal assertion returns only from the function it stands in, so a failure inside
    // prepare_home has to be looked for here before the program starts on a half-made home.
    if (HasFatalFailure()) return;
    launch();
}

void E2e::store_execute(std::string_view sql, std::vector<zezi_persistence::SqlValue> values)
{
    namespace zp = zezi_persistence;
    // Opens the database file in the test's home directly, not through the running program. A
    // failed assertion ends only this method; a caller that must not go on wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    auto opened = vozidero::open_news_database(home.path() / ".marrowby-vellis" / "vellis2.sqlite3");
    ASSERT_TRUE(opened) << zp::error_display(opened.error());
    const auto done = zp::container_execute(**opened, sql, values);
    ASSERT_TRUE(done) << sql << ": " << zp::error_display(done.error());
}

std::int64_t E2e::store_count(std::string_view sql)
{
    namespace zp = zezi_persistence;
    auto opened = vozidero::open_news_database(home.path() / ".marrowby-vellis" / "vellis2.sqlite3");
    if (!opened) {
        ADD_FAILURE() << zp::error_display(opened.error());
        return -1;
    }
    // Stays -1 when the query gives no row or its first column is not an integer, and neither case
    // is recorded as a failure. With several rows the last integer wins, so the query should yield
    // one row, as SELECT COUNT(*) does.
    std::int64_t count = -1;
    auto driver = zp::driver_borrow_mut(**opened);
    const auto done = (*driver)->query(sql, {}, [&](const zp::SqlRow& row) {
        const zp::SqlValue value = row.get(0);
        if (const auto* number = value.as_int()) count = *number;
    });
    if (!done) ADD_FAILURE() << sql << ": " << zp::error_display(done.error());
    return count;
}

pid_t E2e::pid() const { return m_app ? m_app->pid() : 0; }

void E2e::TearDown()
{
    // The picture is taken by the program itself, so it has to come before stop. m_app is empty
    // when the launch failed or the scenario stopped the program.
    if (m_app) {
        if (HasFailure()) screenshot("failure");
        m_app->stop();
    }
}

std::vector<std::pair<std::string, std::string>> E2e::program_environment()
{
    // In a sanitized build the leak check at exit would count the toolkit's and the
    // web engine's caches (kept for the life of the process) and turn a clean exit
    // into a failing status; leaks of the program's own code still count.
    const auto leak_rules = home / "lsan.supp";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program that reads it is launched.
    std::ofstream(leak_rules) << "leak:libfontconfig\nleak:libgtk-4\nleak:libglib-2.0\nleak:libgobject-2.0\n"
                                 "leak:libgio-2.0\nleak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libX11\n"
                                 "leak:libepoxy\nleak:libxkbcommon\nleak:libjavascriptcoregtk\nleak:libwebkitgtk\n"
                                 "leak:libsoup\n";
    // X11 with the software renderer and no accessibility bus or desktop settings
    // service: what Xvfb offers.
    std::vector<std::pair<std::string, std::string>> environment = {
        {"LSAN_OPTIONS", "suppressions=" + leak_rules.string()},
        {"ZEZI_WINDOW", "1280x800"},
        {"GDK_BACKEND", "x11"},
        {"GSK_RENDERER", "cairo"},
        {"GDK_DEBUG", "gl-disable"},
        {"GTK_A11Y", "none"},
        {"NO_AT_BRIDGE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
        // How long a step waits for the UI thread to take it: as long as any wait of
        // a scenario (opening the first article starts the web engine, which takes
        // the UI thread for seconds on a busy machine).
        {"DODI_VEDAVI_MAIN_TIMEOUT_SECS", std::to_string(static_cast<int>(patience_secs))}};
    // The scenario's variables follow the defaults. The list is built anew for each launch, so a
    // change to launch_environment takes effect at the next restart or start_again.
    environment.insert(environment.end(), launch_environment.begin(), launch_environment.end());
    return environment;
}

void E2e::launch()
{
    auto app = AppProcess::launch({.program = VOZIDERO_EXECUTABLE,
                                   .home = home.path(),
                                   .log = artefacts / "program.log",
                                   .environment = program_environment()});
    ASSERT_TRUE(app) << app.error();
    // Handed over before the wait below, so that TearDown can still stop the process when one of
    // the assertions in the loop fails.
    m_app = std::move(*app);
    // The window is up once the navigation view answers; until then the server
    // answers that the program is still starting, or that the UI thread did not
    // take the step.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(window_limit_secs);
    for (;;) {
        auto reply = client().send(dv::WaitFor{.id = "nav", .timeout_secs = 10});
        ASSERT_TRUE(reply) << reply.error();
        if (reply->ok) return;
        // Checked before the deadline, so a program that died is reported as such and not as a
        // missing window. A refused step alone is no failure here; a broken connection is.
        ASSERT_TRUE(m_app->running()) << "the program ended while starting: " << describe(*reply);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no window: " << describe(*reply);
    }
}

void E2e::stop()
{
    if (!m_app) return;
    m_app->stop();
    // Clearing the pointer is what makes pid() return 0, windows() return an empty list and
    // await_step refuse a step until the next launch.
    m_app.reset();
}

void E2e::restart()
{
    // Only SetUp prepares the home, so the new process finds what the old one left there.
    stop();
    launch();
}

// Starts a further process on the same home beside the one in m_app, without connecting to it;
// step, windows and pid keep referring to the first. The caller owns the result, which is null
// after a recorded failure. The name must differ from "program", or both would share a log file.
std::unique_ptr<AppProcess> E2e::start_again(const std::string& name)
{
    auto app = AppProcess::launch({.program = VOZIDERO_EXECUTABLE,
                                   .home = home.path(),
                                   .log = artefacts / (name + ".log"),
                                   .environment = program_environment(),
                                   .connect = false});
    if (!app) {
        ADD_FAILURE() << app.error();
        return nullptr;
    }
    return std::move(*app);
}

std::expected<Reply, std::string> E2e::await_step(const dv::Step& step, double limit)
{
    if (!m_app) return std::unexpected(std::string("the program is not running"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    for (;;) {
        auto reply = client().send(step);
        // Only a refusal marked retryable is tried again; success, a final refusal and a transport
        // error return at once. The time is checked after sending, so the step goes out at least
        // once even with a limit of 0. With a limit of 1 s, a refusal at 0.95 s still leads to
        // another attempt at about 1.05 s, whose reply is returned whatever it says.
        if (!reply || reply->ok || !reply->retryable || std::chrono::steady_clock::now() >= deadline) return reply;
        std::this_thread::sleep_for(retry_pause);
    }
}

bool E2e::step(const dv::Step& step)
{
    const auto reply = await_step(step);
    if (reply && reply->ok) return true;
    // Recorded as a non-fatal failure, so the caller decides: ASSERT_TRUE around the call ends the
    // scenario, EXPECT_TRUE lets it go on.
    ADD_FAILURE() << dv::encode_step(step).dump() << ": " << (reply ? describe(*reply) : reply.error());
    return false;
}

void E2e::screenshot(const std::string& name, std::optional<std::string> window)
{
    // Sent once, without the retries of step.
    auto reply = client().send(dv::Screenshot{.name = name, .window = std::move(window)});
    if (!reply || !reply->ok) {
        ADD_FAILURE() << "screenshot " << name << ": " << (reply ? describe(*reply) : reply.error());
        return;
    }
    // A display without captures gives no picture; the scenario goes on without it.
    if (reply->screenshot_unsupported || !reply->png_base64) return;
    const auto png = base64_decode(*reply->png_base64);
    ASSERT_TRUE(png) << "screenshot " << name << ": the picture is not base64";
    EXPECT_TRUE(png->starts_with("\x89PNG")) << "screenshot " << name << " is not a PNG";
    std::ofstream(artefacts / (name + ".png"), std::ios::binary) << *png;
}

XDisplay& E2e::display()
{
    // Connected at first use and then kept, so scenarios that never look at windows need no
    // connection. It throws because a method returning a reference can't use ASSERT; GoogleTest
    // reports the exception as a test failure.
    if (!m_display) {
        auto opened = XDisplay::open();
        if (!opened) throw std::runtime_error(opened.error());
        m_display.emplace(std::move(*opened));
    }
    return *m_display;
}

std::vector<XWindowId> E2e::windows()
{
    if (!m_app) return {};
    return display().windows_of(m_app->pid());
}

bool E2e::wait_for_windows(std::size_t count, double limit)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    for (;;) {
        const std::vector<XWindowId> shown = windows();
        // The number must match exactly: with two windows shown and 1 expected, the wait lasts
        // until one closes. The first match ends it, so the result doesn't show that the number
        // stays the same.
        if (shown.size() == count) return true;
        if (std::chrono::steady_clock::now() >= deadline || !running()) {
            ADD_FAILURE() << "the program shows " << shown.size() << " windows, expected " << count;
            return false;
        }
        std::this_thread::sleep_for(retry_pause);
    }
}

void E2e::capture(const std::string& name, XWindowId window)
{
    // Read from the X display, where screenshot asks the program for its own picture. Both write
    // to the artefacts under the given name, so a name used twice keeps only the later picture.
    auto png = display().capture_png(window);
    ASSERT_TRUE(png) << "capture " << name << ": " << png.error();
    EXPECT_TRUE(png->starts_with("\x89PNG")) << "capture " << name << " is not a PNG";
    std::ofstream(artefacts / (name + ".png"), std::ios::binary) << *png;
}

bool E2e::close_window(XWindowId window) { return display().request_close(window); }

std::optional<int> E2e::wait_exit(double limit)
{
    // No value means either no program or one still running at the limit, and no failure is
    // recorded. After an exit m_app stays set, so stop or restart is still what clears it.
    if (!m_app || !m_app->wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::duration<double>(limit))))
        return std::nullopt;
    return m_app->exit_status();
}

bool E2e::subscribe(const std::string& url)
{
    // The first failing step ends the chain. True means the tap was accepted, not that the feed
    // has been fetched; callers wait for its title afterwards.
    return step(dv::Navigate{.route = "subscriptions"}) && step(dv::Input{.id = "subscribe-url", .text = url}) &&
           step(dv::Tap{.id = "subscribe-add"});
}

void E2e::subscribe_all()
{
    // The status names a new feed by its host until its first fetch gives it a title.
    const std::string host = "127.0.0.1:" + std::to_string(feeds.server.port());
    for (const FeedDocument* document : {&feeds.rss, &feeds.atom}) {
        const std::string url = feeds.server.url(document->path);
        ASSERT_TRUE(subscribe(url));
        ASSERT_TRUE(expect_text("status", "Subscribed to " + host));
        ASSERT_TRUE(step(dv::Navigate{.route = feed_route(url)}));
        // The title appears only after the first fetch, hence the longer limit.
        ASSERT_TRUE(expect_text("scope-title", document->title, 30));
    }
    ASSERT_TRUE(subscribe(feeds.failing_url()));
    // The failing feed counts as well: RSS, Atom and this one make 3. The number holds only if
    // there were no subscriptions before.
    ASSERT_TRUE(expect_text("feeds-count", "3 feeds"));
}

std::string E2e::feed_route(const std::string& url) const
{
    // The key comes from the program's own function, so the address must be spelled exactly as it
    // was subscribed to.
    return "feed:" + std::to_string(vozidero::feed_key(url));
}

std::string E2e::tag_route(const std::string& name) const
{
    return "tag:" + std::to_string(vozidero::tag_key(name));
}

std::string E2e::row_id(const FeedDocument& document, std::size_t index) const
{
    return "article-row-" + std::to_string(vozidero::article_key(feeds.server.url(document.path),
                                                                 feeds.entry_url(document, index)));
}

std::string E2e::dot_id(const FeedDocument& document, std::size_t index) const
{
    return "unread-dot-" + std::to_string(vozidero::article_key(feeds.server.url(document.path),
                                                                feeds.entry_url(document, index)));
}

void E2e::serve_one_article_feed(const std::string& path, const std::string& feed_title, const std::string& title,
                                 const std::string& page, const std::string& html)
{
    const std::string link = feeds.server.url(page);
    // The titles go into the XML as they are, so a caller writes "&" as "&amp;"; the html stands
    // in a CDATA section and may hold tags but not "]]>". Only the feed is served here: pictures
    // the article refers to need their own feeds.server.on.
    const std::string rss = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>" +
                            feed_title + "</title><link>" + feeds.server.url("/") +
                            "</link><description>Port news</description>\n<item><title>" + title + "</title><link>" +
                            link + "</link><guid>" + link + "</guid><description><![CDATA[" + html +
                            "]]></description></item>\n</channel></rss>\n";
    feeds.server.on(path, zezi_platform::http::testing::reply(200, rss, {{"Content-Type", "application/rss+xml"}}));
}

std::filesystem::path E2e::write_opml(const std::string& name,
                                     const std::vector<std::pair<std::string, std::string>>& outlines)
{
    const std::filesystem::path path = home.path() / name;
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><head><title>Feeds</title></head><body>\n";
    // Both values land unescaped in quoted attributes, so they must already be valid there.
    for (const auto& [title, url] : outlines)
        out << "<outline type=\"rss\" text=\"" << title << "\" xmlUrl=\"" << url << "\"/>\n";
    out << "</body></opml>\n";
    return path;
}

long E2e::private_kb()
{
    // Needs a launched program, as m_app is used unchecked. Anonymous memory leaves out
    // file-backed pages such as library code. From "Anonymous:      5120 kB" the number is read
    // from its first digit to the blank, giving 5120.
    std::ifstream rollup("/proc/" + std::to_string(m_app->pid()) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("Anonymous:")) return std::stol(line.substr(line.find_first_of("0123456789")));
    ADD_FAILURE() << "no memory figures for the program";
    return 0;
}

std::string E2e::program_output() const
{
    // Holds what the log contains at this moment, without the output of processes from
    // start_again; a missing file gives an empty string.
    std::ifstream log(artefacts / "program.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

bool E2e::expect_text(const std::string& id, const std::string& text, double limit)
{
    return step(dv::AssertText{.id = id, .text = text, .timeout_secs = limit});
}

bool E2e::expect_page(const std::string& script, const std::string& text)
{
    // Looks for the text within the script's result, where the scenarios' own WebEval steps use
    // .text instead.
    return step(dv::WebEval{.id = "reader-web", .script = script, .contains = text, .timeout_secs = 20});
}

}  // namespace vozidero_e2e
