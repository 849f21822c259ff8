// RSS 0.9x, RSS 1.0, RSS 2.0, Atom 0.3 and Atom 1.0 through libxml2.
//
// Safety: the parser runs with network access off, without DTD loading and without
// entity substitution, and any entity declaration in the document stops the parse
// before it can be used (no external entities, no expansion bombs). References to
// undeclared entities never reach the parser: the byte repairs (xml_repair.hpp) give
// the HTML names as character references and every other name as text.
//
// Ill-formed documents: the byte repairs take care of stray ampersands and bytes that
// are not UTF-8; a document that ends early (a cut download, a last end tag without
// its ">", elements never closed) is read up to where it stops, without the entry
// it stops in. Any other syntax error refuses the document.
//
// Memory: the document is read as a stream. libxml2 builds a tree only for the
// elements the feed model uses (the feed's own fields and one entry at a time); each
// entry goes to the sink when it closes and its subtree is freed, and everything else
// is never built. So a document of millions of tiny items holds one item at a time.

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <fmt/format.h>

#include "base64.hpp"
#include "reader.hpp"
#include "url.hpp"
#include "utf8.hpp"
#include "xml_repair.hpp"

namespace vozidero_feed::reader {

namespace {

constexpr std::string_view kAtomNs = "http://www.w3.org/2005/Atom";
constexpr std::string_view kAtom03Ns = "http://purl.org/atom/ns#";
constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kRss1Ns = "http://purl.org/rss/1.0/";
constexpr std::string_view kRss090Ns = "http://my.netscape.com/rdf/simple/0.9/";
// Early RSS 2.0 documents put their elements in this namespace.
constexpr std::string_view kRss2UserlandNs = "http://backend.userland.com/rss2";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kContentNs = "http://purl.org/rss/1.0/modules/content/";
constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";
constexpr std::string_view kDcTermsNs = "http://purl.org/dc/terms/";
constexpr std::string_view kItunesNs = "http://www.itunes.com/dtds/podcast-1.0.dtd";
constexpr std::string_view kMediaNs = "http://search.yahoo.com/mrss/";

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

std::string_view sv(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

std::string_view local_name(const xmlNode* node)
{
    return sv(node->name);
}
std::string_view ns_of(const xmlNode* node)
{
    return node->ns ? sv(node->ns->href) : std::string_view();
}

bool is_element(const xmlNode* node)
{
    return node->type == XML_ELEMENT_NODE;
}

// Plain RSS elements: no namespace, or the RSS 1.0 / 0.90 / early 2.0 namespace.
bool is_rss_ns(std::string_view ns)
{
    return ns.empty() || ns == kRss1Ns || ns == kRss090Ns || ns == kRss2UserlandNs;
}

bool is_rss(const xmlNode* node, std::string_view name)
{
    return local_name(node) == name && is_rss_ns(ns_of(node));
}

bool is_ns(const xmlNode* node, std::string_view ns, std::string_view name)
{
    return local_name(node) == name && ns_of(node) == ns;
}

std::optional<std::string> attribute(const xmlNode* node, const char* name, const char* ns = nullptr)
{
    // The common case without a copy through libxml2: the attribute is on the element
    // as one text node, or it is absent and no DTD could give it a default.
    bool found = false;
    for (const xmlAttr* attr = node->properties; attr && !found; attr = attr->next) {
        const bool ns_matches = ns ? attr->ns && sv(attr->ns->href) == ns : !attr->ns;
        if (!ns_matches || sv(attr->name) != name) continue;
        const xmlNode* value = attr->children;
        if (!value) return std::string();
        if (value->type == XML_TEXT_NODE && !value->next) return std::string(sv(value->content));
        found = true;
    }
    if (!found && !(node->doc && (node->doc->intSubset || node->doc->extSubset))) return std::nullopt;
    xmlChar* value =
        ns ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns))
           : xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::nullopt;
    std::string out(sv(value));
    xmlFree(value);
    return out;
}

void append_text(const xmlNode* node, std::string& out)
{
    for (const xmlNode* child = node->children; child; child = child->next) {
        switch (child->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                out.append(sv(child->content));
                break;
            case XML_ENTITY_REF_NODE:
                out.append("&").append(sv(child->name)).append(";");
                break;
            case XML_ELEMENT_NODE:
                append_text(child, out);
                break;
            default:
                break;
        }
    }
}

// The text content of an element, without markup.
std::string plain_text(const xmlNode* node)
{
    std::string out;
    append_text(node, out);
    return out;
}

// The element's children written back as markup.
std::string inner_markup(const xmlNode* node)
{
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer) return {};
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_ENTITY_REF_NODE) {
            xmlBufferCat(buffer.get(), reinterpret_cast<const xmlChar*>("&"));
            xmlBufferCat(buffer.get(), child->name);
            xmlBufferCat(buffer.get(), reinterpret_cast<const xmlChar*>(";"));
        } else {
            xmlNodeDump(buffer.get(), node->doc, child, 0, 0);
        }
    }
    return std::string(sv(xmlBufferContent(buffer.get())));
}

