#pragma once
// The shape of the views' change effects: the first run only reads what the
// effect follows; every later run hands the value to an action, outside
// dependency tracking, so that what the action reads does not become a source.

#include <memory>
#include <utility>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"

namespace vozidero_app::detail {

// Under the current owner. `read` runs tracked on every run.
template <class Read, class Act>
void on_change_effect(Read read, Act act)
{
    auto first = std::make_shared<bool>(true);
    duro_vereveza::effect_new(
        [read = std::move(read), act = std::move(act), first] {
            auto value = read();
            if (std::exchange(*first, false)) return;
            duro_vereveza::untracked([&] { act(std::move(value)); });
        },
        1);
}

}  // namespace vozidero_app::detail
