// RSS 0.9x, RSS 1.0, RSS 2.0 and Atom 1.0 through libxml2.
//
// Safety: the parser runs with network access off, without DTD loading and without
// entity substitution, and any entity declaration in the document stops the parse
// before it can be used (no external entities, no expansion bombs). References to
// undeclared entities (allowed when a document names an external DTD that is never
// loaded) are kept as "&name;" text for the text repairs to decode.

#include <cctype>
#include <limits>
#include <memory>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <fmt/format.h>

#include "reader.hpp"
#include "url.hpp"
#include "utf8.hpp"

namespace vozidero_feed::reader {

namespace {

constexpr std::string_view kAtomNs = "http://www.w3.org/2005/Atom";
constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kRss1Ns = "http://purl.org/rss/1.0/";
constexpr std::string_view kRss090Ns = "http://my.netscape.com/rdf/simple/0.9/";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kContentNs = "http://purl.org/rss/1.0/modules/content/";
constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";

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

// Plain RSS elements: no namespace, or the RSS 1.0 / 0.90 namespace.
bool is_rss(const xmlNode* node, std::string_view name)
{
    if (local_name(node) != name) return false;
    const std::string_view ns = ns_of(node);
    return ns.empty() || ns == kRss1Ns || ns == kRss090Ns;
}

bool is_ns(const xmlNode* node, std::string_view ns, std::string_view name)
{
    return local_name(node) == name && ns_of(node) == ns;
}

std::optional<std::string> attribute(const xmlNode* node, const char* name, const char* ns = nullptr)
{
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

// The base address in force inside `node`.
std::string element_base(const xmlNode* node, const std::string& parent_base)
{
    if (auto base = attribute(node, "base", reinterpret_cast<const char*>(XML_XML_NAMESPACE))) {
        return url::resolve(parent_base, *base);
    }
    return parent_base;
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

// ---- RSS ----

FeedEntry read_rss_item(const xmlNode* item, const std::string& parent_base, std::string_view base_url)
{
    const std::string base = element_base(item, parent_base);
    FeedEntry entry;
    bool has_id = false;
    std::optional<std::string> permalink;
    if (auto about = attribute(item, "about", kRdfNs.data())) {
        entry.id = std::string(utf8::trim_ascii(*about));
        has_id = true;
    }
    for (const xmlNode* child = item->children; child; child = child->next) {
        if (!is_element(child)) continue;
        if (is_rss(child, "title")) {
            if (!entry.title) entry.title = Text{plain_text(child), "text/plain"};
        } else if (is_rss(child, "link")) {
            add_link(entry.links, element_base(child, base), plain_text(child), std::nullopt);
        } else if (is_ns(child, kAtomNs, "link")) {
            if (auto href = attribute(child, "href")) {
                add_link(entry.links, element_base(child, base), *href, attribute(child, "rel"));
            }
        } else if (is_rss(child, "description")) {
            if (!entry.summary) entry.summary = Text{markup_or_text(child), "text/html"};
        } else if (is_ns(child, kContentNs, "encoded")) {
            if (!entry.content) entry.content = Content{markup_or_text(child), "text/html"};
        } else if (is_rss(child, "guid")) {
            if (!has_id) {
                entry.id = std::string(utf8::trim_ascii(plain_text(child)));
                has_id = true;
                const auto is_permalink = attribute(child, "isPermaLink");
                if ((!is_permalink || utf8::trim_ascii(*is_permalink) != "false") &&
                    starts_with_http(entry.id)) {
                    permalink = entry.id;
                }
            }
        } else if (is_rss(child, "author") || is_ns(child, kDcNs, "creator")) {
            std::string name(utf8::trim(plain_text(child)));
            if (!name.empty()) entry.authors.push_back(Person{std::move(name)});
        } else if (is_rss(child, "pubDate") || is_ns(child, kDcNs, "date")) {
            // pubDate wins over dc:date whichever comes first.
            if (is_rss(child, "pubDate")) {
                if (auto date = parse_date(plain_text(child))) entry.published = date;
            } else {
                set_date(entry.published, child);
            }
        } else if (is_ns(child, kAtomNs, "updated") || is_ns(child, kDcNs, "modified")) {
            set_date(entry.updated, child);
        }
    }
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
    const std::string channel_base = element_base(channel, base);
    for (const xmlNode* child = channel->children; child; child = child->next) {
        if (is_element(child) && is_rss(child, "item"))
            feed.entries.push_back(read_rss_item(child, channel_base, base_url));
    }
    return feed;
}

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
        } else if (is_rss(child, "item")) {
            feed.entries.push_back(read_rss_item(child, base, base_url));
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
        const bool xml = type.ends_with("+xml") || type.ends_with("/xml");
        return Text{xml ? inner_markup(node) : plain_text(node), type};
    }
    return std::unexpected(fmt::format("unable to parse feed: unsupported content type {}", type));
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
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (!is_element(child)) continue;
        if (is_atom(child, context, "id")) {
            if (!has_id) entry.id = std::string(utf8::trim_ascii(plain_text(child)));
            has_id = true;
        } else if (is_atom(child, context, "title")) {
            auto text = atom_text(child, false);
            if (!text) return std::unexpected(text.error());
            if (!entry.title) entry.title = std::move(*text);
        } else if (is_atom(child, context, "link")) {
            if (attribute(child, "href")) entry.links.push_back(atom_link(child, base));
        } else if (is_atom(child, context, "summary")) {
            auto text = atom_text(child, false);
            if (!text) return std::unexpected(text.error());
            if (!entry.summary) entry.summary = std::move(*text);
        } else if (is_atom(child, context, "content")) {
            if (entry.content) continue;
            if (attribute(child, "src")) {
                const auto type = attribute(child, "type");
                entry.content =
                    Content{std::nullopt, type ? std::string(utf8::trim_ascii(*type)) : std::string()};
                continue;
            }
            auto text = atom_text(child, true);
            if (!text) return std::unexpected(text.error());
            entry.content = Content{std::move(text->content), std::move(text->media_type)};
        } else if (is_atom(child, context, "author")) {
            if (auto name = atom_person_name(child, context))
                entry.authors.push_back(Person{std::move(*name)});
        } else if (is_atom(child, context, "published")) {
            set_date(entry.published, child);
        } else if (is_atom(child, context, "updated")) {
            set_date(entry.updated, child);
        }
    }
    // An entry without authors has the feed's.
    if (entry.authors.empty()) entry.authors = feed_authors;
    if (!has_id) entry.id = generated_id(entry, context.base_url);
    return entry;
}

std::expected<FeedModel, std::string> read_atom(const xmlNode* root, std::string_view base_url)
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
            auto text = atom_text(child, false);
            if (!text) return std::unexpected(text.error());
            if (!feed.title) feed.title = std::move(*text);
        } else if (is_atom(child, context, "subtitle")) {
            auto text = atom_text(child, false);
            if (!text) return std::unexpected(text.error());
            if (!feed.description) feed.description = std::move(*text);
        } else if (is_atom(child, context, "link")) {
            if (attribute(child, "href")) feed.links.push_back(atom_link(child, base));
        } else if (is_atom(child, context, "icon")) {
            const std::string uri(utf8::trim_ascii(plain_text(child)));
            if (!feed.icon && !uri.empty()) feed.icon = Image{url::resolve(element_base(child, base), uri)};
        } else if (is_atom(child, context, "logo")) {
            const std::string uri(utf8::trim_ascii(plain_text(child)));
            if (!feed.logo && !uri.empty()) feed.logo = Image{url::resolve(element_base(child, base), uri)};
        } else if (is_atom(child, context, "entry")) {
            auto entry = read_atom_entry(child, base, context, feed_authors);
            if (!entry) return std::unexpected(entry.error());
            feed.entries.push_back(std::move(*entry));
        }
    }
    return feed;
}

