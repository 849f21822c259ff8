#include "vozidero_core/refresh.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <span>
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

vf::FetchError not_web_address()
{
    return network(zezi_http::HttpError::bad_url("only http and https addresses are fetched"));
}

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

// Takes a response's body and the encoding its Content-Type names, or answers
// why it is not read: a failed exchange, a redirect off the web or a status
// other than 2xx.
std::optional<vf::FetchError> take_document(zezi_http::FetchResult result, std::vector<std::uint8_t>& body,
                                            std::string& charset)
{
    if (!result) return network(std::move(result.error()));
    if (!result->url.empty() && !is_web_address(result->url))
        return network(zezi_http::HttpError::bad_url("redirected to an address that is not http or https"));
    if (result->status < 200 || result->status > 299) return vf::FetchError{vf::FetchStatusError{result->status}};
    // The Content-Type's charset is the encoding of a document that names none itself.
    const auto content_type = zezi_http::find_header(result->headers, "Content-Type");
    charset = vf::content_type_charset(content_type.value_or(std::string_view()));
    body = std::move(result->body);
    return std::nullopt;
}

zezi_http::HttpRequest feed_request(const std::string& url)
{
    zezi_http::HttpRequest request(zezi_http::HttpMethod::Get, url);
    request = zezi_http::header(std::move(request), "Accept", std::string(kFeedAccept));
    return zezi_http::header(std::move(request), "User-Agent", std::string(kUserAgent));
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
// Feeds fetched ahead that one loop task takes at most, and the articles of
// feeds taken that may wait to be written before more are taken: a few write
// batches, so that documents do not pile up when the fetches outrun the writes.
constexpr std::size_t kTakenPerTurn = 16;
constexpr std::size_t kHeldArticles = 2 * kFlushBatchRows;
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

bool is_asset_address(std::string_view url) { return url.size() >= 6 && url.starts_with("asset:"); }

// The program's own small demo feeds, read at once on the UI thread (their files
// are found through the locale).
FeedOutcome read_asset_feed(const std::string& url)
{
    const std::string locale = zezi_l10n::current_locale_signal().get_untracked();
    for (const std::string& candidate : demo_asset_paths(std::string_view(url).substr(6), locale))
        if (auto bytes = read_asset_bytes(candidate)) return read_document(*bytes, url, {});
    return std::unexpected(vf::FetchError{vf::FetchStatusError{404}});
}

// What a failed fetch puts before the line of a feed stored in part.
constexpr std::string_view kPartlyStoredAfter = " \u2014 ";

// Whether the error line says that only part of the feed is stored: the line
// alone, or after a failure; the line without it (none for the line alone).
bool says_partly_stored(const std::optional<std::string>& line)
{
    return line && line->ends_with(kPartlyStoredText) &&
           (line->size() == kPartlyStoredText.size() ||
            std::string_view(*line).substr(0, line->size() - kPartlyStoredText.size()).ends_with(kPartlyStoredAfter));
}
std::optional<std::string> without_partly_stored(const std::string& line)
{
    if (line.size() == kPartlyStoredText.size()) return std::nullopt;
    return line.substr(0, line.size() - kPartlyStoredText.size() - kPartlyStoredAfter.size());
}

Fetched stored_outcome(std::int64_t key, std::string url, FeedOutcome outcome)
{
    if (!outcome) {
        return Fetched{false, [key, text = vf::fetch_error_text(outcome.error())](ModelContainer& c) {
                           const zezi_model::OriginScope program(kProgramOrigin);
                           // A feed stored in part keeps saying so beside the failure.
                           record_fetch_failure(c, key,
                                                says_partly_stored(feed_error(c, key))
                                                    ? fmt::format("{}{}{}", text, kPartlyStoredAfter, kPartlyStoredText)
                                                    : text);
                           return true;
                       }};
    }
    std::vector<vf::ArticleDraft> entries = std::move(outcome->entries);
    return Fetched{true,
                   [key, feed = std::move(*outcome), url = std::move(url), entries = std::move(entries),
                    at = std::size_t{0}, partly = false](ModelContainer& c) mutable {
                       const zezi_model::OriginScope program(kProgramOrigin);
                       const std::size_t n = entries_in_step(std::span(entries).subspan(at));
                       if (at == 0) {
                           // A feed stored in part says so until this fetch has stored all of
                           // it, also while its first steps store nothing new.
                           partly = n < entries.size() && says_partly_stored(feed_error(c, key));
                           apply_feed_metadata(c, key, feed.title, feed.site_link, feed.description,
                                               feed.image_url,
                                               partly ? std::optional<std::string>(kPartlyStoredText)
                                                      : vf::left_out_text(feed.left_out));
                       }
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
                       // What the person wrote over the mark meanwhile stays, and so does
                       // the failure of a fetch meanwhile, without the mark.
                       if (const std::optional<std::string> line = partly ? feed_error(c, key) : std::nullopt;
                           says_partly_stored(line))
                           replace_feed_error(c, key, *line,
                                              *line == kPartlyStoredText ? vf::left_out_text(feed.left_out)
                                                                         : without_partly_stored(*line));
                       return true;
                   }};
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
    // Whether enough articles wait to be written that more should wait for them.
    [[nodiscard]] bool full() const { return m_held_articles >= kHeldArticles; }

    // Holds the write of a feed of `articles` new or known articles: written
    // together with the others once the first has waited kHoldFor, or at once
    // when they are many.
    void add(StoreWrite write, std::size_t articles = 0)
    {
        if (m_writes.empty()) {
            m_since = refresh_now();
            arm(kHoldFor);
        }
        m_writes.push_back(std::move(write));
        m_articles.push_back(articles);
        m_held_articles += articles;
        // With the next task's writes posted already, they take these too.
        if (!m_continued && (full() || refresh_now() - m_since >= kHoldFor)) apply();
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
        for (std::size_t i = 0; i < done; ++i) m_held_articles -= m_articles[i];
        m_writes.erase(m_writes.begin(), m_writes.begin() + static_cast<std::ptrdiff_t>(done));
        m_articles.erase(m_articles.begin(), m_articles.begin() + static_cast<std::ptrdiff_t>(done));
        if (m_writes.empty()) return;
        m_since = refresh_now();
        if (std::exchange(m_continued, true)) return;
        duro_vereveza::post_to_main([held = weak_from_this()] {
            if (const auto self = held.lock()) {
                self->m_continued = false;
                self->apply();
            }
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
    std::vector<std::size_t> m_articles;  // of each write
    std::size_t m_held_articles = 0;
    bool m_continued = false;  // the next task's writes are posted
    std::chrono::steady_clock::time_point m_since;
    zezi_async::TimerId m_timer = 0;
};

// The documents of a refresh of several feeds, fetched one request at a time and
// in order. Each is read on a worker as it arrives and the next request goes out
// from there, so that the next feeds come in while the loop writes the earlier
// ones, without a loop turn each. At most kAheadFeeds read documents, or those of
// kAheadBytes, wait for the loop; a feed no longer listed when its turn comes is
// not fetched.
class FetchAhead : public std::enable_shared_from_this<FetchAhead> {
public:
    // A feed fetched: its index among those added, and its outcome, or none when
    // the loop is to read it (the program's own feeds); or what reading it threw.
    struct Taken {
        std::size_t index = 0;
        std::optional<FeedOutcome> outcome;
        std::exception_ptr failure;
    };

    ~FetchAhead() { stop(false); }

    void add(std::span<const RefreshItem> items)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.insert(m_items.end(), items.begin(), items.end());
        }
        pump();
    }

    void set_listed(std::shared_ptr<const std::unordered_set<std::int64_t>> listed)
    {
        {
            std::lock_guard lock(m_mutex);
            m_listed = std::move(listed);
        }
        pump();
    }

    // Whether `next` answers without waiting.
    [[nodiscard]] bool ready()
    {
        std::lock_guard lock(m_mutex);
        return !m_ready.empty() || done();
    }
    // Whether feeds added are still to be taken.
    [[nodiscard]] bool more()
    {
        pump();
        std::lock_guard lock(m_mutex);
        return !done();
    }

    // The awaitable of the next feed fetched, in order; none once every feed added
    // is taken or skipped, or the fetching has stopped.
    auto next()
    {
        return zezi::poll_fn([self = shared_from_this()](const zezi::TaskWaker& waker) { return self->poll(waker); });
    }

    // Cancels the request on its way and drops what waits; `next` answers none,
    // and the task waiting for it is woken, unless it has gone with its run.
    void stop(bool wake = true)
    {
        std::move_only_function<void()> cancel;
        std::deque<Waiting> dropped;
        std::optional<zezi::TaskWaker> waker;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            cancel = std::exchange(m_cancel, nullptr);
            dropped.swap(m_ready);
            waker = std::exchange(m_waker, std::nullopt);
        }
        if (cancel) cancel();
        if (waker && wake) waker->wake();
    }

private:
    struct Waiting {
        Taken taken;
        std::size_t bytes = 0;
    };

    // Under the lock: nothing waits, is on its way or is left to send.
    [[nodiscard]] bool done() const
    {
        return m_stopped || (m_listed && m_ready.empty() && !m_in_flight && m_next == m_items.size());
    }

    std::optional<std::optional<Taken>> poll(const zezi::TaskWaker& waker)
    {
        pump();
        std::optional<Taken> taken;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped || m_ready.empty()) {
                if (done()) return std::optional<Taken>();
                m_waker = waker;
                return std::nullopt;
            }
            taken = std::move(m_ready.front().taken);
            m_ready_bytes -= m_ready.front().bytes;
            m_ready.pop_front();
        }
        pump();
        return taken;
    }

    // Sends the next listed feed's request unless one is on its way or enough
    // wait; feeds that need no request are made ready at once. Any thread.
    void pump()
    {
        std::optional<zezi::TaskWaker> waker;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stopped || !m_listed || m_in_flight || m_ready.size() >= kAheadFeeds ||
                    m_ready_bytes >= kAheadBytes)
                    break;
                while (m_next < m_items.size() && !m_listed->contains(m_items[m_next].key)) ++m_next;
                if (m_next == m_items.size()) break;
                const std::size_t index = m_next++;
                std::string url = m_items[index].url;
                if (is_asset_address(url) || !is_web_address(url)) {
                    Taken taken{index};
                    if (!is_asset_address(url)) taken.outcome = std::unexpected(not_web_address());
                    m_ready.push_back({std::move(taken), 0});
                    continue;
                }
                m_in_flight = true;
                const std::uint64_t request = ++m_requests;
                lock.unlock();
                auto cancel = zezi_http::send_with_cancel(
                    zezi_http::shared_client(), feed_request(url),
                    [ahead = weak_from_this(), index, url](zezi_http::FetchResult result) mutable {
                        if (const auto self = ahead.lock()) self->arrived(index, std::move(url), std::move(result));
                    });
                lock.lock();
                // A request answered already (it may be before `send_with_cancel`
                // returns) has nothing to cancel; dropping this only lets it go.
                if (m_in_flight && m_requests == request) m_cancel = std::move(cancel);
                break;
            }
            if (!m_ready.empty() || done()) waker = std::exchange(m_waker, std::nullopt);
        }
        if (waker) waker->wake();
    }

    // On the client's thread: the reading goes to a worker, so that the client's
    // thread is free for other requests.
    void arrived(std::size_t index, std::string url, zezi_http::FetchResult result)
    {
        zezi::worker_post([ahead = shared_from_this(), index, url = std::move(url), result = std::move(result)]() mutable {
            ahead->read(index, url, std::move(result));
        });
    }

    void read(std::size_t index, const std::string& url, zezi_http::FetchResult result)
    {
        Waiting waiting{Taken{index}};
        try {
            std::vector<std::uint8_t> body;
            std::string charset;
            if (auto failed = take_document(std::move(result), body, charset)) {
                waiting.taken.outcome = std::unexpected(std::move(*failed));
            } else {
                waiting.bytes = body.size();
                waiting.taken.outcome =
                    read_document(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), url, charset);
            }
        } catch (...) {
            waiting.taken.failure = std::current_exception();
        }
        std::move_only_function<void()> finished;  // let go outside the lock
        {
            std::lock_guard lock(m_mutex);
            finished = std::exchange(m_cancel, nullptr);
            m_in_flight = false;
            if (m_stopped) return;
            m_ready_bytes += waiting.bytes;
            m_ready.push_back(std::move(waiting));
        }
        pump();
    }

    static constexpr std::size_t kAheadFeeds = 16;
    static constexpr std::size_t kAheadBytes = 8 << 20;

    std::mutex m_mutex;
    std::vector<RefreshItem> m_items;
    std::shared_ptr<const std::unordered_set<std::int64_t>> m_listed;
    std::size_t m_next = 0;  // the next item to send
    bool m_in_flight = false;
    std::uint64_t m_requests = 0;
    std::move_only_function<void()> m_cancel;  // of the request on its way
    std::deque<Waiting> m_ready;
    std::size_t m_ready_bytes = 0;
    std::optional<zezi::TaskWaker> m_waker;
    bool m_stopped = false;
};

