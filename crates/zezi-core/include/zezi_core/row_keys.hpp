#pragma once
// What a list's source passes through to the native list as its payload
// (`ListSource::binding_payload`): the key of the item each row shows, none past
// the end. The native list tells each cell it draws the key of its row, so that
// input can tell whether a cell still shows the row it showed before.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zezi {

using RowKeys = std::shared_ptr<const std::function<std::optional<std::uint64_t>(std::uint64_t row)>>;

}  // namespace zezi
