// Text field and picker on the recording back end.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "piece_support.hpp"
#include "zezi_pieces/inputs.hpp"
#include "zezi_pieces/leaves.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::NodeKey;
using zezi::testing::RecordingBackend;

// A text field on a text signal, with every write the signal sees and every
// change the control receives.
struct FieldEnv : PieceEnv {
    duro_vereveza::Signal<std::string> text = signal_new(std::string());
    // Logs each run of the effect below, so a second write of the same text appears as a second
    // entry.
    std::vector<std::string> writes;
    std::vector<std::pair<std::string, bool>> pushed;  // text, from the control
    std::vector<std::string> placeholders;
    int submits = 0;
    // Owns the field alone. Disposing it ends the field, while the text signal and the effect that
    // logs writes live on and can show what the disposal wrote.
    duro_vereveza::OwnerKey owner = duro_vereveza::owner_new();
    NodeKey field;

    // The property hook goes in before the field is built, so changes sent during the build are
    // recorded too. The hook and the effect capture `this`, so the environment must not move.
    explicit FieldEnv(std::optional<TextSource> placeholder = std::nullopt)
    {
        ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            const auto* change = dynamic_cast<const TextFieldChange*>(&value);
            if (!change) return;
            if (const auto* t = std::get_if<TextFieldChange::Text>(&change->change))
                pushed.emplace_back(t->text, t->from_control);
            if (const auto* p = std::get_if<TextFieldChange::Placeholder>(&change->change))
                placeholders.push_back(p->text);
        };
        // An effect runs once when created and logs the initial empty text; clearing removes that
        // entry so tests start from zero writes.
        duro_vereveza::effect_new([this] { writes.push_back(text.get()); }, 1);
        writes.clear();
        // Building under `owner` ties the field's handlers to it. The inner `field` is the piece
        // being configured and hides the member, which receives the built node's key.
        field = duro_vereveza::with_owner(owner, [&] {
            TextField field = placeholder ? TextField(text).placeholder(*placeholder) : TextField(text);
            return std::move(field).on_submit([this] { ++submits; }).build(ft.root);
        });
    }
    // Draining the loop after each event lets the effects log it before the next one arrives. Two
    // events in one drain could be logged as a single write.
    void send(zezi::NativeEventKind event)
    {
        RecordingBackend::emit(field, std::move(event));
        loop.run_until_idle();
    }
};

// Typed text goes to the signal and comes back to the control with the flag true. Text set by the
// program arrives with false, which lets the control tell its own echo from a real change.
TEST(TextField, TypingWritesTheSignalAndEchoesMarkedAsFromTheControl)
{
    on_fresh_thread([] {
        FieldEnv env;
        EXPECT_EQ(env.field, env.only_child(env.ft.root));
        EXPECT_TRUE(env.node(env.field).hints.fill_width);
        env.send(zezi::ev::TextChanged{"a"});
        env.send(zezi::ev::TextChanged{"ab"});
        EXPECT_EQ(env.writes, (std::vector<std::string>{"a", "ab"}));
        EXPECT_EQ(env.pushed, (std::vector<std::pair<std::string, bool>>{{"a", true}, {"ab", true}}));

        env.text.set("elsewhere");
        env.loop.run_until_idle();
        EXPECT_EQ(env.pushed.back(), (std::pair<std::string, bool>{"elsewhere", false}));
        // The recorded description follows the signal too, not just the pushed changes.
        EXPECT_EQ(env.ft.tree.describe_node(env.field)->text, "elsewhere");
    });
}

// The first Submit writes the text again as a commit, giving "ab" twice. With nothing pending, the
// second adds no write but still calls the submit handler.
TEST(TextField, EnterCommitsThePendingTextThenSubmits)
{
    on_fresh_thread([] {
        FieldEnv env;
        env.send(zezi::ev::TextChanged{"ab"});
        env.send(zezi::ev::Submit{});
        EXPECT_EQ(env.writes, (std::vector<std::string>{"ab", "ab"}));
        EXPECT_EQ(env.submits, 1);
        env.send(zezi::ev::Submit{});
        EXPECT_EQ(env.writes.size(), 2u);
        EXPECT_EQ(env.submits, 2);
    });
}

