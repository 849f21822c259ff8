#include "xml_atom.hpp"

#include <cctype>

#include <fmt/format.h>

#include "base64.hpp"
#include "url.hpp"
#include "utf8.hpp"
#include "xml_entry.hpp"

namespace vozidero_feed::reader::xml {

namespace {

bool is_atom(const xmlNode* node, const AtomContext& context, std::string_view name)
{
    return local_name(node) == name && ns_of(node) == context.ns;
}

// A text construct. "xhtml" gives the markup inside its wrapping div.
std::expected<Text, std::string> atom_text(const xmlNode* node, bool content)
{
    const auto type_attr = attribute(node, "type");
    const std::string type(type_attr ? utf8::trim_ascii(*type_attr) : std::string_view("text"));
    if (type == "text" || type.empty()) return Text{plain_text(node), "text/plain"};
    if (type == "html") return Text{plain_text(node), "text/html"};
    if (type == "xhtml") {
        const xmlNode* div = nullptr;
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (is_element(child)) {
                div = child;
                break;
            }
        }
        if (div && local_name(div) == "div" && ns_of(div) == kXhtmlNs)
            return Text{inner_markup(div), "text/html"};
        return Text{inner_markup(node), "text/html"};
    }
    if (content && type.find('/') != std::string::npos) {
        const std::string_view media = utf8::trim_ascii(std::string_view(type).substr(0, type.find(';')));
        const bool xml = media.ends_with("+xml") || media.ends_with("/xml");
        return Text{xml ? inner_markup(node) : plain_text(node), type};
    }
    return std::unexpected(fmt::format("unable to parse feed: unsupported content type {}", type));
}

// A content type that is neither text nor XML: the content is base64 (RFC 4287
// 4.1.3.3).
bool is_base64_type(std::string_view type)
{
    type = utf8::trim_ascii(type.substr(0, type.find(';')));  // without parameters
    if (type.find('/') == std::string_view::npos) return false;
    std::string lower(type);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !lower.starts_with("text/") && !lower.ends_with("+xml") && !lower.ends_with("/xml");
}

// Decoded base64 content as the body, when it is text: a binary payload (an image,
// anything that is not UTF-8 or holds a NUL) has none to show.
std::optional<std::string> base64_body(const xmlNode* node)
{
    auto bytes = decode_base64(plain_text(node));
    if (!bytes || utf8::invalid_at(*bytes) || bytes->find('\0') != std::string::npos) return std::nullopt;
    return bytes;
}

}  // namespace

// Atom 0.3 names its dates otherwise; its "created" is the update date when
// "modified" is absent.
std::uint8_t atom_given(std::string_view name, bool legacy)
{
    if (name == "title") return kGivenTitle;
    if (name == "summary") return kGivenSummary;
    if (name == "author") return kGivenAuthor;
    if (name == (legacy ? "issued" : "published")) return kGivenPublished;
    if (name == (legacy ? "modified" : "updated")) return kGivenUpdated;
    if (legacy && name == "created") return kGivenUpdated;
    return 0;
}

bool is_atom_feed_field(std::string_view name)
{
    for (const char* field : {"title", "subtitle", "tagline", "link", "icon", "logo", "author"}) {
        if (name == field) return true;
    }
    return false;
}

bool is_atom_entry_field(std::string_view name)
{
    for (const char* field : {"id", "title", "link", "summary", "content", "author", "published", "updated",
                              "issued", "modified", "created"}) {
        if (name == field) return true;
    }
    return false;
}

