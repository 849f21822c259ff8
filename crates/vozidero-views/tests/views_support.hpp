#pragma once
// The views over the recording back end: one window's reactive setting (the
// application's own test support: private folders, catalogue, manual loop, a
// `NewsScene` under the root owner) with a recording tree installed, and readers
// of the built nodes by element id.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_support.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/shell_types.hpp"
#include "zezi_core/tree.hpp"
#include "zezi_core_testing/recording_backend.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/props.hpp"

namespace vozidero_views::test {

namespace dv = duro_vereveza;
using vozidero_app::test::ManualLoop;
using vozidero_app::test::Store;
using vozidero_app::test::TempEnv;
using zezi::NodeKey;
using zezi::testing::RecordingBackend;

struct ViewEnv {
    ManualLoop& loop;
    const vozidero::NewsScene& scene;
    const vozidero::LibraryState& library;
    zezi::testing::FakeTree ft = zezi::testing::install_recording_tree(1200, 800);
    std::map<std::uint64_t, zezi_pieces::Color> colours;  // the last colour each label was given

    ViewEnv(ManualLoop& l, const vozidero::NewsScene& s, const vozidero::LibraryState& lib)
        : loop(l), scene(s), library(lib)
    {
        ft.fake.on_property = [this](zezi::XamlHandle view, const zezi::PropertyValue& value) {
            if (const auto* props = dynamic_cast<const zezi_pieces::LabelProps*>(&value)) {
                if (props->color) colours[view.value] = *props->color;
            } else if (const auto* update = dynamic_cast<const zezi_pieces::LabelUpdate*>(&value)) {
                if (const auto* c = std::get_if<zezi_pieces::LabelUpdate::Color>(&update->change); c && c->color)
                    colours[view.value] = *c->color;
            }
        };
    }

    NodeKey build(zezi_pieces::PieceBox piece)
    {
        const NodeKey key = std::move(piece).build(ft.root);
        settle();
        return key;
    }
    void settle()
    {
        loop.run_until_idle();
        zezi::with_tree([](zezi::UiTree& tree) { tree.run_layout(); });
    }

    std::optional<NodeKey> find(std::string_view id)
    {
        return zezi::with_tree([&](zezi::UiTree& tree) { return tree.find_by_id(id); });
    }
    NodeKey get(std::string_view id)
    {
        const std::optional<NodeKey> key = find(id);
        if (!key) throw std::runtime_error("no element " + std::string(id));
        return *key;
    }
    // The text a label or field shows, isolation marks removed.
    std::string text(std::string_view id)
    {
        return zezi_l10n::strip_bidi_isolates(ft.tree.describe_node(get(id))->text);
    }
    std::string text_of(NodeKey key) { return zezi_l10n::strip_bidi_isolates(ft.tree.describe_node(key)->text); }
    std::optional<zezi_pieces::Color> colour(std::string_view id) { return colour_of(get(id)); }
    // The node and everything under it, depth first.
    std::vector<NodeKey> subtree(NodeKey key)
    {
        std::vector<NodeKey> out{key};
        for (const NodeKey child : ft.tree.node(key)->children)
            for (const NodeKey k : subtree(child)) out.push_back(k);
        return out;
    }
    // The texts of the labels under the node, in order.
    std::vector<std::string> labels_under(NodeKey key)
    {
        std::vector<std::string> out;
        for (const NodeKey k : subtree(key))
            if (ft.tree.node(k)->kind == "zezi.label") out.push_back(text_of(k));
        return out;
    }
    std::optional<zezi_pieces::Color> colour_of(NodeKey key)
    {
        const std::optional<zezi::XamlHandle> view = ft.fake.view_of(key);
        if (!view || !colours.contains(view->value)) return std::nullopt;
        return colours.at(view->value);
    }
    // The first context menu set on the node or under it.
    std::vector<zezi::MenuEntry> context_menu_under(NodeKey key)
    {
        for (const NodeKey k : subtree(key))
            if (const auto view = ft.fake.view_of(k); view && ft.fake.context_menus.contains(view->value))
                return ft.fake.context_menus.at(view->value);
        return {};
    }
    void send(NodeKey target, zezi::NativeEventKind event)
    {
        RecordingBackend::emit(target, std::move(event));
        settle();
    }
};

// Runs `body(env)` on a fresh thread set up as one window with a recording tree.
template <class F>
void in_view(Store store, F&& body)
{
    vozidero_app::test::in_window(
        store, [&](ManualLoop& loop, const vozidero::NewsScene& scene, const vozidero::LibraryState& library) {
            ViewEnv env(loop, scene, library);
            body(env);
        });
}

// Adds a feed with `count` articles published at `published + i`; answers the
// article keys in order.
inline std::vector<std::int64_t> seed_articles(std::string_view feed, std::string_view title, int count,
                                               std::int64_t published)
{
    std::vector<std::int64_t> keys;
    vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
        const auto key = vozidero::ensure_feed(c, feed, title, std::nullopt);
        std::vector<vozidero_feed::ArticleDraft> drafts(count);
        for (int i = 0; i < count; ++i) {
            drafts[i].guid = std::to_string(i);
            drafts[i].published = published + i;
            drafts[i].title = std::string(title) + " " + std::to_string(i);
            keys.push_back(vozidero::article_key(feed, drafts[i].guid));
        }
        vozidero::insert_new_articles(c, key, feed, drafts);
        vozidero::flush_pending(c);
    });
    return keys;
}

}  // namespace vozidero_views::test
