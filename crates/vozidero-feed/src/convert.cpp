// From the neutral model to the records the news core stores.

#include "vozidero_feed/convert.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "limits.hpp"
#include "reader.hpp"
#include "text.hpp"
#include "utf8.hpp"
#include "zezi_base/log.hpp"

namespace vozidero_feed {

namespace {

// A text media type but HTML's: the text is shown as it stands, nothing in it markup.
bool is_plain_text(std::string_view media_type)
{
    return media_type.starts_with("text/") && media_type != "text/html";
}

std::optional<std::string> cleaned(const std::optional<Text>& text)
{
    if (!text) return std::nullopt;
    std::string out = is_plain_text(text->media_type) ? clean_plain_text(text->content) : clean_text(text->content);
    if (out.empty()) return std::nullopt;
    return out;
}

// "<" followed by an ASCII letter or "/", with some ">" later.
bool looks_like_markup(std::string_view text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '<') continue;
        const char next = text[i + 1];
        if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/') {
            return text.find('>', i + 2) != std::string_view::npos;
        }
    }
    return false;
}

// The site's link: the channel's own <link> (a link without a relation), else the
// first alternate one. A link of any other relation (self, hub, next, payment, ...)
// is never the site, and neither is the feed's own address.
std::optional<std::string> site_link(const std::vector<Link>& links, std::string_view feed_url)
{
    const Link* alternate = nullptr;
    for (const Link& link : links) {
        if (link.href == feed_url) continue;
        if (!link.rel) return link.href;
        if (!alternate && utf8::equal_ignoring_ascii_case(utf8::trim_ascii(*link.rel), "alternate"))
            alternate = &link;
    }
    return alternate ? std::optional<std::string>(alternate->href) : std::nullopt;
}

