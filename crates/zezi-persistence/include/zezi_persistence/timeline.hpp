#pragma once
// The timeline: one rows-mode live query over articles that follows a window's
// scope, search text and marked list.
//
// The timeline lists the scope's articles newest first, at most 500, filtered by the
// search text. In the All Unread scope the articles of the marked list stay listed
// after they are read: the query becomes "all articles AND (unread OR key in the
// marked list)" under the same search, order and limit. An effect re-targets the
// live query whenever one of the three signals changes; an unchanged query leaves
// the live query (and its version) alone. Readers depend on the live query's
// version only.
//
// The query builders belong to the news core; it hands them in as a
// `TimelineBuilder` over its own scope type, so this layer knows no news types.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "duro_vereveza/signal.hpp"
#include "zezi_persistence/live_query.hpp"

namespace zezi_persistence {

inline constexpr std::uint64_t kTimelineLimit = 500;

template <class Scope>
struct TimelineBuilder {
    // The scope's filter, newest `published_at` first, the limit, and a full-text
    // match when the trimmed search is not empty.
    std::function<Query(const Scope& scope, std::string_view search, std::uint64_t limit)> timeline_query;
    std::function<Predicate(const Scope& scope)> scope_predicate;
    std::function<bool(const Scope& scope)> is_all_unread;
    Scope all_articles;
    Scope all_unread;
};

// The timeline query for the current inputs. In All Unread with marked articles,
// the marked keys stay listed (sorted ascending, as `KeyIn` requires).
template <class Scope>
Query build_timeline_query(const Scope& scope, std::string_view search, const std::vector<InternedKey>& marked,
                           const TimelineBuilder<Scope>& builder)
{
    if (!builder.is_all_unread(scope) || marked.empty()) return builder.timeline_query(scope, search, kTimelineLimit);
    Query query = builder.timeline_query(builder.all_articles, search, kTimelineLimit);
    std::vector<std::uint64_t> keys(marked.begin(), marked.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    Predicate kept = filter_or(builder.scope_predicate(builder.all_unread), Predicate(KeyIn{std::move(keys)}));
    query.predicate = filter_and(std::move(query.predicate), std::move(kept));
    return query;
}

// Creates the timeline's live query over the model `ArticleModel` and the effect
// that re-targets it (owned by the current reactive owner); returns the handle.
template <class ArticleModel, class Scope>
LiveQuery timeline_live_query(const ContainerRef& container, duro_vereveza::Signal<Scope> scope,
                              duro_vereveza::Signal<std::string> search,
                              duro_vereveza::Signal<std::vector<InternedKey>> marked, TimelineBuilder<Scope> builder)
{
    Query first = build_timeline_query(duro_vereveza::signal_get_untracked(scope),
                                       duro_vereveza::signal_get_untracked(search),
                                       duro_vereveza::signal_get_untracked(marked), builder);
    LiveQuery live = live_query<ArticleModel>(container, std::move(first));
    duro_vereveza::effect_new(
        [scope, search, marked, builder = std::move(builder), live] {
            Query next = build_timeline_query(duro_vereveza::signal_get(scope), duro_vereveza::signal_get(search),
                                              duro_vereveza::signal_get(marked), builder);
            duro_vereveza::untracked([&] { live_query_set_query(live, std::move(next)); });
        },
        1);
    return live;
}

}  // namespace zezi_persistence
