/*
 * Backs the subscription controls: a shared focus request, the subscribe action, and the texts and
 * colour shown for feeds. provide_subscribe_focus must run under an owner that later callers can
 * reach, because request_subscribe_focus finds the signal through the context and raises it.
 */
#include "vozidero_app/subscriptions.hpp"

#include "duro_vereveza/owner.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/actions.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_app {

namespace dv = duro_vereveza;

SubscribeFocus provide_subscribe_focus()
{
    SubscribeFocus focus{dv::signal_new(false)};
    dv::context_provide(focus);
    return focus;
}

SubscribeFocus subscribe_focus_current()
{
    std::optional<SubscribeFocus> focus = dv::context_use<SubscribeFocus>();
    if (!focus) {
        // Code running outside the providing owner's scope finds nothing above, so the lookup is
        // repeated under the current window's owner, if that is alive.
        const dv::OwnerKey window = zezi::current_window_owner();
        if (dv::owner_is_alive(window)) focus = dv::with_owner(window, [] { return dv::context_use<SubscribeFocus>(); });
    }
    if (!focus) zezi::panic("no window is open");
    return *focus;
}

void request_subscribe_focus() { subscribe_focus_current().requested.set(true); }

bool subscribe_pressed(const dv::Signal<std::string>& address)
{
    const std::string text = address.get_untracked();
    // Trimming only decides whether the input is blank: " " returns false and leaves the field
    // alone, while other text goes to subscribe untrimmed.
    if (vozidero::trim_unicode(text).empty()) return false;
    vozidero::subscribe(text);
    address.set(std::string());
    return true;
}

std::string feeds_count_text(const vozidero::LibraryState& library)
{
    const auto count = static_cast<double>(library.feed_list.with([](const auto& feeds) { return feeds.size(); }));
    return zezi_l10n::message_format(zezi_l10n::message_arg(zezi_l10n::message_new("feeds_count"), "count", count));
}

std::string status_text(const vozidero::LibraryState& library)
{
    // While feeds are fetched (an import's, after its feeds are written), the
    // line says how far the fetching is.
    if (const auto progress = library.refresh_progress.get()) return refresh_progress_text(progress);
    return library.status.get();
}

PaletteColour feed_address_colour(const vozidero::FeedRow& feed)
{
    return feed.has_error ? PaletteColour::Error : PaletteColour::SecondaryText;
}

}  // namespace vozidero_app