bool has_element_child(const xmlNode* node)
{
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (is_element(child)) return true;
    }
    return false;
}

// Text that may be escaped HTML or, in sloppy feeds, inline XHTML elements.
std::string markup_or_text(const xmlNode* node)
{
    return has_element_child(node) ? inner_markup(node) : plain_text(node);
}

// The base address in force inside `node`: `parent_base` itself, or, when the node
// has an xml:base, that resolved into `storage`.
const std::string& element_base(const xmlNode* node, const std::string& parent_base, std::string& storage)
{
    if (auto base = attribute(node, "base", reinterpret_cast<const char*>(XML_XML_NAMESPACE))) {
        storage = url::resolve(parent_base, *base);
        return storage;
    }
    return parent_base;
}

std::string element_base(const xmlNode* node, const std::string& parent_base)
{
    std::string storage;
    return element_base(node, parent_base, storage);
}

void add_link(std::vector<Link>& links, const std::string& base, std::string_view href,
              std::optional<std::string> rel)
{
    if (utf8::trim_ascii(href).empty()) return;
    links.push_back(Link{url::resolve(base, href), std::move(rel)});
}

bool starts_with_http(std::string_view text)
{
    auto lower_starts = [&](std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
        }
        return true;
    };
    return lower_starts("http://") || lower_starts("https://");
}

void set_date(std::optional<std::int64_t>& slot, const xmlNode* node)
{
    if (!slot) slot = parse_date(plain_text(node));
}

// ---- Entry fields ----

// The elements of an entry that the model reads, told apart once per element: the
// core ones, then the module elements that stand in for a field the entry's own
// elements do not give. The Atom names are Atom's; the RSS names are RSS's.
enum class ItemField : std::uint8_t {
    None,
    Title,
    Link,
    AtomLink,
    Description,
    Encoded,
    Guid,
    Author,
    PubDate,
    DcDate,
    Updated,
    // Stand-ins, the first of each kind counting.
    DcTitle,
    MediaTitle,
    DcDescription,
    ItunesSummary,
    ItunesAuthor,
    Issued,
    Created,
    Modified,
    XhtmlBody,  // an RSS item's content
};

constexpr bool is_stand_in(ItemField field)
{
    return field >= ItemField::DcTitle;
}

// The field an element gives, core or stand-in alike.
enum Given : std::uint8_t {
    kGivenTitle = 1,
    kGivenSummary = 2,
    kGivenContent = 4,
    kGivenAuthor = 8,
    kGivenPublished = 16,
    kGivenUpdated = 32,
};

std::uint8_t given_by(ItemField field)
{
    switch (field) {
        case ItemField::Title:
        case ItemField::DcTitle:
        case ItemField::MediaTitle:
            return kGivenTitle;
        case ItemField::Description:
        case ItemField::DcDescription:
        case ItemField::ItunesSummary:
            return kGivenSummary;
        case ItemField::Encoded:
        case ItemField::XhtmlBody:
            return kGivenContent;
        case ItemField::Author:
        case ItemField::ItunesAuthor:
            return kGivenAuthor;
        case ItemField::PubDate:
        case ItemField::DcDate:
        case ItemField::Issued:
        case ItemField::Created:
            return kGivenPublished;
        case ItemField::Updated:
        case ItemField::Modified:
            return kGivenUpdated;
        default:
            return 0;
    }
}

// The stand-in an element of a module namespace is, if any.
ItemField stand_in_of(std::string_view name, std::string_view ns)
{
    if (ns == kDcNs) {
        if (name == "title") return ItemField::DcTitle;
        if (name == "description") return ItemField::DcDescription;
    } else if (ns == kDcTermsNs) {
        if (name == "issued") return ItemField::Issued;
        if (name == "created") return ItemField::Created;
        if (name == "modified") return ItemField::Modified;
    } else if (ns == kItunesNs) {
        if (name == "author") return ItemField::ItunesAuthor;
        if (name == "summary") return ItemField::ItunesSummary;
    } else if (ns == kMediaNs || ns == kMediaNs.substr(0, kMediaNs.size() - 1)) {
        if (name == "title") return ItemField::MediaTitle;
    } else if (ns == kXhtmlNs && name == "body") {
        return ItemField::XhtmlBody;
    }
    return ItemField::None;
}

constexpr std::size_t kStandIns =
    static_cast<std::size_t>(ItemField::XhtmlBody) - static_cast<std::size_t>(ItemField::DcTitle) + 1;

// The stand-ins of one entry. They count only for the fields that no element of the
// entry's own gives, wherever they stand.
class StandIns {
public:
    void note(ItemField field, const xmlNode* node)
    {
        const xmlNode*& slot = m_nodes[index(field)];
        if (!slot) slot = node;
    }

