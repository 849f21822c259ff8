/*
 * Creates and updates image elements and buttons. An image source is a registered key, raw bytes
 * or a picture name, and creation by name prefers a vector file to a bitmap. A button is made with
 * its title and click callback, then styled and, if it has an icon, given its content; later
 * updates go through the same apply functions, so both paths hand the host the same arguments.
 */
#include "rivi_dadu/buttons.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/toolbar.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_base/utf8.hpp"
#include "zezi_spec/assets.hpp"

namespace rivi_dadu {

namespace {

// The path of a named picture as text, or the empty text when none is found.
std::string image_path(std::string_view name)
{
    const auto path = zezi_spec::find_image(name);
    return path ? zezi::utf8_lossy(path->string()) : std::string();
}

// Pairs with byte_data: a missing buffer gives length 0 and a null pointer. The cap keeps the cast
// in range, so 3,000,000,000 bytes are reported as 2,147,483,647 and not as a negative number.
std::int32_t byte_length(const ImageBytes& bytes)
{
    if (!bytes) return 0;
    return static_cast<std::int32_t>(std::min<std::size_t>(bytes->size(), INT32_MAX));
}

const std::uint8_t* byte_data(const ImageBytes& bytes)
{
    return bytes ? bytes->data() : nullptr;
}

// Tries three forms in turn: vector text, a tinted icon if there is a tint, then the plain bitmap.
// A null handle from the host in the first two means "try the next", so an unusable vector file
// does not leave the image without an element.
XamlHandle create_named_image(std::string_view name, const std::optional<zezi_spec::Color>& tint,
                              std::int32_t stretch)
{
    // Without a tint the colour is 0, which is also a possible tint; that is why the vector call
    // gets a separate flag.
    const std::uint32_t argb = tint ? zezi_spec::color_to_argb(*tint) : 0;
    if (const std::optional<std::string> vector = read_vector_text(name)) {
        if (ZeziXamlHandle h =
                zezi_xaml_vector_new(to_c_string(*vector).c_str(), stretch, argb, tint ? 1 : 0))
            return from_host(h);
    }
    if (tint) {
        if (const auto path = zezi_spec::find_image(name)) {
            // The icon call takes the bare file name, without its directory.
            const std::string file = zezi::utf8_lossy(path->filename().string());
            // The host gives no icon for a fully transparent tint.
            if (!file.empty())
                if (ZeziXamlHandle h = zezi_xaml_icon_new(to_c_string(file).c_str(), stretch, argb))
                    return from_host(h);
        }
    }
    // The last resort takes no tint. A name that finds no picture arrives here as an empty text.
    return from_host(zezi_xaml_image_new_uri(to_c_string(image_path(name)).c_str(), stretch));
}

}  // namespace

std::optional<std::string> read_vector_text(std::string_view name)
{
    const auto path = zezi_spec::find_vector_xaml(name);
    if (!path) return std::nullopt;
    // Binary mode keeps the bytes as they are in the file, with no translation of line ends.
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Text that is not valid UTF-8 is refused as a whole, while paths are repaired by utf8_lossy.
    // Callers can treat this like a missing file.
    if (in.bad() || !zezi::is_valid_utf8(text)) return std::nullopt;
    return text;
}

XamlHandle create_image(const ImageProps& props)
{
    const std::int32_t stretch = props.stretch;
    if (const auto* key = std::get_if<RegisteredImage>(&props.source))
        return from_host(zezi_xaml_image_new_cached(key->key, stretch));
    if (const auto* bytes = std::get_if<ImageBytes>(&props.source))
        return from_host(zezi_xaml_image_new_bytes(byte_data(*bytes), byte_length(*bytes), stretch));
    // Keys and byte buffers have been dealt with, so the source must hold a name here; std::get
    // would throw for anything else.
    return create_named_image(std::get<std::string>(props.source), props.tint, stretch);
}

// Changes the source in place, so the handle stays the same.
void update_image(XamlHandle image, const ImageChange& change)
{
    if (const auto* key = std::get_if<RegisteredImage>(&change.source))
        zezi_xaml_image_set_cached(to_host(image), key->key);
    else if (const auto* bytes = std::get_if<ImageBytes>(&change.source))
        zezi_xaml_image_set_bytes(to_host(image), byte_data(*bytes), byte_length(*bytes));
    else
        zezi_xaml_image_set_uri(to_host(image),
                                to_c_string(image_path(std::get<std::string>(change.source))).c_str());
}

XamlHandle create_button(const zezi_pieces::ButtonProps& props, NodeKey node)
{
    const std::uint64_t ctx = node_context(node);
    const XamlHandle button =
        from_host(zezi_xaml_button_new(to_c_string(props.title).c_str(), ctx, &on_button_click));
    apply_button_style(button, props.style);
    // The title was already set at creation, so a button without an icon needs no content call.
    if (!std::holds_alternative<std::monostate>(props.icon))
        apply_button_content(button, props.title, props.icon, props.icon_only);
    zezi_xaml_enable_focus(to_host(button), ctx, &on_element_focus);
    zezi_xaml_set_enabled(to_host(button), props.enabled ? 1 : 0);
    return button;
}

void update_button(XamlHandle button, const zezi_pieces::ButtonUpdate& change)
{
    // The last branch takes whatever alternative is left and treats it as a style. A new
    // alternative that does not convert to ButtonStyle fails to compile there.
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, zezi_pieces::ButtonUpdate::Title>) {
                zezi_xaml_button_set_title(to_host(button), to_c_string(c.title).c_str());
            } else if constexpr (std::is_same_v<C, zezi_pieces::ButtonContent>) {
                // Also without an icon: that clears a shown one.
                apply_button_content(button, c.title, c.icon, c.icon_only);
            } else if constexpr (std::is_same_v<C, zezi_pieces::ButtonUpdate::Enabled>) {
                zezi_xaml_set_enabled(to_host(button), c.enabled ? 1 : 0);
            } else {
                apply_button_style(button, c);
            }
        },
        change.change);
}

