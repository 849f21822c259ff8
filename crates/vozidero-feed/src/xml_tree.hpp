#pragma once
// The namespaces of the XML feed formats and the helpers their tree readers share:
// names, attributes, text and markup of the libxml2 elements one entry or the feed's
// own fields are built into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "vozidero_feed/model.hpp"

namespace vozidero_feed::reader::xml {

inline constexpr std::string_view kAtomNs = "http://www.w3.org/2005/Atom";
inline constexpr std::string_view kAtom03Ns = "http://purl.org/atom/ns#";
inline constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kRss1Ns = "http://purl.org/rss/1.0/";
inline constexpr std::string_view kRss090Ns = "http://my.netscape.com/rdf/simple/0.9/";
// Early RSS 2.0 documents put their elements in this namespace.
inline constexpr std::string_view kRss2UserlandNs = "http://backend.userland.com/rss2";
inline constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kContentNs = "http://purl.org/rss/1.0/modules/content/";
inline constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";
inline constexpr std::string_view kDcTermsNs = "http://purl.org/dc/terms/";
inline constexpr std::string_view kItunesNs = "http://www.itunes.com/dtds/podcast-1.0.dtd";
inline constexpr std::string_view kMediaNs = "http://search.yahoo.com/mrss/";

// The namespace a document names, as the readers compare it: the variants met in the
// wild stand for the namespace they mean.
std::string_view canonical_ns(std::string_view ns);

// The namespace a prefix conventionally stands for, for an element whose prefix its
// document never declares (`content:encoded` without `xmlns:content`); empty for
// other prefixes.
std::string_view conventional_ns(std::string_view prefix);

std::string_view sv(const xmlChar* text);
std::string_view local_name(const xmlNode* node);
// The canonical namespace of an element.
std::string_view ns_of(const xmlNode* node);
bool is_element(const xmlNode* node);

// Plain RSS elements: no namespace, or the RSS 1.0 / 0.90 / early 2.0 namespace.
bool is_rss_ns(std::string_view ns);
bool is_rss(const xmlNode* node, std::string_view name);
bool is_ns(const xmlNode* node, std::string_view ns, std::string_view name);

std::optional<std::string> attribute(const xmlNode* node, const char* name, const char* ns = nullptr);

// The text content of an element, without markup.
std::string plain_text(const xmlNode* node);
// The element's children written back as markup.
std::string inner_markup(const xmlNode* node);
// Text that may be escaped HTML or, in sloppy feeds, inline XHTML elements.
std::string markup_or_text(const xmlNode* node);
// The XHTML children of an element as HTML: XHTML's elements without their prefix,
// those of other namespaces left out but for their text.
std::string xhtml_markup(const xmlNode* node);

// The base address in force inside `node`: `parent_base` itself, or, when the node
// has an xml:base that resolves to an http or https address, that address in
// `storage`. Only a web address is a base: one of another scheme (javascript:, data:)
// would make every relative address under it one of its own.
const std::string& element_base(const xmlNode* node, const std::string& parent_base, std::string& storage);
std::string element_base(const xmlNode* node, const std::string& parent_base);

// An xml:base that may give a web address applies to the element: its own or an
// enclosing element's.
bool under_base(const xmlNode* node);
// HTML with the relative addresses of its links and pictures resolved against `base`.
std::string with_addresses_resolved(std::string_view html, const std::string& base);

// An HTML body or summary read from `element`, inside which `base` is in force: with
// an xml:base that gives a web address, its relative addresses resolved against it; as
// it is otherwise, for the article page to resolve against the article's address.
void resolve_body(std::optional<std::string>& html, const xmlNode* element, const std::string& base);
void resolve_body(std::optional<Text>& text, const xmlNode* element, const std::string& base);
void resolve_body(std::optional<Content>& content, const xmlNode* element, const std::string& base);

void add_link(std::vector<Link>& links, const std::string& base, std::string_view href,
              std::optional<std::string> rel);
bool starts_with_http(std::string_view text);
// Fills an empty date slot from the element's text.
void set_date(std::optional<std::int64_t>& slot, const xmlNode* node);

}  // namespace vozidero_feed::reader::xml
