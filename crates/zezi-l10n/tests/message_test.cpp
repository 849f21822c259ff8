/*
 * Checks how a message id becomes text. Lookup tries the application's bundle for the locale, then
 * the one for its default locale, then core's for the locale, then core English, and finally shows
 * the id in brackets. translate uses the current locale, while format_message is given one.
 * Catalogue sets stand apart from this chain and have just their own locale and default steps. The
 * Lookup tests clear the environment before starting a fresh thread, and most install catalogues
 * there first.
 */
#include "zezi_l10n/message.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_l10n/locale.hpp"

namespace zezi_l10n {
namespace {

using zezi::testing::on_fresh_thread;

constexpr std::string_view pseudo = " \u30FB\u30ED\u30F3\u30B0";

// A ZEZI_LOCALE left over from another test would change what translate() returns, so it is
// removed before each body starts its thread.
class Lookup : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("ZEZI_LOCALE"); }
};

TEST_F(Lookup, TranslateFindsCoreTextsAndBracketsMissingIds)
{
    on_fresh_thread([] {
        install_locale_catalogs("en", {});
        EXPECT_EQ(translate("zezi-ok"), "OK");
        EXPECT_EQ(translate("no-such-id"), "\u27E8no-such-id\u27E9");
        // The message exists but has no such attribute. The brackets then hold the full address,
        // not just the missing part.
        EXPECT_EQ(translate("zezi-ok.label"), "\u27E8zezi-ok.label\u27E9");
    });
}

TEST_F(Lookup, ApplicationCatalogueOverridesCoreTexts)
{
    on_fresh_thread([] {
        const CatalogEntry app[] = {{"en", "zezi-ok = Got it\n"}};
        install_locale_catalogs("en", app);
        EXPECT_EQ(translate("zezi-ok"), "Got it");
        EXPECT_EQ(translate("zezi-cancel"), "Cancel");
    });
}

TEST_F(Lookup, FallbackChainStepsInOrder)
{
    on_fresh_thread([] {
        // "zezi-save" is also given an application text, so that "Keep" for "de" proves the
        // application's default locale is tried before core German.
        const CatalogEntry app[] = {{"en-GB", "colour = Colour\n"},
                                    {"en", "colour = Color\nonly-en = Only en\nzezi-save = Keep\n"}};
        install_locale_catalogs("en", app);
        struct Case {
            const char* locale;
            const char* id;
            const char* text;
        };
        const Case cases[] = {
            {"en-GB", "colour", "Colour"},       // application, current locale
            {"en-GB", "only-en", "Only en"},     // application, default locale (not en in the same step)
            {"de", "zezi-save", "Keep"},         // application, default locale, before core German
            {"de", "zezi-cancel", "Abbrechen"},  // core, current locale
            {"ko", "zezi-cancel", "Cancel"},     // core English
            {"ko", "nowhere", "\u27E8nowhere\u27E9"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.locale) + " " + c.id);
            // The locale is passed in, so these lookups do not depend on which one the
            // installation made current.
            EXPECT_EQ(format_message(c.locale, c.id, {}), c.text);
        }
    });
}

TEST_F(Lookup, OnlyTheChosenBundleOfAMapIsConsulted)
{
    on_fresh_thread([] {
        const CatalogEntry app[] = {{"en-GB", "a = British\n"}, {"en", "a = Plain\nb = From en\n"}};
        install_locale_catalogs("fr", app);
        // "b" is not taken from "en" in the en-GB step; the default locale "fr" has
        // no bundle, so the chain reaches core, which lacks it.
        EXPECT_EQ(format_message("en-GB", "b", {}), "\u27E8b\u27E9");
    });
    on_fresh_thread([] {
        const CatalogEntry app[] = {{"en-GB", "a = British\n"}, {"en", "a = Plain\nb = From en\n"}};
        // The entries are the same, but now the default is "en". The second step opens that bundle
        // by itself and finds "b".
        install_locale_catalogs("en", app);
        EXPECT_EQ(format_message("en-GB", "b", {}), "From en");
    });
}

