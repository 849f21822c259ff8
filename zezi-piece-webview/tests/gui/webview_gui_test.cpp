// The native web view with the real engine in a window under X.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "shim/host.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_piece_webview/eval.hpp"
#include "zezi_piece_webview/renderer.hpp"
#include "zezi_piece_webview/webview.hpp"

namespace {

using zezi_piece_webview::EvalOutcome;

std::string g_temp;  // the test's TMPDIR

std::string shown(const EvalOutcome& outcome)
{
    return outcome ? "ok " + *outcome : "error " + outcome.error();
}

struct Reports {
    std::vector<std::string> urls;
    std::vector<std::string> links;
    std::vector<std::pair<std::uint64_t, std::string>> replies;  // id, reply
    std::uint64_t eval_ctx = 0;
};
Reports g_reports;

void record_url(std::uint64_t, const char* url) noexcept { g_reports.urls.emplace_back(url); }
void record_link(std::uint64_t, const char* url) noexcept { g_reports.links.emplace_back(url); }
void record_eval(std::uint64_t ctx, std::uint64_t id, const char* reply) noexcept
{
    g_reports.eval_ctx = ctx;
    g_reports.replies.emplace_back(id, reply);
}

// Turns the main loop until `done` or the bound runs out (then the test fails on
// what it finds).
bool pump_until(const std::function<bool()>& done, int seconds = 60)
{
    bool expired = false;
    const guint timer = g_timeout_add_seconds(seconds, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(timer);
    return done();
}

// Lets the page run what it would run on its own for a while.
void pump_for(guint milliseconds)
{
    bool over = false;
    g_timeout_add(milliseconds, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &over);
    while (!over) g_main_context_iteration(nullptr, TRUE);
}

// How many of the process's open files are the file or folder at `path`.
int open_files_at(const std::filesystem::path& path)
{
    const std::filesystem::path target = std::filesystem::canonical(path);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;  // another thread may close a descriptor meanwhile
        if (std::filesystem::read_symlink(entry.path(), gone) == target) ++count;
    }
    return count;
}

std::string write_page(const std::string& name, const std::string& html)
{
    const std::string path = g_temp + "/" + name;
    g_file_set_contents(path.c_str(), html.c_str(), -1, nullptr);
    return "file://" + path;
}

class WebViewGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_reports = {};
        zezi_webview_xaml_set_eval_handler(record_eval);
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 640, 480);
    }
    void TearDown() override
    {
        if (view) zezi_xaml_release(view);
        gtk_window_destroy(window);
    }
    ZeziXamlHandle open(const std::string& url)
    {
        view = zezi_webview_xaml_new(url.c_str(), 7, record_url, nullptr, nullptr, nullptr, record_link);
        return view;
    }
    ZeziXamlHandle open_site(const char* site, const char* entry, const std::string& root)
    {
        view = zezi_webview_xaml_new("https://example.org/unused", 7, record_url, site, entry, root.c_str(),
                                     record_link);
        return view;
    }
    void show()
    {
        gtk_window_set_child(window, rivi_dadu_sys::widget_of(view));
        gtk_window_present(window);
    }
    // Evaluates `script` wrapped as the piece does; the parsed answer as a text,
    // "ok <json>" or "error <text>", so a failure prints readably.
    std::string eval(const std::string& script)
    {
        const std::uint64_t id = ++next_id;
        zezi_webview_xaml_eval(view, id, zezi_piece_webview::wrap_eval_script(script).c_str());
        pump_until([&] {
            for (const auto& r : g_reports.replies)
                if (r.first == id) return true;
            return false;
        });
        for (const auto& r : g_reports.replies)
            if (r.first == id) return shown(zezi_piece_webview::parse_eval_reply(r.second));
        return "no reply";
    }
    WebKitWebView* engine()
    {
        for (GtkWidget* c = gtk_widget_get_first_child(rivi_dadu_sys::widget_of(view)); c;
             c = gtk_widget_get_next_sibling(c))
            if (WEBKIT_IS_WEB_VIEW(c)) return WEBKIT_WEB_VIEW(c);
        return nullptr;
    }

    GtkWindow* window = nullptr;
    ZeziXamlHandle view = nullptr;
    std::uint64_t next_id = 0;
};

