/*
 * Decides which locale the thread uses and holds it in a signal that readers can subscribe to.
 * state() builds the shared record on first use; register_language_names only collects tags, and
 * install_app_catalogs later negotiates them against the loaded catalogues and sets the signal.
 * Names registered after that call have no effect until catalogues are installed again.
 * install_locale_catalogs does the same and then passes the text direction to the layout.
 */
#include "zezi_l10n/locale.hpp"

#include "zezi_base/utf8.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "state.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/thread_state.hpp"

namespace zezi_l10n {
namespace detail {

struct LayoutDirection {
    std::optional<bool> right_to_left;
};

namespace {

using zezi::is_valid_utf8;

// Only separators change, so "pt_BR" becomes "pt-BR" and letter case stays as given.
std::string normalise_tag(std::string_view tag)
{
    std::string out(tag);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Made on first use with the core catalogue loaded and the current-locale signal
// owned by the root owner, so that disposing a window's scope never disposes it.
struct StateSlot {
    std::unique_ptr<zezi::BorrowCell<L10nState>> state;
};

struct PreferredLanguages {
    zezi::BorrowCell<std::vector<std::string>> tags;
};

zezi::BorrowCell<std::vector<std::string>>& preferred_languages()
{
    return zezi::ThreadSlot<PreferredLanguages>::get().tags;
}

}  // namespace

std::optional<std::string> locale_from_environment()
{
    const char* value = std::getenv("ZEZI_LOCALE");
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

zezi::BorrowCell<L10nState>& state()
{
    auto& slot = zezi::ThreadSlot<StateSlot>::get();
    if (!slot.state) {
        auto made = std::make_unique<zezi::BorrowCell<L10nState>>();
        {
            auto state = made->borrow_mut();
            const std::string initial = normalise_tag(locale_from_environment().value_or("en"));
            state->core_bundles = load_catalogs(core_catalogs());
            state->current_locale = duro_vereveza::with_owner(
                duro_vereveza::root_owner(), [&] { return duro_vereveza::signal_new(initial); });
        }
        // Stored only once complete, so an exception while loading leaves the slot empty and the
        // next call starts over.
        slot.state = std::move(made);
    }
    return *slot.state;
}

std::string read_locale_tracked()
{
    // The borrow ends with this statement, so the tracked read runs while the state is free.
    const auto signal = state().borrow()->current_locale;
    return signal.get();
}

}  // namespace detail

void register_language_names(std::span<const std::string_view> tags)
{
    auto languages = detail::preferred_languages().borrow_mut();
    for (const auto tag : tags)
        if (std::find(languages->begin(), languages->end(), tag) == languages->end())
            languages->emplace_back(tag);
}

// Returns the full requested tag, not the catalogue key that matched: "de_AT" against a "de"
// catalogue gives "de-AT", and choose_bundle finds "de" again at lookup. The first request that
// matches wins.
std::optional<std::string> negotiate_locale(std::span<const std::string> requested,
                                            const BundleMap& app_bundles, const BundleMap& core_bundles)
{
    // Core tags count only when the application has no catalogues at all.
    const BundleMap& available = app_bundles.empty() ? core_bundles : app_bundles;
    for (const auto& tag : requested) {
        const std::string normalised = detail::normalise_tag(tag);
        const auto extension = normalised.find("-u-");
        const std::string without_extension = normalised.substr(0, extension);
        const std::string primary = normalised.substr(0, normalised.find('-'));
        if (available.contains(normalised) || available.contains(without_extension) ||
            available.contains(primary))
            return normalised;
        // A pseudo-locale such as "en-XA" needs no catalogue of its own, as message formatting
        // strips the suffix.
        if (normalised.ends_with("-XA")) return normalised;
    }
    return std::nullopt;
}

void install_app_catalogs(std::string_view default_locale, std::span<const CatalogEntry> entries)
{
    BundleMap loaded = load_catalogs(entries);
    std::string chosen;
    duro_vereveza::Signal<std::string> signal;
    {
        auto state = detail::state().borrow_mut();
        state->app_bundles = std::move(loaded);
        state->default_locale = std::string(default_locale);
        std::vector<std::string> requested;
        // The variable replaces the registered names: if it matches nothing, the default locale is
        // used and the names are not tried.
        if (auto from_environment = detail::locale_from_environment())
            requested.push_back(std::move(*from_environment));
        else
            requested = *detail::preferred_languages().borrow();
        chosen = negotiate_locale(requested, state->app_bundles, state->core_bundles)
                     .value_or(state->default_locale);
        signal = state->current_locale;
    }
    // Written after the borrow ends: readers run again in the next drain.
    signal.set(std::move(chosen));
}

void install_locale_catalogs(std::string_view default_locale, std::span<const CatalogEntry> entries)
{
    install_app_catalogs(default_locale, entries);
    // Read untracked so that an effect running this call is not subscribed to the locale here.
    const std::string locale = current_locale_signal().get_untracked();
    const bool rtl = locale_is_rtl(locale);
    zezi::ThreadSlot<detail::LayoutDirection>::get().right_to_left = rtl;
    // The layout engine mirrors from here on.
    zezi::set_layout_direction(rtl ? 1 : 0);
}

duro_vereveza::Signal<std::string> current_locale_signal()
{
    return detail::state().borrow()->current_locale;
}

std::string current_locale()
{
    return current_locale_signal().get_untracked();
}

bool locale_is_rtl(std::string_view tag)
{
    // Only the primary subtag decides: "AR_eg" is cut to "AR", then lowered to "ar".
    std::string primary(tag.substr(0, tag.find_first_of("-_")));
    for (char& c : primary)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::string_view rtl[] = {"ar", "he", "iw", "fa", "ur", "ps",
                                               "sd", "ug", "yi", "dv", "ku"};
    return std::find(std::begin(rtl), std::end(rtl), primary) != std::end(rtl);
}

// Empty until install_locale_catalogs has run on this thread, which tells undecided from
// left-to-right.
std::optional<bool> layout_direction_rtl()
{
    return zezi::ThreadSlot<detail::LayoutDirection>::get().right_to_left;
}

}  // namespace zezi_l10n