// Gaining focus commits nothing. The first loss commits the pending "x", and the second finds
// nothing left to commit.
TEST(TextField, LeavingTheFieldCommitsOnce)
{
    on_fresh_thread([] {
        FieldEnv env;
        env.send(zezi::ev::TextChanged{"x"});
        env.send(zezi::ev::FocusChanged{1});
        EXPECT_EQ(env.writes.size(), 1u);
        env.send(zezi::ev::FocusChanged{0});
        env.send(zezi::ev::FocusChanged{0});
        EXPECT_EQ(env.writes, (std::vector<std::string>{"x", "x"}));
    });
}

TEST(TextField, DisposalCommitsATextNotYetCommitted)
{
    struct Case {
        const char* name;
        bool submit_first;
    };
    // Either way the signal is written twice: the keystroke, then one commit.
    for (const Case c : {Case{"after typing", false}, Case{"after a submit", true}}) {
        on_fresh_thread([&c] {
            SCOPED_TRACE(c.name);
            FieldEnv env;
            env.send(zezi::ev::TextChanged{"typed"});
            // The submit already makes the commit, so the disposal has nothing to add: keystroke
            // plus submit is two writes. Without it, the disposal supplies the second.
            if (c.submit_first) env.send(zezi::ev::Submit{});
            // The environment stays alive, so the write made during disposal can still be
            // observed.
            duro_vereveza::owner_dispose(env.owner);
            env.loop.run_until_idle();
            EXPECT_EQ(env.writes.size(), 2u);
            EXPECT_EQ(env.writes.back(), "typed");
            // Events after the disposal are ignored.
            env.send(zezi::ev::TextChanged{"late"});
            EXPECT_EQ(env.text.get_untracked(), "typed");
        });
    }
}

// The initial text causes no recorded change; the first one comes when the source changes. The
// text list stays empty, so a new placeholder does not push the field's text again.
TEST(TextField, AReactivePlaceholderFollowsItsSource)
{
    on_fresh_thread([] {
        auto hint = signal_new(std::string("Address"));
        FieldEnv env(TextSource([hint] { return hint.get(); }));
        EXPECT_TRUE(env.placeholders.empty());
        hint.set("Adresse");
        env.loop.run_until_idle();
        EXPECT_EQ(env.placeholders, std::vector<std::string>{"Adresse"});
        EXPECT_TRUE(env.pushed.empty());
    });
}

struct PickerLog {
    std::vector<PickerChange::Options> options;
    std::vector<std::uint64_t> selected;
    // Takes over the environment's property hook and captures `this`, so it has to be created
    // before the picker and stay alive as long as the back end may call it.
    explicit PickerLog(PieceEnv& env)
    {
        env.ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            const auto* change = dynamic_cast<const PickerChange*>(&value);
            if (!change) return;
            if (const auto* o = std::get_if<PickerChange::Options>(&change->change)) options.push_back(*o);
            if (const auto* s = std::get_if<PickerChange::Selected>(&change->change))
                selected.push_back(s->index);
        };
    }
};