TEST_F(WebViewGui, LoadsTheLastUrlGivenBeforeReadyEvaluatesAndLivesAsLongAsItsElement)
{
    const std::string first = write_page("first.html", "<title>first</title>");
    const std::string second = write_page("second.html", "<title>second</title><p>second</p>");
    open(first);
    zezi_webview_xaml_navigate(view, write_page("between.html", "<title>between</title>").c_str());
    zezi_webview_xaml_navigate(view, second.c_str());
    // Not ready yet: answered at once, with the view's context.
    zezi_webview_xaml_eval(view, 100, "1");
    ASSERT_EQ(g_reports.replies.size(), 1u);
    EXPECT_EQ(g_reports.eval_ctx, 7u);
    EXPECT_EQ(shown(zezi_piece_webview::parse_eval_reply(g_reports.replies[0].second)), "error Error: no engine");
    show();
    ASSERT_TRUE(pump_until([] { return !g_reports.urls.empty(); }));
    EXPECT_EQ(g_reports.urls, (std::vector<std::string>{second}));
    EXPECT_EQ(eval("1+1"), "ok 2");
    EXPECT_EQ(eval("document.title"), "ok \"second\"");
    EXPECT_EQ(eval("nope("), "error SyntaxError: Unexpected end of script");

    // A failed navigation is reported too: the engine's error page stands at the
    // failed address. Back returns from it.
    const std::string missing = "file://" + g_temp + "/missing.html";
    zezi_webview_xaml_navigate(view, missing.c_str());
    EXPECT_TRUE(pump_until([&] { return g_reports.urls.back() == missing; }));
    zezi_webview_xaml_back(view);
    EXPECT_TRUE(pump_until([&] { return g_reports.urls.back() == second; }));
    // Reload reads the page again.
    write_page("second.html", "<title>second again</title>");
    const std::size_t loads = g_reports.urls.size();
    zezi_webview_xaml_reload(view);
    ASSERT_TRUE(pump_until([&] { return g_reports.urls.size() > loads; }));
    EXPECT_EQ(g_reports.urls.back(), second);
    EXPECT_EQ(eval("document.title"), "ok \"second again\"");

    struct stat st {};
    ASSERT_EQ(::stat((g_temp + "/zezi-webview2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Detached and attached again, the page is still there.
    gtk_window_set_child(window, nullptr);
    gtk_window_set_child(window, rivi_dadu_sys::widget_of(view));
    EXPECT_EQ(eval("document.title"), "ok \"second again\"");

    // An evaluation in flight when the element goes is still answered, once.
    zezi_webview_xaml_eval(view, 200, zezi_piece_webview::wrap_eval_script("1").c_str());
    gtk_window_set_child(window, nullptr);
    ZeziXamlHandle gone = view;
    view = nullptr;
    zezi_xaml_release(gone);
    pump_until([] { return g_reports.replies.back().first == 200; });
    zezi_webview_xaml_eval(nullptr, 300, "1");  // no such view
    // The other commands to no view do nothing.
    zezi_webview_xaml_navigate(nullptr, second.c_str());
    zezi_webview_xaml_back(nullptr);
    zezi_webview_xaml_forward(nullptr);
    zezi_webview_xaml_reload(nullptr);
    zezi_webview_xaml_stop(nullptr);
    ASSERT_GE(g_reports.replies.size(), 2u);
    std::vector<std::uint64_t> ids;
    for (const auto& r : g_reports.replies) ids.push_back(r.first);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 200u), 1);
    EXPECT_EQ(ids.back(), 300u);
    EXPECT_EQ(g_reports.eval_ctx, 0u);
}

// A choice made while the engine still starts the first load wins: the view ends
// on the latest address, not on a blank page.
TEST_F(WebViewGui, ANavigationRightAfterTheStartLoadEndsOnTheLatestAddress)
{
    const std::string first = write_page("early-first.html", "<title>first</title>");
    const std::string second = write_page("early-second.html", "<title>second</title>");
    open(first);
    show();
    ASSERT_TRUE(pump_until([&] { return engine() != nullptr; }));
    zezi_webview_xaml_navigate(view, second.c_str());
    ASSERT_TRUE(pump_until([&] { return !g_reports.urls.empty() && g_reports.urls.back() == second; }, 20))
        << (g_reports.urls.empty() ? "nothing" : g_reports.urls.back());
    EXPECT_EQ(eval("document.title + ',' + location.href"), "ok \"second," + second + "\"");

    // An empty address blanks the view without the engine asking about it; the
    // page loaded next still may not navigate on its own.
    const std::string moved = write_page("early-moved.html", "<title>moved</title>");
    const std::string refreshing = write_page(
        "early-refresh.html", "<title>stays</title><meta http-equiv=\"refresh\" content=\"0;url=" + moved + "\">");
    zezi_webview_xaml_navigate(view, "");
    ASSERT_TRUE(pump_until([&] { return g_reports.urls.back() == "about:blank"; }, 20));
    zezi_webview_xaml_navigate(view, refreshing.c_str());
    ASSERT_TRUE(pump_until([&] { return g_reports.urls.back() == refreshing; }, 20));
    pump_for(1000);
    EXPECT_EQ(eval("document.title"), "ok \"stays\"");
}

// The page's address never shows in the window: the engine draws nothing until
// the page's first frame, and the placeholder beneath shows through until then.
TEST_F(WebViewGui, ThePlaceholderShowsNothingWhileThePageLoads)
{
    const std::string page = write_page("article.html", "<title>article</title><p>text</p>");
    open(page);
    GtkWidget* placeholder = gtk_overlay_get_child(GTK_OVERLAY(rivi_dadu_sys::widget_of(view)));
    ASSERT_TRUE(GTK_IS_LABEL(placeholder));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(placeholder))), "");
    show();
    ASSERT_TRUE(pump_until([&] { return engine() != nullptr; }));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(placeholder))), "");
    ASSERT_TRUE(pump_until([] { return !g_reports.urls.empty(); }));
    EXPECT_EQ(g_reports.urls, (std::vector<std::string>{page}));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(placeholder))), "");
}