// ---- libxml2 ----

// Set while a document is parsed on this thread when it declares an entity.
thread_local bool t_entity_declared = false;

void reject_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    t_entity_declared = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void reject_unparsed_entity_decl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    t_entity_declared = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void ignore_structured_error(void*, xmlError*) {}

void init_libxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

std::expected<FeedModel, std::string> read_xml(std::string_view bytes, std::string_view base_url)
{
    init_libxml();
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::unexpected(std::string("unable to read feed: document too large"));
    }
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(
        xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (!ctxt) return std::unexpected(std::string("unable to parse XML: Document is empty"));
    xmlCtxtUseOptions(ctxt.get(),
                      XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Whatever the process-wide defaults say: no substitution, no external subset.
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    ctxt->sax->entityDecl = reject_entity_decl;
    ctxt->sax->unparsedEntityDecl = reject_unparsed_entity_decl;
    ctxt->sax->serror = ignore_structured_error;
    ctxt->sax->error = nullptr;
    ctxt->sax->warning = nullptr;
    t_entity_declared = false;

    xmlParseDocument(ctxt.get());
    std::unique_ptr<xmlDoc, DocFree> doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    if (t_entity_declared) {
        t_entity_declared = false;
        return std::unexpected(std::string("unable to parse XML: entity declarations are not allowed"));
    }
    if (!ctxt->wellFormed || !doc) {
        const xmlError* error = xmlCtxtGetLastError(ctxt.get());
        std::string message =
            error && error->message ? std::string(utf8::trim_ascii(error->message)) : "malformed document";
        if (error && error->line > 0) message = fmt::format("{} (line {})", message, error->line);
        return std::unexpected("unable to parse XML: " + message);
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return std::unexpected(std::string("unable to parse feed: no root element"));
    if (local_name(root) == "rss" && ns_of(root).empty()) return read_rss(root, base_url);
    if (local_name(root) == "RDF" && ns_of(root) == kRdfNs) return read_rdf(root, base_url);
    if (local_name(root) == "feed" && ns_of(root) == kAtomNs) return read_atom(root, base_url);
    return std::unexpected(std::string("unable to parse feed: no root element"));
}

}  // namespace vozidero_feed::reader
