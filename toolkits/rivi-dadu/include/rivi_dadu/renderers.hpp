#pragma once
// Native renderers that optional pieces bring for kinds the back end does not
// know (the web view). A component contributes one at link time with a static
// `RendererRegistration`; the back end's registry is filled from that list once
// at start-up, on the UI thread, and never changes afterwards.
//
//   const rivi_dadu::RendererRegistration kWebView{[] { return RendererEntry{"zezi.piece.webview", ...}; }};

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

struct RendererEntry {
    std::string kind;
    // Creates the node's element from its props (may be null) and node context.
    std::function<zezi::XamlHandle(const zezi::PropertyValue* props, std::uint64_t ctx)> create;
    // Applies one property change to the node's element.
    std::function<void(zezi::XamlHandle view, const zezi::PropertyValue& change)> command;
    // The preferred size for a proposal.
    std::function<zezi::Size(const zezi::PropertyValue* props, zezi::SizeProposal proposal)> size;
    // Runs before the element is released; empty for every renderer here.
    std::function<void(zezi::XamlHandle view)> release;
};

using RendererFactory = RendererEntry (*)();

// Adds a factory to the link-time list (during static initialisation).
struct RendererRegistration {
    explicit RendererRegistration(RendererFactory factory);
};

// The link-time list, in registration order.
std::span<const RendererFactory> renderers();

class RendererRegistry {
public:
    // Later entries of a kind replace earlier ones, with a warning each.
    static RendererRegistry from(std::span<const RendererFactory> factories);

    // By exact kind text; null when none.
    const RendererEntry* find(std::string_view kind) const;
    std::size_t size() const { return m_entries.size(); }

private:
    std::unordered_map<std::string, RendererEntry> m_entries;
};

}  // namespace rivi_dadu
