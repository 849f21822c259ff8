// The action recorder: what events and route changes become, the recording's
// YAML and comments, the action log, and start-up from the environment.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "dodi_vedavi_engine/engine.hpp"
#include "dodi_vedavi_engine/recorder.hpp"
#include "engine_support.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace dodi_vedavi_engine::test {
namespace {

namespace ev = zezi::ev;
namespace dv = dodi_vedavi;
using zezi::testing::RecordingBackend;
using zezi_persistence::testing::TempDir;

// Binary mode keeps the bytes as written, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs enough event pumps that a route change no longer counts as caused by the
// last tap or selection.
void later(EngineEnv& env)
{
    // The node gets no element id, so its clicks move the event count on without adding a step or
    // a log line.
    const zezi::NodeKey idle = zezi::create_native_node(env.column, "test.idle", nullptr, {});
    RecordingBackend::emit(idle, ev::Click{});
    RecordingBackend::emit(idle, ev::Click{});
}

// A navigation level that shows whatever route the test went to last.
struct Routes {
    // The closures below hold copies of this pointer, so the navigation level stays valid even
    // after the `Routes` object is gone.
    std::shared_ptr<std::string> route = std::make_shared<std::string>();
    Routes()
    {
        zezi::NavLevel level;
        // Replaying a navigate step ends up here. Returning true tells the caller that this level
        // took the route.
        level.select = [route = route](const std::string& to) {
            *route = to;
            return true;
        };
        level.back = [] { return false; };
        level.current = [route = route] { return *route; };
        level.push = [](const std::string&) { return false; };
        // An empty route means nothing is selected and gives an empty path, not a path with one
        // empty part.
        level.path = [route = route] { return route->empty() ? std::vector<std::string>{} : std::vector{*route}; };
        level.is_active = [] { return true; };
        zezi::nav_push_from_piece(std::move(level));
    }
    // What a navigation list reports when the user picks an item.
    void pick(const std::string& to, std::optional<std::string> title)
    {
        *route = to;
        // The route is stored before it is reported, so `current` and `path` already answer with
        // the new one while the report is handled.
        zezi::nav_report_selection(to, std::move(title));
    }
};

// A recording in a fresh folder, with the standard output it printed.
struct Recording {
    TempDir dir;
    // Initialised from `dir`, which therefore has to stay declared above it.
    std::filesystem::path file = dir / "flow.yaml";
    // Capturing starts before the recorder does, so no line is missed. GoogleTest allows one
    // capture of standard output at a time.
    Recording() { ::testing::internal::CaptureStdout(); }
    std::string text() const { return read_file(file); }
    // This also ends the capture, so it is called once per recording. Tests that do not care about
    // the text still call it, to give standard output back.
    std::string output() { return ::testing::internal::GetCapturedStdout(); }
};

// Follows one session from start to file: typing collapses into one step, a click and its tap
// become one tap, and the route change stays a step of its own. Labels become YAML comments, so
// they help the reader without affecting replay.
TEST(Recorder, WritesThePartsExampleByteForByte)
{
    on_fresh_thread([] {
        EngineEnv env;
        Recording recording;
        recorder_start(recording.file);
        // Starting writes a valid empty document at once; the file does not wait for the first
        // action.
        EXPECT_EQ(recording.text(), "flow: []\n");
        const zezi::NodeKey url = env.probe("subscribe-url", {});
        const zezi::NodeKey add = env.probe("subscribe-add", zezi::NodeSnapshot{.text = "Subscribe"});
        // Four changes to the same field leave one input step holding the last text, "news", while
        // the log prints a line for each of the four.
        for (const char* typed : {"n", "ne", "new", "news"}) RecordingBackend::emit(url, ev::TextChanged{typed});
        RecordingBackend::emit(add, ev::Click{});
        RecordingBackend::emit(add, ev::Tapped{3, 4});
        // Without this gap the route change would count as the result of the tap and take its
        // place in the recording.
        later(env);
        zezi::nav_report_selection("unread", "All Unread");
        EXPECT_EQ(recording.text(),
                  "flow:\n"
                  "- input:\n"
                  "    id: subscribe-url\n"
                  "    text: news\n"
                  "- tap:\n"
                  "    id: subscribe-add # \"Subscribe\"\n"
                  "    modifiers: []\n"
                  "- navigate:\n"
                  "    route: unread # \"All Unread\"\n");
        EXPECT_EQ(recording.output(),
                  "zezi record ▸ input subscribe-url = \"n\"\n"
                  "zezi record ▸ input subscribe-url = \"ne\"\n"
                  "zezi record ▸ input subscribe-url = \"new\"\n"
                  "zezi record ▸ input subscribe-url = \"news\"\n"
                  "zezi record ▸ tap subscribe-add  \"Subscribe\"\n"
                  "zezi record ▸ navigate → unread  \"All Unread\"\n");
        // No partial file may remain beside the finished recording.
        EXPECT_FALSE(std::filesystem::exists(recording.dir / "flow.yaml.partial"));
    });
}

// A change merges into the last step only if that step has the same operation and the same
// element. Looking further back would alter the order in which a replay performs the actions.
TEST(Recorder, MergesRepeatedChangesOfOneElementOnly)
{
    on_fresh_thread([] {
        EngineEnv env;
        Recording recording;
        recorder_start(recording.file);
        const zezi::NodeKey a = env.probe("a", {});
        const zezi::NodeKey b = env.probe("b", {});
        // Has no id, so no step could name it; its click must vanish from both the file and the
        // log.
        const zezi::NodeKey unnamed = zezi::create_native_node(env.column, "test.idle", nullptr, {});
        RecordingBackend::emit(a, ev::TextChanged{"1"});
        RecordingBackend::emit(b, ev::TextChanged{"2"});
        // `b` was edited in between, so this becomes a third input step instead of overwriting the
        // first.
        RecordingBackend::emit(a, ev::TextChanged{"3"});
        RecordingBackend::emit(a, ev::Selected{1});
        RecordingBackend::emit(a, ev::Selected{2});
        RecordingBackend::emit(b, ev::Selected{0});
        RecordingBackend::emit(b, ev::Toggled{1});
        RecordingBackend::emit(b, ev::Toggled{0});
        RecordingBackend::emit(a, ev::ValueChanged{4});  // a slider moving is not recorded
        // The commit is what gets recorded, so a slider drag leaves one set_value and not one step
        // per movement.
        RecordingBackend::emit(a, ev::ValueCommitted{0.25});
        RecordingBackend::emit(a, ev::RowActivated{7});
        RecordingBackend::emit(unnamed, ev::Click{});
        // Taken before the checks so that the capture has ended if one of them fails.
        const std::string output = recording.output();
        const auto flow = YAML::Load(recording.text())["flow"];
        std::vector<std::string> shown;
        for (const auto& entry : flow) {
            // A flow entry is a map from the operation to its members; the loops flatten it into
            // text such as "select id=a index=2" for an easy comparison.
            for (const auto& op : entry) {
                std::string line = op.first.as<std::string>();
                for (const auto& member : op.second)
                    line += " " + member.first.as<std::string>() + "=" + member.second.as<std::string>();
                shown.push_back(line);
            }
        }
        // Sixteen fewer nested checks are needed this way: `a` selected 1 then 2 and keeps 2, `b`
        // toggled 1 then 0 and keeps false, and the move to 4 is absent.
        EXPECT_EQ(shown, (std::vector<std::string>{"input id=a text=1", "input id=b text=2", "input id=a text=3",
                                                   "select id=a index=2", "select id=b index=0",
                                                   "toggle id=b value=false", "set_value id=a value=0.25",
                                                   "activate id=a index=7"}));
        EXPECT_NE(output.find("zezi record ▸ toggle b = false\n"), std::string::npos);
        EXPECT_NE(output.find("zezi record ▸ set_value a = 0.25\n"), std::string::npos);
        EXPECT_NE(output.find("zezi record ▸ activate a = 7\n"), std::string::npos);
        EXPECT_EQ(output.find("test.idle"), std::string::npos);
    });
}

// A pointer press can arrive as Click and then Tapped. The tap is dropped when the last step is a
// tap on the same element that came from a click; in the reverse order both are kept.
TEST(Recorder, DropsOnlyAPointerTapThatFollowsAClickOnTheSameElement)
{
    on_fresh_thread([] {
        EngineEnv env;
        Recording recording;
        recorder_start(recording.file);
        const zezi::NodeKey a = env.probe("a", {});
        const zezi::NodeKey b = env.probe("b", {});
        RecordingBackend::emit(a, ev::Click{});
        RecordingBackend::emit(a, ev::Tapped{});   // the click's own tap: dropped
        RecordingBackend::emit(a, ev::Tapped{});   // still dropped
        RecordingBackend::emit(b, ev::Tapped{});   // another element
        RecordingBackend::emit(b, ev::Click{});    // a click after a tap
        const std::string output = recording.output();
        // Five events give three lines: the click on `a`, the tap on `b` and the click on `b`. The
        // last two name the same element and are still separate steps.
        EXPECT_EQ(output, "zezi record ▸ tap a\nzezi record ▸ tap b\nzezi record ▸ tap b\n");
        EXPECT_EQ(YAML::Load(recording.text())["flow"].size(), 3u);
    });
}

// A selection that leads straight to a new route is recorded as the route, which replays without
// depending on a row's position. Once enough events have passed, the selection and the route are
// kept as two steps.
TEST(Recorder, ARouteChangeRightAfterASelectionReplacesIt)
{
    on_fresh_thread([] {
        EngineEnv env;
        Recording recording;
        Routes routes;
        recorder_start(recording.file);
        const zezi::NodeKey sidebar = env.probe("sidebar", {});
        RecordingBackend::emit(sidebar, ev::Selected{1});
        // Follows the selection with no event in between, so it overwrites that step; index 1 does
        // not appear in the file.
        routes.pick("unread", "All Unread");  // within the same generation
        RecordingBackend::emit(sidebar, ev::Selected{2});
        later(env);
        routes.pick("starred", std::nullopt);
        // Overwrites "starred" by the rule for consecutive route changes, not by the one for
        // selections, and brings its own title along.
        routes.pick("today", "Today");  // a run of route changes keeps the last
        recording.output();
        EXPECT_EQ(recording.text(),
                  "flow:\n"
                  "- navigate:\n"
                  "    route: unread # \"All Unread\"\n"
                  "- select:\n"
                  "    id: sidebar\n"
                  "    index: 2\n"
                  "- navigate:\n"
                  "    route: today # \"Today\"\n");
    });
}

// A switch flipped by the user is recorded so that replaying the recording flips
// it the same way; like a selection, it gives way to the route change it caused.
TEST(Recorder, ToggleStepsReplayOnTheSwitchAndGiveWayToTheirRoute)
{
    on_fresh_thread([] {
        EngineEnv env;
        Recording recording;
        Routes routes;
        recorder_start(recording.file);
        // These are made with `element` and not `probe` because their received events are needed
        // to judge the replay.
        const zezi::NodeKey wifi = env.element("wifi");
        const zezi::NodeKey dark = env.element("dark");
        const zezi::NodeKey pane = env.element("pane");
        RecordingBackend::emit(wifi, ev::Toggled{1});
        RecordingBackend::emit(dark, ev::Toggled{1});
        // Merges with the toggle just before it, so the recording holds the final state, false,
        // and not two flips.
        RecordingBackend::emit(dark, ev::Toggled{0});
        later(env);
        RecordingBackend::emit(pane, ev::Toggled{1});
        routes.pick("settings", "Settings");  // within the same generation
        // This is a copy, so the replay below walks a fixed list even if executing the steps
        // causes more recording.
        const std::vector<dv::Step> steps = recorder_state().borrow()->steps;
        EXPECT_EQ(steps, (std::vector<dv::Step>{dv::Toggle{.id = "wifi", .value = true},
                                                dv::Toggle{.id = "dark", .value = false},
                                                dv::Navigate{.route = "settings"}}));
        // The user's own events also reached these handlers. They are removed so that what remains
        // comes from the replay alone.
        for (const zezi::NodeKey node : {wifi, dark}) env.events(node).clear();
        for (const dv::Step& step : steps) EXPECT_EQ(execute_step(step), reply_ok());
        EXPECT_EQ(env.events(wifi), (Events{ev::Toggled{1}}));
        // The step carries the value, so `dark` receives 0 as recorded, whatever its current flag
        // is; a bare toggle would depend on that flag.
        EXPECT_EQ(env.events(dark), (Events{ev::Toggled{0}}));
        EXPECT_EQ(*routes.route, "settings");
        recording.output();
    });
}

// A comment must fit on the line of its step, so a label's outer spaces are trimmed and inner runs
// of white space, including line breaks, become one space. The YAML comment also loses the label's
// quotes, while the log keeps them.
TEST(Recorder, LabelsBecomeOneLineCommentsAndLogParts)
{
    on_fresh_thread([] {
        EngineEnv env;
        Recording recording;
        recorder_start(recording.file);
        const zezi::NodeKey button = env.probe("go", zezi::NodeSnapshot{.text = "  Say \"hi\"\n\tthere  "});
        const zezi::NodeKey slider = env.probe("volume", zezi::NodeSnapshot{.text = "Volume"});
        RecordingBackend::emit(button, ev::Click{});
        // NaN cannot be written as a JSON number, so the step is recorded without a `value`
        // member, while the log still prints NaN. The slider's label shows up in the log but not
        // as a YAML comment.
        RecordingBackend::emit(slider, ev::ValueCommitted{std::nan("")});
        later(env);
        // An empty title is still a title and yields an empty quoted comment; having no title at
        // all yields no comment.
        zezi::nav_report_selection("home", "");
        EXPECT_EQ(recording.text(),
                  "flow:\n"
                  "- tap:\n"
                  "    id: go # \"Say hi there\"\n"
                  "    modifiers: []\n"
                  "- set_value:\n"
                  "    id: volume\n"
                  "- navigate:\n"
                  "    route: home # \"\"\n");
        EXPECT_EQ(recording.output(),
                  "zezi record ▸ tap go  \"Say \"hi\" there\"\n"
                  "zezi record ▸ set_value volume = NaN  \"Volume\"\n"
                  "zezi record ▸ navigate → home  \"\"\n");
    });
}

// Logging and recording are switched on separately. With logging alone the lines have a different
// prefix, no steps are stored and no file is named.
TEST(Recorder, TheActionLogAlonePrintsButKeepsNothing)
{
    on_fresh_thread([] {
        EngineEnv env;
        TempDir dir;
        ::setenv("ZEZI_LOG_ACTIONS", "1", 1);
        ::unsetenv("ZEZI_RECORD");
        ::testing::internal::CaptureStdout();
        automation_start();
        ::unsetenv("ZEZI_LOG_ACTIONS");
        const zezi::NodeKey add = env.probe("add", {});
        RecordingBackend::emit(add, ev::Click{});
        // Comes right after the click, yet both lines are printed: a replaced step affects the
        // recording, not what was already logged.
        zezi::nav_report_selection("unread", std::nullopt);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "dodivedavi ▸ tap add\ndodivedavi ▸ navigate → unread\n");
        EXPECT_TRUE(recorder_state().borrow()->steps.empty());
    });
}

