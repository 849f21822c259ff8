/*
 * Links the host's C drag and drop callbacks to providers and targets kept per element in
 * thread-local tables. Registering stores the value, then gives the host callbacks that carry no
 * context, so the element handle alone leads back to the entry. A drag runs the provider and
 * encodes its items into a buffer the host hands back for freeing; a drop decodes the bytes and
 * delivers the items to the target. Callbacks must arrive on the registering thread, because
 * another thread's tables lack the entry.
 */
#include "rivi_dadu/drag_drop.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rivi_dadu/xaml_state.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_spec/ffi_guard.hpp"
#include "zezi_spec/support.hpp"
#include "zezi_spec/transfer.hpp"

namespace rivi_dadu {

// A call through a mismatched function type is undefined: pin each prototype.
static_assert(std::is_same_v<decltype(&drag_payload), ZeziXamlPayloadFn>);
static_assert(std::is_same_v<decltype(&drag_payload_free), ZeziXamlFreeFn>);
static_assert(std::is_same_v<decltype(&drop_accepts), ZeziXamlAcceptsFn>);
static_assert(std::is_same_v<decltype(&drop_perform), ZeziXamlDropFn>);

namespace {

template <class Value>
using Table = zezi::BorrowCell<std::unordered_map<XamlHandle, Value, XamlHandleHash>>;

// The thread's registry. Each table is shared with the node-removal hook that
// forgets a released element's entry.
struct Registry {
    std::shared_ptr<Table<zezi::DragPayloadProvider>> sources = std::make_shared<Table<zezi::DragPayloadProvider>>();
    std::shared_ptr<Table<zezi::DropTarget>> targets = std::make_shared<Table<zezi::DropTarget>>();
};

template <class Value>
void forget_on_release(const std::shared_ptr<Table<Value>>& table)
{
    // The hook owns a share of the table, so the table stays valid for it even after the thread's
    // Registry is gone. Without the hook, a handle value used again for a new element would find
    // the old element's entry.
    zezi_spec::add_node_removal_hook(std::make_shared<const std::function<void(XamlHandle)>>(
        [table](XamlHandle element) {
            std::optional<Value> gone;  // released after the borrow ends
            {
                auto entries = table->borrow_mut();
                if (const auto it = entries->find(element); it != entries->end()) {
                    gone = std::move(it->second);
                    entries->erase(it);
                }
            }
        }));
}

Registry& drag_registry()
{
    // Built once per thread, on first use. Returning the Registry passes on shared pointers, not
    // maps, so the hooks and the registry work on the same tables.
    thread_local Registry instance = [] {
        Registry created;
        forget_on_release(created.sources);
        forget_on_release(created.targets);
        return created;
    }();
    return instance;
}

// Stores `value` under the element; the earlier value is released after the borrow ends.
template <class Value>
void replace(Table<Value>& table, XamlHandle element, Value value)
{
    std::optional<Value> earlier;
    {
        auto entries = table.borrow_mut();
        // try_emplace leaves `value` untouched when the key is already there, so the exchange
        // below can still move it in. Plain emplace gives no such promise.
        auto [it, inserted] = entries->try_emplace(element, std::move(value));
        if (!inserted) earlier = std::exchange(it->second, std::move(value));
    }
}

// The host's formats text, split at every line feed; empty pieces stay.
std::vector<std::string> split_formats(const char* formats)
{
    // "a", a line feed and "b" give two pieces; a trailing line feed adds an empty last piece, and
    // null gives one empty piece. The result therefore has at least one element.
    std::vector<std::string> out;
    const std::string_view text = formats ? formats : "";
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

zezi::DropQuery make_query(std::vector<std::string> formats, double x, double y, bool same_session)
{
    return zezi::DropQuery{std::move(formats), {zezi::DropOperation::Copy}, x, y, same_session};
}

}  // namespace

void register_drag_source(XamlHandle element, zezi::DragPayloadProvider provider)
{
    // The entry goes in before the host learns of the callbacks, so the first call already finds
    // it. Registering again replaces the provider.
    replace(*drag_registry().sources, element, std::move(provider));
    zezi_xaml_drag_source(to_host(element), &drag_payload, &drag_payload_free);
}

void register_drop_target(XamlHandle element, zezi::DropTarget target)
{
    replace(*drag_registry().targets, element, std::move(target));
    zezi_xaml_drop_target(to_host(element), &drop_accepts, &drop_perform);
}

zezi::DragPayloadProvider drag_source_of(XamlHandle element)
{
    // The result is returned by value and the borrow ends here, so the provider later runs with
    // the table free and may itself register or look up elements.
    const auto entries = drag_registry().sources->borrow();
    const auto it = entries->find(element);
    return it == entries->end() ? nullptr : it->second;
}

std::optional<zezi::DropTarget> drop_target_of(XamlHandle element)
{
    const auto entries = drag_registry().targets->borrow();
    const auto it = entries->find(element);
    if (it == entries->end()) return std::nullopt;
    return it->second;
}

std::uint8_t* drag_payload(ZeziXamlHandle element, double x, double y, std::uint64_t* length) noexcept
{
    return zezi_spec::ffi_guard(static_cast<std::uint8_t*>(nullptr), [&]() -> std::uint8_t* {
        const zezi::DragPayloadProvider provider = drag_source_of(from_host(element));
        if (!provider || !*provider) return nullptr;
        const std::optional<std::vector<zezi::TransferItem>> items = (*provider)(x, y);
        if (!items || items->empty()) return nullptr;
        const std::optional<std::vector<std::uint8_t>> record = zezi_spec::encode_transfer(*items);
        if (!record) return nullptr;
        // The unique_ptr owns the bytes until release() passes them to the host, so an early exit
        // before that leaks nothing.
        auto buffer = std::make_unique<std::uint8_t[]>(record->size());
        std::memcpy(buffer.get(), record->data(), record->size());
        // Written on success only: after a null result the caller's length still holds its earlier
        // value.
        if (length) *length = record->size();
        return buffer.release();
    });
}

void drag_payload_free(std::uint8_t* bytes, std::uint64_t length) noexcept
{
    // Pairs with the new[] behind make_unique in drag_payload. The length is only tested; delete[]
    // does not need it.
    if (bytes && length > 0) delete[] bytes;
}

bool drop_accepts(ZeziXamlHandle element, double x, double y, const char* formats, bool same_session) noexcept
{
    return zezi_spec::ffi_guard(false, [&] {
        const std::optional<zezi::DropTarget> target = drop_target_of(from_host(element));
        if (!target) return false;
        return zezi_spec::accept_operation(*target, make_query(split_formats(formats), x, y, same_session)) !=
               zezi::DropOperation::None;
    });
}

bool drop_perform(ZeziXamlHandle element, double x, double y, const std::uint8_t* data, std::uint64_t length,
                  bool same_session) noexcept
{
    return zezi_spec::ffi_guard(false, [&] {
        // The limit is checked on the 64-bit length, before the cast to size_t could shorten it.
        // Null data passes only with length 0 and then decodes as an empty span.
        if (length > ZEZI_XAML_TRANSFER_MAX_BYTES || (!data && length > 0)) return false;
        std::optional<std::vector<zezi::TransferItem>> items =
            zezi_spec::decode_transfer(std::span(data, static_cast<std::size_t>(length)));
        if (!items) return false;
        const std::optional<zezi::DropTarget> target = drop_target_of(from_host(element));
        if (!target) return false;
        // The formats are taken out before the delivery call, because that call moves the items
        // away and the order in which its arguments are evaluated is not fixed.
        std::vector<std::string> formats = zezi_spec::distinct_mime_types(*items);
        return zezi_spec::deliver_drop(*target, make_query(std::move(formats), x, y, same_session), std::move(*items));
    });
}

}  // namespace rivi_dadu
