// Value sources, their bindings, colours and the palettes, the localised text
// source, and the guarded handlers pieces register.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "piece_support.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_pieces/containers.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::NodeKey;

// Copying a Source must not duplicate its closure, while a fixed value is simply carried along and
// reported as not reactive.
TEST(Source, FixedValuesCopyAndClosuresAreShared)
{
    on_fresh_thread([] {
        Source<std::string> fixed = "title";
        Source<std::string> copy = fixed;
        EXPECT_FALSE(copy.is_reactive());
        EXPECT_EQ(copy.get(), "title");

        int calls = 0;
        Source<double> reactive([&calls] { return ++calls * 1.0; });
        Source<double> shared = reactive;
        EXPECT_EQ(*shared.closure(), *reactive.closure());
        // The lambda holds calls by reference, so the counts 1 and 2 would come out even for a
        // copied closure. They show that each read runs the closure anew, tracked or not; the
        // comparison above is what proves the sharing.
        EXPECT_EQ(shared.get(), 1.0);
        EXPECT_EQ(reactive.get_untracked(), 2.0);
    });
}

// The closure itself calls the tracking get(), so get_untracked() has to suppress tracking for
// everything the closure reads. If it leaked, the set to 2.0 would rerun the effect and runs would
// be 2.
TEST(Source, InitialReadSubscribesNothing)
{
    on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        auto value = signal_new(1.0);
        Source<double> source([value] { return value.get(); });
        int runs = 0;
        duro_vereveza::effect_new(
            [&] {
                ++runs;
                (void)source.get_untracked();
            },
            1);
        value.set(2.0);
        loop.run_until_idle();
        EXPECT_EQ(runs, 1);
    });
}

// One bound value, the pushes it made, and the signal it follows.
template <class T>
struct Bound {
    // A signal is a handle: the source closures capture a copy of it, yet see what is set through
    // this member.
    duro_vereveza::Signal<T> value;
    // Filled in call order by the setter callback, which refers to the Bound by reference, so the
    // Bound has to outlive every loop run that can still push.
    std::vector<T> pushed;
};

// bind compares each new value with the last one it knows, starting from the seed. With seed "a",
// the sets a, b, b, c push only b and c.
TEST(Bind, PushesOnlyChangedValues)
{
    on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        Bound<std::string> b{signal_new(std::string("a")), {}};
        bind(Source<std::string>([v = b.value] { return v.get(); }), std::optional<std::string>("a"),
             [&b](const std::string& s) { b.pushed.push_back(s); });
        EXPECT_TRUE(b.pushed.empty());  // seeded with the build-time value

        b.value.set("a");
        loop.run_until_idle();
        EXPECT_TRUE(b.pushed.empty());
        b.value.set("b");
        loop.run_until_idle();
        // The second "b" is compared with the pushed "b", not with the seed "a"; comparing against
        // the seed alone would push it again.
        b.value.set("b");
        loop.run_until_idle();
        b.value.set("c");
        loop.run_until_idle();
        EXPECT_EQ(b.pushed, (std::vector<std::string>{"b", "c"}));
    });
}

// Without a seed there is nothing to compare with, so the first run pushes whatever it reads; from
// then on the value pushed plays the part of the seed.
TEST(Bind, AnAbsentSeedPushesOnTheFirstRun)
{
    on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        Bound<bool> b{signal_new(true), {}};
        bind(Source<bool>([v = b.value] { return v.get(); }), std::optional<bool>(),
             [&b](bool on) { b.pushed.push_back(on); });
        // Checked before the loop has run at all, so this push happened inside bind itself.
        EXPECT_EQ(b.pushed, std::vector<bool>{true});
        b.value.set(true);
        loop.run_until_idle();
        EXPECT_EQ(b.pushed, std::vector<bool>{true});
    });
}

// NaN is unequal to itself, so the comparison finds a change each time, even against a seed of
// NaN: one push inside bind, a second after the set.
TEST(Bind, NaNPushesOnEveryRun)
{
    on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        Bound<double> b{signal_new(nan), {}};
        bind(Source<double>([v = b.value] { return v.get(); }), std::optional<double>(nan),
             [&b](double x) { b.pushed.push_back(x); });
        EXPECT_EQ(b.pushed.size(), 1u);
        b.value.set(nan);
        loop.run_until_idle();
        EXPECT_EQ(b.pushed.size(), 2u);
        EXPECT_TRUE(std::isnan(b.pushed.back()));
    });
}

