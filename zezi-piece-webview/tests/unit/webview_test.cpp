// The web view piece and its renderer against the recording back end and FakeHost.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rivi_dadu/renderers.hpp"
#include "web_env.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base_testing/log_capture.hpp"

namespace zezi_piece_webview::test {
namespace {

using duro_vereveza::signal_new;
using duro_vereveza::trigger_new;

TEST(WebViewPiece, BuildingCreatesTheViewAndSendsNoCommand)
{
    on_fresh_thread([] {
        WebEnv env;
        auto url = signal_new(std::string("https://example.org/a"));
        // Starts at {0, 0} so that the comparison with node below shows the real key was written
        // into the signal.
        auto handle = signal_new(zezi::NodeKey{0, 0});
        const NodeKey node = env.build(webview_new(url)
                                           .load_trigger(trigger_new())
                                           .back_trigger(trigger_new())
                                           .forward_trigger(trigger_new())
                                           .stop_trigger(trigger_new())
                                           .reload_trigger(trigger_new())
                                           .node_handle(handle)
                                           .number(9));
        env.settle();
        EXPECT_EQ(handle.get(), node);
        EXPECT_EQ(env.ft.fake.kind_of(*env.ft.fake.view_of(node)), kWebViewKind);
        // The context number the host is given is the node's key as a u64; the back end hook in
        // WebEnv passes the same value to webview_render, and events find their way back to the
        // node by it.
        const std::string ctx = std::to_string(zezi::node_key_to_u64(node));
        // The whole list is compared, so a command sent by merely attaching the four command
        // triggers, or by reload_trigger or number(9), would show up as an extra entry. The eval
        // handler's installation is filtered out by host_calls because it depends on which tests
        // ran earlier in the process.
        EXPECT_EQ(env.host_calls(), (std::vector<std::string>{
                                        "webview_new(\"https://example.org/a\", " + ctx +
                                        ", fn, \"\", \"\", \"\", fn) -> h1"}));
    });
}

TEST(WebViewPiece, EachTriggerSendsItsCommand)
{
    on_fresh_thread([] {
        WebEnv env;
        auto url = signal_new(std::string("https://example.org/a"));
        auto load = trigger_new(), back = trigger_new(), forward = trigger_new(), stop = trigger_new(),
             reload = trigger_new();
        const NodeKey node = env.build(webview_new(url)
                                           .load_trigger(load)
                                           .back_trigger(back)
                                           .forward_trigger(forward)
                                           .stop_trigger(stop)
                                           .reload_trigger(reload));
        env.settle();
        // Drops the creation call, so the first case below sees just its own command.
        env.host.take_calls();
        const std::string h = env.name_of(node);
        struct Case {
            const char* name;
            duro_vereveza::Trigger trigger;
            std::string call;
        };
        // Set before any trigger fires and not settled on its own. The first case expects exactly
        // one navigation, to /b: load reads the signal when notified, and a change of the signal
        // alone sends nothing, or two calls would be listed.
        url.set("https://example.org/b");
        for (const Case& c : std::vector<Case>{
                 {"load reads the url now", load, "webview_navigate(" + h + ", \"https://example.org/b\")"},
                 {"load again reloads the same url", load, "webview_navigate(" + h + ", \"https://example.org/b\")"},
                 {"back", back, "webview_back(" + h + ")"},
                 {"forward", forward, "webview_forward(" + h + ")"},
                 {"stop", stop, "webview_stop(" + h + ")"},
                 {"reload", reload, "webview_reload(" + h + ")"},
             }) {
            SCOPED_TRACE(c.name);
            // Commands reach the host while the loop runs, hence settle before looking. host_calls
            // also empties the record, which keeps the cases apart; the second load would
            // otherwise list two navigations.
            c.trigger.notify();
            env.settle();
            EXPECT_EQ(env.host_calls(), (std::vector<std::string>{c.call}));
        }
    });
}

TEST(WebViewPiece, UrlEventsWriteTheSignalWithoutNavigatingAgain)
{
    on_fresh_thread([] {
        WebEnv env;
        auto url = signal_new(std::string("https://example.org/a"));
        const NodeKey node = env.build(webview_new(url).load_trigger(trigger_new()));
        env.settle();
        env.host.take_calls();
        // Calls the on_url callback that webview_new was given for this handle, as the engine
        // would on a redirect. The event then travels through the installed sink to the tree, and
        // the signal is written once the loop has run.
        env.host.fire<ZeziXamlUrlFn>(env.handle_of(node), "webview_new:on_url", "https://example.org/moved");
        env.settle();
        EXPECT_EQ(url.get(), "https://example.org/moved");
        // Invalid UTF-8 from the engine arrives replaced; the valid characters
        // around it (of two, three and four bytes) stay.
        env.host.fire<ZeziXamlUrlFn>(env.handle_of(node), "webview_new:on_url",
                                     "https://x/\xff" "\xc3\xa9" "\xe2\x82\xac" "\xf0\x9f\x98\x80" "/\xe2\x82");
        env.settle();
        // The lone 0xff becomes one U+FFFD. The cut-off sequence at the end, 0xe2 0x82, becomes
        // two, one for each byte rather than one for the broken character.
        const std::string mended =
            "https://x/\xef\xbf\xbd" "\xc3\xa9" "\xe2\x82\xac" "\xf0\x9f\x98\x80" "/\xef\xbf\xbd\xef\xbf\xbd";
        EXPECT_EQ(url.get(), mended);
        // No URL: no event.
        env.host.fire<ZeziXamlUrlFn>(env.handle_of(node), "webview_new:on_url", static_cast<const char*>(nullptr));
        env.settle();
        EXPECT_EQ(url.get(), mended);
        // Covers all three events, since the record was last emptied before the first. The view
        // has a load trigger, yet writing the signal from an event must not send the engine back
        // to the page it just reported.
        EXPECT_TRUE(env.host_calls().empty());
    });
}

TEST(WebViewPiece, EachViewsEventsReachOnlyItsNode)
{
    on_fresh_thread([] {
        WebEnv env;
        auto first = signal_new(std::string("a")), second = signal_new(std::string("b"));
        env.build(webview_new(first));
        const NodeKey other = env.build(webview_new(second));
        env.settle();
        // Both views share one host and one sink; the event is told apart by the context number
        // its view was created with. A mix-up would change first instead of second.
        env.host.fire<ZeziXamlUrlFn>(env.handle_of(other), "webview_new:on_url", "b2");
        env.settle();
        EXPECT_EQ(first.get(), "a");
        EXPECT_EQ(second.get(), "b2");
    });
}

// Events are put in at the back end's emit, past the host, so number and name can be made to
// disagree. The rows show that the number picks the route: -1 goes to the link handler, 1 to a
// pending eval, and 0, 0.5 and NaN to the url, whatever the name says.
TEST(WebViewPiece, EventsAreRoutedByNumberAlone)
{
    on_fresh_thread([] {
        WebEnv env;
        auto url = signal_new(std::string("start"));
        std::vector<std::string> links;
        const NodeKey node = env.build(webview_new(url).on_link(std::make_shared<const std::function<LinkAction(const std::string&)>>(
            [&](const std::string& link) {
                links.push_back(link);
                // Ignore keeps the link from being opened or navigated to, so recording it is the
                // handler's one effect.
                return LinkAction::Ignore;
            })));
        env.settle();
        std::optional<EvalOutcome> answer;
        // Leaves a request pending before the events start. As the first one on this thread it is
        // answered by number 1, which the last case uses.
        webview_eval_op(node, "1+1", [&](EvalOutcome o) { answer = std::move(o); });
        env.settle();
        // The expected url and link are the state after the case, not the change it makes: the
        // link row still expects "u2" from the row before, and the result row still expects both
        // "u2" and "l".
        struct Case {
            const char* name;
            double number;
            std::string_view event_name;
            std::string text;
            std::string url, link;
            bool answered;
        };
        // Order matters, as state carries over from row to row. The result text is split into two
        // literals because "\x1f2" would be read as one hex escape.
        for (const Case& c : std::vector<Case>{
                 {"zero is a url", 0, "webview:url", "u0", "u0", "", false},
                 {"a fraction is a url", 0.5, "webview:link", "u1", "u1", "", false},
                 {"NaN is a url", std::nan(""), "webview:eval", "u2", "u2", "", false},
                 {"minus one is a link", -1, "webview:url", "l", "u2", "l", false},
                 {"one or more is a result", 1, "webview:url", "1\x1f" "2", "u2", "l", true},
             }) {
            SCOPED_TRACE(c.name);
            zezi::testing::RecordingBackend::emit(node, zezi::ev::PieceEvent{c.number, c.event_name, c.text});
            env.settle();
            EXPECT_EQ(url.get(), c.url);
            // The list is empty until the link case runs, and back() on an empty vector is
            // undefined.
            EXPECT_EQ(links.empty() ? std::string() : links.back(), c.link);
            EXPECT_EQ(answer.has_value(), c.answered);
        }
        // The outcome is the part after the 0x1f separator: "1", 0x1f, "2" gives "2".
        EXPECT_EQ(answer, EvalOutcome("2"));
    });
}

TEST(WebViewPiece, LinkActionsDecideWhatALinkDoes)
{
    struct Case {
        const char* name;
        // Held as a raw byte so that a value such as 7, which the handler is not expected to know,
        // can be cast to LinkAction. It must be handled like 0 and open outside.
        std::optional<std::uint8_t> action;  // none: no handler
        std::string link;
        // The expected host calls, and the expected arguments of native_open_uri with their
        // quotes. Both empty means the link goes nowhere.
        std::vector<std::string> host, opened;
    };
    for (const Case& c : std::vector<Case>{
             {"no handler opens outside", std::nullopt, "https://e.org/", {}, {"\"https://e.org/\""}},
             {"open external", 0, "mailto:a@e.org", {}, {"\"mailto:a@e.org\""}},
             {"an unknown answer opens outside", 7, "http://e.org/", {}, {"\"http://e.org/\""}},
             {"only web and mail links leave", std::nullopt, "javascript:alert(1)", {}, {}},
             {"ignore", 2, "https://e.org/", {}, {}},
             {"navigate in place", 1, "https://e.org/in", {"webview_navigate(h1, \"https://e.org/in\")"}, {}},
         }) {
        SCOPED_TRACE(c.name);
        // Every case gets its own WebEnv and with it a new FakeHost, which is why the navigate row
        // can name the handle h1 outright.
        on_fresh_thread([&] {
            WebEnv env;
            auto url = signal_new(std::string("https://e.org/start"));
            WebView piece = webview_new(url);
            if (c.action)
                piece = std::move(piece).on_link(std::make_shared<const std::function<LinkAction(const std::string&)>>(
                    [a = *c.action](const std::string&) { return static_cast<LinkAction>(a); }));
            const NodeKey node = env.build(std::move(piece));
            env.settle();
            env.host_calls();
            // The fake back end keeps its own record, separate from the host's; both must be empty
            // before the link is fired.
            env.ft.fake.clear_calls();
            env.host.fire<ZeziXamlUrlFn>(env.handle_of(node), "webview_new:on_link", c.link.c_str());
            env.settle();
            EXPECT_EQ(env.host_calls(), c.host);
            std::vector<std::string> opened = env.ft.fake.calls_named("native_open_uri");
            // Keeps what stands between the first "(" and the final character, the closing ")".
            // For f("a"), with 6 characters and "(" at 1, this is substr(2, 3), or "a" with its
            // quotes. Parentheses inside a link survive.
            for (std::string& line : opened) line = line.substr(line.find('(') + 1, line.size() - line.find('(') - 2);
            EXPECT_EQ(opened, c.opened);
            // Even navigating in place leaves the signal alone; it follows the url events, and
            // none is fired here.
            EXPECT_EQ(url.get(), "https://e.org/start");
        });
    }
}

TEST(WebViewPiece, EventsAfterTheOwnerIsDisposedAreDroppedButResultsStillAnswer)
{
    on_fresh_thread([] {
        WebEnv env;
        auto url = signal_new(std::string("start"));
        const NodeKey node = env.build(webview_new(url));
        env.settle();
        std::vector<EvalOutcome> answers;
        webview_eval_op(node, "x", [&](EvalOutcome o) { answers.push_back(std::move(o)); });
        // Lets the eval command go out while the owner is still alive, so the request is pending
        // when the owner is disposed.
        env.settle();
        duro_vereveza::owner_dispose(env.owner);
        env.host.fire<ZeziXamlUrlFn>(env.handle_of(node), "webview_new:on_url", "later");
        // Hands the result straight to the renderer's handler: the node's context, request number
        // 1 and the text. The callback must still run, and exactly once, although the node's owner
        // is gone.
        on_webview_eval(zezi::node_key_to_u64(node), 1, "1\x1f" "true");
        env.settle();
        EXPECT_EQ(answers, (std::vector<EvalOutcome>{EvalOutcome("true")}));
    });
}

TEST(WebViewRenderer, RefusesOtherPropsIgnoresOtherCommandsAndTakesTheProposedSize)
{
    on_fresh_thread([] {
        WebEnv env;
        // A bare base value: it is neither WebProps nor WebCommand, so it serves as the wrong kind
        // for both calls below.
        zezi::PropertyValue other;
        try {
            webview_render(&other, 1);
            ADD_FAILURE() << "no stop";
        } catch (const zezi::Panic& p) {
            EXPECT_STREQ(p.what(), "zezi renderer: props are not WebProps");
        }
        WebProps props;
        // The explicit length keeps the NUL inside the string. Text with an embedded NUL is
        // expected at the host as "", not cut short to "a"; the eval script below is treated the
        // same way.
        props.url = std::string("a\0b", 3);
        const zezi::XamlHandle view = webview_render(&props, 5);
        webview_command_entry(view, other);
        webview_command_entry(view, WebCommand(WebCommand::Eval{std::string("x\0y", 3), 4}));
        // The view is h1, so the refused render created nothing before it stopped, and the foreign
        // command left no entry between the two calls. The eval keeps its number 4 even though its
        // script became empty.
        EXPECT_EQ(env.host_calls(), (std::vector<std::string>{"webview_new(\"\", 5, fn, \"\", \"\", \"\", fn) -> h1",
                                                              "webview_eval(h1, 4, \"\")"}));
        // A dimension with no proposal counts as 0.
        EXPECT_EQ(webview_preferred_size(&props, {640.0, std::nullopt}), (zezi::Size{640, 0}));
        EXPECT_EQ(webview_preferred_size(&props, {std::nullopt, 480.0}), (zezi::Size{0, 480}));
    });
}

TEST(WebViewRenderer, TheEvalHandlerIsInstalledOncePerProcess)
{
    on_fresh_thread([] {
        WebEnv env;
        WebProps props;
        // May or may not install the handler, depending on whether an earlier test in this process
        // already did. Its calls are thrown away, so the check rests on the second render and
        // holds in either order.
        webview_render(&props, 1);
        env.host.take_calls();
        webview_render(&props, 2);
        // Asks the host directly, because host_calls would filter out the very call being looked
        // for.
        EXPECT_EQ(env.host.calls_starting("webview_set_eval_handler").size(), 0u);
    });
}

TEST(WebViewRenderer, TheBackEndsRegistryHoldsItOnceFilled)
{
    on_fresh_thread([] {
        WebEnv env;
        const auto registry = rivi_dadu::RendererRegistry::from(rivi_dadu::renderers());
        const rivi_dadu::RendererEntry* entry = registry.find("zezi.piece.webview");
        ASSERT_NE(entry, nullptr);
        // Fatal on purpose: the create, command and size entries are called below and must not be
        // empty.
        ASSERT_TRUE(entry->create && entry->command && entry->size);
        EXPECT_FALSE(entry->release);
        // The entry reaches this renderer, not a look-alike.
        WebProps props;
        props.url = std::string("https://example.org/");
        const zezi::XamlHandle view = entry->create(&props, 7);
        entry->command(view, WebCommand(WebCommand::Reload{}));
        EXPECT_EQ(env.host_calls(),
                  (std::vector<std::string>{"webview_new(\"https://example.org/\", 7, fn, \"\", \"\", \"\", fn) -> h1",
                                            "webview_reload(h1)"}));
        EXPECT_EQ(entry->size(&props, {320.0, 200.0}), (zezi::Size{320, 200}));
    });
}

TEST(WebViewRenderer, AnInlineSiteIsServedFromTheAssetRootHoldingIt)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs that go on at the same time out of each other's folders.
    const fs::path temp = fs::temp_directory_path() / ("zezi-webview-assets-" + std::to_string(::getpid()));
    fs::create_directories(temp / "docs/help");
    fs::create_directories(temp / "elsewhere/real");
    // The link's target lies inside the asset root too, so the refusal expected for docs/linked is
    // due to the link itself and not to leaving the root.
    fs::create_directory_symlink(temp / "elsewhere/real", temp / "docs/linked");
    // The temporary directory may itself be reached through a link. The renderer reports the
    // resolved root, so the expected value is resolved as well, while the environment variable
    // gets the path as it is.
    const std::string root = fs::canonical(temp).string();
    ::setenv("ZEZI_ASSET_ROOT", temp.c_str(), 1);
    on_fresh_thread([&] {
        WebEnv env;
        zezi::testing::LogCapture log;
        struct Case {
            const char* site;
            std::string root;  // empty: not found, warned about
        };
        // A trailing slash is accepted. "docs/../docs/help" and "./docs" name folders that exist,
        // but are refused for their dot components, as is a path with a leading slash.
        const std::vector<Case> cases{
            {"docs/help", root}, {"docs/help/", root}, {"docs", root},
            {"docs/missing", ""}, {"docs/../docs/help", ""}, {"./docs", ""},
            {"/docs/help", ""}, {"docs/linked", ""},  // a link would move the served folder
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.site);
            log.clear();
            WebProps props;
            props.url = "https://example.org/ignored";
            props.site = c.site;
            props.entry = "start.html";
            webview_render(&props, 3);
            const std::vector<std::string> calls = env.host_calls();
            // A fatal check returns from the enclosing lambda only, so the clean-up after it still
            // runs.
            ASSERT_EQ(calls.size(), 1u);
            // Matched by prefix because the handle number at the end grows with each case in this
            // shared WebEnv. Site and entry are passed on even when the site is not found; just
            // the root is left empty, and the view is still created.
            EXPECT_TRUE(calls[0].starts_with("webview_new(\"https://example.org/ignored\", 3, fn, \"" +
                                             std::string(c.site) + "\", \"start.html\", \"" + c.root + "\", fn)"))
                << calls[0];
            const std::vector<zezi::testing::CapturedLog> records = log.records();
            if (c.root.empty()) {
                ASSERT_EQ(records.size(), 1u);
                EXPECT_EQ(records[0].level, zezi::LogLevel::Warn);
                EXPECT_EQ(records[0].target, "zezi_piece_webview::xaml_impl");
                EXPECT_EQ(records[0].message, "zezi-piece-webview: inline site " + std::string(c.site) +
                                                  " not found in the staged assets");
            } else {
                EXPECT_TRUE(records.empty());
            }
        }
    });
    ::unsetenv("ZEZI_ASSET_ROOT");
    // Removes docs/linked as a link without following it.
    fs::remove_all(temp);
}

}  // namespace
}  // namespace zezi_piece_webview::test
