#pragma once
// The library effects that keep the sidebar lists and the counters in step with
// the store: each reads a live query (and the rows it shows, tracked) and writes
// its `LibraryState` signal without comparing.

#include <vector>

#include "vozidero_core/library.hpp"
#include "zezi_persistence/live_query.hpp"

namespace vozidero {

// The feed list's rows, built afresh: an empty list when the store is not open;
// rows that vanished are skipped. The `feed_list` effect keeps its rows between
// runs and rebuilds only those of feeds that changed, to the same result.
[[nodiscard]] std::vector<FeedRow> feed_rows(const zezi_persistence::LiveQuery& query);

// Creates the count handles, the three row queries and the six library effects
// under the root owner (once the store is open).
void install_library_effects();

}  // namespace vozidero
