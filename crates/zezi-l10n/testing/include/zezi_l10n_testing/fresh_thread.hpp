#pragma once
// Localisation state is per thread and made once; a test that needs a state made
// under particular conditions (ZEZI_LOCALE, catalogues) runs its body on a new thread.

#include <functional>

namespace zezi_l10n::testing {

// Runs `body` on a new thread and waits for it; an exception it throws is
// rethrown here.
void on_fresh_thread(const std::function<void()>& body);

}  // namespace zezi_l10n::testing
