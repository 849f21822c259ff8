#pragma once
// The library effects that keep the sidebar lists in step with the store: each
// reads its whole table (watching it, so any change of the table runs it again)
// and writes the rows into its `LibraryState` list without comparing.

#include <vector>

#include "vozidero_core/library.hpp"
#include "zezi_persistence/container.hpp"

namespace vozidero {

// Feeds ordered by position then title; folders by position then name; tags by name.
// Each tracks the table it reads; an empty list when the store is not open.
[[nodiscard]] std::vector<FeedRow> feed_rows();
[[nodiscard]] std::vector<FolderRow> folder_rows();
[[nodiscard]] std::vector<TagRow> tag_rows();

// Creates the three list effects under the root owner (once the store is open).
void install_library_effects();

}  // namespace vozidero
