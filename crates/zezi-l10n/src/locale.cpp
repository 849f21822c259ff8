#include "zezi_l10n/locale.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "state.hpp"
#include "zezi_base/panic.hpp"

namespace zezi_l10n {
namespace detail {
namespace {

bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string normalise_tag(std::string_view tag)
{
    std::string out(tag);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Thread storage: the state is reached through a holder whose destruction marks
// the thread as torn down, so that a late use stops with a clear message instead
// of touching a destroyed object.
thread_local bool torn_down = false;

struct StateHolder {
    std::unique_ptr<zezi::BorrowCell<L10nState>> state;
    std::unique_ptr<zezi::BorrowCell<std::vector<std::string>>> preferred;
    ~StateHolder() { torn_down = true; }
};

thread_local StateHolder holder;

void check_alive()
{
    if (torn_down) zezi::panic("zezi-l10n: localisation state used after its thread's storage was torn down");
}

zezi::BorrowCell<std::vector<std::string>>& preferred_languages()
{
    check_alive();
    if (!holder.preferred) holder.preferred = std::make_unique<zezi::BorrowCell<std::vector<std::string>>>();
    return *holder.preferred;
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
    check_alive();
    if (!holder.state) {
        auto made = std::make_unique<zezi::BorrowCell<L10nState>>();
        {
            auto state = made->borrow_mut();
            state->current_locale = normalise_tag(locale_from_environment().value_or("en"));
            state->core_bundles = load_catalogs(core_catalogs());
        }
        holder.state = std::move(made);
    }
    return *holder.state;
}

std::string read_locale_tracked() { return state().borrow()->current_locale; }

}  // namespace detail

void register_language_names(std::span<const std::string_view> tags)
{
    auto languages = detail::preferred_languages().borrow_mut();
    for (const auto tag : tags)
        if (std::find(languages->begin(), languages->end(), tag) == languages->end()) languages->emplace_back(tag);
}

std::optional<std::string> negotiate_locale(std::span<const std::string> requested, const BundleMap& app_bundles,
                                            const BundleMap& core_bundles)
{
    const BundleMap& available = app_bundles.empty() ? core_bundles : app_bundles;
    for (const auto& tag : requested) {
        const std::string normalised = detail::normalise_tag(tag);
        const auto extension = normalised.find("-u-");
        const std::string without_extension = normalised.substr(0, extension);
        const std::string primary = normalised.substr(0, normalised.find('-'));
        if (available.contains(normalised) || available.contains(without_extension) || available.contains(primary))
            return normalised;
        if (normalised.ends_with("-XA")) return normalised;
    }
    return std::nullopt;
}

void install_app_catalogs(std::string_view default_locale, std::span<const CatalogEntry> entries)
{
    BundleMap loaded = load_catalogs(entries);
    std::string chosen;
    {
        auto state = detail::state().borrow_mut();
        state->app_bundles = std::move(loaded);
        state->default_locale = std::string(default_locale);
        std::vector<std::string> requested;
        if (auto from_environment = detail::locale_from_environment())
            requested.push_back(std::move(*from_environment));
        else
            requested = *detail::preferred_languages().borrow();
        chosen = negotiate_locale(requested, state->app_bundles, state->core_bundles).value_or(state->default_locale);
        state->current_locale = chosen;
    }
}

void install_locale_catalogs(std::string_view default_locale, std::span<const CatalogEntry> entries)
{
    install_app_catalogs(default_locale, entries);
}

std::string current_locale() { return detail::state().borrow()->current_locale; }

}  // namespace zezi_l10n