TEST_F(WebViewGui, ScriptPayloadsRunNothingAndLinksGoToTheProgram)
{
    const std::string elsewhere = write_page("elsewhere.html", "<title>moved</title>");
    const std::string page = write_page(
        "payload.html",
        "<html><head><title>clean</title>"
        "<meta http-equiv=\"refresh\" content=\"0;url=" + elsewhere + "\">"
        "<script>document.title='inline';window.ran=1;</script></head>"
        "<body onload=\"document.title='onload'\">"
        "<img src=\"missing.png\" onerror=\"document.title='onerror'\">"
        "<a id=\"js\" href=\"javascript:document.title='js-link'\">js</a>"
        "<a id=\"web\" href=\"https://example.org/article\">web</a>"
        "<a id=\"pop\" href=\"https://example.org/pop\" target=\"_blank\">pop</a>"
        "<iframe src=\"" + elsewhere + "\"></iframe>"
        "</body></html>");
    open(page);
    show();
    ASSERT_TRUE(pump_until([] { return !g_reports.urls.empty(); }));
    pump_for(1500);  // time for the refresh and the error handler, were they to run
    EXPECT_EQ(eval("document.title + ',' + (typeof window.ran)"), "ok \"clean,undefined\"");
    // A file page reads no other file.
    EXPECT_EQ(eval("(function(){try{var x=new XMLHttpRequest();x.open('GET','" + elsewhere +
                   "',false);x.send();return x.responseText;}catch(e){return 'blocked';}})()"),
              "ok \"blocked\"");
    EXPECT_EQ(eval("document.getElementById('js').click(); document.getElementById('web').click();"
                   "document.getElementById('pop').click(); 0"),
              "ok 0");
    pump_until([] { return g_reports.links.size() >= 2; }, 10);
    pump_for(500);
    EXPECT_EQ(eval("document.title + ',' + location.href"), "ok \"clean," + page + "\"");
    EXPECT_EQ(g_reports.urls, (std::vector<std::string>{page}));
    EXPECT_EQ(std::count(g_reports.links.begin(), g_reports.links.end(), "https://example.org/article"), 1);
    EXPECT_EQ(std::count(g_reports.links.begin(), g_reports.links.end(), "https://example.org/pop"), 1);
}