    // Fills the fields that are not `given`.
    void apply(FeedEntry& entry, std::uint8_t given) const
    {
        if (!(given & kGivenTitle)) {
            if (const xmlNode* node = first(ItemField::DcTitle, ItemField::MediaTitle))
                entry.title = Text{plain_text(node), "text/plain"};
        }
        if (!(given & kGivenSummary)) {
            // As an RSS description: escaped HTML, or inline elements in sloppy feeds.
            if (const xmlNode* node = first(ItemField::DcDescription, ItemField::ItunesSummary))
                entry.summary = Text{markup_or_text(node), "text/html"};
        }
        if (!(given & kGivenAuthor)) {
            if (const xmlNode* node = get(ItemField::ItunesAuthor)) {
                std::string name(utf8::trim(plain_text(node)));
                if (!name.empty()) entry.authors.push_back(Person{std::move(name)});
            }
        }
        if (!(given & kGivenPublished)) {
            entry.published = date(ItemField::Issued);
            if (!entry.published) entry.published = date(ItemField::Created);
        }
        if (!(given & kGivenUpdated)) entry.updated = date(ItemField::Modified);
        if (!(given & kGivenContent)) {
            if (const xmlNode* node = get(ItemField::XhtmlBody))
                entry.content = Content{inner_markup(node), "text/html"};
        }
    }

private:
    static std::size_t index(ItemField field)
    {
        return static_cast<std::size_t>(field) - static_cast<std::size_t>(ItemField::DcTitle);
    }
    const xmlNode* get(ItemField field) const { return m_nodes[index(field)]; }
    const xmlNode* first(ItemField a, ItemField b) const { return get(a) ? get(a) : get(b); }
    std::optional<std::int64_t> date(ItemField field) const
    {
        const xmlNode* node = get(field);
        return node ? parse_date(plain_text(node)) : std::nullopt;
    }

    std::array<const xmlNode*, kStandIns> m_nodes{};
};

// ---- RSS ----

ItemField item_field(std::string_view name, std::string_view ns)
{
    if (is_rss_ns(ns)) {
        if (name == "title") return ItemField::Title;
        if (name == "link") return ItemField::Link;
        if (name == "description") return ItemField::Description;
        if (name == "guid") return ItemField::Guid;
        if (name == "author") return ItemField::Author;
        if (name == "pubDate") return ItemField::PubDate;
        return ItemField::None;
    }
    if (ns == kAtomNs) {
        if (name == "link") return ItemField::AtomLink;
        if (name == "updated") return ItemField::Updated;
        return ItemField::None;
    }
    if (ns == kDcNs) {
        if (name == "creator") return ItemField::Author;
        if (name == "date") return ItemField::DcDate;
        if (name == "modified") return ItemField::Updated;
    } else if (ns == kContentNs && name == "encoded") {
        return ItemField::Encoded;
    }
    return stand_in_of(name, ns);
}

FeedEntry read_rss_item(const xmlNode* item, const std::string& parent_base, std::string_view base_url)
{
    std::string item_storage;
    const std::string& base = element_base(item, parent_base, item_storage);
    FeedEntry entry;
    bool has_id = false;
    std::optional<std::string> permalink;
    if (auto about = attribute(item, "about", kRdfNs.data())) {
        entry.id = std::move(*about);
        has_id = true;
    }
    std::string link_storage;
    StandIns stand_ins;
    std::uint8_t given = 0;
    for (const xmlNode* child = item->children; child; child = child->next) {
        if (!is_element(child)) continue;
        const ItemField field = item_field(local_name(child), ns_of(child));
        if (is_stand_in(field)) {
            stand_ins.note(field, child);
            continue;
        }
        given |= given_by(field);
        switch (field) {
            case ItemField::Title:
                if (!entry.title) entry.title = Text{plain_text(child), "text/plain"};
                break;
            case ItemField::Link:
                add_link(entry.links, element_base(child, base, link_storage), plain_text(child),
                         std::nullopt);
                break;
            case ItemField::AtomLink:
                if (auto href = attribute(child, "href")) {
                    add_link(entry.links, element_base(child, base, link_storage), *href,
                             attribute(child, "rel"));
                }
                break;
            case ItemField::Description:
                if (!entry.summary) entry.summary = Text{markup_or_text(child), "text/html"};
                break;
            case ItemField::Encoded:
                if (!entry.content) entry.content = Content{markup_or_text(child), "text/html"};
                break;
            case ItemField::Guid:
                if (!has_id) {
                    // The identifier stays as the document gives it; the address a
                    // permalink guid stands for is the trimmed text.
                    entry.id = plain_text(child);
                    has_id = true;
                    const auto is_permalink = attribute(child, "isPermaLink");
                    const std::string_view address = utf8::trim_ascii(entry.id);
                    if ((!is_permalink || utf8::trim_ascii(*is_permalink) != "false") &&
                        starts_with_http(address)) {
                        permalink = std::string(address);
                    }
                }
                break;
            case ItemField::Author: {
                std::string name(utf8::trim(plain_text(child)));
                if (!name.empty()) entry.authors.push_back(Person{std::move(name)});
                break;
            }
            case ItemField::PubDate:
                // pubDate wins over dc:date whichever comes first.
                if (auto date = parse_date(plain_text(child))) entry.published = date;
                break;
            case ItemField::DcDate:
                set_date(entry.published, child);
                break;
            case ItemField::Updated:
                set_date(entry.updated, child);
                break;
            default:
                break;
        }
    }
    stand_ins.apply(entry, given);
    // A guid that is a permalink is the item's address when it has no link.
    if (entry.links.empty() && permalink) add_link(entry.links, base, *permalink, std::nullopt);
    if (!has_id) entry.id = generated_id(entry, base_url);
    return entry;
}

