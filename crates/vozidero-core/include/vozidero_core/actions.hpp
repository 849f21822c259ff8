#pragma once
// Actions that change what the library holds. Plain calls on the UI thread that
// return at once and report their outcome in the library's status text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_persistence/container.hpp"

namespace vozidero {

// Trimmed; "http://", "https://" and "asset:" addresses as they are; anything
// else gets "https://" in front.
[[nodiscard]] std::string normalize_feed_url(std::string_view text);
// The short name of an address: the host without "www.", or an asset's file stem.
[[nodiscard]] std::string feed_display_name(std::string_view address);

// Stores the feed (or finds it) and starts its first fetch.
void subscribe(std::string_view text);
// Takes out of `refused` the subscription asked for last (with the rows refused
// with it) when it was refused because its address is taken and the library holds
// that address (another program stored it just before): the library has what the
// person asked for, whose first fetch then starts.
void keep_subscriptions_held(zezi_persistence::ModelContainer& c,
                             std::vector<zezi_persistence::RefusedWrite>& refused);
// The folder's key, or none when the store is not open.
std::optional<std::int64_t> create_folder(std::string_view name);

// Deletes the feed with its articles, as a bulk edit: behind the edits asked for
// before, a batch of articles per loop task and the feed last, one undo entry; a
// small feed with nothing before it goes at once. From the press on the feed is
// left out of the library's feed list and of every reader (`LibraryState::leaving`);
// the window's scope, when it is that feed, goes to All Unread (`select_scope`),
// and its reader closes when it shows one of the feed's articles. Needs a
// window's scene.
void unsubscribe(std::int64_t feed);
// Toggles the tag (the trimmed name; a blank one does nothing) on the article; the
// tag row stays when no article carries it any more.
void tag_article(std::int64_t article, std::string_view name);

inline constexpr std::uint32_t kDefaultRetentionDays = 90;
// "retention.days" from the preferences; absent or not a number of days gives 90
// (so does a preferences file that cannot be read).
[[nodiscard]] std::uint32_t retention_days();
// The prune at every launch, with `retention_days`; but when the preferences file
// exists and cannot be read, the choice is not known: nothing is pruned and the
// window's preferences notice says why.
void prune_at_launch();
// Removes the read, unstarred, untagged articles older than `days` (0 keeps all);
// how many it chooses (0 when the store is not open). They are chosen now and
// deleted in batches, one loop task each, after the bulk edits asked for before;
// each batch deletes only those that still meet the rule then.
std::uint64_t prune_articles(std::uint32_t days);

// Unicode white space at both ends removed.
[[nodiscard]] std::string trim_unicode(std::string_view text);

}  // namespace vozidero