std::uint64_t fnv1a64(std::uint64_t h, std::string_view bytes)
{
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::int64_t now_unix_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// convert_entry on an entry that is no longer needed: its texts move into the draft
// where they pass unchanged.
ArticleDraft convert_owned_entry(FeedEntry&& entry, std::string_view feed_url, std::int64_t now_seconds)
{
    ArticleDraft draft;

    Link* address = nullptr;
    for (Link& link : entry.links) {
        if (link.rel && *link.rel == "alternate") {
            address = &link;
            break;
        }
    }
    if (!address && !entry.links.empty()) address = &entry.links.front();
    if (address) draft.url = std::move(address->href);

    if (entry.content && entry.content->body && !utf8::is_blank(*entry.content->body)) {
        if (is_plain_text(entry.content->media_type)) {
            draft.content_html = text_as_html(map_c1_controls(*entry.content->body));
        } else {
            draft.content_html = map_c1_controls_owned(std::move(*entry.content->body));
        }
    } else if (entry.summary && entry.summary->media_type == "text/html" && !entry.summary->content.empty() &&
               looks_like_markup(entry.summary->content)) {
        draft.content_html = map_c1_controls(entry.summary->content);
    }

    draft.summary = cleaned(entry.summary);
    draft.title = cleaned(entry.title);

    if (!entry.authors.empty() && !entry.authors.front().name.empty())
        draft.author = std::move(entry.authors.front().name);

    const std::optional<std::int64_t> date = entry.published ? entry.published : entry.updated;
    if (date && *date > 0) draft.published = date;

    if (!utf8::is_blank(entry.id)) {
        draft.guid = std::move(entry.id);
    } else if (draft.url && !utf8::is_blank(*draft.url)) {
        draft.guid = *draft.url;
    } else {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        h = fnv1a64(h, feed_url);
        if (entry.title) h = fnv1a64(h, entry.title->content);
        h = fnv1a64(h, fmt::format("{}", date ? *date : now_seconds));
        draft.guid = fmt::format("news:{:016x}", h);
    }
    return draft;
}

std::size_t text_bytes(const std::optional<std::string>& text)
{
    return text ? text->size() : 0;
}

// What a kept draft costs: the record, its texts and its place in the set of guids.
std::size_t draft_bytes(const ArticleDraft& draft)
{
    return sizeof(ArticleDraft) + 64 + draft.guid.size() + text_bytes(draft.title) + text_bytes(draft.url) +
           text_bytes(draft.author) + text_bytes(draft.summary) + text_bytes(draft.content_html);
}

// The guids of the drafts kept so far, as positions into the drafts, without a copy
// of any guid: a position hashes and compares as its draft's guid, and a guid is
// looked up as it stands.
class GuidSet {
public:
    explicit GuidSet(const std::vector<ArticleDraft>& drafts) : m_positions(0, Hash{&drafts}, Equal{&drafts}) {}

    bool contains(std::string_view guid) const { return m_positions.contains(guid); }
    // Takes the guid of the draft at `position`, which is in the drafts.
    void add(std::size_t position) { m_positions.insert(position); }
    void clear() { m_positions.clear(); }

private:
    struct Hash {
        using is_transparent = void;
        const std::vector<ArticleDraft>* drafts;
        std::size_t operator()(std::string_view guid) const { return std::hash<std::string_view>{}(guid); }
        std::size_t operator()(std::size_t position) const { return (*this)((*drafts)[position].guid); }
    };
    struct Equal {
        using is_transparent = void;
        const std::vector<ArticleDraft>* drafts;
        std::string_view guid(std::string_view guid) const { return guid; }
        std::string_view guid(std::size_t position) const { return (*drafts)[position].guid; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const
        {
            return guid(a) == guid(b);
        }
    };

    std::unordered_set<std::size_t, Hash, Equal> m_positions;
};

// Converts each entry as the reader hands it over. Entries of one document that end
// with the same guid would share one article key: the first of them stands for all.
class ConvertingSink final : public reader::EntrySink {
public:
    ConvertingSink(std::vector<ArticleDraft>& drafts, std::string_view feed_url, const DocumentLimits& limits)
        : m_drafts(drafts), m_feed_url(feed_url), m_limits(limits), m_now(now_unix_seconds()), m_seen(drafts)
    {
    }

    bool entry(FeedEntry&& entry) override
    {
        const bool without_authors = entry.authors.empty();
        ArticleDraft draft = convert_owned_entry(std::move(entry), m_feed_url, m_now);
        if (m_seen.contains(draft.guid)) return true;
        m_bytes += draft_bytes(draft);
        if (m_drafts.size() == m_limits.entries || m_bytes > m_limits.draft_bytes) {
            ZEZI_WARN("vozidero_feed",
                      "feed {}: only the first {} entries are read, the document holds more than {} entries "
                      "or {} MiB of them",
                      m_feed_url, m_drafts.size(), m_limits.entries, m_limits.draft_bytes >> 20);
            return false;
        }
        if (without_authors) m_without_authors.push_back(m_drafts.size());
        m_drafts.push_back(std::move(draft));
        m_seen.add(m_drafts.size() - 1);
        return true;
    }

    void inherit_authors(const std::vector<Person>& authors) override
    {
        if (authors.empty() || authors.front().name.empty()) return;
        const std::string& name = authors.front().name;
        for (const std::size_t i : m_without_authors) {
            // A long feed author copied into every entry counts against the limit too.
            m_bytes += name.size();
            if (m_bytes > m_limits.draft_bytes) {
                ZEZI_WARN("vozidero_feed",
                          "feed {}: the feed's author is left out of entries past the {} MiB limit",
                          m_feed_url, m_limits.draft_bytes >> 20);
                return;
            }
            m_drafts[i].author = name;
        }
    }

    void restart() override
    {
        m_drafts.clear();
        m_seen.clear();
        m_without_authors.clear();
        m_bytes = 0;
    }

private:
    std::vector<ArticleDraft>& m_drafts;
    std::string_view m_feed_url;
    DocumentLimits m_limits;
    std::int64_t m_now;
    GuidSet m_seen;
    std::vector<std::size_t> m_without_authors;
    std::size_t m_bytes = 0;
};

}  // namespace

ArticleDraft convert_entry(const FeedEntry& entry, std::string_view feed_url)
{
    return convert_entry(entry, feed_url, now_unix_seconds());
}

ArticleDraft convert_entry(const FeedEntry& entry, std::string_view feed_url, std::int64_t now_seconds)
{
    return convert_owned_entry(FeedEntry(entry), feed_url, now_seconds);
}

std::optional<std::string> left_out_text(const LeftOut& left_out)
{
    const DocumentLimits limits;
    const std::pair<std::size_t, std::string> counts[] = {
        {left_out.too_large, "larger than one item may be"},
        {left_out.beyond_limits,
         fmt::format("past the {} items or {} MiB one feed gives", limits.entries, limits.draft_bytes >> 20)},
        {left_out.unmatched, "in markup whose end tags could not be matched"},
    };
    std::size_t total = 0;
    std::vector<std::pair<std::size_t, std::string_view>> given;
    for (const auto& [count, reason] : counts) {
        total += count;
        if (count > 0) given.emplace_back(count, reason);
    }
    if (total == 0) return std::nullopt;
    // The counts of the reasons only when there are several.
    std::vector<std::string> reasons;
    for (const auto& [count, reason] : given)
        reasons.push_back(given.size() > 1 ? fmt::format("{} {}", count, reason) : std::string(reason));
    return fmt::format("{} {} left out: {}", total, total == 1 ? "item was" : "items were", fmt::join(reasons, ", "));
}

std::string content_type_charset(std::string_view content_type)
{
    // Parameters after the media type: ";" name "=" value, the value a token or a
    // quoted string (RFC 9110 5.6.6), the name without regard to case.
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos && pos < content_type.size()) {
        ++pos;
        const std::size_t equals = content_type.find('=', pos);
        const std::size_t next = content_type.find(';', pos);
        if (equals == std::string_view::npos || (next != std::string_view::npos && next < equals)) {
            pos = next;
            continue;
        }
        std::string name(utf8::trim_ascii(content_type.substr(pos, equals - pos)));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t at = equals + 1;
        while (at < content_type.size() && (content_type[at] == ' ' || content_type[at] == '\t')) ++at;
        std::string value;
        if (at < content_type.size() && content_type[at] == '"') {
            for (++at; at < content_type.size() && content_type[at] != '"'; ++at) {
                if (content_type[at] == '\\' && at + 1 < content_type.size()) ++at;
                value.push_back(content_type[at]);
            }
            pos = content_type.find(';', at);
        } else {
            pos = content_type.find(';', at);
            value = utf8::trim_ascii(
                content_type.substr(at, pos == std::string_view::npos ? std::string_view::npos : pos - at));
        }
        if (name == "charset") return std::string(utf8::trim_ascii(value));
    }
    return {};
}

std::expected<ParsedFeed, FetchError> parse_feed(std::string_view bytes, std::string_view feed_url,
                                                 std::string_view charset)
{
    return parse_feed(bytes, feed_url, DocumentLimits{}, charset);
}

std::expected<ParsedFeed, FetchError> parse_feed(std::string_view bytes, std::string_view feed_url,
                                                 const DocumentLimits& limits, std::string_view charset)
{
    ParsedFeed parsed;
    ConvertingSink sink(parsed.entries, feed_url, limits);
    auto model = reader::read_document(bytes, feed_url, sink, charset);
    if (!model) return std::unexpected(FetchError{FetchParseError{std::move(model.error())}});

    parsed.title = cleaned(model->title);
    parsed.left_out = model->left_out;

    parsed.site_link = site_link(model->links, feed_url);

    parsed.description = cleaned(model->description);
    if (model->icon) {
        parsed.image_url = model->icon->uri;
    } else if (model->logo) {
        parsed.image_url = model->logo->uri;
    }
    return parsed;
}

}  // namespace vozidero_feed
