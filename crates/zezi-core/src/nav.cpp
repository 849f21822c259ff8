#include "zezi_core/nav.hpp"

namespace zezi {

// The navigation state (levels, pending segments, the route observer) is not
// built yet; with no level registered there is nothing to reset and no route to
// report.
void nav_reset() {}
void nav_report_current() {}

}  // namespace zezi
