#include "vozidero_core/refresh.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/owner.hpp"
#include "loop_turn.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "zezi_async/timer.hpp"
#include "zezi_core/executor.hpp"
#include "zezi_core/worker.hpp"
#include "zezi_l10n/locale.hpp"
#include "vozidero_feed/opml.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/keys.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/store.hpp"
#include "zezi_part_http/fetch.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace vf = vozidero_feed;

// A fetch's store write, in steps: each call writes the next one (the feed's
// outcome with the first of its new articles, then the rest a step's worth at a
// time) and answers whether all of it is written.
using StoreWrite = std::move_only_function<bool(ModelContainer&)>;

// A fetch's outcome, and the store write that records it as the program's own
// (no undo entry).
struct Fetched {
    bool ok = false;
    StoreWrite write;
};

zezi::Async<Fetched> fetch_for_store(std::int64_t key, std::string url);

namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool is_web_address(std::string_view url) { return starts_with_ci(url, "http://") || starts_with_ci(url, "https://"); }

vf::FetchError network(zezi_http::HttpError error) { return vf::FetchError{vf::FetchNetworkError{std::move(error)}}; }

// A relative path that stays below its root: no empty, "." or ".." segment, no
// leading "/" and no backslash.
bool confined(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

std::filesystem::path executable_folder()
{
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
}

// A document read into what the store takes: its repairs, parse and conversion
// into drafts with their display titles. Pure: a fetched one is read on a worker.
FeedOutcome read_document(std::string_view bytes, std::string_view url, std::string_view charset)
{
    FeedOutcome outcome = vf::parse_feed(bytes, url, charset);
    if (outcome)
        for (vf::ArticleDraft& entry : outcome->entries) entry.title = vf::display_title(entry);
    return outcome;
}

zezi::Async<FeedOutcome> read_off_loop(std::vector<std::uint8_t> body, std::string url, std::string charset)
{
    return zezi::on_worker<FeedOutcome>([body = std::move(body), url = std::move(url), charset = std::move(charset)] {
        return read_document(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), url, charset);
    });
}

struct RefreshItem {
    std::int64_t key;
    std::string url;
};

// Each store write of a feed makes the sidebar rebuild its whole list, so a
// refresh whose feeds answer quickly writes them together: a result waits at most
// kHoldFor (until a later feed's step or a timer). One loop task writes for at most
// kWriteBudget; what is left follows in the next. A feed's articles are written
// kEntryStep at a time, so that one feed of thousands of new articles (a new
// subscription's first fetch) takes a loop task per budget too.
constexpr auto kHoldFor = std::chrono::milliseconds(100);
constexpr auto kWriteBudget = std::chrono::milliseconds(20);
constexpr std::size_t kEntryStep = 100;
// Fewer when their text is big: a step's copies into the store take about as
// long as its bytes.
constexpr std::size_t kStepBytes = 1 << 20;

// How many of `rest` the next step writes: at least one.
std::size_t entries_in_step(std::span<const vf::ArticleDraft> rest)
{
    auto text = [](const std::optional<std::string>& field) { return field ? field->size() : 0; };
    std::size_t n = 0;
    for (std::size_t bytes = 0; n < rest.size() && n < kEntryStep && (n == 0 || bytes < kStepBytes); ++n)
        bytes += text(rest[n].title) + text(rest[n].summary) + text(rest[n].content_html);
    return n;
}

std::function<std::chrono::steady_clock::time_point()>& refresh_clock()
{
    thread_local std::function<std::chrono::steady_clock::time_point()> clock;
    return clock;
}

std::chrono::steady_clock::time_point refresh_now()
{
    const auto& clock = refresh_clock();
    return clock ? clock() : std::chrono::steady_clock::now();
}

class HeldWrites : public std::enable_shared_from_this<HeldWrites> {
public:
    ~HeldWrites() { disarm(); }

    [[nodiscard]] bool empty() const { return m_writes.empty(); }

