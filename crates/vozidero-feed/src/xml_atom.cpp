#include "xml_atom.hpp"

#include <cctype>
#include <span>

#include "base64.hpp"
#include "url.hpp"
#include "utf8.hpp"
#include "vozidero_feed/convert.hpp"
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
            // One div wraps the markup; content of several elements is all markup.
            const xmlNode* div = nullptr;
            bool one = true;
            for (const xmlNode* child = node->children; child && one; child = child->next) {
                if (!is_element(child)) continue;
                one = !div;
                div = child;
            }
            const bool wrapped = one && div && local_name(div) == "div" && ns_of(div) == kXhtmlNs;
            return Content{xhtml_markup(wrapped ? div : node), "text/html"};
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

AtomField atom_field(std::string_view name, std::string_view ns, const AtomContext& context)
{
    struct Named {
        std::string_view name;
        AtomField field;
    };
    static constexpr Named kCommon[] = {
        {"id", AtomField::Id},           {"title", AtomField::Title},     {"link", AtomField::Link},
        {"summary", AtomField::Summary}, {"content", AtomField::Content}, {"author", AtomField::Author},
        {"source", AtomField::Source},
    };
    static constexpr Named kAtom10Dates[] = {{"published", AtomField::Published},
                                             {"updated", AtomField::Updated}};
    // Atom 0.3's "created" is the update date when "modified" is absent.
    static constexpr Named kAtom03Dates[] = {
        {"issued", AtomField::Published}, {"modified", AtomField::Updated}, {"created", AtomField::Created}};
    auto find = [&](std::span<const Named> table) {
        for (const Named& named : table) {
            if (named.name == name) return named.field;
        }
        return AtomField::None;
    };
    if (ns == context.ns) {
        if (const AtomField field = find(kCommon); field != AtomField::None) return field;
        if (!context.legacy()) return find(kAtom10Dates);
        // Atom 0.3 entries that write Atom 1.0's dates in their own namespace.
        if (const AtomField field = find(kAtom03Dates); field != AtomField::None) return field;
        return find(kAtom10Dates);
    }
    // Atom 0.3 entries that use Atom 1.0's dates.
    if (context.legacy() && ns == kAtomNs) return find(kAtom10Dates);
    return AtomField::None;
}

std::uint8_t atom_given(AtomField field)
{
    switch (field) {
        case AtomField::Title:
            return kGivenTitle;
        case AtomField::Summary:
            return kGivenSummary;
        case AtomField::Author:
            return kGivenAuthor;
        case AtomField::Published:
            return kGivenPublished;
        case AtomField::Updated:
        case AtomField::Created:
            return kGivenUpdated;
        default:
            return 0;
    }
}

bool is_atom_feed_field(std::string_view name)
{
    for (const char* field : {"title", "subtitle", "tagline", "link", "icon", "logo", "author"}) {
        if (name == field) return true;
    }
    return false;
}

namespace {

// An Atom 0.3 content construct: a media type ("text/plain" unless given) and a mode
// that says how the element holds it: "xml" (inline, the default), "escaped" (as text)
// or "base64". Escaped, the element's text is written as HTML writes text: markup is
// that text as it stands, and text is it with HTML's references decoded. A type none
// the reader knows reads as Atom 1.0's does.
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
    } else if (mode == "escaped" && kind == TypeKind::Text) {
        body = decode_entities(plain_text(node));
    } else if (mode == "escaped" || kind == TypeKind::Text) {
        body = plain_text(node);
    } else if (kind == TypeKind::Xhtml) {
        body = xhtml_markup(node);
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

std::optional<std::string> atom_person_name(const xmlNode* person, std::string_view ns)
{
    for (const xmlNode* child = person->children; child; child = child->next) {
        if (is_element(child) && is_ns(child, ns, "name")) {
            std::string name(utf8::trim(plain_text(child)));
            if (!name.empty()) return name;
        }
    }
    return std::nullopt;
}

Content atom10_content(const xmlNode* node)
{
    if (attribute(node, "src")) return Content{std::nullopt, type_of(node)};
    return atom_body(node, true);
}

FeedEntry read_atom_entry(const xmlNode* node, const std::string& parent_base, const AtomContext& context,
                          const std::vector<Person>& feed_authors)
{
    const std::string base = element_base(node, parent_base);
    FeedEntry entry;
    bool has_id = false;
    std::optional<std::int64_t> created;  // Atom 0.3: the update date when "modified" is absent
    const xmlNode* source = nullptr;
    StandIns stand_ins;
    std::uint8_t given = 0;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (!is_element(child)) continue;
        const AtomField field = atom_field(local_name(child), ns_of(child), context);
        given |= atom_given(field);
        switch (field) {
            case AtomField::Id:
                if (!has_id) entry.id = plain_text(child);  // as the document gives it
                has_id = true;
                break;
            case AtomField::Title:
                if (!entry.title) entry.title = atom_text(child, context);
                break;
            case AtomField::Link:
                if (attribute(child, "href") && is_atom_link_read(child, context))
                    entry.links.push_back(atom_link(child, base));
                break;
            case AtomField::Summary:
                if (!entry.summary) {
                    entry.summary = atom_text(child, context);
                    resolve_body(entry.summary, child, base);
                }
                break;
            case AtomField::Content:
                if (!entry.content) {
                    entry.content = context.legacy() ? atom03_content(child, true) : atom10_content(child);
                    resolve_body(entry.content, child, base);
                }
                break;
            case AtomField::Author:
                if (auto name = atom_person_name(child, context.ns))
                    entry.authors.push_back(Person{std::move(*name)});
                break;
            case AtomField::Published:
                set_date(entry.published, child);
                break;
            case AtomField::Updated:
                set_date(entry.updated, child);
                break;
            case AtomField::Created:
                set_date(created, child);
                break;
            case AtomField::Source:
                if (!source) source = child;
                break;
            case AtomField::None:
                if (const ItemField stand_in = stand_in_of(local_name(child), ns_of(child));
                    stand_in != ItemField::None && stand_in != ItemField::XhtmlBody) {
                    stand_ins.note(stand_in, child);
                }
                break;
        }
    }
    stand_ins.apply(entry, given, base);
    if (!entry.updated) entry.updated = created;
    // An entry without authors has those of the feed it was copied from, else the feed's.
    for (const xmlNode* child = source && entry.authors.empty() ? source->children : nullptr; child;
         child = child->next) {
        if (is_element(child) && is_atom(child, context, "author")) {
            if (auto name = atom_person_name(child, context.ns)) entry.authors.push_back(Person{std::move(*name)});
        }
    }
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
            if (auto name = atom_person_name(child, context.ns))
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

FeedModel read_atom_entry_document(const xmlNode* root, std::string_view base_url, EntrySink& sink)
{
    FeedModel feed;
    feed.format = FeedFormat::Atom;
    sink.entry(read_atom_entry(root, std::string(base_url), AtomContext{ns_of(root), base_url}, {}));
    return feed;
}

}  // namespace vozidero_feed::reader::xml