void read_rss_channel(const xmlNode* channel, const std::string& parent_base, FeedModel& feed)
{
    const std::string base = element_base(channel, parent_base);
    for (const xmlNode* child = channel->children; child; child = child->next) {
        if (!is_element(child)) continue;
        if (is_rss(child, "title")) {
            if (!feed.title) feed.title = Text{plain_text(child), "text/plain"};
        } else if (is_rss(child, "link")) {
            add_link(feed.links, element_base(child, base), plain_text(child), std::nullopt);
        } else if (is_ns(child, kAtomNs, "link")) {
            if (auto href = attribute(child, "href")) {
                add_link(feed.links, element_base(child, base), *href, attribute(child, "rel"));
            }
        } else if (is_rss(child, "description")) {
            if (!feed.description) feed.description = Text{markup_or_text(child), "text/html"};
        } else if (is_rss(child, "image")) {
            const std::string image_base = element_base(child, base);
            for (const xmlNode* part = child->children; part; part = part->next) {
                if (is_element(part) && is_rss(part, "url") && !feed.logo) {
                    const std::string uri(utf8::trim_ascii(plain_text(part)));
                    if (!uri.empty()) feed.logo = Image{url::resolve(image_base, uri)};
                }
            }
        }
    }
}

// The feed's own fields; the items went to the sink while the document was read.
std::expected<FeedModel, std::string> read_rss(const xmlNode* root, std::string_view base_url)
{
    FeedModel feed;
    const auto version = attribute(root, "version");
    feed.format =
        version && utf8::trim_ascii(*version).starts_with("0.9") ? FeedFormat::Rss0 : FeedFormat::Rss2;
    const std::string base = element_base(root, std::string(base_url));
    const xmlNode* channel = nullptr;
    for (const xmlNode* child = root->children; child && !channel; child = child->next) {
        if (is_element(child) && is_rss(child, "channel")) channel = child;
    }
    if (!channel)
        return std::unexpected(std::string("unable to parse feed: missing content element channel"));
    read_rss_channel(channel, base, feed);
    return feed;
}

// The feed's own fields; the items went to the sink while the document was read.
std::expected<FeedModel, std::string> read_rdf(const xmlNode* root, std::string_view base_url)
{
    FeedModel feed;
    feed.format = FeedFormat::Rss1;
    const std::string base = element_base(root, std::string(base_url));
    bool has_channel = false;
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (!is_element(child)) continue;
        if (is_rss(child, "channel") && !has_channel) {
            has_channel = true;
            read_rss_channel(child, base, feed);
        } else if (is_rss(child, "image")) {
            const std::string image_base = element_base(child, base);
            for (const xmlNode* part = child->children; part; part = part->next) {
                if (is_element(part) && is_rss(part, "url") && !feed.logo) {
                    const std::string uri(utf8::trim_ascii(plain_text(part)));
                    if (!uri.empty()) feed.logo = Image{url::resolve(image_base, uri)};
                }
            }
        }
    }
    if (!has_channel)
        return std::unexpected(std::string("unable to parse feed: missing content element channel"));
    return feed;
}

// ---- Atom ----

struct AtomContext {
    std::string_view ns;  // the namespace of the root element
    std::string_view base_url;
    bool legacy() const { return ns == kAtom03Ns; }  // Atom 0.3
};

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

// The field an element of an Atom entry gives, of those that have stand-ins. Atom 0.3
// names its dates otherwise; its "created" is the update date when "modified" is
// absent.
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

// The feed's own fields; the entries went to the sink while the document was read,
// except one that failed, which stays in the tree so that the first failure in
// document order is the one reported.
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

// ---- Streaming ----

// What becomes of an open element.
enum class Role : std::uint8_t {
    Root,     // the document element
    Channel,  // the channel whose fields and items count
    Entry,    // an item or entry: built, handed to the sink when it closes, freed
    Keep,     // a field the model reads: built with everything inside it
    Skip,     // never built, nor anything inside it
};

