// The label on the recording back end.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "piece_support.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/leaves.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::NodeKey;

// Sorts what the back end receives by dynamic type: a LabelProps marks a creation and leaves its
// text in created, a LabelUpdate marks a later push and leaves its change in updates. Both vectors
// keep arrival order, so a test can tell the seeded value from a push.
struct LabelLog {
    std::vector<std::string> created;
    std::vector<decltype(LabelUpdate::change)> updates;

    // Must run before the label is built, or its creation goes unrecorded. The callback keeps a
    // raw pointer to this log, so the log has to stay at its address while the back end still
    // reports properties, and a later assignment to on_property ends the recording.
    explicit LabelLog(PieceEnv& env)
    {
        env.ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* p = dynamic_cast<const LabelProps*>(&value)) created.push_back(p->text);
            if (const auto* u = dynamic_cast<const LabelUpdate*>(&value)) updates.push_back(u->change);
        };
    }
    // Keeps only the Text alternative of the variant. Colour and rich updates drop out silently,
    // so a test that must rule those out has to look at updates itself.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& u : updates)
            if (const auto* t = std::get_if<LabelUpdate::Text>(&u)) out.push_back(t->text);
        return out;
    }
};

TEST(Label, PropertiesCarryTheStyle)
{
    on_fresh_thread([] {
        PieceEnv env;
        // Stays empty until a LabelProps arrives, which separates "nothing was created" from
        // "created with default values".
        std::optional<LabelProps> seen;
        env.ft.fake.on_property = [&seen](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* p = dynamic_cast<const LabelProps*>(&value)) {
                seen.emplace();
                // Only the fields compared below are copied. Others, such as text and runs, keep
                // their defaults in seen, so copy them here before asserting on them.
                seen->font = p->font;
                seen->weight = p->weight;
                seen->tabular_digits = p->tabular_digits;
                seen->line_limit = p->line_limit;
                seen->props_flag = p->props_flag;
                seen->scale = p->scale;
                seen->color = p->color;
            }
        };
        const NodeKey node = Label("12 unread")
                                 .font(Font{FontKind::Sized, 14, ""})
                                 .weight(Weight::Semibold)
                                 .tabular_digits(true)
                                 .line_limit(2)
                                 .build(env.ft.root);
        // Guards the dereferences that follow; on failure it returns from the lambda, not from the
        // test body.
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->font, (Font{FontKind::Sized, 14, ""}));
        EXPECT_EQ(seen->weight, Weight::Semibold);
        EXPECT_TRUE(seen->tabular_digits);
        EXPECT_EQ(seen->line_limit, 2);
        // No call in the builder chain above names props_flag, scale or color, so these three
        // expectations pin what the build supplies by itself.
        EXPECT_TRUE(seen->props_flag);
        EXPECT_EQ(seen->scale, 1.0);
        EXPECT_FALSE(seen->color);
        EXPECT_EQ(env.ft.tree.describe_node(node)->text, "12 unread");
        // With neither a link callback, markup nor a linked run, the label registers nothing for
        // events.
        EXPECT_TRUE(env.ft.tree.handlers_of(node).empty());
    });
}

TEST(Label, AReactiveTextPushesOncePerChangeAndRelayouts)
{
    on_fresh_thread([] {
        PieceEnv env;
        LabelLog log(env);
        auto count = signal_new(3);
        // The closure copies the signal handle, not the number, so count.set() outside changes
        // what the next evaluation reads.
        const NodeKey node =
            Label([count] { return std::to_string(count.get()) + " unread"; }).build(env.ft.root);
        // Layout runs before any change, so that the needs_measure expected at the end is down to
        // the new text and not to the first build.
        env.run_layout();
        EXPECT_EQ(log.created, std::vector<std::string>{"3 unread"});
        // Writing the value already held gives "3 unread" again, and an unchanged text must cause
        // no push.
        count.set(3);
        env.loop.run_until_idle();
        EXPECT_TRUE(log.updates.empty());
        count.set(4);
        env.loop.run_until_idle();
        EXPECT_EQ(log.texts(), std::vector<std::string>{"4 unread"});
        EXPECT_TRUE(env.node(node).needs_measure);
        // The tree's own description has to follow the signal too, not just the native side.
        EXPECT_EQ(env.ft.tree.describe_node(node)->text, "4 unread");
    });
}

TEST(Label, AReactiveColourPushesRightAfterTheBuild)
{
    on_fresh_thread([] {
        PieceEnv env;
        LabelLog log(env);
        auto tint = signal_new(Color{0, 0, 0, 1});
        Label("x").color([tint] { return tint.get(); }).build(env.ft.root);
        Label("y").color(Color{1, 1, 1, 1}).build(env.ft.root);
        // The one update belongs to "x" and arrives inside build, before the loop has run. The
        // constant colour of "y" travels with its creation and needs no push. Reactive text
        // differs: it is seeded at creation and pushes only on a change.
        ASSERT_EQ(log.updates.size(), 1u);
        EXPECT_EQ(std::get<LabelUpdate::Color>(log.updates[0]).color, (Color{0, 0, 0, 1}));
        // An equal colour is no change, so the count stays at one after the loop has drained.
        tint.set(Color{0, 0, 0, 1});
        env.loop.run_until_idle();
        EXPECT_EQ(log.updates.size(), 1u);
    });
}

