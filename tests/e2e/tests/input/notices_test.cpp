// The notices below the timeline come when a write fails or the program starts,
// not when the person acts: the rows under the pointer stay where they were when
// one appears, and a notice dismissed from the keyboard leaves the keys in the
// list above it.
#include <filesystem>
#include <fstream>
#include <string>

#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

class Notices : public InputE2e {};

// The first feed's rows listed, the first article open; then another program
// holds the library's write lock, and opening the second article (which marks it
// read) is a write that fails: the notice appears, and a click aimed at the third
// row opens the third article.
TEST_F(Notices, ANoticeThatAppearsLeavesTheRowsUnderThePointer)
{
    ASSERT_NO_FATAL_FAILURE(open_first_article());
    ASSERT_NO_FATAL_FAILURE(hold_write_lock());
    click(timeline_row(1));
    ASSERT_TRUE(expect_page(reader_title, feeds.rss.entries[1].title));
    ASSERT_TRUE(step(dv::WaitFor{.id = "notice-store", .timeout_secs = 60}));
    ASSERT_TRUE(expect_text("notice-store-title", "Your changes are not being saved"));
    // A person sees the notice drawn before the next click.
    ASSERT_TRUE(step(dv::WaitIdle{}));
    ASSERT_TRUE(wait_band_still(100, 800));
    screenshot("notice-shown");
    click(timeline_row(2));
    EXPECT_TRUE(expect_page(reader_title, feeds.rss.entries[2].title)) << "the click landed on another row";
}

// A preferences file that cannot be read is told in a notice at launch; the
// person tabs from the list to its Dismiss and presses Space: the notice goes
// and the keys are in the list again, where Down opens the next article.
class PreferencesNotice : public InputE2e {
protected:
    void prepare_home() override
    {
        const auto folder = home.path() / ".config" / "zezi";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "zezi-part-prefs.store", std::ios::binary) << std::string("retention.days=3\0", 17);
    }
};

TEST_F(PreferencesNotice, DismissedFromTheKeyboardItLeavesTheKeysInTheList)
{
    ASSERT_TRUE(step(dv::WaitFor{.id = "notice-preferences-dismiss"}));
    ASSERT_NO_FATAL_FAILURE(open_first_article());
    ASSERT_TRUE(chord("Tab"));
    ASSERT_TRUE(step(dv::AssertFocused{.id = "notice-preferences-dismiss"}));
    ASSERT_TRUE(chord("space"));
    ASSERT_TRUE(step(dv::AssertMissing{.id = "notice-preferences"}));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    screenshot("dismissed");
    EXPECT_TRUE(key_opens("Down", 1)) << "the keys are not in the list";
}

// On the Settings page the same: the person tabs from the retention picker to
// the notice's Dismiss and presses Space; the notice goes and the keys are in
// the picker again, where Space opens its choices.
TEST_F(PreferencesNotice, DismissedFromTheKeyboardOnSettingsItLeavesTheKeysInTheRetentionPicker)
{
    ASSERT_TRUE(step(dv::WaitFor{.id = "notice-preferences-dismiss"}));
    ASSERT_TRUE(select_row(sidebar_row(0, 0), "today"));
    ASSERT_TRUE(chord("End"));
    ASSERT_TRUE(step(dv::AssertRoute{.route = "settings"}));
    ASSERT_TRUE(step(dv::WaitFor{.id = "retention-picker"}));
    ASSERT_TRUE(step(dv::WaitFor{.id = "notice-preferences-dismiss"}));
    // Tab after Tab, as a person presses it until the button shows the focus.
    const auto focused = [&](const std::string& id) {
        const auto reply = client().send(dv::AssertFocused{.id = id});
        return reply && reply->ok;
    };
    bool on_picker = false;
    for (int tabs = 0; tabs < 8 && !focused("notice-preferences-dismiss"); ++tabs) {
        ASSERT_TRUE(chord("Tab"));
        ASSERT_TRUE(step(dv::WaitIdle{}));
        on_picker = on_picker || focused("retention-picker");
    }
    ASSERT_TRUE(on_picker) << "Tab never reached the picker";
    ASSERT_TRUE(step(dv::AssertFocused{.id = "notice-preferences-dismiss"}));
    ASSERT_TRUE(chord("space"));
    ASSERT_TRUE(step(dv::AssertMissing{.id = "notice-preferences"}));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    screenshot("dismissed-on-settings");
    EXPECT_TRUE(step(dv::AssertFocused{.id = "retention-picker"})) << "the keys are not in the picker";
    const std::size_t before = display().popups_shown();
    ASSERT_TRUE(chord("space"));
    EXPECT_TRUE(eventually([&] { return display().popups_shown() > before; })) << "Space opened no choices";
    screenshot("picker-open");
    ASSERT_TRUE(chord("Escape"));
}

}  // namespace
}  // namespace vozidero_e2e