enum class Flavour : std::uint8_t { Other, Rss, Rdf, Atom };

// Elements kept in the tree at once (elements, attributes, references, comments),
// beyond which the document is refused: one entry or the feed's own fields never
// come near it, and it bounds the tree a hostile document can make.
constexpr std::size_t kMaxLiveNodes = 500'000;

struct Stream {
    std::string_view base_url;
    EntrySink* sink = nullptr;
    Flavour flavour = Flavour::Other;
    std::vector<Role> roles;  // of the open elements, innermost last
    bool seen_channel = false;
    bool entries_wanted = true;
    std::string entry_base;       // the base address in force for entries
    std::size_t live_nodes = 0;   // built and not yet freed
    std::size_t entry_start = 0;  // live_nodes when the open entry started
    std::string_view atom_ns;     // Atom: the namespace of its version
    xmlNode* open_entry = nullptr;
    bool too_large = false;
    bool entity_declared = false;
    std::uint8_t entry_given = 0;  // the Given bits of the open entry's own elements so far
    std::string encoding;          // named by the transport; empty: the document's own
};

Stream& stream_of(void* ctx)
{
    return *static_cast<Stream*>(static_cast<xmlParserCtxt*>(ctx)->_private);
}

bool uri_is(const xmlChar* uri, std::string_view ns)
{
    return sv(uri) == ns;
}

bool rss_named(std::string_view name, const xmlChar* uri, std::string_view wanted)
{
    return name == wanted && is_rss_ns(sv(uri));
}

Flavour flavour_of(Stream& stream, std::string_view name, const xmlChar* uri)
{
    if (name == "rss" && (sv(uri).empty() || uri_is(uri, kRss2UserlandNs))) return Flavour::Rss;
    if (name == "RDF" && uri_is(uri, kRdfNs)) return Flavour::Rdf;
    if (name == "feed" && (uri_is(uri, kAtomNs) || uri_is(uri, kAtom03Ns))) {
        stream.atom_ns = uri_is(uri, kAtomNs) ? kAtomNs : kAtom03Ns;
        return Flavour::Atom;
    }
    return Flavour::Other;
}

// The fields of a channel that read_rss_channel reads.
bool is_channel_field(std::string_view name, const xmlChar* uri)
{
    return rss_named(name, uri, "title") || rss_named(name, uri, "link") ||
           rss_named(name, uri, "description") || rss_named(name, uri, "image") ||
           (name == "link" && uri_is(uri, kAtomNs));
}

// What becomes of an element of an RSS item: kept when read_rss_item reads it. A
// stand-in after the element of its field's own is never built: it would lose.
Role rss_entry_field_role(Stream& stream, std::string_view name, const xmlChar* uri)
{
    const ItemField field = item_field(name, sv(uri));
    if (field == ItemField::None) return Role::Skip;
    if (!is_stand_in(field)) {
        stream.entry_given |= given_by(field);
        return Role::Keep;
    }
    return stream.entry_given & given_by(field) ? Role::Skip : Role::Keep;
}

// The fields of an Atom feed and entry that read_atom and read_atom_entry read, of
// both versions (a field of one version only is built in the other and not read).
bool is_atom_feed_field(std::string_view ns, std::string_view name, const xmlChar* uri)
{
    if (!uri_is(uri, ns)) return false;
    for (const char* field : {"title", "subtitle", "tagline", "link", "icon", "logo", "author"}) {
        if (name == field) return true;
    }
    return false;
}

bool is_atom_entry_field(std::string_view ns, std::string_view name, const xmlChar* uri)
{
    if (!uri_is(uri, ns)) return false;
    for (const char* field : {"id", "title", "link", "summary", "content", "author", "published", "updated",
                              "issued", "modified", "created"}) {
        if (name == field) return true;
    }
    return false;
}

// What becomes of an element of an Atom entry: kept when read_atom_entry reads it, as
// for an RSS item.
Role atom_entry_field_role(Stream& stream, std::string_view name, const xmlChar* uri)
{
    if (uri_is(uri, stream.atom_ns)) {
        stream.entry_given |= atom_given(name, stream.atom_ns == kAtom03Ns);
        return is_atom_entry_field(stream.atom_ns, name, uri) ? Role::Keep : Role::Skip;
    }
    const ItemField field = stand_in_of(name, sv(uri));
    if (field == ItemField::None || field == ItemField::XhtmlBody) return Role::Skip;
    return stream.entry_given & given_by(field) ? Role::Skip : Role::Keep;
}