TEST_F(Lookup, BundleChoiceUsesExtensionPrimarySubtagAndChineseAliases)
{
    on_fresh_thread([] {
        const CatalogEntry app[] = {
            {"zh-CN", "w = Simplified\n"}, {"zh-TW", "w = Traditional\n"}, {"en-US", "w = American\n"}};
        install_locale_catalogs("en-US", app);
        struct Case {
            const char* locale;
            const char* text;
        };
        // Extensions are dropped first, then the Chinese aliases lead "zh-Hans" and "zh-SG" to
        // "zh-CN", and "zh-Hant" to "zh-TW". "zh-HK" has no alias, and the application has no
        // plain "zh", so it falls to the default "en-US".
        const Case cases[] = {
            {"zh-Hans-CN", "Simplified"},
            {"zh-Hans", "Simplified"},
            {"zh-SG", "Simplified"},
            {"zh-Hant-TW", "Traditional"},
            {"zh-Hant", "Traditional"},
            {"zh-HK", "American"},
            {"zh-Hans-CN-u-nu-hanidec", "Simplified"},
            {"en-US-u-hc-h12", "American"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.locale);
            EXPECT_EQ(format_message(c.locale, "w", {}), c.text);
        }
        // The core "zh" bundle is reached by the primary subtag.
        EXPECT_EQ(format_message("zh-Hans-CN", "zezi-cancel", {}), "取消");
        // Unlike the application above, core does have a plain "zh", so here the primary subtag is
        // enough for "zh-HK".
        EXPECT_EQ(format_message("zh-HK", "zezi-cancel", {}), "取消");
    });
}

TEST_F(Lookup, PseudoLocaleAccentsVowelsAndAppendsSuffix)
{
    on_fresh_thread([] {
        install_locale_catalogs("en", {});
        EXPECT_EQ(format_message("en-XA", "zezi-cancel", {}), "C\u00E1nc\u00E9l" + std::string(pseudo));
        EXPECT_EQ(format_message("en-XA", "zezi-about-app", {{"app", ArgValue{std::string("Ivy")}}}),
                  "\u00C1b\u00F3\u00FAt \u2068\u00CDv\u00FD\u2069" + std::string(pseudo));
        // A missing id stays readable: it gets neither accents nor suffix.
        EXPECT_EQ(format_message("en-XA", "missing", {}), "\u27E8missing\u27E9");
        EXPECT_EQ(format_message("XA", "zezi-ok", {}), "OK");  // too short to carry the suffix
    });
}

TEST_F(Lookup, NumbersAreFormattedAndIsolated)
{
    on_fresh_thread([] {
        const CatalogEntry app[] = {
            {"en",
             "items = { $count ->\n    [one] One item\n   *[other] { $count } items\n}\n"
             "count = { $count }\n"}};
        install_locale_catalogs("en", app);
        // In English 3 selects the "other" variant, whose placeable is wrapped in U+2068 and
        // U+2069. The value 1 selects "One item", which has no placeable and so no marks.
        const std::string text = message_format(message_arg(message_new("items"), "count", 3));
        EXPECT_EQ(text, "\u20683\u2069 items");
        EXPECT_EQ(strip_bidi_isolates(text), "3 items");
        EXPECT_EQ(message_format(message_arg(message_new("items"), "count", 1)), "One item");
        // A pattern that is nothing but one placeable gets no isolation marks. The number is still
        // grouped in thousands.
        EXPECT_EQ(message_format(message_arg(message_new("count"), "count", 1234567.891)), "1,234,567.891");
        // A repeated name keeps the later value.
        const Message twice = message_arg(message_arg(message_new("items"), "count", 1), "count", 5);
        // Both entries stay in the list; the later one wins when the message is formatted, so 5 is
        // shown and not 1.
        EXPECT_EQ(twice.args.size(), 2u);
        EXPECT_EQ(message_format(twice), "\u20685\u2069 items");
    });
}

TEST_F(Lookup, AttributesAreAddressedWithADot)
{
    on_fresh_thread([] {
        const CatalogEntry app[] = {{"en", "button =\n    .label = Press\n    .tip = Press it\n"}};
        install_locale_catalogs("en", app);
        EXPECT_EQ(translate("button.tip"), "Press it");
        // "button" has attributes but no value of its own, so asking for it without a dot counts
        // as missing.
        EXPECT_EQ(translate("button"), "\u27E8button\u27E9");
        EXPECT_EQ(translate("button.other"), "\u27E8button.other\u27E9");
    });
}

