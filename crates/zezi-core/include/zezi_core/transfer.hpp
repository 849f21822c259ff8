#pragma once
// Drag-and-drop data as the tree, the pieces and the back end pass it around.
// Kept free of the rest of the core so the transfer codec builds on its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zezi {

// One format of a dragged item: a MIME type and its bytes, shared by copies.
struct Representation {
    std::string mime;
    std::shared_ptr<const std::vector<std::uint8_t>> data;
};

// One dragged thing, offered in one or more formats.
struct TransferItem {
    std::vector<Representation> representations;
};

// What a drop would do with the data; the host only ever allows `Copy`.
enum class DropOperation : std::uint8_t { None = 0, Copy = 1 };

// What a drop target is asked while a drag is over it and again on the drop.
struct DropQuery {
    std::vector<std::string> formats;         // the MIME types on offer
    std::vector<DropOperation> operations;    // the operations the drag allows
    double x = 0;                             // pointer position in the element
    double y = 0;
    bool same_session = false;                // the drag was started by this process
};

// A drag source's items for a drag start point in the element; none: no drag.
using DragPayloadProvider =
    std::shared_ptr<const std::function<std::optional<std::vector<TransferItem>>(double x, double y)>>;

struct DropTarget {
    std::vector<std::string> accepted_types;
    // The operation the target would perform for the query, `None` to refuse.
    std::shared_ptr<const std::function<DropOperation(const DropQuery& query)>> accepts;
    // Takes the dropped items at (x, y) with the accepted operation; whether it took them.
    std::shared_ptr<const std::function<bool(std::vector<TransferItem> items, double x, double y,
                                             DropOperation operation, bool same_session)>>
        on_drop;
};

}  // namespace zezi
