/*
 * Pins down how a locale is chosen from ZEZI_LOCALE or from registered language names, and what
 * the choice does to message texts and layout direction. negotiate_locale and locale_is_rtl are
 * checked directly; the other tests set the environment, then work on a fresh thread, so that no
 * locale state from an earlier installation is carried in. Before install_locale_catalogs the
 * locale is the normalised environment value, or "en"; installing negotiates it against the
 * catalogues. Language names therefore have to be registered before the installation.
 */
#include "zezi_l10n/locale.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "zezi_core/theme.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_l10n/message.hpp"

namespace zezi_l10n {
namespace {

using zezi::testing::on_fresh_thread;

// A null value removes the variable, which is not the same as setting it to an empty string. The
// overwrite flag of 1 lets a test replace what an earlier one left, as the environment belongs to
// the whole process.
void set_locale_env(const char* value)
{
    if (value)
        setenv("ZEZI_LOCALE", value, 1);
    else
        unsetenv("ZEZI_LOCALE");
}

// The lines end in CR LF on purpose: the tests expect exactly "Vozidero", so the carriage return
// must not end up in the text.
const CatalogEntry app_en[] = {{"en", "app-title = Vozidero\r\nzezi-ok = Okay\r\n"}};

TEST(Negotiation, MatchesExactlyWithoutExtensionOrByPrimarySubtag)
{
    // There is no plain "pt" here, so "pt-PT" finds nothing, while "en-AU" can still match through
    // "en".
    const CatalogEntry app_entries[] = {{"en", "a = a\n"}, {"en-US", "a = a\n"}, {"pt-BR", "a = a\n"}};
    const BundleMap app = load_catalogs(app_entries);
    const BundleMap core = load_catalogs(core_catalogs());
    struct Case {
        std::vector<std::string> requested;
        std::optional<std::string> chosen;
    };
    // The result is the requested tag with underscores turned into hyphens, not the tag of the
    // catalogue it matched: "en_GB" matches "en" but gives "en-GB". An extension is ignored for
    // matching and kept in the result. "ar-XA" is accepted with no Arabic catalogue in the
    // application, whereas "fr-xa" gets no such treatment and fails for want of French.
    const Case cases[] = {
        {{"en"}, "en"},
        {{"en_GB"}, "en-GB"},
        {{"en-US-u-hc-h12"}, "en-US-u-hc-h12"},
        {{"pt_BR"}, "pt-BR"},
        {{"pt-PT"}, std::nullopt},
        {{"fr"}, std::nullopt},
        {{"fr", "de", "en-AU"}, "en-AU"},
        {{"ar-XA"}, "ar-XA"},
        {{"fr-xa"}, std::nullopt},
        {{"en-xa"}, "en-xa"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The empty request list is one of the cases, and indexing an empty vector is undefined,
        // hence the placeholder.
        SCOPED_TRACE(c.requested.empty() ? "<none>" : c.requested[0]);
        EXPECT_EQ(negotiate_locale(c.requested, app, core), c.chosen);
    }
    // Without application catalogues the core tags are offered, never both.
    const std::vector<std::string> german{"de-AT"};
    EXPECT_EQ(negotiate_locale(german, {}, core), "de-AT");
    // The same request fails once the application has catalogues, although core alone accepted it
    // through "de".
    EXPECT_EQ(negotiate_locale(german, app, core), std::nullopt);
}

TEST(Locale, UnsetEnvironmentAndNoPreferencesGiveEnglish)
{
    set_locale_env(nullptr);
    on_fresh_thread([] {
        EXPECT_EQ(current_locale(), "en");
        // No value means that no direction has been decided yet, which is different from the false
        // seen after the installation.
        EXPECT_EQ(layout_direction_rtl(), std::nullopt);
        install_locale_catalogs("en", app_en);
        EXPECT_EQ(current_locale(), "en");
        EXPECT_EQ(layout_direction_rtl(), false);
        EXPECT_EQ(translate("app-title"), "Vozidero");
    });
}

TEST(Locale, ARightToLeftLocaleMirrorsTheLayout)
{
    set_locale_env("ar");
    on_fresh_thread([] {
        const CatalogEntry entries[] = {{"en", "a = a\n"}, {"ar", "a = b\n"}};
        zezi::set_layout_direction(0);
        install_locale_catalogs("en", entries);
        EXPECT_EQ(current_locale(), "ar");
        EXPECT_EQ(layout_direction_rtl(), true);
        // The installation also has to pass the direction on to the layout state in zezi, not just
        // report it through layout_direction_rtl().
        EXPECT_TRUE(zezi::layout_is_rtl());
    });
    // The variable would outlive the fresh thread and still be set for whatever runs next in this
    // process.
    set_locale_env(nullptr);
}

TEST(Locale, EnvironmentWithUnderscoreIsNormalised)
{
    set_locale_env("en_GB");
    on_fresh_thread([] {
        install_locale_catalogs("en", app_en);
        EXPECT_EQ(current_locale(), "en-GB");
        EXPECT_EQ(translate("app-title"), "Vozidero");
    });
}

TEST(Locale, CoreOnlyLocaleFallsBackToTheApplicationDefault)
{
    set_locale_env("fr");
    on_fresh_thread([] {
        EXPECT_EQ(translate("zezi-cancel"), "Annuler");  // before installation: the initial locale
        install_locale_catalogs("en", app_en);
        // French exists in core but not in the application, so "fr" is refused and the default
        // "en" takes over. Core texts follow the current locale, so they switch from French to
        // English as well.
        EXPECT_EQ(current_locale(), "en");
        EXPECT_EQ(translate("zezi-cancel"), "Cancel");
    });
}

TEST(Locale, UnicodeExtensionMatchesWithoutIt)
{
    set_locale_env("en-US-u-hc-h12");
    on_fresh_thread([] {
        // The two greetings differ to show which bundle is used: "Howdy" proves that dropping the
        // extension led to "en-US" and not straight on to the primary subtag "en".
        const CatalogEntry app[] = {{"en", "greeting = Hello\n"}, {"en-US", "greeting = Howdy\n"}};
        install_locale_catalogs("en", app);
        EXPECT_EQ(current_locale(), "en-US-u-hc-h12");
        EXPECT_EQ(translate("greeting"), "Howdy");
    });
}

TEST(Locale, PseudoLocaleIsAcceptedAndShowsAccentedEnglish)
{
    set_locale_env("ar-XA");
    on_fresh_thread([] {
        install_locale_catalogs("en", app_en);
        EXPECT_EQ(current_locale(), "ar-XA");
        // The application's English texts, accented; core texts come from the core
        // catalogue's "ar" before its English, and carry the suffix too.
        EXPECT_EQ(translate("app-title"), "V\u00F3z\u00EDd\u00E9r\u00F3 \u30FB\u30ED\u30F3\u30B0");
        // The Arabic text has no Latin vowels to accent, so the suffix is the one visible change.
        EXPECT_EQ(translate("zezi-cancel"), "\u0625\u0644\u063A\u0627\u0621 \u30FB\u30ED\u30F3\u30B0");
        EXPECT_EQ(layout_direction_rtl(), true);
    });
}

// "en-xa" is an ordinary tag that matches "en" by its primary subtag, and "fr-xa" falls back to
// the default. Both show a plain "Cancel", without accents or suffix, because the pseudo-locale
// ending is case-sensitive.
TEST(Locale, LowerCasePseudoSuffixNeedsARealMatch)
{
    struct Case {
        const char* env;
        const char* locale;
    };
    for (const Case c : {Case{"en-xa", "en-xa"}, Case{"fr-xa", "en"}}) {
        SCOPED_TRACE(c.env);
        set_locale_env(c.env);
        on_fresh_thread([&] {
            install_locale_catalogs("en", app_en);
            EXPECT_EQ(current_locale(), c.locale);
            EXPECT_EQ(translate("zezi-cancel"), "Cancel");
        });
    }
}

TEST(Locale, WithoutApplicationCataloguesTheCoreTagsAreNegotiated)
{
    set_locale_env("de-AT");
    on_fresh_thread([] {
        install_locale_catalogs("en", {});
        EXPECT_EQ(current_locale(), "de-AT");
        EXPECT_EQ(translate("zezi-cancel"), "Abbrechen");
    });
}

TEST(Locale, PreferredLanguagesAreUsedWhenTheEnvironmentIsUnset)
{
    set_locale_env(nullptr);
    on_fresh_thread([] {
        const std::string_view first[] = {"ja-JP", "de"};
        const std::string_view second[] = {"de", "es"};
        // Registrations add up, earlier names first. Had the second call replaced the first, "de"
        // would win here instead of "ja-JP".
        register_language_names(first);
        register_language_names(second);
        // ja-JP is tried first and matches "ja" by its primary subtag.
        install_locale_catalogs("en", {});
        EXPECT_EQ(current_locale(), "ja-JP");
        EXPECT_EQ(translate("zezi-cancel"), "キャンセル");
    });
    on_fresh_thread([] {
        const std::string_view first[] = {"ko", "de"};
        const std::string_view second[] = {"de", "es", "ko"};
        register_language_names(first);
        register_language_names(second);
        const CatalogEntry app[] = {{"es", "a = a\n"}, {"de", "a = a\n"}};
        // "es" is both the first catalogue and the default, yet "de" wins: the order of the
        // requests decides, not that of the catalogues.
        install_locale_catalogs("es", app);
        EXPECT_EQ(current_locale(), "de");  // ko, de, es: the first that matches
    });
}

// Nothing is installed here, so the tag is normalised but not negotiated and stays "xx-YY". The
// lookup finds no bundle for it and ends at core English.
TEST(Locale, UnmatchedInitialLocaleFallsThroughToEnglish)
{
    set_locale_env("xx_YY");
    on_fresh_thread([] {
        EXPECT_EQ(current_locale(), "xx-YY");
        EXPECT_EQ(translate("zezi-ok"), "OK");
    });
}

TEST(Locale, InvalidUtf8EnvironmentCountsAsUnset)
{
    // The byte 0xFF cannot occur in valid UTF-8. The whole value is dropped rather than cut down
    // to "fr", which leaves the choice to the registered languages.
    set_locale_env("fr\xFF");
    on_fresh_thread([] {
        EXPECT_EQ(current_locale(), "en");
        const std::string_view preferred[] = {"de"};
        register_language_names(preferred);
        install_locale_catalogs("en", {});
        EXPECT_EQ(current_locale(), "de");
    });
}

TEST(Locale, ChineseRequestsReachTheZhCatalogue)
{
    set_locale_env("zh_Hans_CN");
    on_fresh_thread([] {
        install_locale_catalogs("en", {});
        EXPECT_EQ(current_locale(), "zh-Hans-CN");
        EXPECT_EQ(translate("zezi-cancel"), "取消");
    });
}

TEST(Locale, RightToLeftLocalesSetTheLayoutDirection)
{
    struct Case {
        const char* env;
        const char* locale;
        bool rtl;
    };
    // The direction follows the negotiated locale, not the request: "he-IL" and "ur" are written
    // right to left, but they find no catalogue, end as "en" and give false.
    const Case cases[] = {
        {"ar", "ar", true},  {"ar_EG", "ar-EG", true}, {"he-IL", "en", false}, {"fa-XA", "fa-XA", true},
        {"de", "de", false}, {"ja", "ja", false},      {"ur", "en", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        set_locale_env(c.env);
        on_fresh_thread([&] {
            install_locale_catalogs("en", {});
            EXPECT_EQ(current_locale(), c.locale);
            EXPECT_EQ(layout_direction_rtl(), c.rtl);
        });
    }
}

TEST(Locale, RightToLeftIsDecidedByThePrimarySubtag)
{
    struct Case {
        const char* tag;
        bool rtl;
    };
    // The whole primary subtag is compared, ignoring case and accepting an underscore as
    // separator. "arab" therefore does not count as "ar", and "-ar" has an empty primary subtag.
    const Case cases[] = {{"ar", true},   {"AR-eg", true},   {"he_IL", true}, {"iw", true},    {"fa", true},
                          {"ur", true},   {"ps", true},      {"sd", true},    {"ug", true},    {"yi", true},
                          {"dv", true},   {"ku", true},      {"en", false},   {"arab", false}, {"", false},
                          {"-ar", false}, {"zh-Hans", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(locale_is_rtl(c.tag), c.rtl);
    }
}

TEST(Locale, SignalIsOwnedByTheRootOwner)
{
    set_locale_env(nullptr);
    on_fresh_thread([] {
        // Made while a window scope is current, the state must outlive that scope.
        const auto scope = duro_vereveza::owner_new();
        // This first lookup on the thread creates the locale state. If its signal belonged to the
        // current scope, disposing of the scope would make the reads below fail.
        duro_vereveza::with_owner(scope, [] { EXPECT_EQ(translate("zezi-ok"), "OK"); });
        duro_vereveza::owner_dispose(scope);
        EXPECT_EQ(current_locale_signal().get(), "en");
        install_locale_catalogs("en", {});
        EXPECT_EQ(translate("zezi-ok"), "OK");
    });
}

}  // namespace
}  // namespace zezi_l10n