// Indexes count from 0, so selection 1 of Week, Month, Year shows "Month".
TEST(Picker, ChoicesWriteTheSelectionAndChangesReachTheControl)
{
    on_fresh_thread([] {
        PieceEnv env;
        PickerLog log(env);
        auto selection = signal_new(std::uint64_t{1});
        const NodeKey node = Picker({"Week", "Month", "Year"}, selection).build(env.ft.root);
        EXPECT_EQ(env.ft.tree.describe_node(node)->text, "Month");

        RecordingBackend::emit(node, zezi::ev::Selected{1});  // the one already chosen
        env.loop.run_until_idle();
        EXPECT_TRUE(log.selected.empty());
        // The cast gives 18446744073709551615, far beyond the three options, and the selection
        // stays at 1.
        RecordingBackend::emit(node, zezi::ev::Selected{static_cast<std::uint64_t>(-1)});
        EXPECT_EQ(selection.get_untracked(), 1u);
        RecordingBackend::emit(node, zezi::ev::Selected{2});
        // Read before the loop runs: the choice is written to the signal during the event, while
        // the push to the control waits for the loop.
        EXPECT_EQ(selection.get_untracked(), 2u);
        env.loop.run_until_idle();
        // One push in the whole test: neither the repeated choice nor the out-of-range index
        // reached the control.
        EXPECT_EQ(log.selected, std::vector<std::uint64_t>{2});
        EXPECT_EQ(env.ft.tree.describe_node(node)->text, "Year");
    });
}

// A new selection can change the measured size of a drop-down, so it is marked for measuring
// again. The other two styles keep their measurement.
TEST(Picker, OnlyADropDownRelayoutsOnASelectionChange)
{
    for (const PickerStyle style : {PickerStyle::DropDown, PickerStyle::Segmented, PickerStyle::Inline}) {
        on_fresh_thread([style] {
            SCOPED_TRACE(static_cast<int>(style));
            PieceEnv env;
            auto selection = signal_new(std::uint64_t{0});
            const NodeKey node = Picker({"A", "B"}, selection).style(style).build(env.ft.root);
            // Laying out first settles the build's own measuring, so a flag found later comes from
            // the selection change.
            env.run_layout();
            selection.set(1);
            env.loop.run_until_idle();
            EXPECT_EQ(env.node(node).needs_measure, style == PickerStyle::DropDown);
        });
    }
}

// Lists are compared by content. The source starts equal to the list given to the constructor and
// is then set to an equal one, and neither causes a push; adding "C" causes exactly one.
TEST(Picker, AReactiveOptionListPushesOnlyChangedLists)
{
    on_fresh_thread([] {
        PieceEnv env;
        PickerLog log(env);
        auto names = signal_new(std::vector<std::string>{"A", "B"});
        Picker({"A", "B"}, signal_new(std::uint64_t{0}))
            .options_source([names] { return names.get(); })
            .build(env.ft.root);
        EXPECT_TRUE(log.options.empty());
        names.set({"A", "B"});
        env.loop.run_until_idle();
        EXPECT_TRUE(log.options.empty());
        names.set({"A", "B", "C"});
        env.loop.run_until_idle();
        ASSERT_EQ(log.options.size(), 1u);
        EXPECT_EQ(log.options[0].options, (std::vector<std::string>{"A", "B", "C"}));
    });
}

// The controls whose native elements the accessibility audit checks mark their
// records; plain text does not.
TEST(Accessibility, ControlsAreMarkedForTheAudit)
{
    on_fresh_thread([] {
        PieceEnv env;
        const auto text = signal_new(std::string());
        const auto choice = signal_new(std::uint64_t{0});
        const struct {
            std::string_view kind;
            // Held as a function so that each control is built inside the loop, under its own
            // trace. All four end up under the same root.
            std::function<NodeKey()> build;
            bool audited;
        } cases[] = {
            {"button", [&] { return Button(TextSource(std::string("Go"))).build(env.ft.root); }, true},
            {"text field", [&] { return TextField(text).build(env.ft.root); }, true},
            {"picker", [&] { return Picker({"a", "b"}, choice).build(env.ft.root); }, true},
            {"label", [&] { return Label(TextSource(std::string("Hi"))).build(env.ft.root); }, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind);
            const NodeKey node = c.build();
            // The inner parentheses are needed because `!=` binds tighter than `&`. Only the audit
            // bit is tested, so other flags may be set freely.
            EXPECT_EQ((env.node(node).accessibility.flags & zezi::accessibility_audited) != 0, c.audited);
        }
    });
}

}  // namespace
}  // namespace zezi_pieces::test
