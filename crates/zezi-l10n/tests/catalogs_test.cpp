/*
 * Checks the built-in core catalogues and the rules load_catalogs follows for broken, repeated and
 * oddly tagged input. The core tests compare each locale with the id list in core_ids.inc and with
 * the English text; the loader tests build small catalogues in place and mostly read them back
 * through format_in. Where logging matters, a LogCapture is set up before loading so that it sees
 * the lines.
 */
#include "zezi_l10n/catalogs.hpp"

#include <gtest/gtest.h>

#include "zezi_base_testing/log_capture.hpp"
#include "zezi_fluent/parser.hpp"
#include "zezi_l10n/message.hpp"

namespace zezi_l10n {
namespace {

constexpr std::string_view core_ids[] = {
#include "core_ids.inc"
};

// Looks the tag up exactly, with no fallback to a parent or to English, so a gap in one locale
// shows as "<missing>". at() throws for an absent tag. Isolate marks are left in the result.
std::string format_in(const BundleMap& map, std::string_view tag, std::string_view id,
                      const zezi_fluent::FluentArgs& args = {})
{
    const auto& bundle = *map.at(std::string(tag));
    const auto* message = bundle.get_message(id);
    if (!message || !message->value) return "<missing>";
    std::vector<zezi_fluent::FormatError> errors;
    return bundle.format_pattern(*message->value, &args, errors);
}

TEST(CoreCatalog, SevenLocalesDefineTheSameIdsInOrder)
{
    const auto table = core_catalogs();
    // Fatal, because the loop below indexes tags with the table's positions.
    ASSERT_EQ(table.size(), 7u);
    const char* tags[] = {"en", "fr", "es", "de", "ja", "zh", "ar"};
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(tags[i]);
        EXPECT_EQ(table[i].tag, tags[i]);
        const auto parsed = zezi_fluent::parse_resource(table[i].ftl);
        EXPECT_TRUE(parsed.errors.empty());
        ASSERT_FALSE(parsed.resource.entries.empty());
        EXPECT_TRUE(std::holds_alternative<zezi_fluent::ast::Comment>(parsed.resource.entries[0]));
        std::vector<std::string> ids;
        for (const auto& entry : parsed.resource.entries) {
            EXPECT_FALSE(std::holds_alternative<zezi_fluent::ast::Term>(entry));
            if (const auto* message = std::get_if<zezi_fluent::ast::Message>(&entry)) {
                ids.push_back(message->id);
                EXPECT_TRUE(message->attributes.empty());
            }
        }
        // Comparing vectors checks order and duplicates as well as presence.
        EXPECT_EQ(ids, std::vector<std::string>(std::begin(core_ids), std::end(core_ids)));
    }
}

TEST(CoreCatalog, EveryLocaleAnswersEveryIdWithItsOwnText)
{
    const BundleMap map = load_catalogs(core_catalogs());
    zezi_fluent::FluentArgs args;
    args.set("app", std::string("Vozidero"));
    for (const auto& entry : core_catalogs()) {
        SCOPED_TRACE(entry.tag);
        int translated = 0;
        for (const auto id : core_ids) {
            SCOPED_TRACE(id);
            const std::string text = format_in(map, entry.tag, id, args);
            EXPECT_NE(text, "<missing>");
            // An unresolved placeholder is written inline in braces, so a brace means an argument
            // name did not match.
            EXPECT_EQ(text.find('{'), std::string::npos);
            // Counts texts that differ from English, to catch a catalogue left untranslated.
            if (text != format_in(map, "en", id, args)) ++translated;
        }
        // "OK", "Zoom", "System" and the like may stay as they are; most texts may not.
        if (entry.tag != "en") {
            EXPECT_GE(translated, 36);
        }
        const std::string about = format_in(map, entry.tag, "zezi-about-app", args);
        EXPECT_NE(about.find("\u2068Vozidero\u2069"), std::string::npos) << about;
        const std::string quit = format_in(map, entry.tag, "zezi-quit-app", args);
        EXPECT_NE(quit.find("\u2068Vozidero\u2069"), std::string::npos) << quit;
    }
    EXPECT_EQ(format_in(map, "en", "zezi-about-app", args), "About \u2068Vozidero\u2069");
}

TEST(LoadCatalogs, SyntaxErrorsAreLoggedAndTheRestIsUsed)
{
    zezi::testing::LogCapture capture;
    // The first line has no "=", so the parser drops it as one error and goes on to the message
    // after it.
    const CatalogEntry entries[] = {{"en", "this line is broken\nok = Fine { $n }\n"}};
    const BundleMap map = load_catalogs(entries);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"WARN  zezi_l10n: zezi-l10n: en: 1 syntax error(s)"});
    zezi_fluent::FluentArgs args;
    args.set("n", zezi_fluent::FluentNumber{1234.5, {}});
    // The number shares its pattern with text, so it is wrapped in isolates; a pattern that is one
    // placeable alone is not.
    EXPECT_EQ(format_in(map, "en", "ok", args), "Fine \u20681,234.5\u2069");
}

TEST(LoadCatalogs, CleanCatalogueLogsNothing)
{
    zezi::testing::LogCapture capture;
    // CRLF endings come out as a single "\n", and the indent of the continuation line is removed.
    const CatalogEntry entries[] = {{"en", "# head\r\nok = Fine\r\n    and more\r\n"}};
    const BundleMap map = load_catalogs(entries);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(format_in(map, "en", "ok"), "Fine\nand more");
}

TEST(LoadCatalogs, InvalidTagIsKeptAsWrittenWithEnglishFormats)
{
    const CatalogEntry entries[] = {{"not a tag!", "n = { $n }\n"}, {"de", "n = { $n }\n"}};
    const BundleMap map = load_catalogs(entries);
    ASSERT_TRUE(map.contains("not a tag!"));
    EXPECT_EQ(map.at("not a tag!")->locale(), "en");
    zezi_fluent::FluentArgs args;
    args.set("n", zezi_fluent::FluentNumber{1234.5, {}});
    EXPECT_EQ(format_in(map, "not a tag!", "n", args), "1,234.5");
    EXPECT_EQ(format_in(map, "de", "n", args), "1.234,5");
}

// The whole bundle is replaced, not merged, so "b" is lost with the first entry.
TEST(LoadCatalogs, LaterEntryWithTheSameTagReplacesTheEarlier)
{
    const CatalogEntry entries[] = {{"en", "a = first\nb = only here\n"}, {"en", "a = second\n"}};
    const BundleMap map = load_catalogs(entries);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(format_in(map, "en", "a"), "second");
    EXPECT_EQ(format_in(map, "en", "b"), "<missing>");
}

// Within one catalogue the first definition wins, the reverse of repeated tags.
TEST(LoadCatalogs, DuplicateIdKeepsTheFirstSilently)
{
    zezi::testing::LogCapture capture;
    const CatalogEntry entries[] = {{"en", "a = first\na = second\n"}};
    const BundleMap map = load_catalogs(entries);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(format_in(map, "en", "a"), "first");
}

TEST(LoadCatalogs, EmptyListGivesEmptyMap)
{
    EXPECT_TRUE(load_catalogs({}).empty());
}

}  // namespace
}  // namespace zezi_l10n
