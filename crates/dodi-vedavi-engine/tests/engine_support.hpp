#pragma once
// Test support for the engine: a headless tree on the recording back end with a
// manual loop, elements that record the events they receive, and steps written
// as JSON.

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dodi_vedavi/step.hpp"
#include "dodi_vedavi_engine/executor.hpp"
#include "dodi_vedavi_engine/reply.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/tree.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_core_testing/recording_backend.hpp"

namespace dodi_vedavi_engine {
inline void PrintTo(const Reply& r, std::ostream* os)
{
    *os << reply_line(r);
}
}  // namespace dodi_vedavi_engine

namespace dodi_vedavi_engine::test {

using zezi::testing::on_fresh_thread;
using Events = std::vector<zezi::NativeEventKind>;

inline dodi_vedavi::Step step_of(std::string_view json)
{
    dodi_vedavi::JsonReader reader(json);
    auto step = dodi_vedavi::decode_step(reader);
    if (!step) throw std::runtime_error("bad step in test: " + step.error().description);
    return std::move(*step);
}

inline Reply fail(std::string_view text, Retry retry) { return reply_fail(text, retry); }

struct EngineEnv {
    zezi::testing::ManualLoop loop;
    zezi::testing::FakeTree ft = zezi::testing::install_recording_tree(800, 600);
    // Elements stack up in here (the root lays out its first child only).
    zezi::NodeKey column = zezi::create_layout_node(ft.root, std::make_shared<zezi::StackLayout>(0, 0, 0),
                                                    zezi::LayoutHints{}, false);
    std::map<zezi::NodeKey, zezi::Size> sizes;

    EngineEnv()
    {
        ft.fake.script.measure = [this](zezi::XamlHandle view, std::string_view, zezi::SizeProposal) {
            const auto key = ft.fake.key_of(view);
            const auto found = key ? sizes.find(*key) : sizes.end();
            return found == sizes.end() ? zezi::Size{} : found->second;
        };
    }

    // A native leaf under the root with the element id; what it receives is kept
    // in `events`.
    zezi::NodeKey element(std::string id, zezi::Size size = {80, 30},
                          std::shared_ptr<Events> events = std::make_shared<Events>())
    {
        const zezi::NodeKey node = zezi::create_native_node(column, "test.leaf", nullptr, zezi::LayoutHints{});
        sizes[node] = size;
        zezi::with_tree([&](zezi::UiTree& t) {
            t.set_node_id(node, std::move(id));
            t.add_handler(node, zezi::make_handler([events](const zezi::NativeEventKind& e) { events->push_back(e); }));
        });
        m_events[node] = events;
        return node;
    }
    Events& events(zezi::NodeKey node) { return *m_events.at(node); }

    // A node whose automation state (text, value, flag) starts as given.
    zezi::NodeKey probe(std::string id, zezi::NodeSnapshot snapshot)
    {
        struct ProbeProps final : zezi::PropertyValue {
            zezi::NodeSnapshot snapshot;
            void initial_snapshot(zezi::NodeSnapshot& s) const override { s = snapshot; }
        } props;
        props.snapshot = std::move(snapshot);
        const zezi::NodeKey node = zezi::create_native_node(column, "test.probe", &props, {});
        zezi::with_tree([&](zezi::UiTree& t) { t.set_node_id(node, std::move(id)); });
        return node;
    }

    void layout()
    {
        zezi::with_tree([](zezi::UiTree& t) {
            t.request_layout();
            t.run_layout();
        });
    }

    Reply run(std::string_view json) { return execute_step(step_of(json)); }

    // Runs the steps in order, each expected to answer its reply.
    struct StepCase {
        std::string_view step;
        Reply reply;
    };
    void expect_replies(std::initializer_list<StepCase> cases)
    {
        for (const StepCase& c : cases) {
            SCOPED_TRACE(c.step);
            EXPECT_EQ(run(c.step), c.reply);
        }
    }

private:
    std::map<zezi::NodeKey, std::shared_ptr<Events>> m_events;
};

}  // namespace dodi_vedavi_engine::test