// The recorder does not create missing folders. A failed write leaves the steps in memory, and
// each action is still logged, so the session can be saved elsewhere.
TEST(Recorder, AMissingFolderLosesTheFileButNotTheRecording)
{
    on_fresh_thread([] {
        EngineEnv env;
        Recording recording;
        recorder_start(recording.dir / "missing" / "flow.yaml");
        const zezi::NodeKey add = env.probe("add", {});
        RecordingBackend::emit(add, ev::Click{});
        EXPECT_EQ(recording.output(), "zezi record ▸ tap add\n");
        EXPECT_EQ(recorder_state().borrow()->steps.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(recording.dir / "missing"));
        // A second start keeps the steps and writes them all to the new path.
        recorder_start(recording.file);
        // The click happened before this file was chosen, so its presence shows that a new start
        // writes out the steps collected so far.
        EXPECT_EQ(recording.text(), "flow:\n- tap:\n    id: add\n    modifiers: []\n");
    });
}

// Recording and the port are handled independently: a bad port does not stop the recording from
// starting. The second start reuses the same process with other settings.
TEST(Engine, StartsFromTheEnvironmentOnly)
{
    on_fresh_thread([] {
        EngineEnv env;
        TempDir dir;
        // In place before the first start, so that the check for an empty log covers everything
        // that start reports.
        zezi::testing::LogCapture log;
        const std::string file = (dir / "flow.yaml").string();
        ::setenv("ZEZI_RECORD", file.c_str(), 1);
        ::setenv("DODIVEDAVI_PORT", "+8080x", 1);
        ::setenv("DODIVEDAVI_TOKEN", "secret", 1);
        automation_start();
        // The file already exists with its empty flow although the port text beside it was
        // unusable.
        EXPECT_EQ(read_file(file), "flow: []\n");
        EXPECT_TRUE(log.records().empty());  // a port that is no number starts nothing, quietly
        ::setenv("DODIVEDAVI_PORT", "0", 1);
        ::setenv("DODIVEDAVI_TOKEN", "", 1);
        automation_start();
        // Nothing was logged by the first start, so this message comes from the second, where the
        // port is a number and the token is looked at.
        EXPECT_TRUE(log.contains("DODIVEDAVI_TOKEN is empty"));
        // The environment belongs to the whole process, not to the fresh thread, so values left
        // behind would reach later tests.
        for (const char* name : {"ZEZI_RECORD", "DODIVEDAVI_PORT", "DODIVEDAVI_TOKEN"}) ::unsetenv(name);
    });
}

