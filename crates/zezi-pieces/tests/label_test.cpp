// The label on the recording back end.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/leaves.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::NodeKey;

struct LabelLog {
    std::vector<std::string> created;
    std::vector<decltype(LabelUpdate::change)> updates;

    explicit LabelLog(PieceEnv& env)
    {
        env.ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* p = dynamic_cast<const LabelProps*>(&value)) created.push_back(p->text);
            if (const auto* u = dynamic_cast<const LabelUpdate*>(&value)) updates.push_back(u->change);
        };
    }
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
        std::optional<LabelProps> seen;
        env.ft.fake.on_property = [&seen](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* p = dynamic_cast<const LabelProps*>(&value)) {
                seen.emplace();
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
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->font, (Font{FontKind::Sized, 14, ""}));
        EXPECT_EQ(seen->weight, Weight::Semibold);
        EXPECT_TRUE(seen->tabular_digits);
        EXPECT_EQ(seen->line_limit, 2);
        EXPECT_TRUE(seen->props_flag);
        EXPECT_EQ(seen->scale, 1.0);
        EXPECT_FALSE(seen->color);
        EXPECT_EQ(env.ft.tree.describe_node(node)->text, "12 unread");
        EXPECT_TRUE(env.ft.tree.handlers_of(node).empty());
    });
}

TEST(Label, AReactiveTextPushesOncePerChangeAndRelayouts)
{
    on_fresh_thread([] {
        PieceEnv env;
        LabelLog log(env);
        auto count = signal_new(3);
        const NodeKey node = Label([count] { return std::to_string(count.get()) + " unread"; }).build(env.ft.root);
        env.run_layout();
        EXPECT_EQ(log.created, std::vector<std::string>{"3 unread"});
        count.set(3);
        env.loop.run_until_idle();
        EXPECT_TRUE(log.updates.empty());
        count.set(4);
        env.loop.run_until_idle();
        EXPECT_EQ(log.texts(), std::vector<std::string>{"4 unread"});
        EXPECT_TRUE(env.node(node).needs_measure);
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
        ASSERT_EQ(log.updates.size(), 1u);
        EXPECT_EQ(std::get<LabelUpdate::Color>(log.updates[0]).color, (Color{0, 0, 0, 1}));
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
        const NodeKey node =
            Label("see [docs](#help)").on_link([&links](const std::string& l) { links.push_back(l); }).build(env.ft.root);
        zezi::testing::RecordingBackend::emit(node, zezi::ev::LinkActivated{"#help"});
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Click{});
        EXPECT_EQ(links, std::vector<std::string>{"#help"});
        EXPECT_TRUE(env.ft.fake.calls_named("native_open_uri").empty());
    });
}

TEST(Label, AMessageTextFollowsTheLocaleOnce)
{
    unsetenv("ZEZI_LOCALE");
    on_fresh_thread([] {
        PieceEnv env;
        LabelLog log(env);
        Label(message_into_text(zezi_l10n::message_new("zezi-cancel"))).build(env.ft.root);
        EXPECT_EQ(log.created, std::vector<std::string>{"Cancel"});
        signal_new(0).set(1);
        env.loop.run_until_idle();
        EXPECT_TRUE(log.updates.empty());

        zezi_l10n::current_locale_signal().set("de");
        env.loop.run_until_idle();
        zezi_l10n::current_locale_signal().set("de");
        env.loop.run_until_idle();
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Abbrechen"});
    });
}

}  // namespace
}  // namespace zezi_pieces::test
