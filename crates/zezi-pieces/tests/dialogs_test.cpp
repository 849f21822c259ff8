/*
 * Prompts, open dialogs and save dialogs are driven through a fake back end: a task awaits the
 * dialog, the dialog appears as a pending present, and the test answers it by id and runs the loop
 * until the result lands in an Answer. Save tests point TMPDIR at a folder of their own, where the
 * staged copy of the contents can be inspected before the answer and looked for afterwards. Ids
 * start at 1 in each environment, so the order in which dialogs are started decides which id to
 * answer. The helpers for file names, picked paths and reading are called directly, without a
 * loop.
 */
#include "zezi_pieces/dialogs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "piece_support.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/present.hpp"

namespace zezi_pieces {
namespace {

namespace fs = std::filesystem;
using test::on_fresh_thread;
using zezi::PresentResult;

using Answer = std::optional<std::optional<std::string>>;

// The outer optional of `out` says whether the dialog has finished, the inner one whether it gave
// a value. `out` is a reference held across the suspension, so the caller's variable must outlive
// the task; the dialog is taken by value and lives in the coroutine.
zezi::Async<void> await_into(Presentable dialog, Answer& out) { out = co_await std::move(dialog); }

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary folder standing in for TMPDIR, removed afterwards.
struct TempDir {
    fs::path path;
    std::string saved;
    // Tells an unset TMPDIR from one set to an empty string, so that the destructor can restore
    // either.
    bool had = false;
    // TMPDIR belongs to the whole process, so instances on different threads must not overlap, and
    // nested ones must end in reverse order.
    TempDir()
    {
        // The system's temporary folder is looked up before TMPDIR changes. mkdtemp writes the
        // final name over the X's, hence the mutable string.
        std::string templ = (fs::temp_directory_path() / "pieces-dialogs-XXXXXX").string();
        path = ::mkdtemp(templ.data());
        if (const char* old = std::getenv("TMPDIR")) {
            had = true;
            saved = old;
        }
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TempDir()
    {
        if (had)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(path);
    }
    // Has to match the folder name the save dialog builds from the effective user id; for user
    // 1000 it is "zezi-save-1000".
    fs::path private_dir() const { return path / ("zezi-save-" + std::to_string(::geteuid())); }
    // A missing folder counts as empty. Without the check the directory iterator would throw.
    std::vector<fs::path> staged() const
    {
        std::vector<fs::path> out;
        if (fs::exists(private_dir()))
            for (const auto& e : fs::directory_iterator(private_dir())) out.push_back(e.path());
        return out;
    }
};

// Starting a dialog runs its task up to the first suspension, so tests look at the pending present
// without turning the loop.
struct DialogEnv : test::PieceEnv {
    // Spawns the awaiting task; the modal is then pending as present id `id`.
    void start(Presentable dialog, Answer& out) { zezi::task_spawn(await_into(std::move(dialog), out)); }
    // The loop has to run after the result is delivered, so that the awaiting task resumes and
    // writes its Answer before the caller checks it.
    void answer(std::uint64_t id, PresentResult result)
    {
        ft.fake.finish_present(id, std::move(result));
        loop.run_until_idle();
    }
};

// An empty text is still an answer and stays distinct from cancelling. A list is the wrong kind of
// result for a prompt and counts as no answer.
TEST(Dialogs, APromptAnswersItsTextAnEmptyTextAndNothingWhenCancelled)
{
    struct Case {
        const char* name;
        PresentResult result;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"typed", std::string("News"), std::string("News")},
        {"empty text", std::string(), std::string()},
        {"cancelled", std::monostate{}, std::nullopt},
        {"a list", std::vector<std::string>{"a"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            DialogEnv env;
            Prompt prompt = prompt_placeholder(prompt_new(zezi_l10n::message_new("zezi-open")), "Name");
            Answer answer;
            env.start(prompt_into_present(std::move(prompt)), answer);
            ASSERT_EQ(env.ft.fake.pending_presents.size(), 1u);
            EXPECT_EQ(env.ft.fake.pending_presents.at(1),
                      zezi::PresentSpec(zezi::present::Prompt{"Open", std::nullopt, "Name", "", "OK", "Cancel"}));
            // Still unset while the prompt is open. After the answer the outer optional is set
            // even for a cancelled prompt, whose inner value is empty.
            EXPECT_FALSE(answer);
            env.answer(1, c.result);
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, c.expected);
        });
    }
}

// Leading dots are stripped from the extensions, however many there are: ".opml" becomes "opml"
// and "..xml" becomes "xml", while "txt" stays as it is.
TEST(Dialogs, AnOpenDialogAnswersTheFirstListedFileAndKeepsItsFilters)
{
    on_fresh_thread([] {
        DialogEnv env;
        Answer answer;
        env.start(open_dialog_into_present(open_dialog_filter(open_dialog_new(), "OPML", {".opml", "..xml", "txt"})),
                  answer);
        EXPECT_EQ(env.ft.fake.pending_presents.at(1),
                  zezi::PresentSpec(zezi::present::OpenFile{"Open", {{"OPML", {"opml", "xml", "txt"}}}}));
        env.answer(1, std::vector<std::string>{"/a.opml", "/b.opml"});
        EXPECT_EQ(answer, Answer(std::optional<std::string>("/a.opml")));

        // The second dialog of this environment gets id 2. An empty list finishes it with no file.
        Answer empty;
        env.start(open_dialog_into_present(open_dialog_new()), empty);
        env.answer(2, std::vector<std::string>{});
        EXPECT_EQ(empty, Answer(std::optional<std::string>()));
    });
}

TEST(Dialogs, PollingAFinishedDialogStopsTheProgram)
{
    on_fresh_thread([] {
        DialogEnv env;
        TempDir tmp;
        // Built while TMPDIR is still valid; the missing folder set next makes the first poll
        // fail, which shows that staging happens on polling and not on construction.
        Presentable save = save_dialog_into_present(save_dialog_new("x"));
        ::setenv("TMPDIR", (tmp.path / "missing").c_str(), 1);  // no staging folder: finished at once
        // The dialog is polled by hand with a made-up waker, since an awaiting task would not poll
        // it again once finished.
        const zezi::TaskWaker waker(1);
        EXPECT_EQ(save.poll(waker), Answer(std::optional<std::string>()));
        EXPECT_TRUE(env.ft.fake.pending_presents.empty());
        EXPECT_THROW(save.poll(waker), zezi::Panic);
    });
}

// The contents go to a staged file first, and the back end is handed that file's path. The answer
// then triggers the copy to the chosen target and the removal of the staged file.
TEST(Dialogs, ASaveCopiesTheContentsToTheChosenFileAndRemovesTheStagedOne)
{
    on_fresh_thread([] {
        DialogEnv env;
        TempDir tmp;
        const fs::path target = tmp.path / "my list.opml";
        Answer answer;
        env.start(save_dialog_into_present(save_dialog_filter(
                      save_dialog_default_name(save_dialog_new("<opml/>"), "a b?"), "OPML", {"opml"})),
                  answer);
        // A reference into the pending present, so it is used before the answer finishes that
        // present.
        const auto& spec = std::get<zezi::present::SaveFile>(env.ft.fake.pending_presents.at(1));
        EXPECT_EQ(spec.title, "Save");
        EXPECT_EQ(spec.default_name, "a b?");
        // The staged name uses the sanitised form, "a b?" becoming "a_b_", while the suggested
        // name above keeps the user's spelling.
        EXPECT_EQ(spec.content_path,
                  (tmp.private_dir() / ("zezi-save-" + std::to_string(::getpid()) + "-a_b_")).string());
        EXPECT_EQ(read_file(spec.content_path), "<opml/>");
        struct stat st {};
        ASSERT_EQ(::stat(tmp.private_dir().c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also holds. Folder and file are open to
        // their owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(spec.content_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // The copy decodes "%20" to reach "my list.opml", but the caller gets the address back
        // undecoded. The second entry plays no part.
        const std::string uri = "file://" + (tmp.path / "my%20list.opml").string();
        env.answer(1, std::vector<std::string>{uri, "/ignored"});
        EXPECT_EQ(answer, Answer(std::optional<std::string>(uri)));
        EXPECT_EQ(read_file(target), "<opml/>");
        EXPECT_TRUE(tmp.staged().empty());
    });
}

// A content address is still returned to the caller, though nothing is copied. A single text is no
// list of files, so a save treats it like a cancel.
TEST(Dialogs, ASaveToAnotherSchemeOrCancelledCopiesNothingAndLeavesNoStagedFile)
{
    struct Case {
        const char* name;
        PresentResult result;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"content address", std::vector<std::string>{"content://docs/1"}, std::string("content://docs/1")},
        {"cancelled", std::monostate{}, std::nullopt},
        {"single text", std::string("/x"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            DialogEnv env;
            TempDir tmp;
            Answer answer;
            env.start(save_dialog_into_present(save_dialog_new("data")), answer);
            // Proves that a staged file existed, so the empty folder at the end shows a removal.
            EXPECT_EQ(tmp.staged().size(), 1u);
            env.answer(1, c.result);
            EXPECT_EQ(answer, Answer(c.expected));
            EXPECT_TRUE(tmp.staged().empty());
            EXPECT_FALSE(fs::exists("/x"));
        });
    }
}

// One bit is enough: 0701 grants others nothing but entry and is refused too. The dialog then
// finishes at once with no answer, without a present and without writing the contents.
TEST(Dialogs, TheStagingFolderIsRefusedWhenOthersCanEnterIt)
{
    // Any access for the group or for everyone else.
    for (const ::mode_t mode : {0777, 0750, 0705, 0701})
        on_fresh_thread([mode] {
            SCOPED_TRACE(mode);
            DialogEnv env;
            TempDir tmp;
            // The mode is set in a separate step because the umask would narrow the one given at
            // creation.
            fs::create_directory(tmp.private_dir());
            ::chmod(tmp.private_dir().c_str(), mode);
            Answer answer;
            env.start(save_dialog_into_present(save_dialog_new("secret")), answer);
            EXPECT_EQ(answer, Answer(std::optional<std::string>()));
            EXPECT_TRUE(env.ft.fake.pending_presents.empty());
            EXPECT_TRUE(tmp.staged().empty());
        });
}

// The link sits at the exact path a save without a default name would stage to, "untitled.txt"
// being the fallback. Had the write followed it, the victim would read "new".
TEST(Dialogs, AStagedFileIsNeverWrittenThroughALink)
{
    on_fresh_thread([] {
        DialogEnv env;
        TempDir tmp;
        fs::create_directory(tmp.private_dir());
        ::chmod(tmp.private_dir().c_str(), 0700);
        const fs::path victim = tmp.path / "victim";
        std::ofstream(victim) << "keep";
        fs::create_symlink(victim, tmp.private_dir() / ("zezi-save-" + std::to_string(::getpid()) + "-untitled.txt"));
        Answer answer;
        env.start(save_dialog_into_present(save_dialog_new("new")), answer);
        env.answer(1, std::monostate{});
        EXPECT_EQ(read_file(victim), "keep");
    });
}

TEST(Dialogs, FileNamesAreSanitised)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b?", "a_b_"}, {"???", "___"}, {"", "untitled"}, {"untitled.txt", "untitled.txt"},
        {"Zürich-1_x", "Zürich-1_x"}, {"../etc/passwd", ".._etc_passwd"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(sanitise_file_name(in), out);
    }
}

// A file address is accepted with no host or with localhost. Another host, a cut-off escape such
// as "%2" or another scheme gives no path.
TEST(Dialogs, PickedPathsAndReadingAnOpenAnswer)
{
    EXPECT_EQ(picked_path("/home/a.opml"), "/home/a.opml");
    EXPECT_EQ(picked_path("file:///home/a%20b.opml"), "/home/a b.opml");
    EXPECT_EQ(picked_path("file:///home/caf%C3%a9.opml"), "/home/caf\u00e9.opml");  // escapes in either case
    EXPECT_EQ(picked_path("file://localhost/x"), "/x");
    EXPECT_EQ(picked_path("file://elsewhere/x"), std::nullopt);
    EXPECT_EQ(picked_path("file:///bad%2"), std::nullopt);
    EXPECT_EQ(picked_path("content://a"), std::nullopt);

    // Each of these schemes gets the same message, including those that are not content addresses.
    for (const char* other : {"content://provider/1", "https://example.org/a.opml", "smb://host/x"}) {
        SCOPED_TRACE(other);
        const auto read = open_dialog_read(other);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, DialogReadError::Kind::Unsupported);
        EXPECT_EQ(read.error().message, "content:// URIs are not directly readable");
    }
    TempDir tmp;
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(tmp.path / "in.opml") << "<opml>";
    EXPECT_EQ(open_dialog_read((tmp.path / "in.opml").string()).value_or("?"), "<opml>");
    const auto missing = open_dialog_read((tmp.path / "none").string());
    ASSERT_FALSE(missing);
    // A plain path that fails to open is an Io error, unlike the Unsupported given for schemes.
    EXPECT_EQ(missing.error().kind, DialogReadError::Kind::Io);
}

