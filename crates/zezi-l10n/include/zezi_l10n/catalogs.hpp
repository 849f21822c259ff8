#pragma once
// Message catalogues: (locale tag, Fluent source) pairs, and the map of ready
// bundles that `load_catalogs` makes of them. Catalogues are parsed once per
// thread when loaded; formatting never parses.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zezi_fluent/bundle.hpp"

namespace zezi_l10n {

struct CatalogEntry {
    std::string_view tag;  // e.g. "en", "zh"
    std::string_view ftl;  // Fluent source, UTF-8, LF or CRLF line ends
};

// Bundles by tag exactly as written in the catalogue entry (byte-wise).
using BundleMap = std::unordered_map<std::string, std::unique_ptr<zezi_fluent::FluentBundle>>;

// A component's own catalogues. A set is identified by the address of its
// descriptor, so descriptors are static objects.
struct CatalogSet {
    std::string_view name;            // addressed as "<name>::<message id>"
    std::string_view default_locale;  // the set's own fallback locale
    std::span<const CatalogEntry> catalogues;
};

// Builds one bundle per entry, in order. Never fails: a tag that is not a language
// identifier gives an English bundle stored under the tag as written; syntax
// errors are logged (target "zezi_l10n") and the valid remainder is used; an id
// defined twice keeps its first definition; a later entry with the same tag
// replaces an earlier one.
[[nodiscard]] BundleMap load_catalogs(std::span<const CatalogEntry> entries);

// The framework's own catalogue: the "zezi-" messages in "en", "fr", "es", "de",
// "ja", "zh" and "ar", in that order.
std::span<const CatalogEntry> core_catalogs();

}  // namespace zezi_l10n