// The page is one Tab stop among the window's panes: Tab and Shift+Tab in it move
// the keyboard on to the next or previous pane; with Ctrl or Alt the page keeps them.
TEST_F(WebViewGui, TabMovesTheKeyboardToTheNextOrPreviousPane)
{
    open(write_page("tab.html", "<title>tab</title><a href=\"#one\">one</a><a href=\"#two\">two</a>"));
    GtkWidget* element = rivi_dadu_sys::widget_of(view);
    GtkWidget* before = gtk_button_new_with_label("before");
    GtkWidget* after = gtk_button_new_with_label("after");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_append(GTK_BOX(box), before);
    gtk_box_append(GTK_BOX(box), element);
    gtk_box_append(GTK_BOX(box), after);
    gtk_widget_set_hexpand(element, TRUE);
    gtk_window_set_child(window, box);
    gtk_window_present(window);
    ASSERT_TRUE(pump_until([] { return !g_reports.urls.empty(); }));
    // The key controller on the page's element, as the window delivers key presses to it.
    GtkEventController* keys = nullptr;
    GListModel* controllers = gtk_widget_observe_controllers(element);
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !keys; ++i) {
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) keys = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_NE(keys, nullptr);

    struct Case {
        const char* name;
        guint keyval;
        GdkModifierType state;
        GtkWidget* focus;  // null: the page keeps the keyboard
    };
    const Case cases[] = {
        {"Tab", GDK_KEY_Tab, GdkModifierType(0), after},
        {"keypad Tab", GDK_KEY_KP_Tab, GdkModifierType(0), after},
        {"Shift+Tab", GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, before},
        {"Shift with Tab", GDK_KEY_Tab, GDK_SHIFT_MASK, before},
        {"Ctrl+Tab", GDK_KEY_Tab, GDK_CONTROL_MASK, nullptr},
        {"Alt+Tab", GDK_KEY_Tab, GDK_ALT_MASK, nullptr},
        {"Down", GDK_KEY_Down, GdkModifierType(0), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gtk_widget_grab_focus(GTK_WIDGET(engine()));
        ASSERT_EQ(gtk_window_get_focus(window), GTK_WIDGET(engine()));
        gboolean handled = FALSE;
        g_signal_emit_by_name(keys, "key-pressed", c.keyval, 0u, c.state, &handled);
        EXPECT_EQ(handled != FALSE, c.focus != nullptr);
        EXPECT_EQ(gtk_window_get_focus(window), c.focus ? c.focus : GTK_WIDGET(engine()));
    }
}

TEST_F(WebViewGui, AKilledWebProcessIsRecovered)
{
    const std::string page = write_page("live.html", "<title>live</title>");
    open(page);
    show();
    ASSERT_TRUE(pump_until([] { return !g_reports.urls.empty(); }));
    WebKitWebView* web = engine();
    ASSERT_NE(web, nullptr);
    GtkWidget* placeholder = gtk_overlay_get_child(GTK_OVERLAY(rivi_dadu_sys::widget_of(view)));
    const std::string failure = "WebKitGTK web process was terminated; install the libwebkitgtk-6.0-4 package";
    // The failure shows until the page is back.
    webkit_web_view_terminate_web_process(web);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(placeholder))), failure);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(web)));
    ASSERT_TRUE(pump_until([] { return g_reports.urls.size() >= 2; }));
    EXPECT_EQ(g_reports.urls.back(), page);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(web)));
    EXPECT_EQ(eval("document.title"), "ok \"live\"");

    // A process that dies again while the page is being loaded back is not
    // reloaded once more: the failure stays.
    bool started = false;
    const gulong watch = g_signal_connect(web, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event,
                                                                             gpointer flag) noexcept {
                                              if (event == WEBKIT_LOAD_STARTED) *static_cast<bool*>(flag) = true;
                                          }),
                                          &started);
    webkit_web_view_terminate_web_process(web);
    ASSERT_TRUE(pump_until([&] { return started; }));
    webkit_web_view_terminate_web_process(web);
    pump_until([] { return g_reports.urls.size() > 2; }, 5);  // time enough for a reload, were one made
    g_signal_handler_disconnect(web, watch);
    EXPECT_EQ(g_reports.urls.size(), 2u);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(placeholder))), failure);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(web)));
}

