#pragma once
// The per-thread localisation state, shared by the locale and message code.

#include <optional>
#include <string>
#include <unordered_map>

#include "duro_vereveza/signal.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_l10n/catalogs.hpp"

namespace zezi_l10n::detail {

struct L10nState {
    std::string default_locale = "en";
    std::unordered_map<const CatalogSet*, BundleMap> catalog_sets;
    BundleMap app_bundles;
    BundleMap core_bundles;
    duro_vereveza::Signal<std::string> current_locale;
};

// The thread's state, made on first use; a use after the thread's storage was
// torn down stops the program.
zezi::BorrowCell<L10nState>& state();

// ZEZI_LOCALE when it is set and valid UTF-8.
std::optional<std::string> locale_from_environment();

// The current locale, read so that a running effect is subscribed to it.
std::string read_locale_tracked();

}  // namespace zezi_l10n::detail