    void add(StoreWrite write)
    {
        if (m_writes.empty()) {
            m_since = refresh_now();
            arm(kHoldFor);
        }
        m_writes.push_back(std::move(write));
        if (refresh_now() - m_since >= kHoldFor) apply();
    }

    void apply()
    {
        disarm();
        if (m_writes.empty()) return;
        const auto start = refresh_now();
        std::size_t done = 0;
        const bool open = with_store([&](ModelContainer& c) {
            while (done < m_writes.size() && !flush_batch_full(c)) {
                if (m_writes[done](c)) ++done;
                if (refresh_now() - start >= kWriteBudget) break;
            }
        });
        if (!open) done = m_writes.size();
        m_writes.erase(m_writes.begin(), m_writes.begin() + static_cast<std::ptrdiff_t>(done));
        if (m_writes.empty()) return;
        m_since = refresh_now();
        duro_vereveza::post_to_main([held = weak_from_this()] {
            if (const auto self = held.lock()) self->apply();
        });
    }

private:
    // The timer writes what is held once it has been held for kHoldFor on the
    // refresh clock, as `add` does.
    void arm(std::chrono::steady_clock::duration wait)
    {
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        m_timer = zezi_async::schedule(zezi_async::TimerDuration{0, static_cast<std::uint32_t>(nanos)},
                                       [held = weak_from_this()]() mutable {
                                           duro_vereveza::post_to_main([held = std::move(held)] {
                                               if (const auto self = held.lock()) self->apply_when_due();
                                           });
                                       });
    }

    void apply_when_due()
    {
        m_timer = 0;
        if (m_writes.empty()) return;
        const auto held_for = refresh_now() - m_since;
        if (held_for >= kHoldFor)
            apply();
        else
            arm(kHoldFor - held_for);
    }

    void disarm()
    {
        if (m_timer) zezi_async::cancel(std::exchange(m_timer, 0));
    }

    std::vector<StoreWrite> m_writes;
    std::chrono::steady_clock::time_point m_since;
    zezi_async::TimerId m_timer = 0;
};

// A refresh of all feeds under way. A feed that leaves the library meanwhile (an
// undo of its import, an unsubscribe) leaves the refresh too: it is not fetched
// and not counted, and once no feed of the refresh is left to fetch, the refresh
// ends then and there, even while the fetch of a feed that left is on its way.
class RefreshRun {
public:
    RefreshRun(std::vector<RefreshItem> items, std::string import_text)
        : m_items(std::move(items)), m_steps(m_items.size(), Step::Waiting), m_failed(m_items.size(), false),
          m_import_text(std::move(import_text))
    {
    }

    [[nodiscard]] std::size_t size() const { return m_items.size(); }
    [[nodiscard]] const RefreshItem& item(std::size_t i) const { return m_items[i]; }
    [[nodiscard]] bool over() const { return m_over; }
    [[nodiscard]] bool listed(std::size_t i) const { return m_listed.contains(m_items[i].key); }

    // Follows the library's feed list from now on; the watch ends with `close`.
    void watch(const std::shared_ptr<RefreshRun>& self, const LibraryState& state)
    {
        m_listed = duro_vereveza::untracked(
            [&] { return state.feed_list.with([](const std::vector<FeedRow>& rows) { return keys_of(rows); }); });
        m_watch = duro_vereveza::owner_new_child_of(duro_vereveza::root_owner());
        duro_vereveza::with_owner(m_watch, [&] {
            duro_vereveza::effect_new(
                [run = std::weak_ptr<RefreshRun>(self), state] {
                    std::unordered_set<std::int64_t> listed =
                        state.feed_list.with([](const std::vector<FeedRow>& rows) { return keys_of(rows); });
                    const auto self = run.lock();
                    if (!self || self->m_over) return;
                    duro_vereveza::untracked([&] { self->relist(std::move(listed), state); });
                },
                1);
        });
    }