// ---------------------------------------------------------------- YAML

// Whether `node` reads back as `value`; texts must not read as another type.
::testing::AssertionResult reads_back(const YAML::Node& node, const dv::Json& value)
{
    // Comparing sizes first makes surplus keys fail too, since the loop looks up just the expected
    // ones. On a mismatch each level adds its place while returning, which gives a message such as
    // "... at 0 in list".
    if (value.is_object()) {
        if (!node.IsMap() || node.size() != value.size()) return ::testing::AssertionFailure() << "map size";
        for (const auto& [key, member] : value.items())
            if (auto r = reads_back(node[key], member); !r) return r << " in " << key;
        return ::testing::AssertionSuccess();
    }
    if (value.is_array()) {
        if (!node.IsSequence() || node.size() != value.size()) return ::testing::AssertionFailure() << "list size";
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto r = reads_back(node[i], value[i]); !r) return r << " at " << i;
        return ::testing::AssertionSuccess();
    }
    // Reached for scalars alone. A null value fails here or at the end, so callers have to leave
    // null members out of the expected document.
    if (!node.IsScalar()) return ::testing::AssertionFailure() << "not a scalar";
    if (value.is_string()) {
        if (node.as<std::string>() != value.get<std::string>())
            return ::testing::AssertionFailure() << node.as<std::string>() << " != " << value.get<std::string>();
        // yaml-cpp tags an unquoted scalar "?" and a quoted one "!". Equal text is not enough for
        // the unquoted kind: a plain true compares equal as a string, yet another reader would
        // take it for a flag.
        if (node.Tag() == "?") {  // plain: must not resolve to null, a flag or a number
            bool flag;
            double number;
            if (YAML::convert<bool>::decode(node, flag) || YAML::convert<double>::decode(node, number) ||
                value.get<std::string>() == "~" || value.get<std::string>() == "null")
                return ::testing::AssertionFailure() << "plain text reads as another type: " << value.get<std::string>();
        }
        return ::testing::AssertionSuccess();
    }
    if (value.is_boolean() && node.as<bool>() == value.get<bool>()) return ::testing::AssertionSuccess();
    // Unsigned numbers are tried before signed ones because 18446744073709551615 does not fit a
    // signed 64-bit integer.
    if (value.is_number_unsigned() && node.as<std::uint64_t>() == value.get<std::uint64_t>())
        return ::testing::AssertionSuccess();
    // An unsigned number also counts as an integer, so it is excluded here; this branch is for
    // negatives such as -3.
    if (value.is_number_integer() && !value.is_number_unsigned() && node.as<std::int64_t>() == value.get<std::int64_t>())
        return ::testing::AssertionSuccess();
    if (value.is_number_float() && node.as<double>() == value.get<double>()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "scalar " << node.as<std::string>() << " for " << value.dump();
}

