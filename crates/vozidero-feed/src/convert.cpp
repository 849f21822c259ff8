// From the neutral model to the records the news core stores.

#include "vozidero_feed/convert.hpp"

#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "utf8.hpp"

namespace vozidero_feed {

namespace {

std::optional<std::string> cleaned(const std::optional<Text>& text)
{
    if (!text) return std::nullopt;
    std::string out = clean_text(text->content);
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

}  // namespace

ArticleDraft convert_entry(const FeedEntry& entry, std::string_view feed_url)
{
    return convert_entry(entry, feed_url, now_unix_seconds());
}

ArticleDraft convert_entry(const FeedEntry& entry, std::string_view feed_url, std::int64_t now_seconds)
{
    ArticleDraft draft;

    for (const Link& link : entry.links) {
        if (link.rel && *link.rel == "alternate") {
            draft.url = link.href;
            break;
        }
    }
    if (!draft.url && !entry.links.empty()) draft.url = entry.links.front().href;

    if (entry.content && entry.content->body && !utf8::is_blank(*entry.content->body)) {
        draft.content_html = map_c1_controls(*entry.content->body);
    } else if (entry.summary && entry.summary->media_type == "text/html" && !entry.summary->content.empty() &&
               looks_like_markup(entry.summary->content)) {
        draft.content_html = map_c1_controls(entry.summary->content);
    }

    draft.summary = cleaned(entry.summary);
    draft.title = cleaned(entry.title);

    if (!entry.authors.empty() && !entry.authors.front().name.empty())
        draft.author = entry.authors.front().name;

    const std::optional<std::int64_t> date = entry.published ? entry.published : entry.updated;
    if (date && *date > 0) draft.published = date;

    if (!utf8::is_blank(entry.id)) {
        draft.guid = entry.id;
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

std::expected<ParsedFeed, FetchError> parse_feed(std::string_view bytes, std::string_view feed_url)
{
    auto model = read_feed(bytes, feed_url);
    if (!model) return std::unexpected(FetchError{FetchParseError{std::move(model.error())}});

    ParsedFeed parsed;
    parsed.title = cleaned(model->title);

    for (const Link& link : model->links) {
        if (link.rel && *link.rel == "alternate" && link.href != feed_url) {
            parsed.site_link = link.href;
            break;
        }
    }
    if (!parsed.site_link) {
        for (const Link& link : model->links) {
            if (link.href != feed_url) {
                parsed.site_link = link.href;
                break;
            }
        }
    }

    parsed.description = cleaned(model->description);
    if (model->icon) {
        parsed.image_url = model->icon->uri;
    } else if (model->logo) {
        parsed.image_url = model->logo->uri;
    }

    // Entries of one document that end with the same guid would share one article
    // key: the first of them stands for all.
    const std::int64_t now = now_unix_seconds();
    std::unordered_set<std::string> seen;
    parsed.entries.reserve(model->entries.size());
    for (const FeedEntry& entry : model->entries) {
        ArticleDraft draft = convert_entry(entry, feed_url, now);
        if (seen.insert(draft.guid).second) parsed.entries.push_back(std::move(draft));
    }
    return parsed;
}

}  // namespace vozidero_feed