    // Whether feeds can join the run: it has not ended (it fetches them after its
    // held writes, when it was done fetching).
    [[nodiscard]] bool joinable() const { return !m_over; }
    // Feeds to fetch after those of the run, listed already; one the run is to
    // fetch still, or is fetching, is fetched once. One it has fetched already
    // (whose result left with the feed before it was written) is fetched again,
    // and counted once: its earlier entry no longer counts.
    void add(std::vector<RefreshItem> items, std::string import_text)
    {
        if (!import_text.empty()) m_import_text = std::move(import_text);
        std::unordered_set<std::int64_t> ahead;
        std::unordered_map<std::int64_t, std::size_t> fetched;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_steps[i] == Step::Replaced) continue;
            if (m_steps[i] == Step::Fetched)
                fetched[m_items[i].key] = i;
            else
                ahead.insert(m_items[i].key);
        }
        for (RefreshItem& item : items) {
            if (!ahead.insert(item.key).second) continue;
            if (const auto earlier = fetched.find(item.key); earlier != fetched.end())
                m_steps[earlier->second] = Step::Replaced;
            m_items.push_back(std::move(item));
            m_steps.push_back(Step::Waiting);
            m_failed.push_back(false);
        }
    }

    void fetching(std::size_t i) { m_steps[i] = Step::Fetching; }
    void fetched(std::size_t i, bool ok)
    {
        m_steps[i] = Step::Fetched;
        m_failed[i] = !ok;
    }
    // Out of the loop of fetches: what is left is the writes held, unless feeds
    // join meanwhile.
    void fetches_done() { m_fetching = false; }
    void fetches_resumed() { m_fetching = true; }

    void tell_progress(const LibraryState& state) const
    {
        const auto [done, total, failed] = counts();
        const RefreshProgress now{done, total, m_import_text};
        if (state.refresh_progress.get_untracked() != std::optional(now)) state.refresh_progress.set(now);
    }

    // Clears the progress and says how the feeds still listed went.
    void end(const LibraryState& state)
    {
        if (std::exchange(m_over, true)) return;
        const auto [done, total, failed] = counts();
        state.refresh_progress.set(std::nullopt);
        if (total == 0) return;
        if (failed == 0)
            state.status.set(fmt::format("Refreshed {} feeds", count_text(total)));
        else
            state.status.set(fmt::format("Refreshed {} of {} feeds \u2014 {} failed", count_text(total - failed),
                                         count_text(total), count_text(failed)));
    }

    void close()
    {
        if (m_watch != duro_vereveza::OwnerKey{}) duro_vereveza::owner_dispose(std::exchange(m_watch, {}));
    }

private:
    // Replaced: fetched, and to be fetched again by a later entry.
    enum class Step : std::uint8_t { Waiting, Fetching, Fetched, Replaced };

    struct Counts {
        std::uint64_t done = 0, total = 0, failed = 0;
    };

    static std::unordered_set<std::int64_t> keys_of(const std::vector<FeedRow>& rows)
    {
        std::unordered_set<std::int64_t> keys;
        keys.reserve(rows.size());
        for (const FeedRow& row : rows) keys.insert(row.key);
        return keys;
    }

    // Over the feeds of the refresh still listed.
    [[nodiscard]] Counts counts() const
    {
        Counts out;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (!listed(i) || m_steps[i] == Step::Replaced) continue;
            ++out.total;
            if (m_steps[i] != Step::Fetched) continue;
            ++out.done;
            if (m_failed[i]) ++out.failed;
        }
        return out;
    }

    void relist(std::unordered_set<std::int64_t> keys, const LibraryState& state)
    {
        m_listed = std::move(keys);
        if (!m_fetching) return;
        bool left = false;
        for (std::size_t i = 0; i < m_items.size() && !left; ++i) left = m_steps[i] < Step::Fetched && listed(i);
        if (!left)
            end(state);
        else
            tell_progress(state);
    }

    std::vector<RefreshItem> m_items;
    std::vector<Step> m_steps;
    std::vector<bool> m_failed;
    std::unordered_set<std::int64_t> m_listed;
    std::string m_import_text;
    duro_vereveza::OwnerKey m_watch{};
    bool m_fetching = true;
    bool m_over = false;
};