// Only a regular file of a bounded size is read: a FIFO without a writer, an
// endless device or a huge file would hang or exhaust the program.
TEST(Dialogs, OpenAnswersThatAreNoRegularFileOrTooLargeAreRefused)
{
    TempDir tmp;
    const std::string fifo = (tmp.path / "pipe.opml").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = (tmp.path / "huge.opml").string();
    // Creates the file empty, because resize_file needs an existing one; growing it sets the size
    // without writing the bytes.
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, kOpenDialogReadLimit + 1);
    const std::string limit = (tmp.path / "limit.opml").string();
    std::ofstream(limit).close();
    // Exactly at the limit is still accepted, one byte more is not.
    std::filesystem::resize_file(limit, kOpenDialogReadLimit);
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{{fifo, "it is not a regular file"},
                                           {"/dev/zero", "it is not a regular file"},
                                           {tmp.path.string(), "it is not a regular file"},
                                           {huge, "it is larger than 64 MB"}}) {
        SCOPED_TRACE(c.path);
        const auto read = open_dialog_read(c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, DialogReadError::Kind::Io);
        EXPECT_EQ(read.error().message, c.error);
    }
    // A refusal would give size 0 here and fail the comparison.
    EXPECT_EQ(open_dialog_read(limit).value_or("").size(), kOpenDialogReadLimit);
}

}  // namespace
}  // namespace zezi_pieces
