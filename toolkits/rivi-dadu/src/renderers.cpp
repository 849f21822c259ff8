/*
 * Gathers renderer factories and builds lookup tables from piece kind to renderer entry.
 * Constructing a RendererRegistration adds its factory to one shared list, and from() calls each
 * factory it is given and stores the result by kind.
 */
#include "rivi_dadu/renderers.hpp"

#include <vector>

#include "zezi_base/log.hpp"

namespace rivi_dadu {

namespace {

std::vector<RendererFactory>& factory_list()
{
    // Created on first use, so a registration object built during static initialisation finds the
    // list ready whatever the order of source files.
    static std::vector<RendererFactory> list;
    return list;
}

}  // namespace

RendererRegistration::RendererRegistration(RendererFactory factory) { factory_list().push_back(factory); }

std::span<const RendererFactory> renderers() { return factory_list(); }

RendererRegistry RendererRegistry::from(std::span<const RendererFactory> factories)
{
    RendererRegistry registry;
    for (const RendererFactory factory : factories) {
        RendererEntry entry = factory();
        // Copied, not moved, because the entry keeps its own kind and is itself moved into the map
        // on the next line.
        std::string kind = entry.kind;
        const auto [it, inserted] = registry.m_entries.insert_or_assign(std::move(kind), std::move(entry));
        if (!inserted)
            ZEZI_WARN("zezi_spec", "duplicate renderer for piece kind {} — later registration wins", it->first);
    }
    return registry;
}

const RendererEntry* RendererRegistry::find(std::string_view kind) const
{
    const auto it = m_entries.find(std::string(kind));
    // The pointer refers into the registry, so it must not outlive it.
    return it == m_entries.end() ? nullptr : &it->second;
}

}  // namespace rivi_dadu