TEST_F(WebViewGui, AnInlineSiteIsServedFromItsFolderAndKeepsToIt)
{
    const std::string root = g_temp + "/served";
    std::filesystem::create_directories(root + "/help");
    const auto put = [&](const std::string& name, const std::string& text) {
        g_file_set_contents((root + "/" + name).c_str(), text.c_str(), -1, nullptr);
    };
    put("help/index.html",
        "<html><head><title>index</title><link rel=\"stylesheet\" href=\"style.css\">"
        "<script>document.title='ran'</script></head><body>"
        "<a id=\"in\" href=\"page.html\">in</a>"
        "<a id=\"out\" href=\"https://example.org/out\">out</a>"
        "<a id=\"other\" href=\"../other/page.html\">other</a></body></html>");
    put("help/style.css", "body { color: rgb(1, 2, 3); }");
    put("help/page.html", "<title>page</title>");
    g_file_set_contents((g_temp + "/secret.txt").c_str(), "secret", -1, nullptr);
    std::filesystem::create_symlink(g_temp + "/secret.txt", root + "/help/link.txt");

    open_site("help", nullptr, root);
    show();
    ASSERT_TRUE(pump_until([] { return !g_reports.urls.empty(); }));
    EXPECT_EQ(g_reports.urls, (std::vector<std::string>{"zezi-site://assets/help/index.html"}));
    EXPECT_EQ(eval("document.title + ',' + getComputedStyle(document.body).color"),
              "ok \"index,rgb(1, 2, 3)\"");

    // Links leaving the site, to the web or to another site folder, go to the program.
    EXPECT_EQ(eval("document.getElementById('out').click(); document.getElementById('other').click(); 0"), "ok 0");
    ASSERT_TRUE(pump_until([] { return g_reports.links.size() >= 2; }, 10));
    EXPECT_EQ(g_reports.links, (std::vector<std::string>{"https://example.org/out",
                                                         "zezi-site://assets/other/page.html"}));
    // A link within it navigates in place.
    EXPECT_EQ(eval("document.getElementById('in').click(); 0"), "ok 0");
    ASSERT_TRUE(pump_until([] { return g_reports.urls.size() >= 2; }));
    EXPECT_EQ(g_reports.urls.back(), "zezi-site://assets/help/page.html");
    EXPECT_EQ(eval("document.title"), "ok \"page\"");

    // Ways out of the folder find nothing: an encoded separator and a link.
    for (const char* target : {"zezi-site://assets/help/..%2f..%2fsecret.txt", "zezi-site://assets/help/link.txt"}) {
        SCOPED_TRACE(target);
        const std::size_t before = g_reports.urls.size();
        zezi_webview_xaml_navigate(view, target);
        ASSERT_TRUE(pump_until([&] { return g_reports.urls.size() > before; }));
        EXPECT_EQ(g_reports.urls.back(), target);
        EXPECT_EQ(eval("document.documentElement ? document.documentElement.textContent : ''"), "ok \"\"");
    }

    // The view holds its folder open while it lives, and no longer.
    EXPECT_EQ(open_files_at(root), 1);
    gtk_window_set_child(window, nullptr);
    zezi_xaml_release(std::exchange(view, nullptr));
    EXPECT_TRUE(pump_until([&] { return open_files_at(root) == 0; }, 10));
}

