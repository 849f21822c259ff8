/*
 * Helpers over libxml2 nodes that give names, namespaces, attributes, text, markup and base
 * addresses in the form the feed readers compare and store. Namespaces pass through canonical_ns,
 * so that readers can test them with a plain comparison. An element's content comes out as joined
 * text, as serialized markup or as rebuilt HTML, and markup_or_text chooses between the first two.
 * Relative addresses are resolved by way of element_base, and those inside HTML bodies only where
 * under_base finds an xml:base that applies. The tree is only read, and string views taken from it
 * last no longer than it does.
 */
#include "xml_tree.hpp"

#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "text.hpp"
#include "url.hpp"
#include "utf8.hpp"

namespace vozidero_feed::reader::xml {

namespace {

// The deleter that lets a unique_ptr own the buffer, so that each way out of inner_markup frees
// it.
struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

}  // namespace

// Maps the spellings of a known namespace to the one constant for it. An unknown name comes back
// as the same view it was given, so the result may depend on the caller's string.
std::string_view canonical_ns(std::string_view ns)
{
    struct Alias {
        std::string_view written;  // compared without regard to letter case
        std::string_view ns;
    };
    static constexpr Alias kAliases[] = {
        {kItunesNs, kItunesNs},  // also as ".../DTDs/PodCast-1.0.dtd"
        {"http://search.yahoo.com/mrss", kMediaNs},
        // RSS 0.90 as some of Netscape's own channels wrote it.
        {"http://channel.netscape.com/rdf/simple/0.9/", kRss090Ns},
    };
    // Aliases ignore letter case but otherwise have to match whole, last slash included; the known
    // names below are the reverse, exact in case but free in the last slash.
    for (const Alias& alias : kAliases) {
        if (utf8::equal_ignoring_ascii_case(ns, alias.written)) return alias.ns;
    }
    // The known namespaces, with or without a last slash as documents write them.
    static constexpr std::string_view kKnown[] = {kAtomNs, kRss1Ns,  kRss090Ns,  kRss2UserlandNs, kDcNs,
                                                  kContentNs, kXhtmlNs, kDcTermsNs, kMediaNs};
    // Takes off one slash at most, so a name ending in two slashes still differs from the known
    // one.
    auto without_slash = [](std::string_view name) { return name.ends_with('/') ? name.substr(0, name.size() - 1) : name; };
    const std::string_view bare = without_slash(ns);
    for (const std::string_view known : kKnown) {
        if (bare == without_slash(known)) return known;
    }
    return ns;
}

// Prefixes are matched exactly, and one that is not in the table gives an empty view.
std::string_view conventional_ns(std::string_view prefix)
{
    struct Prefix {
        std::string_view prefix;
        std::string_view ns;
    };
    static constexpr Prefix kPrefixes[] = {
        {"content", kContentNs}, {"dc", kDcNs},         {"dcterms", kDcTermsNs},
        {"atom", kAtomNs},       {"itunes", kItunesNs}, {"media", kMediaNs},
    };
    for (const Prefix& known : kPrefixes) {
        if (prefix == known.prefix) return known.ns;
    }
    return {};
}

// Null becomes an empty view, so callers may pass libxml2's optional strings unchecked. The view
// does not own the text.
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
    return node->ns ? canonical_ns(sv(node->ns->href)) : std::string_view();
}

bool is_element(const xmlNode* node)
{
    return node->type == XML_ELEMENT_NODE;
}

