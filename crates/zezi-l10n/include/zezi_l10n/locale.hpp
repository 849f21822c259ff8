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

#include "duro_vereveza/signal.hpp"
#include "zezi_l10n/catalogs.hpp"

namespace zezi_l10n {

// Appends each tag not already present (byte-wise) to the thread's preferred languages.
void register_language_names(std::span<const std::string_view> tags);

// Loads the application catalogues, sets the default locale and negotiates the
// current locale from ZEZI_LOCALE, else the preferred languages, else the default.
void install_app_catalogs(std::string_view default_locale, std::span<const CatalogEntry> entries);

// The application's single start-up call: `install_app_catalogs`, then the user
// interface's layout direction from the negotiated locale, set once.
void install_locale_catalogs(std::string_view default_locale, std::span<const CatalogEntry> entries);

// The first requested tag ("_" read as "-") that the application's catalogues
// answer, exactly, without its Unicode extension, or by its primary subtag (the
// core catalogue's tags when the application has none), or that names a
// pseudo-locale ("-XA"). Returns the normalised requested tag, not the key it matched.
[[nodiscard]] std::optional<std::string> negotiate_locale(std::span<const std::string> requested,
                                                          const BundleMap& app_bundles,
                                                          const BundleMap& core_bundles);

// The signal of the locale that every formatting operation uses. Read it with a
// tracked read so that an effect runs again when the locale is written; it is
// written at most twice in a run: at state creation and at installation.
duro_vereveza::Signal<std::string> current_locale_signal();

// The locale that formatting uses now, read without subscribing.
std::string current_locale();

// Whether a locale is written right to left: its primary subtag (before "-" or
// "_", ASCII case ignored) is one of ar, he, iw, fa, ur, ps, sd, ug, yi, dv, ku.
bool locale_is_rtl(std::string_view tag);

// The user interface's layout direction as `install_locale_catalogs` set it
// (true: right to left); none before that on this thread.
std::optional<bool> layout_direction_rtl();

}  // namespace zezi_l10n