void apply_button_style(XamlHandle button, const zezi_pieces::ButtonStyle& style)
{
    // 3 is the code for a tinted button and stands unless the style is a ButtonLook, whose own
    // value then replaces it. The looks therefore must not use 3 themselves.
    std::int32_t code = 3;
    zezi_pieces::Color tint{0, 0, 0, 0};
    if (const auto* look = std::get_if<zezi_pieces::ButtonLook>(&style))
        code = static_cast<std::int32_t>(*look);
    else
        tint = std::get<zezi_pieces::Tinted>(style).color;
    const zezi_pieces::Color text = zezi_spec::contrast_text_color(tint);
    zezi_xaml_button_set_style(to_host(button), code, zezi_spec::color_to_argb(tint),
                               zezi_spec::color_to_argb(text));
}

void apply_button_content(XamlHandle button, std::string_view title, const zezi_pieces::IconValue& icon,
                          bool icon_only)
{
    // A symbol fills only the glyph. A picture name fills the name and, if a vector file can be
    // read, the vector text as well.
    std::string glyph;
    std::string name;
    std::string vector;
    if (const auto* symbol = std::get_if<zezi_pieces::IconSymbol>(&icon)) {
        glyph = symbol_glyph(symbol->symbol);
    } else if (const auto* icon_name = std::get_if<std::string>(&icon)) {
        name = *icon_name;
        vector = read_vector_text(name).value_or("");
    }
    zezi_xaml_button_set_content(to_host(button), to_c_string(title).c_str(), to_c_string(glyph).c_str(),
                                 to_c_string(name).c_str(), to_c_string(vector).c_str(), icon_only ? 1 : 0);
}

}  // namespace rivi_dadu
