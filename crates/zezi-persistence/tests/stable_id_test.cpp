// Stable article ids: check values and the properties stored databases rely on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zezi_persistence/stable_id.hpp"

namespace zezi_persistence {
namespace {

// Pins article ids to literal values and checks how they vary with scope and guid. Draft holds
// just a guid, which is enough for derive_article_ids, so the tests need no full article.
struct Draft {
    std::string guid;
};

TEST(StableIds, HashStatesMatchTheCheckValues) {
    EXPECT_EQ(fnv1a64(kFnvOffsetBasis, std::string_view("article\x1f", 8)), 0xaf3f96a865e0d4d2ULL);
    EXPECT_EQ(fnv1a64(kArticleIdStart, std::string_view("\x1f", 1)), 0xa9e1cd251d099857ULL);
}

TEST(StableIds, EmptyScopeAndGuidGiveTheCheckId) {
    EXPECT_EQ(article_id("", ""), 0x3447de10574dc258LL);
    std::vector<Draft> drafts{{""}};
    EXPECT_EQ(derive_article_ids("", drafts), std::vector<std::int64_t>{0x3447de10574dc258LL});
}

TEST(StableIds, SameGuidSameIdOtherScopeOtherId) {
    // The third draft repeats the first guid, so equal ids at 0 and 2 show that position plays no
    // part.
    std::vector<Draft> drafts{{"g-1"}, {"g-2"}, {"g-1"}};
    auto ids = derive_article_ids("https://example.org/feed", drafts);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(derive_article_ids("https://example.org/other", drafts)[0], ids[0]);
    EXPECT_EQ(derive_article_ids("scope", std::vector<Draft>{}), std::vector<std::int64_t>{});
}

TEST(StableIds, AreAlwaysPositive) {
    for (int i = 0; i < 10000; ++i) {
        auto id = article_id("scope", std::to_string(i));
        // ASSERT stops at the first bad id and prints its i, instead of reporting up to 10000
        // failures.
        ASSERT_GT(id, 0) << i;
    }
}

}  // namespace
}  // namespace zezi_persistence
