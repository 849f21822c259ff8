#include "vozidero_core/actions.hpp"

#include <charconv>

#include <fmt/format.h>

#include "bulk_edits.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/notices.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/refresh.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_part_prefs/file.hpp"

namespace vozidero {

namespace zp = zezi_persistence;
using zezi::is_unicode_space;

std::string trim_unicode(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [c, n] = zezi::utf8_decode_at(text, begin);
        if (!is_unicode_space(c)) break;
        begin += n;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        auto [c, n] = zezi::utf8_decode_at(text, at);
        at += n;
        if (!is_unicode_space(c)) end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string normalize_feed_url(std::string_view text)
{
    std::string trimmed = trim_unicode(text);
    if (trimmed.empty()) return trimmed;
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://") || trimmed.starts_with("asset:"))
        return trimmed;
    return "https://" + trimmed;
}

std::string feed_display_name(std::string_view address)
{
    if (address.starts_with("asset:")) {
        std::string_view rest = address.substr(6);
        if (const auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
        return std::string(rest.substr(0, std::min(rest.find('.'), rest.size())));
    }
    std::string_view rest = address;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (rest.size() > 3 && rest.starts_with("www.")) rest = rest.substr(4);
    return std::string(rest);
}

namespace {

// The subscription asked for last, until a flush refuses it or the next one.
struct AskedSubscription {
    std::int64_t key = 0;
    std::string address;
};

AskedSubscription& last_subscription()
{
    thread_local AskedSubscription asked;
    return asked;
}

// The key under which the library holds `address`, if it does.
std::optional<std::int64_t> stored_feed_with(ModelContainer& c, const std::string& address)
{
    std::optional<std::int64_t> key;
    const zp::SqlValue params[] = {zp::SqlValue::Text(address)};
    auto driver = zp::driver_borrow_mut(c);
    (void)(*driver)->query("SELECT id FROM feeds WHERE feed_url = ?", params,
                           [&](const zp::SqlRow& row) {
                               if (const auto* id = row.values()[0].as_int()) key = *id;
                           });
    return key;
}

}  // namespace

void keep_subscriptions_held(ModelContainer& c, std::vector<zp::RefusedWrite>& refused)
{
    AskedSubscription& asked = last_subscription();
    const auto it = std::find_if(refused.begin(), refused.end(), [&](const zp::RefusedWrite& write) {
        return write.table == "feeds" && write.key == static_cast<zp::InternedKey>(asked.key) &&
               write.fields.empty() && !write.with && zp::refusal_cause(write.error) == zp::RefusalCause::Taken;
    });
    if (it == refused.end()) return;
    const std::string address = std::exchange(asked, {}).address;
    const std::optional<std::int64_t> held = stored_feed_with(c, address);
    if (!held) return;
    // The subscription asked for is in the library, as another program stored it:
    // nothing of the person's is lost, and its articles are fetched into it.
    const zp::InternedKey refused_key = it->key;
    std::erase_if(refused, [&](const zp::RefusedWrite& write) {
        return (write.table == "feeds" && write.key == refused_key) ||
               (write.with && write.with->first == "feeds" && write.with->second == refused_key);
    });
    zezi::task_spawn(subscribe_fetch_task(address, *held));
}

void subscribe(std::string_view text)
{
    const std::string address = normalize_feed_url(text);
    if (address.empty()) return;
    const LibraryState state = library_state_get();
    const std::string name = feed_display_name(address);
    std::int64_t key = 0;
    const bool open = with_store([&](ModelContainer& c) { key = ensure_feed(c, address, name, std::nullopt); });
    if (!open) {
        state.status.set("Could not add the subscription.");
        return;
    }
    state.status.set(fmt::format("Subscribed to {}", name));
    last_subscription() = AskedSubscription{key, address};
    zezi::task_spawn(subscribe_fetch_task(address, key));
}

std::optional<std::int64_t> create_folder(std::string_view name)
{
    std::optional<std::int64_t> key;
    with_store([&](ModelContainer& c) { key = ensure_folder(c, name); });
    if (key) library_state_get().status.set(fmt::format("Created folder \u201c{}\u201d", name));
    return key;
}

void unsubscribe(std::int64_t feed)
{
    queue_unsubscribe(feed);
    const NewsScene scene = scene_current();
    // The feed leaves the window at the press, while its articles go behind: its
    // scope turns to All Unread, and the reader lets go of its article.
    if (scene.scope.get_untracked() == Scope{4, feed}) {
        select_scope(1, 0);
        return;
    }
    const std::optional<ReaderRecord> shown = scene.reader.get_untracked();
    if (shown && shown->feed == feed) {
        scene.selected.set(std::nullopt);
        scene.reader_open.set(false);
    }
}

void tag_article(std::int64_t article, std::string_view name)
{
    const std::string trimmed = trim_unicode(name);
    if (trimmed.empty()) return;
    with_store([&](ModelContainer& c) {
        const std::int64_t tag = ensure_tag(c, trimmed);
        set_article_tag(c, article, tag, !article_has_tag(c, article, tag));
    });
}

namespace {

std::uint32_t retention_from_text(const std::optional<std::string>& text)
{
    if (!text || text->empty()) return kDefaultRetentionDays;
    // The standard unsigned reading: an optional "+", then digits only.
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t days = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return kDefaultRetentionDays;
    return days;
}

}  // namespace

std::uint32_t retention_days() { return retention_from_text(zezi_prefs::prefs_get("retention.days")); }

void prune_at_launch()
{
    auto stored = zezi_prefs::prefs_read("retention.days");
    if (!stored) {
        // The person's choice is in a file that cannot be read: pruning with the
        // default would be a guess, and a wrong one deletes articles for good.
        const auto path = zezi_prefs::prefs_path();
        ZEZI_WARN("vozidero::retention", "no prune at launch: the preferences file cannot be read ({})",
                  stored.error().reason);
        notice_set(Notice{NoticeTopic::Preferences,
                          "notice_prefs_title",
                          "notice_prefs_unreadable",
                          {{"path", path ? path->string() : std::string()}, {"error", stored.error().reason}},
                          true});
        return;
    }
    (void)prune_articles(retention_from_text(*stored));
}

std::uint64_t prune_articles(std::uint32_t days)
{
    if (days == 0) return 0;
    const std::int64_t cut = prune_cut(days);
    std::vector<std::int64_t> keys;
    if (!with_store([&](ModelContainer& c) { keys = articles_to_prune(c, cut); })) return 0;
    const std::uint64_t chosen = keys.size();
    // Behind other edits or a replay it chooses again when its turn comes, from
    // the store as they leave it.
    if (bulk_work_under_way()) keys.clear();
    else if (keys.empty()) return 0;
    queue_bulk_edit(BulkEdit{std::move(keys), 0, BulkEdit::Kind::Prune, cut, {}});
    return chosen;
}

}  // namespace vozidero
