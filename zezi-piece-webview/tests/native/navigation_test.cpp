// The native view's display-free rules: navigation decisions and the data folder.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "native/webview_host.hpp"

namespace zezi_piece_webview::native {
namespace {

TEST(DecideNavigation, OnlyTheProgramsOwnLoadsAndTheirRedirectsNavigate)
{
    struct Step {
        const char* name;
        bool own_load;  // the program asks for a load first
        WebKitNavigationType type;
        bool redirect;
        Verdict verdict;
    };
    const std::vector<Step> steps{
        {"meta refresh of the start page", false, WEBKIT_NAVIGATION_TYPE_OTHER, false, Verdict::Refuse},
        {"the program's load", true, WEBKIT_NAVIGATION_TYPE_OTHER, false, Verdict::Allow},
        {"its server redirect", false, WEBKIT_NAVIGATION_TYPE_OTHER, true, Verdict::Allow},
        {"a link in the page", false, WEBKIT_NAVIGATION_TYPE_LINK_CLICKED, false, Verdict::Link},
        {"a form", false, WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED, false, Verdict::Refuse},
        {"a form again", false, WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED, false, Verdict::Refuse},
        {"back or forward", false, WEBKIT_NAVIGATION_TYPE_BACK_FORWARD, false, Verdict::Allow},
        {"reload", false, WEBKIT_NAVIGATION_TYPE_RELOAD, false, Verdict::Allow},
    };
    NavigationState state;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.own_load) ++state.own_loads_pending;
        EXPECT_EQ(decide_navigation(state, s.type, s.redirect), s.verdict);
    }
    // Once the page committed, a redirect is the page's own doing.
    state.own_load_in_flight = false;
    EXPECT_EQ(decide_navigation(state, WEBKIT_NAVIGATION_TYPE_OTHER, true), Verdict::Refuse);

    // Going back or forward and reloading are the program's loads: their server
    // redirects navigate too.
    for (const WebKitNavigationType type : {WEBKIT_NAVIGATION_TYPE_BACK_FORWARD, WEBKIT_NAVIGATION_TYPE_RELOAD}) {
        SCOPED_TRACE(type);
        NavigationState fresh;
        ASSERT_EQ(decide_navigation(fresh, type, false), Verdict::Allow);
        EXPECT_EQ(decide_navigation(fresh, WEBKIT_NAVIGATION_TYPE_OTHER, true), Verdict::Allow);
    }

    // A second load asked before the engine decided the first: the engine still
    // asks about both, and the second must not be taken for the page's own.
    state.own_loads_pending = 2;
    EXPECT_EQ(decide_navigation(state, WEBKIT_NAVIGATION_TYPE_OTHER, false), Verdict::Allow);
    EXPECT_EQ(decide_navigation(state, WEBKIT_NAVIGATION_TYPE_OTHER, false), Verdict::Allow);
    EXPECT_EQ(decide_navigation(state, WEBKIT_NAVIGATION_TYPE_OTHER, false), Verdict::Refuse);
}

TEST(PrepareDataFolder, MakesAPrivateFolderAndRefusesOneThatIsNotOurs)
{
    const std::filesystem::path temp = std::filesystem::temp_directory_path() /
                                       ("zezi-webview-folder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(temp / "loose");
    const std::string made = prepare_data_folder(temp.string());
    EXPECT_EQ(made, (temp / "zezi-webview2").string());
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing folder open to others is closed again.
    ::chmod(made.c_str(), 0777);
    EXPECT_EQ(prepare_data_folder(temp.string()), made);
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted under the name is not followed; a file is no folder.
    const std::filesystem::path linked = temp / "linked", plain = temp / "plain";
    std::filesystem::create_directories(linked);
    std::filesystem::create_directory_symlink(temp / "loose", linked / "zezi-webview2");
    EXPECT_EQ(prepare_data_folder(linked.string()), "");
    std::filesystem::create_directories(plain);
    { std::FILE* f = std::fopen((plain / "zezi-webview2").c_str(), "w"); std::fclose(f); }
    EXPECT_EQ(prepare_data_folder(plain.string()), "");
    std::filesystem::remove_all(temp);
}

// Someone else's folder under the name would let its owner read the engine's
// cookies and cache: it is refused, private or not.
TEST(PrepareDataFolder, RefusesAFolderAnotherUserOwns)
{
    if (::getuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
    const std::filesystem::path temp = std::filesystem::temp_directory_path() /
                                       ("zezi-webview-owner-" + std::to_string(::getpid()));
    const std::filesystem::path planted = temp / "zezi-webview2";
    std::filesystem::create_directories(planted);
    ::chmod(planted.c_str(), 0700);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(prepare_data_folder(temp.string()), "");
    ASSERT_EQ(::chown(planted.c_str(), 0, 0), 0);
    EXPECT_EQ(prepare_data_folder(temp.string()), planted.string());
    std::filesystem::remove_all(temp);
}

TEST(WebProcessError, NamesTheEnginePackage)
{
    EXPECT_EQ(web_process_error(WEBKIT_WEB_PROCESS_CRASHED),
              "WebKitGTK web process crashed; install the libwebkitgtk-6.0-4 package");
    EXPECT_EQ(web_process_error(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT),
              "WebKitGTK web process exceeded its memory limit; install the libwebkitgtk-6.0-4 package");
}

}  // namespace
}  // namespace zezi_piece_webview::native