Role role_of(Stream& stream, std::string_view name, const xmlChar* uri)
{
    if (stream.roles.empty()) {
        stream.flavour = flavour_of(stream, name, uri);
        return Role::Root;
    }
    const Role parent = stream.roles.back();
    if (parent == Role::Skip || parent == Role::Keep) return parent;
    const bool entry_wanted = stream.entries_wanted;
    switch (stream.flavour) {
        case Flavour::Rss:
            if (parent == Role::Root) {
                if (!stream.seen_channel && rss_named(name, uri, "channel")) {
                    stream.seen_channel = true;
                    return Role::Channel;
                }
                return Role::Skip;
            }
            if (parent == Role::Channel) {
                if (rss_named(name, uri, "item")) return entry_wanted ? Role::Entry : Role::Skip;
                return is_channel_field(name, uri) ? Role::Keep : Role::Skip;
            }
            return rss_entry_field_role(stream, name, uri);
        case Flavour::Rdf:
            if (parent == Role::Root) {
                if (!stream.seen_channel && rss_named(name, uri, "channel")) {
                    stream.seen_channel = true;
                    return Role::Channel;
                }
                if (rss_named(name, uri, "image")) return Role::Keep;
                if (rss_named(name, uri, "item")) return entry_wanted ? Role::Entry : Role::Skip;
                return Role::Skip;
            }
            if (parent == Role::Channel) return is_channel_field(name, uri) ? Role::Keep : Role::Skip;
            return rss_entry_field_role(stream, name, uri);
        case Flavour::Atom:
            if (parent == Role::Root) {
                if (name == "entry" && uri_is(uri, stream.atom_ns))
                    return entry_wanted ? Role::Entry : Role::Skip;
                return is_atom_feed_field(stream.atom_ns, name, uri) ? Role::Keep : Role::Skip;
            }
            return atom_entry_field_role(stream, name, uri);
        case Flavour::Other:
            break;
    }
    return Role::Skip;
}

void count_nodes(void* ctx, std::size_t n)
{
    Stream& stream = stream_of(ctx);
    stream.live_nodes += n;
    if (stream.live_nodes > kMaxLiveNodes && !stream.too_large) {
        stream.too_large = true;
        xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
    }
}

bool builds_inside(const Stream& stream)
{
    return !stream.roles.empty() && stream.roles.back() == Role::Keep;
}

void on_start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                      int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                      const xmlChar** attributes)
{
    Stream& stream = stream_of(ctx);
    const Role role = role_of(stream, sv(localname), uri);
    stream.roles.push_back(role);
    if (role == Role::Skip) return;
    if (role == Role::Entry) {
        stream.entry_start = stream.live_nodes;
        stream.entry_given = 0;
    }
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                          attributes);
    count_nodes(ctx, 1 + static_cast<std::size_t>(nb_attributes));
    xmlNode* node = static_cast<xmlParserCtxt*>(ctx)->node;
    if (!node) return;
    if (role == Role::Entry) stream.open_entry = node;
    if (role == Role::Root) {
        stream.entry_base = element_base(node, std::string(stream.base_url));
    } else if (role == Role::Channel && stream.flavour == Flavour::Rss) {
        stream.entry_base = element_base(node, stream.entry_base);
    }
}

void finish_entry(Stream& stream, xmlNode* node)
{
    stream.open_entry = nullptr;
    if (stream.flavour == Flavour::Atom) {
        auto entry =
            read_atom_entry(node, stream.entry_base, AtomContext{stream.atom_ns, stream.base_url}, {});
        if (!entry) {
            // Kept in the tree for read_atom to report in document order; nothing
            // after it matters.
            stream.entries_wanted = false;
            return;
        }
        stream.entries_wanted = stream.sink->entry(std::move(*entry));
    } else {
        stream.entries_wanted = stream.sink->entry(read_rss_item(node, stream.entry_base, stream.base_url));
    }
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    stream.live_nodes = stream.entry_start;
}

void on_end_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri)
{
    Stream& stream = stream_of(ctx);
    if (stream.roles.empty()) return;
    const Role role = stream.roles.back();
    stream.roles.pop_back();
    if (role == Role::Skip) return;
    xmlNode* node = static_cast<xmlParserCtxt*>(ctx)->node;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    if (role == Role::Entry && node) finish_entry(stream, node);
}

// Text, references, comments and processing instructions are built only inside kept
// fields (and around the document element); between the fields of a channel or an
// entry nothing reads them.
void on_characters(void* ctx, const xmlChar* text, int len)
{
    if (builds_inside(stream_of(ctx))) xmlSAX2Characters(ctx, text, len);
}

void on_reference(void* ctx, const xmlChar* name)
{
    if (!builds_inside(stream_of(ctx))) return;
    xmlSAX2Reference(ctx, name);
    count_nodes(ctx, 1);
}

void on_comment(void* ctx, const xmlChar* value)
{
    const Stream& stream = stream_of(ctx);
    if (!stream.roles.empty() && !builds_inside(stream)) return;
    xmlSAX2Comment(ctx, value);
    count_nodes(ctx, 1);
}