bool is_rss_ns(std::string_view ns)
{
    // No namespace counts as RSS, since RSS 2.0 puts its own elements in none.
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

// An absent attribute gives none, an empty one an empty string. With `ns` null only attributes
// without a namespace match; otherwise the address is compared as written, without canonical_ns.
std::optional<std::string> attribute(const xmlNode* node, const char* name, const char* ns)
{
    // The common case without a copy through libxml2: the attribute is on the element
    // as one text node, or it is absent and no DTD could give it a default.
    bool found = false;
    for (const xmlAttr* attr = node->properties; attr && !found; attr = attr->next) {
        const bool ns_matches = ns ? attr->ns && sv(attr->ns->href) == ns : !attr->ns;
        if (!ns_matches || sv(attr->name) != name) continue;
        const xmlNode* value = attr->children;
        if (!value) return std::string();
        // A value of one text node is complete as it stands. With more nodes, such as text around
        // an entity reference, libxml2 has to put the value together below.
        if (value->type == XML_TEXT_NODE && !value->next) return std::string(sv(value->content));
        found = true;
    }
    // Without a match, only a DTD could still supply a default value, so a document that has
    // neither subset is done here.
    if (!found && !(node->doc && (node->doc->intSubset || node->doc->extSubset))) return std::nullopt;
    xmlChar* value =
        ns ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns))
           : xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::nullopt;
    std::string out(sv(value));
    // libxml2 returns a string the caller owns; it is copied into `out` before it is freed.
    xmlFree(value);
    return out;
}

