#pragma once
// The localisation state of a thread and the choice of its locale. The state is
// made on the first use of any localisation operation on a thread (in practice
// only the UI thread): it loads the core catalogue and takes the initial locale
// from ZEZI_LOCALE ("_" read as "-") or "en". At start-up the application hands
// over its catalogues once; the locale is then negotiated and written, and does
// not change again while the program runs.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zezi_l10n/catalogs.hpp"

namespace zezi_l10n {

// Appends each tag not already present (byte-wise) to the thread's preferred languages.
void register_language_names(std::span<const std::string_view> tags);

// Loads the application catalogues, sets the default locale and negotiates the
// current locale from ZEZI_LOCALE, else the preferred languages, else the default.
void install_app_catalogs(std::string_view default_locale, std::span<const CatalogEntry> entries);

// The application's single start-up call: `install_app_catalogs`, then the user
// interface's layout direction from the negotiated locale.
void install_locale_catalogs(std::string_view default_locale, std::span<const CatalogEntry> entries);

// The first requested tag ("_" read as "-") that the application's catalogues
// answer, exactly, without its Unicode extension, or by its primary subtag (the
// core catalogue's tags when the application has none), or that names a
// pseudo-locale ("-XA"). Returns the normalised requested tag, not the key it matched.
[[nodiscard]] std::optional<std::string> negotiate_locale(std::span<const std::string> requested,
                                                          const BundleMap& app_bundles,
                                                          const BundleMap& core_bundles);

// The locale that formatting uses now, read without subscribing.
std::string current_locale();

}  // namespace zezi_l10n
