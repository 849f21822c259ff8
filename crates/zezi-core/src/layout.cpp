#include "zezi_core/layout.hpp"

namespace zezi {

Size RootLayout::measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal)
{
    if (children.empty()) return Size{};
    return cx.measure_child(children.front(), proposal);
}

void RootLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    if (children.empty()) return;
    const Size size = cx.measure_child(children.front(), SizeProposal{frame.width, frame.height});
    cx.arrange_child(children.front(), LayoutFrame{0, 0, size.width, size.height});
}

Size NativeLayout::measure(LayoutContext& cx, std::span<const NodeKey>, SizeProposal proposal)
{
    return cx.measure_native(proposal);
}

}  // namespace zezi