TEST_F(Lookup, FailedPlaceablesShowInline)
{
    on_fresh_thread([] {
        const CatalogEntry app[] = {{"en", "hi = Hello { $name }\n"}};
        install_locale_catalogs("en", app);
        // A missing argument does not make the whole message fail: the rest is shown, with the
        // reference itself in place of the value.
        EXPECT_EQ(translate("hi"), "Hello \u2068{$name}\u2069");
    });
}

const CatalogEntry widget_catalogues[] = {
    {"en", "title = Widget\nonly-en = English only\n"},
    {"fr", "title = Gadget\n"},
};
// A set is identified by the address of its descriptor, and its name goes on resolving after first
// use, so the descriptor and its entries have static storage.
constexpr CatalogSet widget_set{"acme::widgets", "en", widget_catalogues};
// Equal in content to widget_set but at another address, to show that content does not decide
// identity.
constexpr CatalogSet widget_twin{"acme::widgets", "en", widget_catalogues};

TEST_F(Lookup, CatalogueSetsAreSelfContained)
{
    on_fresh_thread([] {
        install_locale_catalogs("en", {});
        // Before the set is registered its address reaches nothing.
        EXPECT_EQ(translate("acme::widgets::title"), "\u27E8acme::widgets::title\u27E9");
        // The id carries no set name; the pointer selects the catalogues. There is no separate
        // registration call: using the descriptor here and below is what makes the qualified name
        // resolve later on.
        Message bound = message_new("title");
        bound.set = &widget_set;
        EXPECT_EQ(message_format(bound), "Widget");
        EXPECT_EQ(format_in_catalog_set(widget_set, "fr", "title", {}), "Gadget");
        // The set's own default locale, "en", steps in for the text missing from French.
        EXPECT_EQ(format_in_catalog_set(widget_set, "fr", "only-en", {}), "English only");
        // The pseudo ending is taken off to choose the bundle, so the French text is the one
        // accented.
        EXPECT_EQ(format_in_catalog_set(widget_set, "fr-XA", "title", {}), "Gádgét" + std::string(pseudo));
        // A set never falls back to the application or core catalogues.
        EXPECT_EQ(format_in_catalog_set(widget_set, "en", "zezi-ok", {}),
                  "\u27E8acme::widgets::zezi-ok\u27E9");
        // Now registered, the set is reached through its name.
        EXPECT_EQ(format_message("fr", "acme::widgets::title", {}), "Gadget");
        EXPECT_EQ(translate("acme::widgets::title"), "Widget");
        EXPECT_EQ(translate("other::title"), "\u27E8other::title\u27E9");
        // An equal descriptor at another address is another set.
        EXPECT_EQ(format_in_catalog_set(widget_twin, "fr", "title", {}), "Gadget");
    });
}

// "a::b::c" means id "c" in set "a::b". Splitting at the first separator would look for "b::c" in
// a set named "a" and never find the entry.
TEST_F(Lookup, IdIsSplitAtTheLastDoubleColon)
{
    on_fresh_thread([] {
        EXPECT_EQ(translate("a::b::c"), "\u27E8a::b::c\u27E9");
        static const CatalogEntry entries[] = {{"en", "c = Found c\n"}};
        // Static, because the set is reached again by name after the call that was handed the
        // descriptor has returned.
        static constexpr CatalogSet ab{"a::b", "en", entries};
        EXPECT_EQ(format_in_catalog_set(ab, "en", "c", {}), "Found c");
        EXPECT_EQ(translate("a::b::c"), "Found c");
    });
}

TEST(StripBidiIsolates, RemovesOnlyTheTwoMarks)
{
    // U+2067 and U+200F also control text direction but stay, since the function strips just
    // U+2068 and U+2069.
    EXPECT_EQ(strip_bidi_isolates("a\u2068b\u2069c\u2067d\u200Fe"), "abc\u2067d\u200Fe");
    EXPECT_EQ(strip_bidi_isolates(""), "");
}

}  // namespace
}  // namespace zezi_l10n
