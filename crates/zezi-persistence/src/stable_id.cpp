/*
 * Hashes two strings into a repeatable positive 63-bit id, chaining one hash through both.
 */
#include "zezi_persistence/stable_id.hpp"

namespace zezi_persistence {

static_assert(kArticleIdStart == 0xaf3f96a865e0d4d2ULL);

std::int64_t article_id(std::string_view scope, std::string_view guid) {
    constexpr std::string_view separator("\x1f", 1);
    std::uint64_t h = fnv1a64(kArticleIdStart, scope);
    // Ending each part keeps ("ab", "c") apart from ("a", "bc").
    h = fnv1a64(h, separator);
    h = fnv1a64(h, guid);
    h = fnv1a64(h, separator);
    h &= 0x7fffffffffffffffULL;
    return h == 0 ? 1 : static_cast<std::int64_t>(h);
}

}  // namespace zezi_persistence
