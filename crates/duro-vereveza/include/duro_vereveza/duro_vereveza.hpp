#pragma once
// The reactive runtime: signals, triggers, effects, owners and the hooks to the
// UI thread. See each header for its usage.

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/keys.hpp"
#include "duro_vereveza/owner.hpp"
#include "duro_vereveza/runtime.hpp"
#include "duro_vereveza/signal.hpp"