// The refresh of several feeds under way, which feeds may join while it fetches.
std::weak_ptr<RefreshRun>& current_run()
{
    thread_local std::weak_ptr<RefreshRun> run;
    return run;
}

// Feeds asked for while a refresh that they cannot join (one feed's) runs, with
// the import text they came with: fetched once it has ended.
struct WaitingFeeds {
    std::vector<std::int64_t> keys;
    std::string import_text;
};

WaitingFeeds& waiting_feeds()
{
    thread_local WaitingFeeds waiting;
    return waiting;
}

void refresh_waiting_feeds()
{
    WaitingFeeds waiting = std::exchange(waiting_feeds(), {});
    refresh_feeds(std::move(waiting.keys), std::move(waiting.import_text));
}

zezi::Async<void> refresh_all_task(std::shared_ptr<RefreshRun> run)
{
    const LibraryState state = library_state_get();
    const auto held = std::make_shared<HeldWrites>();
    bool first = true;
    std::size_t i = 0;
    for (;;) {
        for (; i < run->size() && !run->over(); ++i) {
            if (!run->listed(i)) continue;
            if (!std::exchange(first, false)) co_await next_loop_turn();
            if (run->over() || !run->listed(i)) continue;
            run->fetching(i);
            Fetched fetched = co_await fetch_for_store(run->item(i).key, run->item(i).url);
            run->fetched(i, fetched.ok);
            held->add(std::move(fetched.write));
            if (!run->over()) run->tell_progress(state);
        }
        run->fetches_done();
        for (held->apply(); !held->empty(); held->apply()) co_await next_loop_turn();
        // Feeds that joined while the writes went are fetched before the end.
        if (run->over() || i >= run->size()) break;
        run->fetches_resumed();
    }
    run->end(state);
    run->close();
    refresh_waiting_feeds();
}

void start_run(std::vector<RefreshItem> items, std::string import_text = {})
{
    const LibraryState state = library_state_get();
    state.refresh_progress.set(RefreshProgress{0, items.size(), import_text});
    const auto run = std::make_shared<RefreshRun>(std::move(items), std::move(import_text));
    run->watch(run, state);
    current_run() = run;
    zezi::task_spawn(refresh_all_task(run));
}

// The feeds an undo removes and those a redo gives back, noted as it writes
// them, until it has ended, each with whether its entry is an import's; and the
// entries of imports.
struct ReplayedFeeds {
    std::vector<std::int64_t> removed;
    std::vector<std::int64_t> keys;  // given back
    bool removed_by_import = false;
    bool given_by_import = false;
    std::unordered_set<std::uint64_t> imports;
    bool posted = false;
    bool flushed = false;  // the redo's rows are written, for the feed list to follow
    bool watching = false;
};

ReplayedFeeds& redone_feeds()
{
    thread_local ReplayedFeeds redone;
    return redone;
}

// An undo of an import's entry took the import back, and its redo made it
// again: the status says so, as the import's own did, with the feeds it removed
// or gave back; the text said, or none.
std::string tell_replayed_import(std::vector<std::int64_t>& feeds, bool& by_import, bool undone)
{
    const std::vector<std::int64_t> taken = std::exchange(feeds, {});
    if (taken.empty() || !std::exchange(by_import, false)) return {};
    const std::unordered_set<std::int64_t> distinct(taken.begin(), taken.end());
    std::string text = undone ? fmt::format("Undid the import of {} {}", count_text(distinct.size()),
                                            distinct.size() == 1 ? "feed" : "feeds")
                              : vf::opml_import_status(distinct.size(), 0, count_text);
    library_state_get().status.set(text);
    return text;
}