// A refresh of all feeds under way. A feed that leaves the library meanwhile (an
// undo of its import, an unsubscribe) leaves the refresh too: it is not fetched
// and not counted, and once no feed of the refresh is left to fetch, the refresh
// ends then and there, even while the fetch of a feed that left is on its way.
class RefreshRun {
public:
    RefreshRun(const RefreshRun&) = delete;
    RefreshRun& operator=(const RefreshRun&) = delete;
    // The task of the run has gone (its thread ended): its fetching stops.
    ~RefreshRun() { m_ahead->stop(false); }

    RefreshRun(std::vector<RefreshItem> items, std::string import_text)
        : m_items(std::move(items)), m_steps(m_items.size(), Step::Waiting), m_failed(m_items.size(), false),
          m_import_text(std::move(import_text))
    {
        m_ahead->add(m_items);
    }

    [[nodiscard]] std::size_t size() const { return m_items.size(); }
    [[nodiscard]] const RefreshItem& item(std::size_t i) const { return m_items[i]; }
    [[nodiscard]] bool over() const { return m_over; }
    [[nodiscard]] bool listed(std::size_t i) const { return m_listed->contains(m_items[i].key); }
    [[nodiscard]] const std::shared_ptr<FetchAhead>& ahead() const { return m_ahead; }

