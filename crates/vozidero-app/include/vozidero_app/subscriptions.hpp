#pragma once
// The subscriptions page's display-free side: the per-window request to focus the
// address field, the Subscribe button's handling of the typed address, the count
// and status texts and the colours of a feed row. UI thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "duro_vereveza/signal.hpp"
#include "vozidero_app/timeline.hpp"
#include "vozidero_core/library.hpp"

namespace vozidero_app {

// Asks the page's address field to take the keyboard focus while true.
struct SubscribeFocus {
    duro_vereveza::Signal<bool> requested;
};

// Creates the flag (false) under the current owner and provides it there.
SubscribeFocus provide_subscribe_focus();
// The current window's flag: found from the current owner upwards, else from the
// active or main window's owner; stops the program with "no window is open" when
// there is none.
[[nodiscard]] SubscribeFocus subscribe_focus_current();
// Sets the current window's flag.
void request_subscribe_focus();

// The Subscribe button: an address that is blank once trimmed does nothing (the
// field keeps it); otherwise the news core gets the text as typed and the field is
// emptied, whatever the outcome. True when the address went to the news core.
bool subscribe_pressed(const duro_vereveza::Signal<std::string>& address);

// "{ $count } feeds" (tracked read of the feed list).
[[nodiscard]] std::string feeds_count_text(const vozidero::LibraryState& library);
// The refresh's progress while one runs, else the library's status text as it
// stands (tracked reads).
[[nodiscard]] std::string status_text(const vozidero::LibraryState& library);
// The address line's colour: the error colour while the last fetch failed.
[[nodiscard]] PaletteColour feed_address_colour(const vozidero::FeedRow& feed);

inline constexpr std::string_view kUnsubscribeIdPrefix = "unsub-";

}  // namespace vozidero_app