// Once no replay is under way: the feeds the redo gave back that are listed and
// were never fetched (an import undone before its refresh reached them) are
// fetched, as the import's refresh would have fetched them.
void fetch_redone_feeds()
{
    ReplayedFeeds& redone = redone_feeds();
    redone.posted = false;
    const auto history = model_store_handle();
    if (history && history->replay_open()) return;
    (void)tell_replayed_import(redone.removed, redone.removed_by_import, true);
    if (redone.keys.empty()) return;
    // The feed list lists the feeds given back once their rows are written and
    // the effects have run: the look comes in the task after that.
    if (!std::exchange(redone.flushed, true)) {
        with_store([](ModelContainer& c) { flush_pending(c); });
        redone.posted = true;
        duro_vereveza::post_to_main(fetch_redone_feeds);
        return;
    }
    redone.flushed = false;
    const std::unordered_set<std::int64_t> given(redone.keys.begin(), redone.keys.end());
    std::string import_text = tell_replayed_import(redone.keys, redone.given_by_import, false);
    std::vector<std::int64_t> unfetched;
    with_store([&](ModelContainer& c) {
        for (const FeedRow& row : library_state_get().feed_list.get_untracked()) {
            if (!given.contains(row.key)) continue;
            const auto key = static_cast<zezi_model::InternedKey>(row.key);
            if (auto ref = zezi_persistence::get_or_load<Feed>(c, key))
                if (auto feed = zezi_model::row_copy(ref->handle, key); feed && !feed->last_fetched_at)
                    unfetched.push_back(row.key);
        }
    });
    refresh_feeds(std::move(unfetched), std::move(import_text));
}

zezi::Async<void> refresh_one_task(std::int64_t key, std::string url, std::string title);

// Writes `write` step by step, for at most kWriteBudget a loop task; a closed
// store ends it.
zezi::Async<void> write_in_turns(StoreWrite write)
{
    for (;;) {
        const auto start = refresh_now();
        bool done = false;
        const bool open = with_store([&](ModelContainer& c) {
            while (!(done = write(c)) && refresh_now() - start < kWriteBudget && !flush_batch_full(c)) {
            }
        });
        if (!open || done) co_return;
        co_await next_loop_turn();
    }
}

zezi::Async<void> refresh_one_task(std::int64_t key, std::string url, std::string title)
{
    const bool ok = co_await fetch_and_store(key, std::move(url));
    const LibraryState state = library_state_get();
    state.refresh_progress.set(std::nullopt);
    state.status.set(ok ? fmt::format("Refreshed {}", title) : fmt::format("Could not refresh {}", title));
    refresh_waiting_feeds();
}

}  // namespace

zezi::Async<Fetched> fetch_for_store(std::int64_t key, std::string url)
{
    FeedOutcome outcome = std::unexpected(vf::FetchError{vf::FetchStatusError{404}});
    if (url.size() >= 6 && url.starts_with("asset:")) {
        // The program's own small demo feeds are read at once.
        const std::string locale = zezi_l10n::current_locale_signal().get_untracked();
        for (const std::string& candidate : demo_asset_paths(std::string_view(url).substr(6), locale)) {
            if (auto bytes = read_asset_bytes(candidate)) {
                outcome = read_document(*bytes, url, {});
                break;
            }
        }
    } else {
        outcome = co_await fetch_feed(url);
    }
    if (!outcome) {
        co_return Fetched{false, [key, text = vf::fetch_error_text(outcome.error())](ModelContainer& c) {
                              const zezi_model::OriginScope program(kProgramOrigin);
                              record_fetch_failure(c, key, text);
                              return true;
                          }};
    }
    std::vector<vf::ArticleDraft> entries = std::move(outcome->entries);
    co_return Fetched{true,
                      [key, feed = std::move(*outcome), url = std::move(url), entries = std::move(entries),
                       at = std::size_t{0}, partly = false](ModelContainer& c) mutable {
                          const zezi_model::OriginScope program(kProgramOrigin);
                          if (at == 0)
                              apply_feed_metadata(c, key, feed.title, feed.site_link, feed.description,
                                                  feed.image_url, vf::left_out_text(feed.left_out));
                          const std::size_t n = entries_in_step(std::span(entries).subspan(at));
                          const std::uint64_t created =
                              insert_new_articles(c, key, url, std::span(entries).subspan(at, n));
                          at += n;
                          // From the first step that stores articles while more are to come to
                          // the last one, the feed says that only part of it is stored (each in
                          // the transaction of its articles), so that the file tells the truth
                          // whatever ends the program between them.
                          if (at < entries.size()) {
                              if (created > 0 && !std::exchange(partly, true))
                                  record_partial_store(c, key, std::string(kPartlyStoredText));
                              return false;
                          }
                          // What a failed fetch or the person wrote over the mark meanwhile stays.
                          if (partly)
                              replace_feed_error(c, key, kPartlyStoredText, vf::left_out_text(feed.left_out));
                          return true;
                      }};
}

