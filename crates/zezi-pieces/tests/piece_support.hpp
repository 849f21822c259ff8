#pragma once
// Test support for the pieces: a fresh tree over the recording back end with a
// manual loop, a leaf piece that counts its builds, and readers of the node tree.

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/tree.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_core_testing/recording_backend.hpp"
#include "zezi_pieces/piece.hpp"

namespace zezi {
inline void PrintTo(NodeKey k, std::ostream* os) { *os << k.version << ":" << k.index; }
inline void PrintTo(const LayoutFrame& f, std::ostream* os)
{
    *os << "(" << f.x << ", " << f.y << ", " << f.width << ", " << f.height << ")";
}
}  // namespace zezi

namespace zezi_pieces::test {

using zezi::testing::on_fresh_thread;

// A native "test.leaf" node. `builds` counts builds; `token` is held until the
// piece is built or dropped.
class Leaf : public Decoratable<Leaf> {
public:
    explicit Leaf(std::shared_ptr<int> builds = {}, std::shared_ptr<int> token = {})
        : m_builds(std::move(builds)), m_token(std::move(token))
    {
    }
    Leaf(Leaf&&) = default;
    NodeKey build(NodeKey parent) &&
    {
        if (m_builds) ++*m_builds;
        m_token.reset();
        return zezi::create_native_node(parent, "test.leaf", nullptr, zezi::LayoutHints{});
    }

private:
    std::shared_ptr<int> m_builds;
    std::shared_ptr<int> m_token;
};

// Everything a piece test runs on. Leaves measure `leaf_size`, capped by
// nothing; every proposal they were given is kept.
struct PieceEnv {
    zezi::testing::ManualLoop loop;
    zezi::testing::FakeTree ft = zezi::testing::install_recording_tree(800, 600);
    zezi::Size leaf_size{50, 20};
    std::vector<zezi::SizeProposal> leaf_proposals;

    PieceEnv()
    {
        ft.fake.script.measure = [this](zezi::XamlHandle, std::string_view kind, zezi::SizeProposal proposal) {
            if (kind != "test.leaf") return zezi::Size{};
            leaf_proposals.push_back(proposal);
            return leaf_size;
        };
    }

    zezi::TreeNode& node(NodeKey key) { return *ft.tree.node(key); }
    std::vector<NodeKey> kids(NodeKey key) { return node(key).children; }
    NodeKey only_child(NodeKey key)
    {
        const std::vector<NodeKey> c = kids(key);
        if (c.size() != 1) throw std::runtime_error("expected one child");
        return c.front();
    }
    std::string_view kind(NodeKey key) { return node(key).kind; }
    template <class L>
    L* layout(NodeKey key)
    {
        return dynamic_cast<L*>(node(key).layout.get());
    }
    void run_layout()
    {
        zezi::with_tree([](zezi::UiTree& tree) { tree.run_layout(); });
    }
    zezi::LayoutFrame frame(NodeKey key) { return node(key).frame.value_or(zezi::LayoutFrame{-1, -1, -1, -1}); }
};

}  // namespace zezi_pieces::test
