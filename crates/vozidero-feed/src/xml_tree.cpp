#include "xml_tree.hpp"

#include <cctype>
#include <memory>

#include "url.hpp"
#include "utf8.hpp"

namespace vozidero_feed::reader::xml {

namespace {

struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

}  // namespace

std::string_view canonical_ns(std::string_view ns)
{
    struct Alias {
        std::string_view written;  // compared without regard to letter case
        std::string_view ns;
    };
    static constexpr Alias kAliases[] = {
        {kItunesNs, kItunesNs},  // also as ".../DTDs/PodCast-1.0.dtd"
        {"http://search.yahoo.com/mrss", kMediaNs},
    };
    for (const Alias& alias : kAliases) {
        if (utf8::equal_ignoring_ascii_case(ns, alias.written)) return alias.ns;
    }
    return ns;
}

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

namespace {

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

}  // namespace

std::string plain_text(const xmlNode* node)
{
    std::string out;
    append_text(node, out);
    return out;
}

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

namespace {

bool has_element_child(const xmlNode* node)
{
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (is_element(child)) return true;
    }
    return false;
}

}  // namespace

std::string markup_or_text(const xmlNode* node)
{
    return has_element_child(node) ? inner_markup(node) : plain_text(node);
}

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

}  // namespace vozidero_feed::reader::xml