void refresh_all()
{
    const LibraryState state = library_state_get();
    if (state.refresh_progress.get_untracked()) return;
    std::vector<RefreshItem> items;
    for (const FeedRow& row : state.feed_list.get_untracked()) items.push_back(RefreshItem{row.key, row.feed_url});
    if (items.empty()) return;
    start_run(std::move(items));
}

void refresh_feeds(std::vector<std::int64_t> keys, std::string import_text)
{
    if (keys.empty()) return;
    const LibraryState state = library_state_get();
    const std::unordered_set<std::int64_t> wanted(keys.begin(), keys.end());
    std::vector<RefreshItem> items;
    for (const FeedRow& row : state.feed_list.get_untracked())
        if (wanted.contains(row.key)) items.push_back(RefreshItem{row.key, row.feed_url});
    if (items.empty()) return;
    if (const auto run = current_run().lock(); run && run->joinable()) {
        run->add(std::move(items), std::move(import_text));
        run->tell_progress(state);
    } else if (state.refresh_progress.get_untracked()) {
        WaitingFeeds& waiting = waiting_feeds();
        for (const RefreshItem& item : items) waiting.keys.push_back(item.key);
        if (!import_text.empty()) waiting.import_text = std::move(import_text);
    } else {
        start_run(std::move(items), std::move(import_text));
    }
}

void follow_redone_feeds(ModelContainer& c)
{
    ReplayedFeeds& redone = redone_feeds();
    if (std::exchange(redone.watching, true)) return;
    const std::uint64_t table = zezi_persistence::store_map_get<Feed>(c).table_id;
    zezi_model::register_change_observer(zezi_model::next_observer_id(), [table](const zezi_model::ChangeRecord& record) {
        const bool undo = record.origin == std::optional<std::string_view>("undo");
        if (!undo && record.origin != std::optional<std::string_view>("redo")) return;
        ReplayedFeeds& redone = redone_feeds();
        if (record.path.size() == 2 && record.path[0] == table && record.path[1] != zezi_model::all_rows_marker) {
            const auto key = static_cast<std::int64_t>(record.path[1]);
            const auto history = model_store_handle();
            const std::optional<std::uint64_t> entry = history ? history->replaying_entry() : std::nullopt;
            const bool of_import = entry && redone.imports.contains(*entry);
            if (undo && record.kind == zezi_model::kind_remove) {
                if (redone.removed.empty()) redone.removed_by_import = of_import;
                redone.removed.push_back(key);
            }
            if (!undo && record.kind == zezi_model::kind_insert) {
                if (redone.keys.empty()) redone.given_by_import = of_import;
                redone.keys.push_back(key);
            }
        }
        // Posted at each step's changes: the check after the last step finds the
        // replay ended.
        if ((redone.keys.empty() && redone.removed.empty()) || std::exchange(redone.posted, true)) return;
        duro_vereveza::post_to_main(fetch_redone_feeds);
    });
}

void note_import_entry(std::uint64_t serial) { redone_feeds().imports.insert(serial); }