// A program started with its standard input closed opens the site folder as
// descriptor 0: the site is served all the same, and the folder closed after.
TEST_F(WebViewGui, ASiteIsServedWhenStandardInputIsClosed)
{
    const std::string root = g_temp + "/served-without-stdin";
    std::filesystem::create_directories(root + "/help");
    g_file_set_contents((root + "/help/index.html").c_str(), "<title>index</title>", -1, nullptr);
    const int input = ::dup(0);
    ASSERT_GE(input, 0);
    ::close(0);
    open_site("help", nullptr, root);
    ASSERT_EQ(std::filesystem::canonical("/proc/self/fd/0"), std::filesystem::canonical(root));
    show();
    ASSERT_TRUE(pump_until([] { return !g_reports.urls.empty(); }));
    EXPECT_EQ(eval("document.title"), "ok \"index\"");
    gtk_window_set_child(window, nullptr);
    zezi_xaml_release(std::exchange(view, nullptr));
    EXPECT_TRUE(pump_until([&] { return open_files_at(root) == 0; }, 10));
    ::dup2(input, 0);
    ::close(input);
}

TEST_F(WebViewGui, APlainViewGetsNothingFromTheSiteScheme)
{
    const std::string root = g_temp + "/plain-served";
    std::filesystem::create_directories(root + "/help");
    g_file_set_contents((root + "/help/index.html").c_str(), "<title>index</title>", -1, nullptr);
    // A site view serving that folder exists beside it.
    ZeziXamlHandle site = zezi_webview_xaml_new("", 8, nullptr, "help", nullptr, root.c_str(), nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    open("zezi-site://assets/help/index.html");
    gtk_box_append(GTK_BOX(box), rivi_dadu_sys::widget_of(site));
    gtk_box_append(GTK_BOX(box), rivi_dadu_sys::widget_of(view));
    gtk_window_set_child(window, box);
    gtk_window_present(window);
    ASSERT_TRUE(pump_until([] { return !g_reports.urls.empty(); }));
    EXPECT_EQ(eval("document.title"), "ok \"\"");
    zezi_xaml_release(site);
}

TEST_F(WebViewGui, AMissingSiteIsWarnedAboutAndFallsBackToTheDefaultFolder)
{
    zezi::testing::LogCapture log;
    zezi_piece_webview::WebProps props;
    props.site = "nowhere";
    const zezi::XamlHandle made = zezi_piece_webview::webview_render(&props, 7);
    view = reinterpret_cast<ZeziXamlHandle>(static_cast<std::uintptr_t>(made.value));
    zezi_webview_xaml_set_eval_handler(record_eval);  // the renderer installed the piece's
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, zezi::LogLevel::Warn);
    EXPECT_EQ(log.records()[0].message, "zezi-piece-webview: inline site nowhere not found in the staged assets");
    // No "assets" folder stands beside the test program: the view shows why it is
    // empty and loads nothing.
    const std::string assets = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/assets";
    ASSERT_FALSE(std::filesystem::exists(assets));
    show();
    pump_for(200);
    GtkWidget* placeholder = gtk_overlay_get_child(GTK_OVERLAY(rivi_dadu_sys::widget_of(view)));
    ASSERT_TRUE(GTK_IS_LABEL(placeholder));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(placeholder))),
              "WebKitGTK asset folder mapping failed (No such file or directory): " + assets);
    EXPECT_LT(gtk_widget_get_opacity(placeholder), 1.0);  // shown dimmed, as a note, not as content
    EXPECT_EQ(eval("location.href"), "ok \"about:blank\"");
    EXPECT_TRUE(g_reports.urls.empty());
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no display
    char temp[] = "/tmp/zezi-webview-test-XXXXXX";
    g_temp = ::mkdtemp(temp);
    ::setenv("TMPDIR", g_temp.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GSK_RENDERER", "cairo", 1);
    // The cairo renderer needs no GL; without this GDK still probes Mesa at display
    // open, whose software driver is unloaded again and leaves allocations the leak
    // check can no longer attribute to a library.
    ::setenv("GDK_DEBUG", "gl-disable", 1);
    ::setenv("GTK_A11Y", "none", 1);
    gtk_init();
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(g_temp, ignored);
    return result;
}