    // Follows the library's feed list from now on; the watch ends with `close`.
    void watch(const std::shared_ptr<RefreshRun>& self, const LibraryState& state)
    {
        m_listed = std::make_shared<const std::unordered_set<std::int64_t>>(duro_vereveza::untracked(
            [&] { return state.feed_list.with([](const std::vector<FeedRow>& rows) { return keys_of(rows); }); }));
        m_ahead->set_listed(m_listed);
        m_watch = duro_vereveza::owner_new_child_of(duro_vereveza::root_owner());
        duro_vereveza::with_owner(m_watch, [&] {
            duro_vereveza::effect_new(
                [run = std::weak_ptr<RefreshRun>(self), state] {
                    // A run that has ended (or gone) reads nothing: its watch then follows
                    // no list, even where `close` is never reached.
                    const auto self = run.lock();
                    if (!self || self->m_over) return;
                    std::unordered_set<std::int64_t> listed =
                        state.feed_list.with([](const std::vector<FeedRow>& rows) { return keys_of(rows); });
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
        const std::size_t first_added = m_items.size();
        for (RefreshItem& item : items) {
            if (!ahead.insert(item.key).second) continue;
            if (const auto earlier = fetched.find(item.key); earlier != fetched.end())
                m_steps[earlier->second] = Step::Replaced;
            m_items.push_back(std::move(item));
            m_steps.push_back(Step::Waiting);
            m_failed.push_back(false);
        }
        m_ahead->add(std::span(m_items).subspan(first_added));
    }

    // The progress line says `text` beside the progress from now on: the status
    // of an undo or a redo of an import, which the line would hide otherwise.
    void retell(std::string text, const LibraryState& state)
    {
        m_import_text = std::move(text);
        tell_progress(state);
    }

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
        m_ahead->stop();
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
    enum class Step : std::uint8_t { Waiting, Fetched, Replaced };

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
        m_listed = std::make_shared<const std::unordered_set<std::int64_t>>(std::move(keys));
        m_ahead->set_listed(m_listed);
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
    std::shared_ptr<const std::unordered_set<std::int64_t>> m_listed =
        std::make_shared<const std::unordered_set<std::int64_t>>();
    std::shared_ptr<FetchAhead> m_ahead = std::make_shared<FetchAhead>();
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
    const std::shared_ptr<FetchAhead> ahead = run->ahead();
    std::size_t taken_in_turn = 0;
    for (;;) {
        while (!run->over()) {
            // What is fetched waits for the writes of what was taken before it.
            while (held->full() && !run->over()) co_await next_loop_turn();
            // Feeds fetched already are taken a few a loop turn; a wait is a turn of its own.
            if (!ahead->ready()) {
                taken_in_turn = 0;
            } else if (++taken_in_turn > kTakenPerTurn) {
                co_await next_loop_turn();
                taken_in_turn = 1;
            }
            std::optional<FetchAhead::Taken> taken = co_await ahead->next();
            if (!taken || run->over()) break;
            const std::size_t i = taken->index;
            // One that left the library while it was fetched is not written or counted.
            if (!run->listed(i)) continue;
            if (taken->failure) std::rethrow_exception(taken->failure);
            FeedOutcome outcome = taken->outcome ? std::move(*taken->outcome) : read_asset_feed(run->item(i).url);
            const std::size_t articles = outcome ? outcome->entries.size() : 0;
            Fetched fetched = stored_outcome(run->item(i).key, run->item(i).url, std::move(outcome));
            run->fetched(i, fetched.ok);
            held->add(std::move(fetched.write), articles);
            if (!run->over()) run->tell_progress(state);
            // Done fetching once the last is taken, before a turn could find every
            // feed fetched and end the run while its writes wait.
            if (!ahead->more()) break;
        }
        run->fetches_done();
        for (held->apply(); !held->empty(); held->apply()) co_await next_loop_turn();
        // Feeds that joined while the writes went are fetched before the end.
        if (run->over() || !ahead->more()) break;
        run->fetches_resumed();
    }
    ahead->stop();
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
// or gave back, and so does the line of a refresh under way; the text said, or
// none.
std::string tell_replayed_import(std::vector<std::int64_t>& feeds, bool& by_import, bool undone)
{
    const std::vector<std::int64_t> taken = std::exchange(feeds, {});
    if (taken.empty() || !std::exchange(by_import, false)) return {};
    const std::unordered_set<std::int64_t> distinct(taken.begin(), taken.end());
    std::string text = undone ? fmt::format("Undid the import of {} {}", count_text(distinct.size()),
                                            distinct.size() == 1 ? "feed" : "feeds")
                              : vf::opml_import_status(distinct.size(), 0, count_text);
    const LibraryState state = library_state_get();
    state.status.set(text);
    // A refresh under way says it on its line, in place of what it said before
    // (the import an undo took back, say).
    if (const auto run = current_run().lock(); run && run->joinable()) run->retell(text, state);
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
    // (No co_await inside a conditional expression: g++ 12 mishandles its temporaries.)
    FeedOutcome outcome = std::unexpected(not_web_address());
    if (is_asset_address(url))
        outcome = read_asset_feed(url);
    else
        outcome = co_await fetch_feed(url);
    co_return stored_outcome(key, std::move(url), std::move(outcome));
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
    if (!is_web_address(url)) co_return std::unexpected(not_web_address());
    zezi_http::ResponseFuture future = zezi_http::fetch(feed_request(url));
    zezi_http::FetchResult result = co_await future.wait();
    std::vector<std::uint8_t> body;
    std::string charset;
    if (auto failed = take_document(std::move(result), body, charset)) co_return std::unexpected(std::move(*failed));
    co_return co_await read_off_loop(std::move(body), std::move(url), std::move(charset));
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
