#include "vozidero_core/library.hpp"

#include "duro_vereveza/owner.hpp"

namespace vozidero {

namespace dv = duro_vereveza;

LibraryState library_state_new()
{
    return LibraryState{
        dv::signal_new(std::vector<FeedRow>{}),
        dv::signal_new(std::vector<FolderRow>{}),
        dv::signal_new(std::vector<TagRow>{}),
        dv::signal_new(std::optional<RefreshProgress>{}),
        dv::signal_new(std::uint64_t{0}),
        dv::signal_new(std::uint64_t{0}),
        dv::signal_new(std::uint64_t{0}),
        dv::signal_new(std::string{}),
        dv::signal_new(std::vector<std::int64_t>{}),
    };
}

LibraryState library_state_get()
{
    return dv::with_owner(dv::root_owner(), [] {
        if (auto found = dv::context_use<LibraryState>()) return *found;
        LibraryState state = library_state_new();
        dv::context_provide(state);
        return state;
    });
}

}  // namespace vozidero