void on_processing_instruction(void* ctx, const xmlChar* target, const xmlChar* data)
{
    const Stream& stream = stream_of(ctx);
    if (!stream.roles.empty() && !builds_inside(stream)) return;
    xmlSAX2ProcessingInstruction(ctx, target, data);
    count_nodes(ctx, 1);
}

// ---- libxml2 ----

void reject_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    stream_of(ctx).entity_declared = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void reject_unparsed_entity_decl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    stream_of(ctx).entity_declared = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void ignore_structured_error(void*, xmlError*) {}

void init_libxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Takes the entries of a document read only for its error message.
class DiscardingSink final : public EntrySink {
public:
    bool entry(FeedEntry&&) override { return false; }
    void inherit_authors(const std::vector<Person>&) override {}
    void restart() override {}
};

using ParserPtr = std::unique_ptr<xmlParserCtxt, CtxtFree>;

// The encoding a transport names, for a document that names none itself: one without
// a byte order mark (or the first bytes of UTF-16 or UTF-32 without one) and without
// an encoding in its XML declaration (RFC 7303). Empty when the document's own
// detection applies: also for UTF-8 and ASCII, which it reads anyway, for UTF-16 and
// UTF-32 names, which a document that starts otherwise is not in, and for names
// libxml2 does not know.
std::string transport_encoding(std::string_view bytes, std::string_view charset)
{
    std::string name(utf8::trim_ascii(charset));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
        name.starts_with("utf-16") || name.starts_with("utf-32") || name.starts_with("ucs-")) {
        return {};
    }
    using namespace std::string_view_literals;
    for (const std::string_view signature :
         {"\xEF\xBB\xBF"sv, "\xFE\xFF"sv, "\xFF\xFE"sv, "\x00\x00\xFE\xFF"sv, "\x00\x3C\x00\x3F"sv,
          "\x3C\x00\x3F\x00"sv, "\x00\x00\x00\x3C"sv, "\x3C\x00\x00\x00"sv, "\x4C\x6F\xA7\x94"sv}) {
        if (bytes.starts_with(signature)) return {};
    }
    if (bytes.starts_with("<?xml")) {
        const std::string_view declaration = bytes.substr(0, std::min<std::size_t>(bytes.find("?>"), 512));
        if (declaration.find("encoding") != std::string_view::npos) return {};
    }
    // One libxml2 does not know leaves the document to its own detection, and the
    // repairs read it as that detection does.
    xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(name.c_str());
    if (!handler) return {};
    xmlCharEncCloseFunc(handler);
    return name;
}