// Strings that YAML could take for something else: flags, nulls, numbers, comments, lists,
// anchors, tags and block markers, along with outer spaces and control characters. The writer has
// to quote or escape where needed.
TEST(Yaml, TextsReadBackUnchanged)
{
    const std::vector<std::string> texts = {
        "plain-text", "", " lead", "trail ", "a: b", "a #b", "#x", "- x", "-x", "?x", "true", "No", "null", "~",
        "Y", "1", "1.5", "-2", ".5", "+1", "0x1F", "1e3", ".inf", ".NaN", "é ü 漢字", "quote\"d", "back\\slash",
        "tab\tin", "line\nfeed", "cr\r", "nul\0x", "{x}", "[x]", "*a", "&a", "!t", "%p", "@x", "`x", "x:",
        "a,b", "'single'", "|", ">", "url://x:8080/p?q=1#f", "\u0085", "\u2028", "\x7f", "=", "<<",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The text is tried as a map value and again under `list`, since the two positions are
        // written by different paths of the document.
        const dv::Json document = {{"text", text}, {"list", {text}}};
        const std::optional<std::string> yaml = yaml_text(document);
        // Asserted, not merely expected, because the optional is dereferenced on the next line.
        ASSERT_TRUE(yaml);
        EXPECT_TRUE(reads_back(YAML::Load(*yaml), document)) << *yaml;
    }
}

