// Must not compile: text known only at run time cannot become a raw SQL fragment,
// neither as a string (the default) nor as a view over a static buffer filled at
// run time (-DZEZI_PROBE_BUFFER). Built with -DZEZI_CONTROL it uses a literal and
// must compile, which shows that the failure is the fragment's and not the set-up's.
#include <algorithm>
#include <string>
#include <string_view>

#include "zezi_persistence/queries.hpp"

char g_buffer[64];  // filled from outside input before use

zezi_persistence::Predicate from_input(const std::string& input) {
    const std::size_t n = std::min(input.size(), sizeof g_buffer);
    std::copy_n(input.data(), n, g_buffer);
#if defined(ZEZI_CONTROL)
    return zezi_persistence::Sql{"1 = 1", {}};
#elif defined(ZEZI_PROBE_BUFFER)
    return zezi_persistence::Sql{std::string_view(g_buffer, sizeof g_buffer), {}};
#else
    return zezi_persistence::Sql{std::string_view(input), {}};
#endif
}