namespace {

// Goes through the descendants in document order, as deep as the elements nest. Comments and
// processing instructions add nothing.
void append_text(const xmlNode* node, std::string& out)
{
    for (const xmlNode* child = node->children; child; child = child->next) {
        switch (child->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                out.append(sv(child->content));
                break;
            case XML_ENTITY_REF_NODE:
                // A reference the parser left unexpanded is written back as the document had it,
                // so that the name is not lost.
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

}  // namespace

// The text without its elements: "A " followed by a b element holding "c" gives "A c". Escaped
// markup comes out unescaped, as the parser has already read the references.
std::string plain_text(const xmlNode* node)
{
    std::string out;
    append_text(node, out);
    return out;
}

// Serializes the children but not the element itself. If no buffer can be created, the result is
// empty.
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
    // The string is a copy, made before the buffer is freed on return.
    return std::string(sv(xmlBufferContent(buffer.get())));
}

namespace {

bool has_element_child(const xmlNode* node)
{
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (is_element(child)) return true;
    }
    return false;
}

// A text that holds a tag: "<" and a letter, "/" or "!".
bool holds_tag(std::string_view text)
{
    for (std::size_t at = text.find('<'); at != std::string_view::npos && at + 1 < text.size();
         at = text.find('<', at + 1)) {
        // The character after "<" decides: "1 < 2" and "1<2" hold no tag, "a<b" counts as one. A
        // "<" at the very end has no next character, and the loop condition stops before reading
        // it.
        const char next = text[at + 1];
        if (std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!') return true;
    }
    return false;
}

// Escaped markup in the text of the elements inside `node`.
bool text_holds_markup(const xmlNode* node)
{
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (holds_tag(sv(child->content))) return true;
        } else if (is_element(child) && text_holds_markup(child)) {
            return true;
        }
    }
    return false;
}

// Names are compared in lower case only, as XHTML writes them.
bool is_void_element(std::string_view name)
{
    for (const std::string_view empty : {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                                         "source", "track", "wbr"}) {
        if (name == empty) return true;
    }
    return false;
}

// The children of an XHTML element as HTML: elements of the XHTML namespace (or of
// the body's own or of none, which sloppy documents leave them in) without their
// prefix, the elements of any other namespace left out with their text kept.
void append_xhtml(const xmlNode* node, std::string_view own_ns, std::string& out)
{
    for (const xmlNode* child = node->children; child; child = child->next) {
        switch (child->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                append_html_escaped(out, sv(child->content));
                break;
            case XML_ENTITY_REF_NODE:
                out.append("&").append(sv(child->name)).append(";");
                break;
            case XML_ELEMENT_NODE: {
                const std::string_view ns = ns_of(child);
                // Only the tags of a foreign element are left out. The walk goes on inside it with
                // the same own_ns, so HTML elements nested in it are still written.
                if (!ns.empty() && ns != kXhtmlNs && ns != own_ns) {
                    append_xhtml(child, own_ns, out);
                    break;
                }
                const std::string_view name = local_name(child);
                out.append("<").append(name);
                for (const xmlAttr* attr = child->properties; attr; attr = attr->next) {
                    if (attr->ns) continue;  // xml:lang, or another vocabulary's
                    // The value comes back with its references resolved, so it has to be escaped
                    // again below. It may be null for an empty attribute, which sv turns into an
                    // empty value.
                    xmlChar* value = xmlNodeListGetString(child->doc, attr->children, 1);
                    out.append(" ").append(sv(attr->name)).append("=\"");
                    append_html_escaped(out, sv(value));
                    out.append("\"");
                    xmlFree(value);
                }
                // HTML ignores the slash on other elements and would leave them open, so an empty
                // div gets a start and an end tag, while an empty br is closed in place.
                if (!child->children && is_void_element(name)) {
                    out.append("/>");
                    break;
                }
                out.append(">");
                append_xhtml(child, own_ns, out);
                out.append("</").append(name).append(">");
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace

// The element's own tag is not written, only what is inside it. Its namespace is passed along so
// that children sharing it count as HTML.
std::string xhtml_markup(const xmlNode* node)
{
    std::string out;
    append_xhtml(node, ns_of(node), out);
    return out;
}

std::string markup_or_text(const xmlNode* node)
{
    // Without child elements the content is text or escaped HTML, and the joined text is right for
    // both. Serializing it would leave the HTML escaped.
    if (!has_element_child(node)) return plain_text(node);
    // HTML written as elements whose text holds escaped markup: the escaped markup is
    // the markup, and the elements around it only wrap it.
    return text_holds_markup(node) ? plain_text(node) : inner_markup(node);
}

namespace {

// Looks the attribute up by the XML namespace, so a plain `base` attribute does not count.
std::optional<std::string> xml_base(const xmlNode* node)
{
    return attribute(node, "base", reinterpret_cast<const char*>(XML_XML_NAMESPACE));
}

// A relative xml:base, or one over http or https.
bool may_give_web_base(std::string_view base)
{
    base = utf8::trim_ascii(base);
    return !url::is_absolute(base) || starts_with_http(base);
}

}  // namespace

// Returns either `parent_base` or `storage` by reference, to spare a copy where no xml:base is
// set. Both have to outlive the result, and using `storage` for another element may change it.
const std::string& element_base(const xmlNode* node, const std::string& parent_base, std::string& storage)
{
    if (const auto base = xml_base(node)) {
        std::string resolved = url::resolve(parent_base, *base);
        // A base that does not resolve to http or https is ignored, and the parent's stays in
        // force.
        if (starts_with_http(resolved)) {
            storage = std::move(resolved);
            return storage;
        }
    }
    return parent_base;
}

std::string element_base(const xmlNode* node, const std::string& parent_base)
{
    std::string storage;
    // The reference may point to the local string, but the return type is a value, so it is copied
    // before that string goes.
    return element_base(node, parent_base, storage);
}

namespace {

bool is_html_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The attributes of HTML that hold the address of a link or a picture.
bool holds_address(std::string_view name)
{
    for (const std::string_view known : {"href", "src", "poster"}) {
        if (utf8::equal_ignoring_ascii_case(name, known)) return true;
    }
    return false;
}

}  // namespace

// Tells whether an xml:base on the element or an element around it may apply. The walk ends at the
// document node, which is not an element.
bool under_base(const xmlNode* node)
{
    for (; node && is_element(node); node = node->parent) {
        if (const auto base = xml_base(node); base && may_give_web_base(*base)) return true;
    }
    return false;
}

// One forward scan that rewrites relative href, src and poster values and copies all else
// unchanged. With a quoted href value "b" at index 9, the HTML before index 9 is copied, then the
// resolved address, and `copied` becomes 10, so the closing quote goes with the next stretch.
std::string with_addresses_resolved(std::string_view html, const std::string& base)
{
    std::string out;
    std::size_t copied = 0;  // the HTML up to here is in `out`
    const std::size_t size = html.size();
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
        ++pos;
        // End tags, comments and a bare "<" have no letter here and are skipped; `pos` is already
        // past the "<", so the search moves on.
        if (pos >= size || !std::isalpha(static_cast<unsigned char>(html[pos]))) continue;
        while (pos < size && !is_html_space(html[pos]) && html[pos] != '>' && html[pos] != '/') ++pos;
        // The attributes, up to the tag's ">".
        while (pos < size && html[pos] != '>') {
            if (is_html_space(html[pos]) || html[pos] == '/') {
                ++pos;
                continue;
            }
            const std::size_t name_start = pos;
            while (pos < size && !is_html_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
                   html[pos] != '/')
                ++pos;
            if (pos == name_start) {
                // The name scan stops at "=" without consuming it, so without this step the loop
                // would stay here for good.
                ++pos;  // a stray "="
                continue;
            }
            const std::string_view name = html.substr(name_start, pos - name_start);
            while (pos < size && is_html_space(html[pos])) ++pos;
            // An attribute without a value; `pos` already stands at the next attribute or at the
            // end of the tag.
            if (pos >= size || html[pos] != '=') continue;
            ++pos;
            while (pos < size && is_html_space(html[pos])) ++pos;
            std::size_t value_start = pos;
            std::size_t value_end = pos;
            char quote = 0;
            if (pos < size && (html[pos] == '"' || html[pos] == '\'')) {
                quote = html[pos];
                value_start = pos + 1;
                // With no closing quote, find gives npos and the value runs to the end of the
                // HTML; the limits keep both positions inside it.
                value_end = std::min(html.find(quote, value_start), size);
                pos = std::min(value_end + 1, size);
            } else {
                while (pos < size && !is_html_space(html[pos]) && html[pos] != '>') ++pos;
                value_end = pos;
            }
            const std::string_view value = html.substr(value_start, value_end - value_start);
            if (!holds_address(name) || url::is_absolute(utf8::trim_ascii(value))) continue;
            out.append(html.substr(copied, value_start - copied));
            for (const char c : url::resolve(base, value)) {
                // A character of the resolved address that would end the value early is written as
                // a numeric reference, so a double quote inside double quotes becomes reference
                // 34. An unquoted value is also ended by white space and ">".
                if (c == quote || (!quote && (is_html_space(c) || c == '>'))) {
                    out.append(fmt::format("&#{};", static_cast<int>(c)));
                } else {
                    out.push_back(c);
                }
            }
            copied = value_end;
        }
    }
    // Zero means nothing was replaced, since the end of a replaced value always lies past the "<"
    // of its tag.
    if (copied == 0) return std::string(html);
    out.append(html.substr(copied));
    return out;
}

// `base` is the parent's, and the element's own xml:base is added here. Without the under_base
// test, addresses would be resolved against whatever base was passed in, even where the document
// sets none.
void resolve_body(std::optional<std::string>& html, const xmlNode* element, const std::string& base)
{
    if (html && under_base(element)) *html = with_addresses_resolved(*html, element_base(element, base));
}

void resolve_body(std::optional<Text>& text, const xmlNode* element, const std::string& base)
{
    // Text of another type is not HTML, and a "<" in it starts no tag.
    if (!text || text->media_type != "text/html" || !under_base(element)) return;
    text->content = with_addresses_resolved(text->content, element_base(element, base));
}

void resolve_body(std::optional<Content>& content, const xmlNode* element, const std::string& base)
{
    // The body is optional too; the overload for a plain string handles one that is absent.
    if (content && content->media_type == "text/html") resolve_body(content->body, element, base);
}

// A blank address adds no link, so an empty link element leaves the list empty and read_rss_item
// can still fall back on the permalink.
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
    // A date that cannot be parsed leaves the slot empty, so a later element may still fill it.
    if (!slot) slot = parse_date(plain_text(node));
}

}  // namespace vozidero_feed::reader::xml