void set_refresh_clock(std::function<std::chrono::steady_clock::time_point()> clock)
{
    refresh_clock() = std::move(clock);
}

void refresh_feed(std::int64_t key)
{
    const LibraryState state = library_state_get();
    if (state.refresh_progress.get_untracked()) return;
    const auto rows = state.feed_list.get_untracked();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const FeedRow& row) { return row.key == key; });
    if (it == rows.end()) return;
    state.refresh_progress.set(RefreshProgress{0, 1});
    zezi::task_spawn(refresh_one_task(key, it->feed_url, it->title));
}

// The first fetch of a new subscription runs beside any refresh, so it must not
// clear the progress of one: that would let a second refresh start while the
// first still fetches.
zezi::Async<void> subscribe_fetch_task(std::string url, std::int64_t key)
{
    co_await fetch_and_store(key, std::move(url));
}

zezi::Async<bool> fetch_and_store(std::int64_t key, std::string url)
{
    Fetched fetched = co_await fetch_for_store(key, std::move(url));
    co_await write_in_turns(std::move(fetched.write));
    co_return fetched.ok;
}

zezi::Async<FeedOutcome> fetch_feed(std::string url)
{
    if (!is_web_address(url))
        co_return std::unexpected(network(zezi_http::HttpError::bad_url("only http and https addresses are fetched")));
    zezi_http::HttpRequest request(zezi_http::HttpMethod::Get, url);
    request = zezi_http::header(std::move(request), "Accept", std::string(kFeedAccept));
    request = zezi_http::header(std::move(request), "User-Agent", std::string(kUserAgent));
    zezi_http::ResponseFuture future = zezi_http::fetch(std::move(request));
    zezi_http::FetchResult result = co_await future.wait();
    if (!result) co_return std::unexpected(network(std::move(result.error())));
    if (!result->url.empty() && !is_web_address(result->url))
        co_return std::unexpected(network(zezi_http::HttpError::bad_url("redirected to an address that is not http or https")));
    if (result->status < 200 || result->status > 299)
        co_return std::unexpected(vf::FetchError{vf::FetchStatusError{result->status}});
    // The Content-Type's charset is the encoding of a document that names none itself.
    const auto content_type = zezi_http::find_header(result->headers, "Content-Type");
    std::string charset = vf::content_type_charset(content_type.value_or(std::string_view()));
    co_return co_await read_off_loop(std::move(result->body), std::move(url), std::move(charset));
}

std::vector<std::string> demo_asset_paths(std::string_view path, std::string_view locale)
{
    if (!path.starts_with("demo/")) return {};
    const std::string_view file = path.substr(5);
    if (!confined(file)) return {};
    const std::string_view tag = locale.substr(0, std::min(locale.find("-u-"), locale.size()));
    const std::string_view language = tag.substr(0, std::min(tag.find('-'), tag.size()));
    std::vector<std::string> out;
    for (std::string_view name : {tag, language, std::string_view("en")}) {
        if (name.empty() || !confined(name)) continue;
        std::string candidate = fmt::format("demo/{}/{}", name, file);
        if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(std::move(candidate));
    }
    return out;
}

std::optional<std::string> read_asset_bytes(std::string_view relative)
{
    if (!confined(relative)) return std::nullopt;
    std::vector<std::filesystem::path> roots;
    for (const char* var : {"ZEZI_ASSET_ROOT", "ZEZI_PIECE_ASSET_ROOT"})
        if (const char* root = std::getenv(var); root != nullptr && *root != '\0') roots.emplace_back(root);
    const auto exe = executable_folder();
    for (const char* sub : {"../Resources/assets", "Resources/assets", "assets"}) roots.push_back(exe / sub);
    for (const auto& root : roots) {
        std::ifstream in(root / std::filesystem::path(std::string(relative)), std::ios::binary);
        if (!in) continue;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in.bad()) return std::move(bytes).str();
    }
    return std::nullopt;
}

}  // namespace vozidero