// A fixed source is not pushed even when the seed is absent, so whoever calls bind has to apply
// such a value on its own. The unchanged node count shows that no effect was left in the runtime.
TEST(Bind, AFixedSourceCreatesNoEffect)
{
    on_fresh_thread([] {
        int pushes = 0;
        // The borrow is a temporary that ends with this statement, so it is not held while bind
        // runs.
        const auto before = duro_vereveza::runtime_tls().borrow()->nodes.live_count();
        bind(Source<double>(0.5), std::optional<double>(), [&pushes](double) { ++pushes; });
        EXPECT_EQ(pushes, 0);
        EXPECT_EQ(duro_vereveza::runtime_tls().borrow()->nodes.live_count(), before);
    });
}

// The count goes 1 for the unseeded first run, stays 1 for an equal colour, becomes 2 when only
// the alpha differs, and 4 after the same NaN colour is set twice.
TEST(Bind, ColoursCompareByChannelSoANaNChannelAlwaysPushes)
{
    on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        Bound<Color> b{signal_new(Color{0.1, 0.2, 0.3, 1}), {}};
        bind(Source<Color>([v = b.value] { return v.get(); }), std::optional<Color>(),
             [&b](const Color& c) { b.pushed.push_back(c); });
        b.value.set(Color{0.1, 0.2, 0.3, 1});
        loop.run_until_idle();
        EXPECT_EQ(b.pushed.size(), 1u);
        b.value.set(Color{0.1, 0.2, 0.3, 0.5});
        loop.run_until_idle();
        EXPECT_EQ(b.pushed.size(), 2u);
        // One NaN channel is enough: the other three are equal on the second set, and the colour
        // still counts as changed.
        const Color broken{std::nan(""), 0, 0, 1};
        b.value.set(broken);
        loop.run_until_idle();
        b.value.set(broken);
        loop.run_until_idle();
        EXPECT_EQ(b.pushed.size(), 4u);
    });
}

// Building a piece inside an effect reads its sources, and those reads must not subscribe the
// outer effect. Otherwise each change of tint would build the whole piece again instead of pushing
// one property.
TEST(Bind, TheBuildingEffectDoesNotDependOnAPiecesSources)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto tint = signal_new(Color{0, 0, 0, 1});
        int builds = 0;
        std::vector<Color> pushed;
        // The hook sees every property as its base type; the cast keeps container changes and lets
        // other kinds pass unrecorded.
        env.ft.fake.on_property = [&pushed](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* change = dynamic_cast<const ContainerChange*>(&value))
                pushed.push_back(*change->background);
        };
        duro_vereveza::effect_new(
            [&] {
                ++builds;
                Leaf().background(Source<Color>([tint] { return tint.get(); })).build(env.ft.root);
            },
            1);
        tint.set(Color{1, 1, 1, 1});
        env.loop.run_until_idle();
        EXPECT_EQ(builds, 1);
        // Black comes from the build and white from the binding. A rebuild of the piece would show
        // up as a further entry.
        EXPECT_EQ(pushed, (std::vector<Color>{Color{0, 0, 0, 1}, Color{1, 1, 1, 1}}));
    });
}

// Checks the palette in both themes by direct lookup, then checks that a palette source used as a
// background follows a theme switch without the piece being built again.
TEST(Palette, EntriesAndTheDarkThemeSwitch)
{
    on_fresh_thread([] {
        PieceEnv env;
        EXPECT_EQ(zezi_spec::color_to_argb(palette_color(6, false)), 0xFF2F6FDEu);
        EXPECT_EQ(zezi_spec::color_to_argb(palette_color(6, true)), 0xFF4C8DFFu);
        EXPECT_EQ(zezi_spec::color_to_argb(palette_color(0, true)), 0xFF1B1D1Fu);
        // An index outside the table panics instead of giving a fallback colour.
        EXPECT_THROW((void)palette_color(9, false), zezi::Panic);

        std::vector<Color> pushed;
        env.ft.fake.on_property = [&pushed](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* change = dynamic_cast<const ContainerChange*>(&value))
                pushed.push_back(*change->background);
        };
        Leaf().background(palette(6)).build(env.ft.root);
        // The dark flag has to be set before the theme change is announced and the loop run,
        // because the source reads the theme again during that rerun.
        env.ft.fake.script.dark = true;
        zezi::theme_changed();
        env.loop.run_until_idle();
        EXPECT_EQ(pushed, (std::vector<Color>{palette_color(6, false), palette_color(6, true)}));
    });
}

