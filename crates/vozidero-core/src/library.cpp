#include "vozidero_core/library.hpp"

#include <memory>

#include "duro_vereveza/owner.hpp"
#include "zezi_fluent/bundle.hpp"
#include "zezi_l10n/intl.hpp"
#include "zezi_l10n/locale.hpp"

namespace vozidero {

namespace dv = duro_vereveza;

std::string count_text(std::uint64_t count)
{
    // One formatter per locale, as the messages keep theirs.
    thread_local std::unique_ptr<zezi_fluent::FluentBundle> bundle;
    const std::string locale = zezi_l10n::current_locale_signal().get_untracked();
    if (!bundle || bundle->locale() != locale) {
        bundle = std::make_unique<zezi_fluent::FluentBundle>(locale);
        zezi_l10n::install_intl(*bundle);
    }
    return zezi_l10n::format_number(zezi_fluent::FluentNumber{static_cast<double>(count), {}}, *bundle)
        .value_or(std::to_string(count));
}

LibraryState library_state_new()
{
    return LibraryState{
        dv::signal_new(std::vector<FeedRow>{}),
        dv::signal_new(std::vector<FolderRow>{}),
        dv::signal_new(std::vector<TagRow>{}),
        dv::signal_new(std::optional<RefreshProgress>{}),
        dv::signal_new(std::uint64_t{0}),
        dv::signal_new(std::uint64_t{0}),
        dv::signal_new(std::uint64_t{0}),
        dv::signal_new(std::string{}),
        dv::signal_new(std::vector<std::int64_t>{}),
    };
}

LibraryState library_state_get()
{
    return dv::with_owner(dv::root_owner(), [] {
        if (auto found = dv::context_use<LibraryState>()) return *found;
        LibraryState state = library_state_new();
        dv::context_provide(state);
        return state;
    });
}

}  // namespace vozidero