namespace {

// An Atom 0.3 content construct: a media type ("text/plain" unless given) and a mode
// that says how the element holds it: "xml" (inline, the default), "escaped" (as text)
// or "base64". Content of a media type that is neither text nor XML has no body.
std::expected<Content, std::string> atom03_content(const xmlNode* node, bool content)
{
    const auto type_attr = attribute(node, "type");
    std::string type(type_attr ? utf8::trim_ascii(*type_attr) : std::string_view());
    // The names Atom 1.0 gives the text types, which some 0.3 documents use.
    if (type.empty() || type == "text") type = "text/plain";
    if (type == "html") type = "text/html";
    if (type == "xhtml") type = "application/xhtml+xml";
    const bool markup = type == "text/html" || type == "application/xhtml+xml";
    const bool xml = type.ends_with("+xml") || type.ends_with("/xml");
    const bool textual = type == "text/plain" || markup || (content && (type.starts_with("text/") || xml));
    if (!textual) {
        if (content && type.find('/') != std::string::npos) return Content{std::nullopt, type};
        return std::unexpected(fmt::format("unable to parse feed: unsupported content type {}", type));
    }
    const auto mode_attr = attribute(node, "mode");
    const std::string_view mode = mode_attr ? utf8::trim_ascii(*mode_attr) : std::string_view("xml");
    std::optional<std::string> body;
    if (mode == "base64") {
        body = base64_body(node);
    } else if (mode == "escaped" || type == "text/plain") {
        body = plain_text(node);
    } else {
        body = markup_or_text(node);
    }
    return Content{std::move(body), markup ? std::string("text/html") : type};
}

std::expected<Text, std::string> atom03_text(const xmlNode* node)
{
    auto content = atom03_content(node, false);
    if (!content) return std::unexpected(content.error());
    return Text{std::move(content->body).value_or(std::string()), std::move(content->media_type)};
}

// A title, subtitle or summary of either version.
std::expected<Text, std::string> atom_text(const xmlNode* node, const AtomContext& context)
{
    return context.legacy() ? atom03_text(node) : atom_text(node, false);
}

std::optional<std::string> atom_person_name(const xmlNode* person, const AtomContext& context)
{
    for (const xmlNode* child = person->children; child; child = child->next) {
        if (is_element(child) && is_atom(child, context, "name")) {
            std::string name(utf8::trim(plain_text(child)));
            if (!name.empty()) return name;
        }
    }
    return std::nullopt;
}

// Atom 0.3 has links of many relations ("service.post", "next", ...); only the
// alternate ones, with or without their rel, are read.
bool is_atom_link_read(const xmlNode* node, const AtomContext& context)
{
    if (!context.legacy()) return true;
    const auto rel = attribute(node, "rel");
    return !rel || utf8::trim_ascii(*rel) == "alternate";
}

Link atom_link(const xmlNode* node, const std::string& base)
{
    const auto rel = attribute(node, "rel");
    // An Atom link without a relation is an alternate one.
    std::string relation = rel ? std::string(utf8::trim_ascii(*rel)) : std::string("alternate");
    return Link{url::resolve(element_base(node, base), attribute(node, "href").value_or("")),
                std::move(relation)};
}

}  // namespace

