// The autodrive runner against the recording back end: which events each step
// sends, snapshot steps, and the warnings for missing elements and failed shots.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tree_support.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/autodrive.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::LogCapture;
using testing::on_fresh_thread;

// Turns an event into one short line, so a test can compare whole event lists as text. A kind
// without a branch becomes "other", which still shows up as a mismatch. The index is cast to a
// signed number, so an index of -1 reads as -1 in the tables.
std::string describe(const NativeEventKind& kind)
{
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::Click>) return "click";
            else if constexpr (std::is_same_v<E, ev::Tapped>) return fmt::format("tap {} {}", e.x, e.y);
            else if constexpr (std::is_same_v<E, ev::TextChanged>) return "text " + e.text;
            else if constexpr (std::is_same_v<E, ev::ValueChanged>) return fmt::format("value {}", e.value);
            else if constexpr (std::is_same_v<E, ev::Toggled>) return fmt::format("toggle {}", e.on);
            else if constexpr (std::is_same_v<E, ev::Selected>)
                return fmt::format("select {}", static_cast<std::int64_t>(e.index));
            else if constexpr (std::is_same_v<E, ev::Dragged>)
                return fmt::format("drag {} {} {} {} {}", e.phase, e.x, e.y, e.dx, e.dy);
            else return "other";
        },
        kind);
}

// What one script run left behind, copied out before the tree goes away.
struct Driven {
    std::vector<std::string> events;  // "id: event"
    std::vector<std::string> warnings;
    std::string name_text;
};

// Runs a script against six children of the root, each with a handler that logs what it receives,
// and returns the log. Everything happens on a fresh thread, so no node ids or handlers carry over
// from an earlier case.
Driven drive(std::string_view script)
{
    Driven out;
    on_fresh_thread([&] {
        auto ft = install_recording_tree();
        // Each element measures 40 by 20, so the centre of a framed one is 20, 10, the point that
        // tap and drag start from.
        ft.fake.script.measure = [](XamlHandle, std::string_view, SizeProposal) { return Size{40, 20}; };
        NodeKey name;
        with_tree([&](UiTree& t) {
            for (const char* id : {"save", "name", "slider", "check", "picker", "card"}) {
                const std::string_view kind = std::string_view(id) == "name" ? "zezi.text_field" : "zezi.button";
                const NodeKey key = test::make_native(t, kind);
                t.attach_child(ft.root, key);
                t.set_node_id(key, id);
                // The handler keeps id by value; it points to a string literal, so it outlives the
                // loop.
                t.add_handler(key, make_handler([&out, id](const NativeEventKind& k) {
                    out.events.push_back(std::string(id) + ": " + describe(k));
                }));
                if (std::string_view(id) == "name") name = key;
            }
            // Only the root's first child ("save") gets a frame.
            t.run_layout();
        });
        // Capture starts after the setup, so only warnings from the script itself are counted.
        LogCapture capture(LogLevel::Warn);
        autodrive_run(script);
        out.warnings = capture.lines();
        // Read from the node and not from the events, since a text step must do both: store the
        // text and send the event.
        out.name_text = ft.tree.node(name)->snapshot.text;
    });
    return out;
}

TEST(Autodrive, StepsSendTheEventsOfARealUserAction)
{
    struct Case {
        const char* script;
        std::vector<std::string> events;
    };
    // Empty steps are skipped, and an unknown verb, or value without an argument, sends nothing.
    // Numbers that do not parse still send an event: value falls back to 0 and select to -1, also
    // for a number too large to hold. Drag sends three phases: with 10, -5 it starts at 20, 10,
    // then moves to 30, 5 and ends there.
    const std::vector<Case> cases = {
        {"save:press;;name:text:Hello", {"save: click", "name: text Hello"}},
        {";save:press;", {"save: click"}},
        {"slider:value:abc", {"slider: value 0"}},
        {"slider:value:-2.5", {"slider: value -2.5"}},
        {"slider:value", {}},
        {"check:toggle:true", {"check: toggle 1"}},
        {"check:toggle:TRUE", {"check: toggle 0"}},
        {"picker:select:-1", {"picker: select -1"}},
        {"picker:select:x", {"picker: select -1"}},
        {"picker:select:", {"picker: select -1"}},
        {"picker:select:+7", {"picker: select 7"}},
        {"picker:select:-", {"picker: select -1"}},
        {"picker:select:99999999999999999999", {"picker: select -1"}},
        {"save:bogus:1", {}},
        {"save", {}},
        {"save:Press", {}},
        // The main root lays out its first child at its measured size, 40 by 20.
        {"save:tap", {"save: tap 20 10"}},
        {"name:tap", {}},  // no frame: nothing
        {"save:drag:10:-5", {"save: drag 0 20 10 0 0", "save: drag 1 30 5 10 -5", "save: drag 2 30 5 10 -5"}},
        {"save:drag", {"save: drag 0 20 10 0 0", "save: drag 1 20 10 0 0", "save: drag 2 20 10 0 0"}},
        {"save:drag:10", {"save: drag 0 20 10 0 0", "save: drag 1 20 10 0 0", "save: drag 2 20 10 0 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Driven d = drive(c.script);
        EXPECT_EQ(d.events, c.events);
        // Even steps that do nothing must stay silent here, as their elements exist.
        EXPECT_TRUE(d.warnings.empty());
    }
}

TEST(Autodrive, TextStepsWriteTheFieldsText)
{
    EXPECT_EQ(drive("name:text:Hello").name_text, "Hello");
    // Only the first two colons split a step, so the text may hold more.
    EXPECT_EQ(drive("name:text:a:b").name_text, "a:b");
}

TEST(Autodrive, AMissingElementWarnsOnceAndTheRunGoesOn)
{
    const Driven d = drive("ghost:press;save:press");
    EXPECT_EQ(d.warnings, (std::vector<std::string>{"WARN  revo_duvi: zezi autodrive: id ghost not found"}));
    EXPECT_EQ(d.events, (std::vector<std::string>{"save: click"}));
}

TEST(Autodrive, ShotStepsWriteThePngOrWarn)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      fmt::format("autodrive-{}", ::testing::UnitTest::GetInstance()->random_seed());
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "C:shot.png";  // a colon in the path survives
    on_fresh_thread([&] {
        auto ft = install_recording_tree();
        LogCapture capture(LogLevel::Warn);
        autodrive_run("shot:" + path.string());
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file must hold exactly the snapshot bytes, here the four that the back end returns
        // by default.
        EXPECT_EQ(bytes, std::string("\x89PNG"));
        ft.fake.script.snapshot = std::unexpected(std::string("capture failed"));
        // The second step names no path, yet it also takes a snapshot and so fails with its own
        // warning.
        autodrive_run("shot:" + (dir / "other.png").string() + ";shot");
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{"WARN  revo_duvi: zezi autodrive: snapshot failed: capture failed",
                                            "WARN  revo_duvi: zezi autodrive: snapshot failed: capture failed"}));
        EXPECT_FALSE(std::filesystem::exists(dir / "other.png"));
        // An unwritable path is ignored silently.
        ft.fake.script.snapshot = std::vector<std::uint8_t>{1, 2};
        capture.clear();
        // The snapshot works again, so the only failure left is the file, whose folder does not
        // exist.
        autodrive_run("shot:" + (dir / "missing" / "x.png").string());
        EXPECT_TRUE(capture.lines().empty());
    });
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zezi