TEST(Label, LinksGoToTheCallback)
{
    on_fresh_thread([] {
        PieceEnv env;
        std::vector<std::string> links;
        const NodeKey node = Label("see [docs](#help)")
                                 .on_link([&links](const std::string& l) { links.push_back(l); })
                                 .build(env.ft.root);
        // The event is emitted by hand, so the result doesn't depend on how the label reads the
        // brackets in its text. The callback gets the target with its "#" intact, and the Click
        // that follows adds nothing.
        zezi::testing::RecordingBackend::emit(node, zezi::ev::LinkActivated{"#help"});
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Click{});
        EXPECT_EQ(links, std::vector<std::string>{"#help"});
        // A callback replaces the default handling: the link is not also handed to the system.
        EXPECT_TRUE(env.ft.fake.calls_named("native_open_uri").empty());
    });
}

// The text and runs a label was created with.
struct CreatedLabel {
    std::string text;
    std::vector<TextRun> runs;
};

TEST(Label, MarkupShowsThePlainTextWithStyledRuns)
{
    on_fresh_thread([] {
        PieceEnv env;
        std::vector<CreatedLabel> created;
        std::vector<LabelUpdate::Rich> rich;
        env.ft.fake.on_property = [&](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* p = dynamic_cast<const LabelProps*>(&value)) created.push_back({p->text, p->runs});
            if (const auto* u = dynamic_cast<const LabelUpdate*>(&value))
                if (const auto* r = std::get_if<LabelUpdate::Rich>(&u->change)) rich.push_back(*r);
        };
        auto count = signal_new(1);
        const Font font{FontKind::Caption, 0, ""};
        // The closure yields "**1** new". Without the asterisks that is "1 new", with a bold run
        // over bytes 0 to 1.
        Label([count] { return "**" + std::to_string(count.get()) + "** new"; })
            .markup(true)
            .font(font)
            .runs({TextRun{.start = 0, .end = 1}, TextRun{.start = 0, .end = 1}})  // not used with markup
            .build(env.ft.root);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].text, "1 new");
        // Two runs were passed in but one comes out, which shows that the runs are derived from
        // the markup alone.
        ASSERT_EQ(created[0].runs.size(), 1u);
        EXPECT_EQ(created[0].runs[0].weight, Weight::Bold);
        // A markup run carries the label's own font next to its bold weight.
        EXPECT_EQ(created[0].runs[0].font, font);
        EXPECT_EQ(created[0].runs[0].end, 1u);
        // Draining without a change shows that the first evaluation is seeded at creation and not
        // pushed again.
        env.loop.run_until_idle();
        EXPECT_TRUE(rich.empty());

        // "**12** new" becomes "12 new", so the bold run now ends at 2. Text and runs arrive in
        // one Rich update, which keeps the offsets matched to the text they index.
        count.set(12);
        env.loop.run_until_idle();
        ASSERT_EQ(rich.size(), 1u);
        EXPECT_EQ(rich[0].text, "12 new");
        ASSERT_EQ(rich[0].runs.size(), 1u);
        EXPECT_EQ(rich[0].runs[0].end, 2u);
    });
}

TEST(Label, RunsThatDoNotFitTheTextAreDroppedWithAWarning)
{
    struct Case {
        const char* name;
        std::vector<TextRun> runs;
        // All or nothing: one bad run drops the whole set. In "overlap" run 0 would fit by itself,
        // yet none is kept.
        std::size_t kept;
        const char* detail;  // in the warning, or none
    };
    // Offsets count bytes, not characters: "caf" is 0 to 2, the two bytes of "é" are 3 and 4, the
    // space is 5 and "ok" is 6 and 7, 8 bytes in all. The space also ends the hex escape; a hex
    // digit in its place would be read as part of it.
    const std::string text = "caf\xC3\xA9 ok";  // "é" is bytes 3..5
    // End offsets are exclusive. A run ending at 4 cuts "é" in half, while one that starts where
    // the last ended (3 and 3) or is empty (5 to 5) is accepted.
    const Case cases[] = {
        {"overlap", {TextRun{.start = 0, .end = 3}, TextRun{.start = 2, .end = 4}}, 0,
         "run 1 starts at 2 but the previous run ends at 3"},
        {"past the end", {TextRun{.start = 6, .end = 9}}, 0, "run 0 ends at 9 but the text is 8 bytes"},
        {"inside a character", {TextRun{.start = 0, .end = 4}}, 0, "splits a multi-byte character"},
        {"none", {}, 0, nullptr},
        {"adjacent and empty", {TextRun{.start = 0, .end = 3}, TextRun{.start = 3, .end = 5}, TextRun{.start = 5, .end = 5}},
         3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            PieceEnv env;
            zezi::testing::LogCapture logs(zezi::LogLevel::Warn);
            std::optional<std::size_t> kept;
            env.ft.fake.on_property = [&kept](zezi::XamlHandle, const zezi::PropertyValue& value) {
                if (const auto* p = dynamic_cast<const LabelProps*>(&value)) kept = p->runs.size();
            };
            Label(text).runs(c.runs).build(env.ft.root);
            // An empty optional equals no number, so this also fails if the label was never
            // created.
            EXPECT_EQ(kept, c.kept);
            const auto records = logs.records();
            // A null detail means the runs are valid, and then no warning at all may be logged.
            if (!c.detail) {
                EXPECT_TRUE(records.empty());
                return;
            }
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].target, "zezi_pieces::leaves");
            EXPECT_TRUE(records[0].message.starts_with("label runs ignored — run")) << records[0].message;
            EXPECT_NE(records[0].message.find(c.detail), std::string::npos) << records[0].message;
            EXPECT_TRUE(records[0].message.ends_with("; the text renders unstyled"));
        });
    }
}