std::expected<FeedEntry, std::string> read_atom_entry(const xmlNode* node, const std::string& parent_base,
                                                      const AtomContext& context,
                                                      const std::vector<Person>& feed_authors)
{
    const std::string base = element_base(node, parent_base);
    FeedEntry entry;
    bool has_id = false;
    std::optional<std::int64_t> created;  // Atom 0.3: the update date when "modified" is absent
    StandIns stand_ins;
    std::uint8_t given = 0;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (!is_element(child)) continue;
        if (ns_of(child) == context.ns) given |= atom_given(local_name(child), context.legacy());
        if (is_atom(child, context, "id")) {
            if (!has_id) entry.id = plain_text(child);  // as the document gives it
            has_id = true;
        } else if (is_atom(child, context, "title")) {
            auto text = atom_text(child, context);
            if (!text) return std::unexpected(text.error());
            if (!entry.title) entry.title = std::move(*text);
        } else if (is_atom(child, context, "link")) {
            if (attribute(child, "href") && is_atom_link_read(child, context))
                entry.links.push_back(atom_link(child, base));
        } else if (is_atom(child, context, "summary")) {
            auto text = atom_text(child, context);
            if (!text) return std::unexpected(text.error());
            if (!entry.summary) entry.summary = std::move(*text);
        } else if (is_atom(child, context, "content")) {
            if (entry.content) continue;
            if (context.legacy()) {
                auto content = atom03_content(child, true);
                if (!content) return std::unexpected(content.error());
                entry.content = std::move(*content);
                continue;
            }
            if (attribute(child, "src")) {
                const auto type = attribute(child, "type");
                entry.content =
                    Content{std::nullopt, type ? std::string(utf8::trim_ascii(*type)) : std::string()};
                continue;
            }
            if (const auto type = attribute(child, "type"); type && is_base64_type(utf8::trim_ascii(*type))) {
                entry.content = Content{base64_body(child), std::string(utf8::trim_ascii(*type))};
                continue;
            }
            auto text = atom_text(child, true);
            if (!text) return std::unexpected(text.error());
            entry.content = Content{std::move(text->content), std::move(text->media_type)};
        } else if (is_atom(child, context, "author")) {
            if (auto name = atom_person_name(child, context))
                entry.authors.push_back(Person{std::move(*name)});
        } else if (is_atom(child, context, context.legacy() ? "issued" : "published")) {
            set_date(entry.published, child);
        } else if (is_atom(child, context, context.legacy() ? "modified" : "updated")) {
            set_date(entry.updated, child);
        } else if (context.legacy() && is_atom(child, context, "created")) {
            set_date(created, child);
        } else if (const ItemField field = stand_in_of(local_name(child), ns_of(child));
                   field != ItemField::None && field != ItemField::XhtmlBody) {
            stand_ins.note(field, child);
        }
    }
    stand_ins.apply(entry, given);
    if (!entry.updated) entry.updated = created;
    // An entry without authors has the feed's.
    if (entry.authors.empty()) entry.authors = feed_authors;
    if (!has_id) entry.id = generated_id(entry, context.base_url);
    return entry;
}

std::expected<FeedModel, std::string> read_atom(const xmlNode* root, std::string_view base_url,
                                                EntrySink& sink)
{
    FeedModel feed;
    feed.format = FeedFormat::Atom;
    const AtomContext context{ns_of(root), base_url};
    const std::string base = element_base(root, std::string(base_url));
    std::vector<Person> feed_authors;
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (is_element(child) && is_atom(child, context, "author")) {
            if (auto name = atom_person_name(child, context))
                feed_authors.push_back(Person{std::move(*name)});
        }
    }
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (!is_element(child)) continue;
        if (is_atom(child, context, "title")) {
            auto text = atom_text(child, context);
            if (!text) return std::unexpected(text.error());
            if (!feed.title) feed.title = std::move(*text);
        } else if (is_atom(child, context, context.legacy() ? "tagline" : "subtitle")) {
            auto text = atom_text(child, context);
            if (!text) return std::unexpected(text.error());
            if (!feed.description) feed.description = std::move(*text);
        } else if (is_atom(child, context, "link")) {
            if (attribute(child, "href") && is_atom_link_read(child, context))
                feed.links.push_back(atom_link(child, base));
        } else if (is_atom(child, context, "icon")) {
            const std::string uri(utf8::trim_ascii(plain_text(child)));
            if (!feed.icon && !uri.empty()) feed.icon = Image{url::resolve(element_base(child, base), uri)};
        } else if (is_atom(child, context, "logo")) {
            const std::string uri(utf8::trim_ascii(plain_text(child)));
            if (!feed.logo && !uri.empty()) feed.logo = Image{url::resolve(element_base(child, base), uri)};
        } else if (is_atom(child, context, "entry")) {
            auto entry = read_atom_entry(child, base, context, feed_authors);
            if (!entry) return std::unexpected(entry.error());
        }
    }
    sink.inherit_authors(feed_authors);
    return feed;
}

}  // namespace vozidero_feed::reader::xml
