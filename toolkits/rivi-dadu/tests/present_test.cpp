/*
 * Checks both directions of the presentation bridge. Going out, present turns each kind of spec
 * into one host call that carries the request id, the flattened texts and the main window. Coming
 * back, on_present_result turns a host answer into an event in env.posted, matched to its request
 * by id alone.
 */
#include "rivi_dadu/present.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu::testing::HostEnv;
using rivi_dadu::testing::with_host;
using ::testing::ElementsAre;
namespace present_spec = zezi::present;

TEST(Present, EachSpecReachesItsHostFunction)
{
    struct Case {
        const char* name;
        zezi::PresentSpec spec;
        std::string call;  // without the trailing window
    };
    const std::vector<zezi::FileFilter> filters{{"Subscription lists", {"opml"}}, {"Any", {"xml", "txt"}}};
    // Lists are flattened into single strings: button titles are joined by \x1f with their ids as
    // "0,1" beside them, and a filter is its label, a bar and its extensions joined by commas. A
    // filter without extensions keeps its bar, as in "OPML|". The raw strings spell \x1f as four
    // characters, so the recorded call must show the separator in that escaped form.
    const Case cases[] = {
        {"dialog with buttons",
         present_spec::Alert{"Delete?", std::string("Gone for good"), {{"OK", 0}, {"Cancel", 1}}},
         R"(present_dialog(7, "Delete?", "Gone for good", "OK\x1f)"
         R"(Cancel", "0,1", )"},
        {"dialog without message or buttons", present_spec::Alert{"Hi", std::nullopt, {}},
         R"(present_dialog(7, "Hi", "", "", "", )"},
        {"prompt without message", present_spec::Prompt{"Rename", std::nullopt, "Name", "Old", "Save", ""},
         R"(present_prompt(7, "Rename", "", "Name", "Old", "Save", "", )"},
        {"open picker", present_spec::OpenFile{"Import", filters},
         R"(present_file_open(7, "Import", "Subscription lists|opml\x1f)"
         R"(Any|xml,txt", )"},
        {"save picker: the name before the filters",
         present_spec::SaveFile{"Export", "feeds.opml", "/tmp/x", {{"OPML", {}}}},
         R"(present_file_save(7, "Export", "feeds.opml", "OPML|", )"},
        {"no filters", present_spec::OpenFile{"Pick", {}}, R"(present_file_open(7, "Pick", "", )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with_host([&](HostEnv& env) {
            present(7, c.spec);
            // No main window is open yet, so the request still goes out, with null as its window.
            EXPECT_THAT(env.host.take_calls(), ElementsAre(c.call + "null)"));
            env.open_main();
            present(7, c.spec);
            // Once open_main has run, the same spec gives the same call, except that it ends with
            // the window's name.
            EXPECT_THAT(env.host.take_calls(), ElementsAre(c.call + env.host.name_of(env.main) + ")"));
        });
    }
}

TEST(Present, AnswersAreMatchedByTheirOwnIds)
{
    with_host([](HostEnv& env) {
        env.open_main();
        present(11, present_spec::Alert{"A", std::nullopt, {{"OK", 0}}});
        present(12, present_spec::Prompt{"B", std::nullopt, "", "", "", ""});
        EXPECT_EQ(env.host.take_calls().size(), 2u);
        // The host answers in its own order; each answer carries its id.
        (void)on_present_result(reinterpret_cast<ZeziResultSink>(std::uintptr_t{12}), 2, 0, "typed");
        (void)on_present_result(reinterpret_cast<ZeziResultSink>(std::uintptr_t{11}), 1, 0, "");
        // Events keep the order of the answers, 12 before 11, not that of the requests. The
        // argument after the id selects the result type: 2 gives the text "typed", while 1 gives
        // the integer 0, which is the id of the OK button.
        ASSERT_EQ(env.posted.size(), 2u);
        EXPECT_EQ(env.posted[0].second, zezi::NativeEventKind(zezi::ev::PresentResult{
                                            12, zezi::PresentResult(std::string("typed"))}));
        EXPECT_EQ(env.posted[1].second,
                  zezi::NativeEventKind(zezi::ev::PresentResult{11, zezi::PresentResult(std::int64_t{0})}));

        // Cancelling request 11 passes its id to the host; the second argument does not appear in
        // the call.
        cancel_presentation(11, 0);
        EXPECT_THAT(env.host.take_calls(), ElementsAre("cancel_pending(11)"));
    });
}

}  // namespace