// Runs libxml2 over the whole document with the stream's handlers. The push parser
// takes CDATA sections and text in bulk where the pull parser goes character by
// character; the pull parser's messages for broken documents are the better ones (and
// the ones this reader always gave).
// A document that stops early (no error up to its last byte, elements still open) is
// left unfinished: `truncated` tells so, and the tree holds what was read.
ParserPtr parse(std::string_view bytes, Stream& stream, bool push, bool* truncated = nullptr)
{
    const int head = static_cast<int>(std::min<std::size_t>(bytes.size(), 4));
    ParserPtr ctxt(push ? xmlCreatePushParserCtxt(nullptr, nullptr, bytes.data(), head, nullptr)
                        : xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (!ctxt) return ctxt;
    if (!stream.encoding.empty()) {
        // An encoding libxml2 does not know leaves the document to its own detection.
        if (xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(stream.encoding.c_str()))
            xmlSwitchToEncoding(ctxt.get(), handler);
    }
    xmlCtxtUseOptions(ctxt.get(),
                      XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Whatever the process-wide defaults say: no substitution, no external subset.
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    xmlSAXHandler& sax = *ctxt->sax;
    sax.entityDecl = reject_entity_decl;
    sax.unparsedEntityDecl = reject_unparsed_entity_decl;
    sax.serror = ignore_structured_error;
    sax.error = nullptr;
    sax.warning = nullptr;
    sax.startElementNs = on_start_element;
    sax.endElementNs = on_end_element;
    sax.characters = on_characters;
    sax.ignorableWhitespace = on_characters;
    sax.cdataBlock = nullptr;  // CDATA arrives as text
    sax.reference = on_reference;
    sax.comment = on_comment;
    sax.processingInstruction = on_processing_instruction;
    ctxt->_private = &stream;
    if (push) {
        // In pieces: libxml2 refuses to look ahead over more than 10 MB of input at
        // once (without XML_PARSE_HUGE, which would lift its other limits too).
        constexpr std::size_t kChunk = 256 << 10;
        std::size_t pos = static_cast<std::size_t>(head);
        while (pos < bytes.size()) {
            const std::size_t size = std::min(kChunk, bytes.size() - pos);
            // Its answer is the last error, fatal or not: a stopped parser takes no
            // more input anyway.
            xmlParseChunk(ctxt.get(), bytes.data() + pos, static_cast<int>(size), 0);
            pos += size;
        }
        // The push parser waits at a construct the input has not finished, so up to
        // here a cut document has no error; ending it would report the cut.
        const bool unfinished = ctxt->wellFormed && ctxt->instate != XML_PARSER_EOF && !stream.roles.empty();
        if (unfinished && truncated) {
            *truncated = true;
        } else {
            xmlParseChunk(ctxt.get(), nullptr, 0, 1);
        }
    } else {
        xmlParseDocument(ctxt.get());
    }
    return ctxt;
}

std::string syntax_error(const xmlParserCtxt& ctxt)
{
    const xmlError* error = xmlCtxtGetLastError(const_cast<xmlParserCtxt*>(&ctxt));
    std::string message =
        error && error->message ? std::string(utf8::trim_ascii(error->message)) : "malformed document";
    if (error && error->line > 0) message = fmt::format("{} (line {})", message, error->line);
    return "unable to parse XML: " + message;
}

// The error a run of the parser ended with, if any.
std::optional<std::string> failure(const Stream& stream, const xmlParserCtxt* ctxt, const xmlDoc* doc)
{
    if (!ctxt) return std::string("unable to parse XML: Document is empty");
    if (stream.entity_declared)
        return std::string("unable to parse XML: entity declarations are not allowed");
    if (stream.too_large) {
        return fmt::format(
            "unable to read feed: more than {} elements in one entry or in the feed's own fields",
            kMaxLiveNodes);
    }
    if (!ctxt->wellFormed || !doc) return syntax_error(*ctxt);
    return std::nullopt;
}

// The message of a broken document: it is read once more by the pull parser, in the
// encoding the first reading had.
std::string broken_message(std::string_view bytes, const Stream& stream, std::string fallback)
{
    DiscardingSink discard;
    Stream again;
    again.base_url = stream.base_url;
    again.sink = &discard;
    again.encoding = stream.encoding;
    const ParserPtr pull = parse(bytes, again, false);
    const std::unique_ptr<xmlDoc, DocFree> pull_doc(pull ? pull->myDoc : nullptr);
    if (pull) pull->myDoc = nullptr;
    if (auto pull_failed = failure(again, pull.get(), pull_doc.get())) return *pull_failed;
    return fallback;
}

std::string unknown_root(const xmlNode* root)
{
    const std::string_view ns = ns_of(root);
    if (ns.empty()) return fmt::format("unable to parse feed: unknown root element {}", local_name(root));
    return fmt::format("unable to parse feed: unknown root element {} in namespace {}", local_name(root), ns);
}

std::expected<FeedModel, std::string> read_tree(const Stream& stream, const xmlNode* root, EntrySink& sink)
{
    switch (stream.flavour) {
        case Flavour::Rss:
            return read_rss(root, stream.base_url);
        case Flavour::Rdf:
            return read_rdf(root, stream.base_url);
        case Flavour::Atom:
            return read_atom(root, stream.base_url, sink);
        case Flavour::Other:
            break;
    }
    return std::unexpected(unknown_root(root));
}

}  // namespace

std::expected<FeedModel, std::string> read_xml(std::string_view bytes, std::string_view base_url,
                                               EntrySink& sink, std::string_view charset)
{
    init_libxml();
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::unexpected(std::string("unable to read feed: document too large"));
    }
    if (bytes.empty()) return std::unexpected(std::string("unable to parse XML: Document is empty"));
    Stream stream;
    stream.base_url = base_url;
    stream.sink = &sink;
    stream.encoding = transport_encoding(bytes, charset);
    // The repairs read the bytes in the encoding the parser will: a windows-1252
    // document served as such is not UTF-8 with bad bytes.
    const std::optional<std::string> repaired =
        xml_repair::repair(bytes, xml_repair::encoding_of(bytes, stream.encoding));
    if (repaired) {
        if (repaired->size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return std::unexpected(std::string("unable to read feed: document too large"));
        bytes = *repaired;
    }
    bool truncated = false;
    const ParserPtr ctxt = parse(bytes, stream, true, &truncated);
    std::unique_ptr<xmlDoc, DocFree> doc(ctxt ? ctxt->myDoc : nullptr);
    if (ctxt) ctxt->myDoc = nullptr;
    if (auto failed = failure(stream, ctxt.get(), doc.get()))
        return std::unexpected(broken_message(bytes, stream, std::move(*failed)));
    if (truncated && stream.open_entry) {
        // Cut short, it has no identifier yet and would come back as a new article.
        xmlUnlinkNode(stream.open_entry);
        xmlFreeNode(stream.open_entry);
        stream.open_entry = nullptr;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return std::unexpected(std::string("unable to parse feed: no root element"));
    auto feed = read_tree(stream, root, sink);
    // A cut document that gives no feed gets the parser's word on where it stops.
    if (!feed && truncated) return std::unexpected(broken_message(bytes, stream, std::move(feed.error())));
    return feed;
}

}  // namespace vozidero_feed::reader
