#include "xml_atom.hpp"

#include <cctype>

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

// How an element holds its text, by its type attribute.
enum class TypeKind : std::uint8_t {
    Text,
    Html,   // escaped, or written as elements
    Xhtml,  // elements, in Atom 1.0 inside a wrapping div
    Xml,    // elements of another vocabulary
    Other,  // anything else: base64 (RFC 4287 4.1.3.3)
};

// Atom 1.0's names and the media types of markup, which Atom 0.3 documents and
// sloppy 1.0 ones use alike; then media types by their family.
TypeKind type_kind(std::string_view type)
{
    struct Named {
        std::string_view type;
        TypeKind kind;
    };
    static constexpr Named kNamed[] = {
        {"", TypeKind::Text},       {"text", TypeKind::Text},      {"html", TypeKind::Html},
        {"xhtml", TypeKind::Xhtml}, {"text/html", TypeKind::Html}, {"application/xhtml+xml", TypeKind::Xhtml},
    };
    std::string media(utf8::trim_ascii(type.substr(0, type.find(';'))));  // without parameters
    for (char& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Named& named : kNamed) {
        if (media == named.type) return named.kind;
    }
    if (media.starts_with("text/")) return TypeKind::Text;
    if (media.ends_with("+xml") || media.ends_with("/xml")) return TypeKind::Xml;
    return TypeKind::Other;
}

std::string type_of(const xmlNode* node)
{
    const auto type = attribute(node, "type");
    return type ? std::string(utf8::trim_ascii(*type)) : std::string();
}

// Decoded bytes that are text: UTF-8 without controls other than tab and line ends.
// A binary payload (an image) has none to show.
std::optional<std::string> decoded_text(std::string_view base64)
{
    auto bytes = decode_base64(base64);
    if (!bytes || utf8::invalid_at(*bytes)) return std::nullopt;
    for (const char c : *bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> base64_body(const xmlNode* node)
{
    return decoded_text(plain_text(node));
}

// The text of an element whose type is none the reader knows: base64 when it decodes
// to text. What is no base64 at all is read as text; a binary payload is no text, and
// content holding one has no body.
std::optional<std::string> other_type_text(const xmlNode* node, bool content)
{
    std::string text = plain_text(node);
    if (auto decoded = decoded_text(text)) return decoded;
    if (content && decode_base64(text)) return std::nullopt;
    return text;
}

// An Atom 1.0 text construct or inline content, read by its kind. The media type is
// the one given, or what the Atom name stands for.
Content atom_body(const xmlNode* node, bool content)
{
    const std::string type = type_of(node);
    const TypeKind kind = type_kind(type);
    const bool media_type = type.find('/') != std::string::npos;
    switch (kind) {
        case TypeKind::Text:
            return Content{plain_text(node), media_type ? type : std::string("text/plain")};
        case TypeKind::Html:
            return Content{markup_or_text(node), "text/html"};
        case TypeKind::Xhtml: {
            const xmlNode* div = nullptr;
            for (const xmlNode* child = node->children; child && !div; child = child->next) {
                if (is_element(child)) div = child;
            }
            const bool wrapped = div && local_name(div) == "div" && ns_of(div) == kXhtmlNs;
            return Content{inner_markup(wrapped ? div : node), "text/html"};
        }
        case TypeKind::Xml:
            return Content{inner_markup(node), type};
        case TypeKind::Other:
            break;
    }
    return Content{other_type_text(node, content), content ? type : std::string("text/plain")};
}

Text atom10_text(const xmlNode* node)
{
    Content body = atom_body(node, false);
    return Text{std::move(body.body).value_or(std::string()), std::move(body.media_type)};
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
// or "base64". A type none the reader knows reads as Atom 1.0's does.
Content atom03_content(const xmlNode* node, bool content)
{
    std::string type = type_of(node);
    const TypeKind kind = type_kind(type);
    const auto mode_attr = attribute(node, "mode");
    const std::string_view mode = mode_attr ? utf8::trim_ascii(*mode_attr) : std::string_view("xml");
    std::optional<std::string> body;
    if (mode == "base64") {
        body = base64_body(node);
    } else if (kind == TypeKind::Other) {
        body = other_type_text(node, content);
    } else if (mode == "escaped" || kind == TypeKind::Text) {
        body = plain_text(node);
    } else {
        body = markup_or_text(node);
    }
    // Atom 1.0's names stand for their media types.
    if (kind == TypeKind::Html || kind == TypeKind::Xhtml) {
        type = "text/html";
    } else if (kind == TypeKind::Other ? !content : type.find('/') == std::string::npos) {
        type = "text/plain";
    }
    return Content{std::move(body), std::move(type)};
}

Text atom03_text(const xmlNode* node)
{
    Content content = atom03_content(node, false);
    return Text{std::move(content.body).value_or(std::string()), std::move(content.media_type)};
}

// A title, subtitle or summary of either version.
Text atom_text(const xmlNode* node, const AtomContext& context)
{
    return context.legacy() ? atom03_text(node) : atom10_text(node);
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

FeedEntry read_atom_entry(const xmlNode* node, const std::string& parent_base, const AtomContext& context,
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
            if (!entry.title) entry.title = atom_text(child, context);
        } else if (is_atom(child, context, "link")) {
            if (attribute(child, "href") && is_atom_link_read(child, context))
                entry.links.push_back(atom_link(child, base));
        } else if (is_atom(child, context, "summary")) {
            if (!entry.summary) entry.summary = atom_text(child, context);
        } else if (is_atom(child, context, "content")) {
            if (entry.content) continue;
            if (context.legacy()) {
                entry.content = atom03_content(child, true);
            } else if (attribute(child, "src")) {
                entry.content = Content{std::nullopt, type_of(child)};
            } else {
                entry.content = atom_body(child, true);
            }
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

FeedModel read_atom(const xmlNode* root, std::string_view base_url, EntrySink& sink)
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
            if (!feed.title) feed.title = atom_text(child, context);
        } else if (is_atom(child, context, context.legacy() ? "tagline" : "subtitle")) {
            if (!feed.description) feed.description = atom_text(child, context);
        } else if (is_atom(child, context, "link")) {
            if (attribute(child, "href") && is_atom_link_read(child, context))
                feed.links.push_back(atom_link(child, base));
        } else if (is_atom(child, context, "icon")) {
            const std::string uri(utf8::trim_ascii(plain_text(child)));
            if (!feed.icon && !uri.empty()) feed.icon = Image{url::resolve(element_base(child, base), uri)};
        } else if (is_atom(child, context, "logo")) {
            const std::string uri(utf8::trim_ascii(plain_text(child)));
            if (!feed.logo && !uri.empty()) feed.logo = Image{url::resolve(element_base(child, base), uri)};
        }
    }
    sink.inherit_authors(feed_authors);
    return feed;
}

}  // namespace vozidero_feed::reader::xml
