// Page builders of stacked routes.
#include "zezi_pieces/nav_stacked.hpp"

#include <utility>

#include "zezi_core/ambient.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/nav_stack.hpp"
#include "zezi_pieces/structure.hpp"

namespace zezi_pieces {

// Builds the page for a stacked route, choosing between a row and a stack. stacked_page_build
// first sends routes its predicate refuses straight to their destination; for the others a
// Conditional follows stacked_layout_wide. When wide, the content column stands beside the
// destination; otherwise stacked_detail_build makes the column the root of a navigation stack,
// with the destination as its pushed page. Mode 1 is narrow, modes 2 and 3 depend on the window's
// size classes, and other modes are wide.
bool stacked_layout_wide(duro_vereveza::Signal<std::uint8_t> mode, NodeKey window_root)
{
    const std::uint8_t m = mode.get();
    if (m == 1) return false;
    if (m != 2 && m != 3) return true;
    const zezi::SizeClasses classes = zezi::ambient_value_by_key(window_root);
    return classes.height_class != 255 && classes.width_class != 0;
}

PieceBox content_row_build(const StackedValues& v, const std::optional<std::string>& route)
{
    PieceBox column =
        box_piece((*v.content_column)().frame(FixedFrame{v.content_width, std::nullopt}).fill(false, true));
    PieceBox destination = box_piece(nav_destination_build(*v.model, route).fill(true, true));
    return box_piece(Container(children(std::move(column), std::move(destination)), Arrangement::Row).fill(true, true));
}

PieceBox stacked_detail_build(const StackedValues& v, const std::optional<std::string>& route)
{
    // Without a gate there is no signal to open and close a page, so the destination is shown
    // directly.
    if (!v.gate) return nav_destination_build(*v.model, route);
    const std::string key = route.value_or(std::string());
    const std::optional<TextSource> title_source = nav_route_title(*v.model, key);
    std::string title = key;
    if (title_source) {
        // This is a snapshot for the first title; later changes arrive through `title_source`,
        // which the stack receives as well.
        title = title_source->get_untracked();
    } else {
        const std::optional<std::size_t> i = [&]() -> std::optional<std::size_t> {
            // Routes and titles are matched by position, and the first match wins. A missing route
            // compares as the empty text, so it finds an item without a route.
            auto routes = v.item_routes->borrow();
            for (std::size_t k = 0; k < routes->size(); ++k)
                if ((*routes)[k].value_or(std::string()) == key) return k;
            return std::nullopt;
        }();
        // The titles may be fewer than the routes: with routes a, b and the single title Alpha,
        // route b gives index 1, fails the size check and keeps its key b as title.
        if (auto titles = v.item_titles->borrow(); i && *i < titles->size()) title = (*titles)[*i];
    }
    NavStack stack{.title = std::move(title),
                   .route = route,
                   .title_source = title_source,
                   .detail_title = v.stacked_title,
                   .presented = *v.gate,
                   .root = v.content_column,
                   .model = v.model,
                   .scope = v.scope};
    return nav_stack_or_page(std::move(stack), v.mode_signal, v.window_root);
}

FallbackBuilder stacked_page_build(std::shared_ptr<const StackedValues> values)
{
    return std::make_shared<const std::function<PieceBox(const std::optional<std::string>&)>>(
        [values](const std::optional<std::string>& route) -> PieceBox {
            // Without a predicate each route takes the stacked path below.
            if (values->stacked_predicate && !(*values->stacked_predicate)(route))
                return nav_destination_build(*values->model, route);
            return PieceBox(Conditional([values] { return stacked_layout_wide(values->mode_signal, values->window_root); },
                                        [values, route] { return content_row_build(*values, route); })
                                .otherwise([values, route] { return stacked_detail_build(*values, route); }));
        });
}

}  // namespace zezi_pieces
