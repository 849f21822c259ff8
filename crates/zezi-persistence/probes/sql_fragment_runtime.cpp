// Must not compile: text known only at run time cannot become a raw SQL fragment.
// Built with -DZEZI_CONTROL it uses a literal and must compile, which shows that the
// failure is the fragment's and not the set-up's.
#include <string>

#include "zezi_persistence/queries.hpp"

zezi_persistence::Predicate from_input(const std::string& input) {
#ifdef ZEZI_CONTROL
    (void)input;
    return zezi_persistence::Sql{"1 = 1", {}};
#else
    return zezi_persistence::Sql{std::string_view(input), {}};
#endif
}