TEST(MessageIntoText, RepushesOnceWhenTheLocaleChanges)
{
    // The environment belongs to the whole process, so it is cleared before the thread starts; a
    // locale set by whoever runs the tests could otherwise change the expected "Cancel".
    unsetenv("ZEZI_LOCALE");
    on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        TextSource text = message_into_text(zezi_l10n::message_new("zezi-cancel"));
        // This text is also the seed given to bind below, which is why the binding's first run
        // pushes nothing.
        const std::string initial = text.get_untracked();
        EXPECT_EQ(initial, "Cancel");
        std::vector<std::string> pushed;
        bind(std::move(text), std::optional<std::string>(initial),
             [&pushed](const std::string& s) { pushed.push_back(s); });

        // A change to a signal the message never reads must leave the text alone.
        auto unrelated = signal_new(0);
        unrelated.set(1);
        loop.run_until_idle();
        EXPECT_TRUE(pushed.empty());

        zezi_l10n::current_locale_signal().set("de");
        loop.run_until_idle();
        EXPECT_EQ(pushed, std::vector<std::string>{"Abbrechen"});

        // Setting the same locale again yields the same text, which equals the last one pushed, so
        // the list still holds a single entry.
        zezi_l10n::current_locale_signal().set("de");
        loop.run_until_idle();
        EXPECT_EQ(pushed, std::vector<std::string>{"Abbrechen"});
    });
}

// A decorator whose focus callback notes the owner it runs under.
TEST(Handlers, RunUnderTheirOwnerAndAreInertAfterItsDisposal)
{
    on_fresh_thread([] {
        PieceEnv env;
        const duro_vereveza::OwnerKey owner = duro_vereveza::owner_new();
        std::vector<duro_vereveza::OwnerKey> seen;
        std::vector<duro_vereveza::OwnerKey> made_under;
        // The owner is current only while the piece is built; the handler has to remember it,
        // since the events below are emitted outside this call.
        const NodeKey node = duro_vereveza::with_owner(owner, [&] {
            return Leaf()
                .decorate(FocusDecorator{[&](bool) {
                                             seen.push_back(duro_vereveza::current_owner());
                                             // What the body creates belongs to the piece.
                                             const auto child = duro_vereveza::owner_new();
                                             made_under.push_back(child);
                                         },
                                         [] { return false; }})
                .build(env.ft.root);
        });

        zezi::testing::RecordingBackend::emit(node, zezi::ev::FocusChanged{1});
        EXPECT_EQ(seen, std::vector<duro_vereveza::OwnerKey>{owner});
        // The owner is made current just for the callback and the previous one is restored
        // afterwards.
        EXPECT_NE(duro_vereveza::current_owner(), owner);

        duro_vereveza::owner_dispose(owner);
        // The handler made this owner while the piece's owner was current, so it is a child and is
        // disposed along with it.
        EXPECT_FALSE(duro_vereveza::owner_is_alive(made_under.front()));
        zezi::testing::RecordingBackend::emit(node, zezi::ev::FocusChanged{0});
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(made_under.size(), 1u);
        // The node outlives the owner, so the second event found its target and was silenced by
        // the disposal, not by a missing node.
        EXPECT_TRUE(zezi::with_tree([&](zezi::UiTree& t) { return t.contains_node(node); }));
    });
}

// Both handlers sit on one node and must leave alone the kinds they do not handle. The click and
// the tap change nothing, while one focus event reaches both the decorator and the bound signal.
TEST(Handlers, TwoHandlersOnOneNodeEachActOnTheirOwnKind)
{
    on_fresh_thread([] {
        PieceEnv env;
        int focus_events = 0;
        auto focused = signal_new(false);
        const NodeKey node =
            Leaf()
                .decorate(FocusDecorator{[&](bool) { ++focus_events; }, [] { return false; }})
                .on_focus_change(focused)
                .build(env.ft.root);
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Click{});
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Tapped{1, 2});
        EXPECT_EQ(focus_events, 0);
        zezi::testing::RecordingBackend::emit(node, zezi::ev::FocusChanged{1});
        EXPECT_EQ(focus_events, 1);
        EXPECT_TRUE(focused.get_untracked());
    });
}

}  // namespace
}  // namespace zezi_pieces::test
