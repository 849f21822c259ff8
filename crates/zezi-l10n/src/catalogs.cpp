/*
 * Turns embedded FTL sources into a map from locale tag to a ready bundle. Each entry gets a
 * bundle of its own, and a source with syntax errors is logged while the messages that did parse
 * are still added.
 */
#include "zezi_l10n/catalogs.hpp"

#include "zezi_base/log.hpp"
#include "zezi_fluent/parser.hpp"
#include "zezi_l10n/intl.hpp"

namespace zezi_l10n {

BundleMap load_catalogs(std::span<const CatalogEntry> entries)
{
    BundleMap map;
    for (const auto& entry : entries) {
        auto bundle = std::make_unique<zezi_fluent::FluentBundle>(entry.tag);
        install_intl(*bundle);
        auto parsed = zezi_fluent::parse_resource(entry.ftl);
        if (!parsed.errors.empty())
            ZEZI_WARN("zezi_l10n", "zezi-l10n: {}: {} syntax error(s)", entry.tag, parsed.errors.size());
        // Ids defined twice keep their first definition; nothing to report.
        (void)bundle->add_resource(std::move(parsed.resource));
        // A tag listed twice keeps the later entry's bundle; the two are not merged.
        map.insert_or_assign(std::string(entry.tag), std::move(bundle));
    }
    return map;
}

}  // namespace zezi_l10n
