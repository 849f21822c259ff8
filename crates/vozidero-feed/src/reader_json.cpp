// JSON Feed 1 and 1.1 through nlohmann/json. Fields of an unexpected type are
// ignored rather than failing the document.
//
// Memory: the parser builds a tree only of the members the model reads; each item
// goes to the sink when it closes and is dropped from the tree, so a document of
// millions of tiny items holds one at a time.

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "reader.hpp"
#include "url.hpp"
#include "utf8.hpp"

namespace vozidero_feed::reader {

namespace {

using nlohmann::json;

std::optional<std::string> string_field(const json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A title, summary or description. The format calls them plain text, but publishers
// write HTML references and tags in them as in every other format's.
Text untyped(std::string text)
{
    return Text{std::move(text), {}};
}

void add_link_if_given(std::vector<Link>& links, std::string_view base,
                       const std::optional<std::string>& href, std::optional<std::string> rel)
{
    if (!href || utf8::trim_ascii(*href).empty()) return;
    links.push_back(Link{url::resolve(base, *href), std::move(rel)});
}

void add_authors(std::vector<Person>& authors, const json& object)
{
    // Version 1.1 has "authors"; version 1 had one "author".
    auto add = [&](const json& author) {
        if (!author.is_object()) return;
        if (auto name = string_field(author, "name")) {
            std::string trimmed(utf8::trim(*name));
            if (!trimmed.empty()) authors.push_back(Person{std::move(trimmed)});
        }
    };
    if (const auto it = object.find("authors"); it != object.end() && it->is_array()) {
        for (const auto& author : *it) add(author);
    }
    if (authors.empty()) {
        if (const auto it = object.find("author"); it != object.end()) add(*it);
    }
}

// An item; one without authors gets the feed's through the sink.
FeedEntry read_item(const json& item, std::string_view base_url)
{
    FeedEntry entry;
    bool has_id = false;
    if (const auto it = item.find("id"); it != item.end()) {
        if (it->is_string()) {
            entry.id = it->get<std::string>();  // as the document gives it
            has_id = true;
        } else if (it->is_number()) {
            entry.id = it->dump();  // version 1 feeds sometimes use numbers
            has_id = true;
        }
    }
    if (auto title = string_field(item, "title")) entry.title = untyped(std::move(*title));
    add_link_if_given(entry.links, base_url, string_field(item, "url"), std::string("alternate"));
    add_link_if_given(entry.links, base_url, string_field(item, "external_url"), std::string("related"));
    if (auto summary = string_field(item, "summary")) entry.summary = untyped(std::move(*summary));
    if (auto html = string_field(item, "content_html")) {
        entry.content = Content{std::move(*html), "text/html"};
    } else if (auto text = string_field(item, "content_text")) {
        entry.content = Content{std::move(*text), "text/plain"};
    }
    add_authors(entry.authors, item);
    if (auto published = string_field(item, "date_published")) entry.published = parse_date(*published);
    if (auto modified = string_field(item, "date_modified")) entry.updated = parse_date(*modified);
    if (!has_id) entry.id = generated_id(entry, base_url);
    return entry;
}

// The members the model reads, of the document and of an item.
bool is_feed_member(std::string_view key)
{
    for (const char* member : {"version", "title", "description", "home_page_url", "feed_url", "favicon",
                               "icon", "authors", "author", "items"}) {
        if (key == member) return true;
    }
    return false;
}

bool is_item_member(std::string_view key)
{
    for (const char* member : {"id", "title", "url", "external_url", "summary", "content_html",
                               "content_text", "authors", "author", "date_published", "date_modified"}) {
        if (key == member) return true;
    }
    return false;
}

// The version's address, over http or https, or its number alone, as some generators
// write it.
bool is_known_version(std::string_view version)
{
    static constexpr std::string_view kVersions[] = {
        "https://jsonfeed.org/version/1",
        "https://jsonfeed.org/version/1.1",
        "http://jsonfeed.org/version/1",
        "http://jsonfeed.org/version/1.1",
        "1",
        "1.0",
        "1.1",
    };
    return std::ranges::find(kVersions, version) != std::end(kVersions);
}

}  // namespace

std::expected<FeedModel, std::string> read_json(std::string_view bytes, std::string_view base_url,
                                                EntrySink& sink)
{
    // Depths as the parser counts them: the document object is 0, its members' keys
    // and values 1, the elements of "items" 2, the members of an item 3.
    using event_t = json::parse_event_t;
    bool items_key = false;  // the last member key of the document was "items"
    bool in_items = false;   // inside the document's "items" array
    bool seen_items = false;
    bool wanted = true;
    std::size_t left_out = 0;  // items the sink took no more of
    auto keep = [&](int depth, event_t event, json& parsed) {
        if (depth == 1) {
            if (event == event_t::key) {
                const auto& key = parsed.get_ref<const std::string&>();
                items_key = key == "items";
                if (items_key) {
                    // A repeated member replaces the earlier one, items and all.
                    if (seen_items) sink.restart();
                    seen_items = true;
                    wanted = true;
                    left_out = 0;
                }
                return is_feed_member(key);
            }
            if (event == event_t::array_start) in_items = items_key;
            if (event == event_t::array_end) in_items = false;
            return true;
        }
        if (!in_items) return true;
        if (depth == 2) {
            if (event == event_t::object_start) return true;
            if (event == event_t::object_end) {
                if (wanted) wanted = sink.entry(read_item(parsed, base_url));
                if (!wanted) ++left_out;
            }
            return false;  // every element of "items" leaves the tree once read
        }
        if (depth == 3 && event == event_t::key) return is_item_member(parsed.get_ref<const std::string&>());
        return true;
    };
    json document;
    try {
        document = json::parse(bytes.begin(), bytes.end(), keep);
    } catch (const json::exception& error) {
        return std::unexpected(std::string("unable to parse JSON: ") + error.what());
    }
    if (!document.is_object())
        return std::unexpected(std::string("unable to parse JSON: expected an object"));
    const auto version = string_field(document, "version");
    if (!version) return std::unexpected(std::string("unable to parse JSON: missing field `version`"));
    if (!is_known_version(utf8::trim_ascii(*version)))
        return std::unexpected("unsupported version: " + *version);

    FeedModel feed;
    feed.format = FeedFormat::Json;
    feed.left_out.beyond_limits = left_out;
    if (auto title = string_field(document, "title")) feed.title = untyped(std::move(*title));
    if (auto description = string_field(document, "description"))
        feed.description = untyped(std::move(*description));
    add_link_if_given(feed.links, base_url, string_field(document, "home_page_url"),
                      std::string("alternate"));
    add_link_if_given(feed.links, base_url, string_field(document, "feed_url"), std::string("self"));
    // "favicon" is the small square image, "icon" the large one.
    if (auto favicon = string_field(document, "favicon"); favicon && !utf8::trim_ascii(*favicon).empty()) {
        feed.icon = Image{url::resolve(base_url, *favicon)};
    }
    if (auto icon = string_field(document, "icon"); icon && !utf8::trim_ascii(*icon).empty()) {
        feed.logo = Image{url::resolve(base_url, *icon)};
    }
    std::vector<Person> feed_authors;
    add_authors(feed_authors, document);
    sink.inherit_authors(feed_authors);
    return feed;
}

}  // namespace vozidero_feed::reader
