// The preferences file: location, escapes, line rules and the replacing write.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "zezi_part_prefs/file.hpp"

namespace zezi_prefs {
namespace {

namespace fs = std::filesystem;

// Points the store at a fresh temporary folder through APPDATA, and restores the
// environment afterwards.
class PrefsTest : public ::testing::Test {
protected:
    // Clears every variable that prefs_path consults before setting APPDATA, so a test can't reach
    // the preferences of the user who runs it. The zezi folder isn't created here: each test
    // starts without folder or file.
    void SetUp() override
    {
        for (const char* name : kVars) {
            const char* value = std::getenv(name);
            // The value is copied into a string before unsetenv, which may invalidate the pointer
            // from getenv. None records a variable that was not set, as distinct from one set to
            // an empty string.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zezi-prefs-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        ::setenv("APPDATA", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        // With an error code remove_all reports a failed cleanup without throwing, so the loop
        // below still restores the environment.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    fs::path store() const { return m_root / "zezi" / "zezi-part-prefs.store"; }

    // Replaces the file's whole content. The stream is a temporary that closes at the end of its
    // statement, so the bytes can be read back right after the call. Binary mode and the view's
    // length keep CR and NUL bytes as given.
    void write_store(std::string_view text) const
    {
        fs::create_directories(store().parent_path());
        std::ofstream(store(), std::ios::binary) << text;
    }

    // Gives an empty string for a missing file as well as for an empty one, so tests of absence
    // ask fs::exists.
    std::string read_store() const
    {
        std::ifstream in(store(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Must name each variable prefs_path reads; one left out would leak from the machine into the
    // tests.
    static constexpr const char* kVars[] = {"APPDATA", "USERPROFILE", "XDG_CONFIG_HOME", "HOME"};
    fs::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(PrefsTest, PathFollowsTheEnvironment)
{
    EXPECT_EQ(prefs_path(), m_root / "zezi" / "zezi-part-prefs.store");

    ::setenv("APPDATA", "", 1);
    ::setenv("USERPROFILE", "/users/u", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
    ::setenv("HOME", "/home/u", 1);
    // APPDATA is set but empty here, which env treats as unset, so the next variable in the chain
    // decides.
    EXPECT_EQ(prefs_path(), fs::path("/users/u/AppData/Roaming/zezi/zezi-part-prefs.store"));

    ::unsetenv("USERPROFILE");
    EXPECT_EQ(prefs_path(), fs::path("/xdg/zezi/zezi-part-prefs.store"));

    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(prefs_path(), fs::path("/home/u/.config/zezi/zezi-part-prefs.store"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(prefs_path(), fs::path("/home/u/.config/zezi/zezi-part-prefs.store"));

    ::unsetenv("HOME");
    ::unsetenv("APPDATA");
    EXPECT_EQ(prefs_path(), std::nullopt);
    // Without a base folder prefs_load gives an empty map, so reading finds no key, while save_map
    // has nowhere to write and fails.
    EXPECT_EQ(prefs_get("k"), std::nullopt);
    EXPECT_FALSE(prefs_set("k", "v"));
}

TEST_F(PrefsTest, EscapesRoundTrip)
{
    // These strings would break a line if stored raw. The final backslash of "va\\lue\\" is
    // doubled, or prefs_unescape would drop it. The value "=\\e\\n" holds a literal backslash and
    // e, which must not come back as an equals sign.
    const std::pair<std::string, std::string> cases[] = {
        {"a=b", "c"},
        {"back\\slash", "va\\lue\\"},
        {"line\nfeed", "carriage\rreturn\r\n"},
        {"", "empty key"},
        {"k", ""},
        {"\u00fcnicode \u4e16", "=\\e\\n"},
        {"retention.days", "90"},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(prefs_set(key, value));
    }
    // Read back only after all the entries are stored, so each one has also survived the rewrites
    // caused by the later ones.
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(prefs_get(key), value);
    }
    EXPECT_EQ(prefs_escape("a=b\\\n\r"), "a\\eb\\\\\\n\\r");
}

TEST_F(PrefsTest, FileFormat)
{
    ASSERT_TRUE(prefs_set("b", "2"));
    ASSERT_TRUE(prefs_set("a=b", "c"));
    ASSERT_TRUE(prefs_set("a", "x\ny"));
    // Lines follow the order of the unescaped keys in the map, not the order of the calls: "a",
    // then "a=b", then "b".
    EXPECT_EQ(read_store(), "a=x\\ny\na\\eb=c\nb=2\n");
    ASSERT_TRUE(prefs_set("b", "3"));
    EXPECT_EQ(read_store(), "a=x\\ny\na\\eb=c\nb=3\n");
}

TEST_F(PrefsTest, LineRules)
{
    struct Case {
        const char* name;
        std::string text;
        PrefsMap expected;
    };
    const Case cases[] = {
        {"line without equals sign is ignored", "x\n=v\nk=\n", {{"", "v"}, {"k", ""}}},
        {"only the first equals sign separates", "k=a=b\n", {{"k", "a=b"}}},
        {"CR LF line", "k=v\r\n", {{"k", "v"}}},
        {"last line without line feed keeps its CR", "k=v\r", {{"k", "v\r"}}},
        {"last line without line feed", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"later line replaces earlier", "k=1\nk=2\n", {{"k", "2"}}},
        {"empty lines", "\n\n\r\nk=v\n\n", {{"k", "v"}}},
        {"unknown escape gives the character", "k=\\t\\q\n", {{"k", "tq"}}},
        {"trailing backslash dropped", "k=v\\\n", {{"k", "v"}}},
        {"escapes in keys", "a\\eb\\\\=\\r\\n\n", {{"a=b\\", "\r\n"}}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text goes through the parser alone and then through a real file, and both must give
        // the same map.
        EXPECT_EQ(prefs_parse(c.text), c.expected);
        write_store(c.text);
        const auto loaded = prefs_load();
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(*loaded, c.expected);
    }
}

TEST_F(PrefsTest, MissingFileOrFolderReadsEmpty)
{
    EXPECT_FALSE(fs::exists(store().parent_path()));
    EXPECT_EQ(prefs_get("never"), std::nullopt);
    ASSERT_TRUE(prefs_set("k", "v"));
    EXPECT_EQ(prefs_get("never"), std::nullopt);
    EXPECT_EQ(prefs_get("k"), "v");
}

TEST_F(PrefsTest, EmptyAppDataFallsBackToUserProfile)
{
    ::setenv("APPDATA", "", 1);
    ::setenv("USERPROFILE", m_root.c_str(), 1);
    ASSERT_TRUE(prefs_set("k", "v"));
    EXPECT_TRUE(fs::exists(m_root / "AppData" / "Roaming" / "zezi" / "zezi-part-prefs.store"));
    EXPECT_EQ(prefs_get("k"), "v");
}

TEST_F(PrefsTest, WritesThroughATemporaryFileAndRename)
{
    ASSERT_TRUE(prefs_set("k", "v"));
    const fs::path temp = store().string() + ".tmp";
    EXPECT_FALSE(fs::exists(temp));
    // A hard link to the old file keeps its content: the write replaced the name, it
    // did not rewrite the old file in place.
    const fs::path old = m_root / "old";
    // The link shares the old file's inode. Truncating the store in place would make both names
    // read k=w; the rename leaves the link on k=v.
    fs::create_hard_link(store(), old);
    ASSERT_TRUE(prefs_set("k", "w"));
    std::ifstream in(old);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "k=v");
    EXPECT_EQ(read_store(), "k=w\n");
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(PrefsTest, FailedTemporaryWriteLeavesTheStoreIntact)
{
    ASSERT_TRUE(prefs_set("k", "v"));
    const fs::path temp = store().string() + ".tmp";
    fs::create_directories(temp / "blocker");  // the temporary file cannot be opened
    EXPECT_FALSE(prefs_set("k", "w"));
    EXPECT_EQ(read_store(), "k=v\n");
    EXPECT_EQ(prefs_get("k"), "v");
}

TEST_F(PrefsTest, FailedRenameRemovesTheTemporaryFile)
{
    // The store's name is taken by a folder that is not empty: the rename fails.
    fs::create_directories(store() / "blocker");
    // Calls prefs_save directly because prefs_set loads first, and would be refused at reading the
    // folder before it got to the rename.
    EXPECT_FALSE(prefs_save(PrefsMap{{"k", "v"}}));
    EXPECT_FALSE(fs::exists(store().string() + ".tmp"));
    EXPECT_TRUE(fs::exists(store() / "blocker"));
}

TEST_F(PrefsTest, StoreThatCannotBeReadIsNotWritten)
{
    // Opening a folder read-only succeeds and the read then fails, so this takes the error path
    // and not the one for a missing file.
    fs::create_directories(store() / "blocker");  // exists, but reading it fails
    EXPECT_FALSE(prefs_load().has_value());
    EXPECT_EQ(prefs_get("k"), std::nullopt);
    EXPECT_FALSE(prefs_set("k", "v"));
    EXPECT_FALSE(fs::exists(store().string() + ".tmp"));
}

TEST_F(PrefsTest, UnreadableStoreIsNeverReplaced)
{
    const std::string not_utf8 = "keep=\xff\xfe\nother=1\n";
    write_store(not_utf8);
    EXPECT_FALSE(prefs_load().has_value());
    // One bad byte rejects the whole file, so even the well-formed line other=1 is not found.
    EXPECT_EQ(prefs_get("other"), std::nullopt);  // reads as empty
    EXPECT_FALSE(prefs_set("k", "v"));
    EXPECT_EQ(read_store(), not_utf8);
    EXPECT_FALSE(fs::exists(store().string() + ".tmp"));
}

// A file that cannot be read is told apart from one without the key, for callers
// that must not act on a guess; a binary file is one that cannot be read.
TEST_F(PrefsTest, ReadTellsAnUnreadableFileFromAMissingKey)
{
    // When both value and unreadable are none, the read succeeds and finds no key.
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        std::optional<std::string> value;
        std::optional<std::string> unreadable;
    };
    // The "zeros" text needs its explicit length, four characters plus four NULs, since a plain
    // literal would end at the first NUL. NUL is valid UTF-8, so the separate NUL check is what
    // rejects it.
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, std::nullopt},
        {"no such key", "other=1\n", std::nullopt, std::nullopt},
        {"a value that is no number", "k=abc\n", "abc", std::nullopt},
        {"garbage text lines", "x\nk=v\n", "v", std::nullopt},
        {"not UTF-8", "k=0\n\xff\xfe\n", std::nullopt, "not UTF-8"},
        {"zeros", std::string("k=0\n\0\0\0\0", 8), std::nullopt, "holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(store(), ignored);
        if (c.text) write_store(*c.text);
        const auto read = prefs_read("k");
        if (c.unreadable) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().reason, *c.unreadable);
            EXPECT_EQ(prefs_get("k"), std::nullopt);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error().reason;
            EXPECT_EQ(*read, c.value);
        }
    }
    fs::remove(store());
    fs::create_directories(store() / "blocker");
    const auto folder = prefs_read("k");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().reason, "read: Is a directory");
    // A file in the place of the folder: there is no preferences file.
    fs::remove_all(store().parent_path());
    // Opening a path below a plain file fails with ENOTDIR, which prefs_load counts as no file.
    std::ofstream(store().parent_path()) << "x";
    const auto none = prefs_read("k");
    ASSERT_TRUE(none.has_value()) << none.error().reason;
    EXPECT_EQ(*none, std::nullopt);
}

TEST_F(PrefsTest, WriteSaysWhyNothingWasStored)
{
    write_store("k=\xff\n");
    auto refused = prefs_write("k", "v");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason, "the file cannot be read: not UTF-8");
    EXPECT_EQ(read_store(), "k=\xff\n");

    // With the store gone the load succeeds with an empty map, so the write gets as far as opening
    // the temporary file.
    fs::remove(store());
    const fs::path temp = store().string() + ".tmp";
    fs::create_directories(temp / "blocker");  // the temporary file cannot be opened
    refused = prefs_write("k", "v");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason, "Is a directory");
    EXPECT_FALSE(fs::exists(store()));
    fs::remove_all(temp);
    EXPECT_TRUE(prefs_write("k", "v").has_value());
    EXPECT_EQ(read_store(), "k=v\n");
}

// Each write loads, changes and saves the whole map. Without one lock around all three steps, two
// threads could load the same map and the later rename would drop the other's entry; they would
// also share one temporary file name.
TEST_F(PrefsTest, ConcurrentWritersLoseNoEntry)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                EXPECT_TRUE(prefs_set("t" + std::to_string(t) + "." + std::to_string(i), "x"));
        });
    }
    // prefs_load takes no lock itself, so the writers are joined first. Four threads with ten
    // distinct keys each give 40 entries.
    for (auto& thread : threads) thread.join();
    const auto map = prefs_load();
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->size(), 40u);
}

}  // namespace
}  // namespace zezi_prefs
