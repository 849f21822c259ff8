// Entry point of the feed reader: picks the JSON or the XML reader by the document's
// first character.

#include <random>
#include <string_view>

#include <fmt/format.h>

#include "reader.hpp"

namespace vozidero_feed {

namespace reader {

namespace {

using u128 = unsigned __int128;

constexpr u128 kFnv128Offset = (static_cast<u128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
constexpr u128 kFnv128Prime = (static_cast<u128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;

void fnv128(u128& h, std::string_view bytes)
{
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= kFnv128Prime;
    }
}

std::string random_uuid()
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uint64_t hi = engine();
    std::uint64_t lo = engine();
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF,
                       lo >> 48, lo & 0xFFFFFFFFFFFFULL);
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view without_leading_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text[0])) text.remove_prefix(1);
    return text;
}

// Without the comments and blank space that lead the text: a generator's name written
// above the XML declaration, which XML allows only after it.
std::string_view without_leading_comments(std::string_view text)
{
    while (text.starts_with("<!--")) {
        const std::size_t end = text.find("-->", 4);
        if (end == std::string_view::npos) break;
        text = without_leading_blanks(text.substr(end + 3));
    }
    return text;
}

}  // namespace

std::string generated_id(const FeedEntry& entry, std::string_view base_url)
{
    if (entry.links.empty() && !entry.title) return random_uuid();
    u128 h = kFnv128Offset;
    fnv128(h, entry.links.empty() ? base_url : std::string_view(entry.links.front().href));
    fnv128(h, "\x1f");
    if (entry.title) fnv128(h, entry.title->content);
    return fmt::format("{:016x}{:016x}", static_cast<std::uint64_t>(h >> 64), static_cast<std::uint64_t>(h));
}

std::expected<FeedModel, std::string> read_document(std::string_view bytes, std::string_view base_url,
                                                    EntrySink& sink, std::string_view charset)
{
    std::string_view rest = bytes;
    // The byte order mark says UTF-8, whatever the transport or the declaration says.
    const bool utf8_mark = rest.starts_with("\xEF\xBB\xBF");
    if (utf8_mark) rest.remove_prefix(3);
    rest = without_leading_blanks(rest);
    if (!rest.empty() && rest[0] == '{') return read_json(rest, base_url, sink);
    // White space and comments before the XML declaration are common slips of feed
    // generators; a UTF-16 document starts with its byte order mark and is left alone.
    return read_xml(without_leading_comments(rest), base_url, sink, charset, utf8_mark);
}

}  // namespace reader

namespace {

// Keeps every entry, for the whole model.
class CollectingSink final : public reader::EntrySink {
public:
    explicit CollectingSink(std::vector<FeedEntry>& entries) : m_entries(entries) {}
    bool entry(FeedEntry&& entry) override
    {
        m_without_authors.push_back(entry.authors.empty());
        m_entries.push_back(std::move(entry));
        return true;
    }
    void inherit_authors(const std::vector<Person>& authors) override
    {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (m_without_authors[i]) m_entries[i].authors = authors;
        }
    }
    void restart() override
    {
        m_entries.clear();
        m_without_authors.clear();
    }

private:
    std::vector<FeedEntry>& m_entries;
    std::vector<bool> m_without_authors;
};

}  // namespace

std::expected<FeedModel, std::string> read_feed(std::string_view bytes, std::string_view base_url,
                                                std::string_view charset)
{
    std::vector<FeedEntry> entries;
    CollectingSink sink(entries);
    auto feed = reader::read_document(bytes, base_url, sink, charset);
    if (feed) feed->entries = std::move(entries);
    return feed;
}

}  // namespace vozidero_feed