TEST(Label, LinksWithoutACallbackFollowRoutesAndOpenOnlyWebAndMailAddresses)
{
    struct Case {
        const char* link;
        bool opened;
        const char* route;  // the route navigation is asked to show
    };
    // Schemes match regardless of case, as "HTTP:" shows. A "#" link loses its "#" and becomes a
    // route; the last three cases neither open nor navigate.
    const Case cases[] = {
        {"https://example.org/a", true, nullptr}, {"mailto:a@example.org", true, nullptr},
        {"HTTP://example.org", true, nullptr},    {"#settings", false, "settings"},
        {"javascript:alert(1)", false, nullptr},  {"file:///etc/passwd", false, nullptr},
        {"", false, nullptr},
    };
    on_fresh_thread([&] {
        PieceEnv env;
        std::vector<std::string> routes;
        zezi::nav_push_from_piece(zezi::NavLevel{
            .select = [&routes](const std::string& segment) {
                routes.push_back(segment);
                return true;
            },
            .back = [] { return false; },
            .current = [] { return std::string(); },
            .push = [](const std::string&) { return false; },
            .path = [] { return std::vector<std::string>{}; },
            .is_active = [] { return true; },
        });
        // A markup label without links still follows link events.
        const NodeKey markup = Label("no links here").markup(true).build(env.ft.root);
        const NodeKey plain = Label("plain").build(env.ft.root);
        EXPECT_TRUE(env.ft.tree.handlers_of(plain).empty());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.link);
            routes.clear();
            // The recorded calls pile up over the loop, so each case compares against the count
            // before its own event, whereas routes is simply cleared.
            const std::size_t before = env.ft.fake.calls_named("native_open_uri").size();
            zezi::testing::RecordingBackend::emit(markup, zezi::ev::LinkActivated{c.link});
            const auto calls = env.ft.fake.calls_named("native_open_uri");
            // Must be an ASSERT, since calls.back() below needs an entry. A failure leaves the
            // lambda, so the remaining cases don't run.
            ASSERT_EQ(calls.size(), before + (c.opened ? 1 : 0));
            if (c.opened) {
                EXPECT_NE(calls.back().find(c.link), std::string::npos);
            }
            EXPECT_EQ(routes, c.route ? std::vector<std::string>{c.route} : std::vector<std::string>{});
        }
    });
}

TEST(Label, ALinkInTheOwnRunsRegistersTheLinkHandler)
{
    on_fresh_thread([] {
        PieceEnv env;
        // There is no markup and no callback, so the link in the run is the sole reason for a
        // handler. The run spans all 4 bytes of "docs".
        const NodeKey node =
            Label("docs").runs({TextRun{.link = std::string("https://example.org"), .start = 0, .end = 4}})
                .build(env.ft.root);
        zezi::testing::RecordingBackend::emit(node, zezi::ev::LinkActivated{"https://example.org"});
        EXPECT_EQ(env.ft.fake.calls_named("native_open_uri").size(), 1u);
    });
}

TEST(Label, AMessageTextFollowsTheLocaleOnce)
{
    // Cleared before anything reads the locale, as a value from the environment could change the
    // first text from "Cancel".
    unsetenv("ZEZI_LOCALE");
    on_fresh_thread([] {
        PieceEnv env;
        LabelLog log(env);
        Label(message_into_text(zezi_l10n::message_new("zezi-cancel"))).build(env.ft.root);
        EXPECT_EQ(log.created, std::vector<std::string>{"Cancel"});
        // A change to an unrelated signal must not make the message push again.
        signal_new(0).set(1);
        env.loop.run_until_idle();
        EXPECT_TRUE(log.updates.empty());

        zezi_l10n::current_locale_signal().set("de");
        env.loop.run_until_idle();
        // Setting the same locale twice must still yield a single "Abbrechen".
        zezi_l10n::current_locale_signal().set("de");
        env.loop.run_until_idle();
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Abbrechen"});
    });
}

}  // namespace
}  // namespace zezi_pieces::test
