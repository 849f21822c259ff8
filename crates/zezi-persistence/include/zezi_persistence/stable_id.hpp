#pragma once
// Row ids derived from stable text, so that a re-fetched article maps onto the row it
// already has and ids stay valid across runs. Stored databases depend on these bytes.

#include <concepts>
#include <cstdint>
#include <ranges>
#include <string_view>
#include <vector>

namespace zezi_persistence {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;  // stored row keys

// One FNV-1a step over `bytes` from `state`: xor each byte in, then multiply by
// `multiplier` modulo 2^64. The multiplier is a parameter because field ids use
// another one than stored row keys.
constexpr std::uint64_t fnv1a64(std::uint64_t state, std::string_view bytes, std::uint64_t multiplier = kFnvPrime) {
    for (char c : bytes) {
        state ^= static_cast<unsigned char>(c);
        state *= multiplier;
    }
    return state;
}

// The hash state after "article" and the unit separator.
inline constexpr std::uint64_t kArticleIdStart = fnv1a64(kFnvOffsetBasis, std::string_view("article\x1f", 8));

// The id of one article: FNV-1a over "article", 0x1F, scope, 0x1F, guid, 0x1F, with
// bit 63 cleared; 0 becomes 1. Always in 1..2^63-1.
std::int64_t article_id(std::string_view scope, std::string_view guid);

// One id per draft, in order; only each draft's `guid` is read.
template <std::ranges::input_range Drafts>
    requires requires(std::ranges::range_reference_t<Drafts> d) {
        { std::string_view(d.guid) };
    }
std::vector<std::int64_t> derive_article_ids(std::string_view scope, const Drafts& drafts) {
    std::vector<std::int64_t> ids;
    if constexpr (std::ranges::sized_range<Drafts>) ids.reserve(std::ranges::size(drafts));
    for (const auto& draft : drafts) ids.push_back(article_id(scope, std::string_view(draft.guid)));
    return ids;
}

}  // namespace zezi_persistence