// Builds the expected document from the encoded steps and compares it with the parsed recording,
// so a mistake in layout or quoting shows up as a difference in structure. The values sit at the
// edges: a negative index, the largest unsigned index, a huge double and a route spelled "true".
TEST(Yaml, RecordingsOfEveryRecordedOperationReadBack)
{
    const std::vector<dv::Step> steps = {
        dv::Tap{.id = "a"},
        dv::Input{.id = "field: x", .text = "multi\nline \"text\""},
        dv::Toggle{.id = "t", .value = true},
        dv::Select{.id = "s", .index = -3},
        dv::SetValue{.id = "v", .value = 1e20},
        dv::SetValue{.id = "w", .value = 1.0},
        dv::Activate{.id = "row", .index = 18446744073709551615u},
        dv::Navigate{.route = "feed:42/article?x=1"},
        dv::Navigate{.route = "true"},
    };
    const std::string yaml = recording_document(steps);
    dv::Json flow = dv::Json::array();
    for (const dv::Step& step : steps) {
        // The encoded step is flat, with the name under `op`. The recording nests it, so {op: tap,
        // id: a} becomes {tap: {id: a}}.
        dv::Json members = dv::encode_step(step);
        const std::string op = members["op"];
        members.erase("op");
        // Members without a value do not appear in the recording, so nulls are removed here too.
        // `erase` returns the next position, which is why the iterator is advanced only when
        // nothing was erased.
        for (auto it = members.begin(); it != members.end();) it = it->is_null() ? members.erase(it) : std::next(it);
        flow.push_back({{op, members}});
    }
    EXPECT_TRUE(reads_back(YAML::Load(yaml), dv::Json{{"flow", flow}})) << yaml;
    // Reading back cannot tell 1 from 1.0, as both parse to the same double. The written form is
    // therefore checked as text: a double keeps its point or exponent.
    EXPECT_NE(yaml.find("    value: 1e20\n"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("    value: 1.0\n"), std::string::npos) << yaml;
    // With no steps the list is written inline; a bare `flow:` would read as null and not as an
    // empty list.
    EXPECT_EQ(recording_document({}), "flow: []\n");
}

}  // namespace
}  // namespace dodi_vedavi_engine::test
